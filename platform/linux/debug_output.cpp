/*
 * Sends debug text to standard error, or appends it to a file, as QXM_DEBUG_OUTPUT selects.
 */
#include "platform/debug_output.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
// After a short write, the bytes taken are skipped and the rest is retried; any error, an
// interrupted call included, abandons the remainder.
void write_all(int fd, const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n < 0)
            return;
        text += n;
        len -= size_t(n);
    }
}
}  // namespace

void output_debug_string(const char* text)
{
    if (!text)
        return;
    const char* target = std::getenv("QXM_DEBUG_OUTPUT");
    // Unset, empty and "0" all mean off.
    if (!target || !*target || std::strcmp(target, "0") == 0)
        return;
    size_t len = std::strlen(text);
    if (std::strcmp(target, "1") == 0) {
        write_all(STDERR_FILENO, text, len);
        return;
    }
    // O_APPEND puts each text at the file's current end, even while other processes append.
    int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_all(fd, text, len);
    ::close(fd);
}

}  // namespace platform
