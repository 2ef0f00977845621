#include "platform/disk_space.h"

#include <windows.h>

namespace platform {

bool get_disk_free_space(const std::string& dir, uint64_t* free_bytes)
{
    // The call itself accepts any path on the volume; a missing directory or a file must fail.
    if (dir.empty() || dir.find('\0') != std::string::npos)
        return false;
    const DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(dir.c_str(), &available, nullptr, nullptr))
        return false;
    if (free_bytes)
        *free_bytes = available.QuadPart;
    return true;
}

}  // namespace platform
