/*
 * Turns a level, a call site and a printf-style message into one bracketed line in a stack buffer,
 * strips any trailing line feeds, adds exactly one, and writes it with puts; it also defines the
 * level threshold.
 */
#include "engine_log.h"

#include <stdarg.h>
#include <stdio.h>

namespace {

// Printed names, indexed by level.
const char* const kLevelNames[] = {"NONE", "NONE", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "NONE"};

const char* level_name(int level)
{
    // Negative levels or levels past the table print as NONE.
    if (level < 0 || level >= int(sizeof kLevelNames / sizeof kLevelNames[0]))
        return "NONE";
    return kLevelNames[level];
}

}  // namespace

int engine_log_level = ENGINE_LOG_WARN;

int engine_log_format(int level, const char* file, int line, const char* format, ...)
{
    // Prefix and text together are cut at 1020 bytes; the line feed and the terminating zero follow.
    const int kTextLimit = 1020;
    char buffer[1024];

    const int prefix = snprintf(buffer, kTextLimit + 1, "[%s] [%s:%d] ", level_name(level), file ? file : "", line);
    if (prefix < 0 || prefix > kTextLimit)
        return puts("[engine_log_format] error log fmt\n");

    const int room = kTextLimit - prefix;
    va_list args;
    va_start(args, format);
    // The room + 1 size leaves space for vsnprintf's terminating zero at index 1020 at most.
    const int text = vsnprintf(buffer + prefix, size_t(room) + 1, format, args);
    va_end(args);
    if (text < 0)
        return puts("[engine_log_format] error log fmt\n");

    // vsnprintf reports the untruncated length, so the end is clamped to room: end stays at most
    // 1020, leaving the line feed at 1020 and the zero at 1021.
    int end = prefix + (text < room ? text : room);
    while (end > 0 && buffer[end - 1] == '\n')
        --end;
    buffer[end++] = '\n';
    buffer[end] = '\0';
    return puts(buffer);
}
