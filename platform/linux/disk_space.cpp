#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

bool get_disk_free_space(const std::string& dir, uint64_t* free_bytes)
{
    struct stat st;
    // A name with a zero byte in it would be cut short and name another directory.
    if (dir.empty() || dir.find('\0') != std::string::npos)
        return false;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    struct statvfs vfs;
    if (::statvfs(dir.c_str(), &vfs) != 0)
        return false;
    if (free_bytes)
        *free_bytes = uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
    return true;
}

}  // namespace platform
