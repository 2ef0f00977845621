/* QXMediaSDK log facility.
 *
 * Every diagnostic message of the library goes through here. A message is formatted into a buffer of
 * 1024 bytes (the first 1023 characters stay, the rest is cut off), written to the debugger output
 * followed by a separate "\n", and then handed to the client's callback, if one is registered,
 * together with the client's unique key.
 *
 * State (process-wide, for the life of the loaded library):
 *
 *   enabled flag      starts 1. While 0 the library's own code emits nothing; a direct call of
 *                     QXMLogCallback is still written.
 *   level threshold   starts 1. Messages whose level is below it are dropped (signed comparison).
 *                     It can only be changed while a callback is registered and survives a release.
 *   callback          starts unset. One at a time: a second registration is ignored until a release.
 *   unique key        starts null. Passed unchanged (the same pointer) as the last argument of every
 *                     callback call; the text is not copied, so the client keeps it alive and unchanged
 *                     while it is registered. It can only be set while a callback is registered.
 *
 * Levels used by the library: 3 progress and information, 4 outcomes, 6 failures and notable events.
 * Messages carry the tag "[QXM]" and begin "[<qualified function name>:<line>] ".
 *
 * Threads: each message, including its callback call, is written under one log mutex, so the callback
 * is never entered by two threads at once and is not called again once QXMReleaseLogBaseManager has
 * returned. The callback runs with that mutex held: it must not call QXMLogCallback, QXMSetLogLevel,
 * QXMReleaseLogBaseManager or QXMSetLogBaseManagerUniqueKey. Switch logging on or off and register the
 * callback before starting work on other threads.
 *
 * The functions have C linkage, so they can also be looked up by their plain names. */
#ifndef QXMEDIASDK_QXMLOG_H
#define QXMEDIASDK_QXMLOG_H

#include "QXMediaSDKExport.h"

#if defined(__GNUC__) || defined(__clang__)
#define QXM_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#else
#define QXM_PRINTF_FORMAT(format_index, first_arg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The client's log sink: the message's level, its tag, the formatted message (without a line end) and
 * the unique key (null when none was set). The texts are valid only during the call. */
typedef void (*QXMLogBaseManagerFunc)(int level, const char* tag, const char* message, const char* key);

/* Turn the library's own messages on (1) or off (0) and read the flag. */
QXM_API void QXMEnableLog(void);
QXM_API void QXMDisableLog(void);
QXM_API int QXMLogIsEnabled(void);

/* Sets the level threshold; has no effect while no callback is registered. */
QXM_API void QXMSetLogLevel(int threshold);

/* Registers the client's callback; ignored while one is registered. */
QXM_API void QXMRegisterLogBaseManager(QXMLogBaseManagerFunc callback);

/* Unregisters the callback; the threshold and the key stay as they are. */
QXM_API void QXMReleaseLogBaseManager(void);

/* Stores the key pointer handed to the callback; has no effect while no callback is registered. */
QXM_API void QXMSetLogBaseManagerUniqueKey(char* key);

/* Writes one message with a printf-style format, whatever the enabled flag says. A null format writes
 * an empty message. */
QXM_API void QXMLogCallback(int level, const char* tag, const char* format, ...) QXM_PRINTF_FORMAT(3, 4);

/* Does nothing: the stand-in for QXMLogCallback while logging is disabled. */
QXM_API void QXMLogCallbackModel(int level, const char* tag, const char* format, ...) QXM_PRINTF_FORMAT(3, 4);

#ifdef __cplusplus
}
#endif

#endif /* QXMEDIASDK_QXMLOG_H */
