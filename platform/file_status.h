// What a path names on disk, and the one directory call the sticker library makes. Paths are narrow
// strings in the system's own encoding (the ANSI code page on Windows).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// True when something (file, directory, ...) exists at path.
bool path_exists(const std::string& path);

// True when path names a regular file (a directory is not one); its size goes to *size when asked for.
bool is_regular_file(const std::string& path, long long* size = nullptr);

// Creates one directory (not its parents). False when it could not be made, also when it exists.
bool make_directory(const std::string& path);

// What tells one file from another whatever name reaches it: volume and file number.
struct file_identity {
    uint64_t volume = 0;
    uint64_t file = 0;
};

// Reads the identity of what path names; false when it does not exist or cannot be read.
bool get_file_identity(const std::string& path, file_identity* identity);

inline bool same_file(const file_identity& a, const file_identity& b)
{
    return a.volume == b.volume && a.file == b.file;
}

}  // namespace platform
