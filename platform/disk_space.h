// Free disk space of the file system that holds a directory.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Stores in *free_bytes the bytes available to the calling user and returns true. Returns false and
// leaves *free_bytes alone when dir does not name an existing directory.
bool get_disk_free_space(const std::string& dir, uint64_t* free_bytes);

}  // namespace platform
