#include "platform/file_status.h"

#include <windows.h>

namespace platform {

namespace {

// The narrow calls stop at the first zero: a path holding one names something else.
bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

}  // namespace

bool path_exists(const std::string& path)
{
    return usable(path) && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_regular_file(const std::string& path, long long* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!usable(path) || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return false;
    if (size)
        *size = (long long)((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool make_directory(const std::string& path) { return usable(path) && CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool get_file_identity(const std::string& path, file_identity* identity)
{
    if (!usable(path))
        return false;
    // No access rights are needed to read the identity; the backup flag lets a directory open too.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok)
        return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->file = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace platform
