/*
 * Reads the executable's path from the /proc/self/exe link.
 */
#include "platform/module_path.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string module_file_name()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink truncates silently, so a result that fills the buffer counts as failure.
    if (n <= 0 || size_t(n) >= sizeof buf)
        return std::string();
    return std::string(buf, size_t(n));
}

}  // namespace platform
