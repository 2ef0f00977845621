/* The engine's leveled diagnostic log: plain text lines on standard output, one per message, each
 * "[LEVEL] [file:line] message" followed by one line feed and, from puts, an empty line.
 *
 * Messages are written when engine_log_level is at least their level; the level starts at WARN and no
 * operation changes it, so FATAL, ERROR and WARN lines appear and INFO and DEBUG ones do not. Call
 * sites use the macros below, which test the level before formatting anything. */
#ifndef ENGINE_LOG_H
#define ENGINE_LOG_H

#define ENGINE_LOG_OFF 1
#define ENGINE_LOG_FATAL 2
#define ENGINE_LOG_ERROR 3
#define ENGINE_LOG_WARN 4
#define ENGINE_LOG_INFO 5
#define ENGINE_LOG_DEBUG 6
#define ENGINE_LOG_TRACE 7

/* Process-wide threshold, initially ENGINE_LOG_WARN. Read without a lock. */
extern int engine_log_level;

/* Formats one message into a 1024-byte buffer, cut at 1020 bytes of prefix and text, ends it with
 * exactly one line feed and writes it with puts. A message that cannot be formatted is replaced by
 * "[engine_log_format] error log fmt". Returns the result of puts. Keeps no state: any thread may
 * call it at any time. */
int engine_log_format(int level, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

/* The source file of a call site, without its directory. */
#ifdef __FILE_NAME__
#define ENGINE_LOG_FILE __FILE_NAME__
#else
#define ENGINE_LOG_FILE __FILE__
#endif

#define engine_log(level, ...)                                                  \
    do {                                                                        \
        if (engine_log_level >= (level))                                        \
            engine_log_format((level), ENGINE_LOG_FILE, __LINE__, __VA_ARGS__); \
    } while (0)

#define engine_fatal_log(...) engine_log(ENGINE_LOG_FATAL, __VA_ARGS__)
#define engine_error_log(...) engine_log(ENGINE_LOG_ERROR, __VA_ARGS__)
#define engine_warn_log(...) engine_log(ENGINE_LOG_WARN, __VA_ARGS__)
#define engine_info_log(...) engine_log(ENGINE_LOG_INFO, __VA_ARGS__)
#define engine_debug_log(...) engine_log(ENGINE_LOG_DEBUG, __VA_ARGS__)

#endif /* ENGINE_LOG_H */
