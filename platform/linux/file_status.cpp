/*
 * Answers path queries with POSIX access, stat and mkdir; a missing path or a failed call reads as
 * false.
 */
#include "platform/file_status.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool path_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool is_regular_file(const std::string& path, long long* size)
{
    // stat64 keeps sizes above 2 GiB intact on 32-bit builds.
    struct stat64 status;
    if (::stat64(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (size)
        *size = (long long)status.st_size;
    return true;
}

// The mode 0755 is reduced by the umask.
bool make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool get_file_identity(const std::string& path, file_identity* identity)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return false;
    // Device and inode number.
    identity->volume = uint64_t(status.st_dev);
    identity->file = uint64_t(status.st_ino);
    return true;
}

}  // namespace platform
