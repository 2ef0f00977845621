// Archives made by the test itself with minizip's writer, for names no archiving tool would store
// ("/abs", "../x", a 600-byte name) and for exact layouts.
#pragma once

#include <string>
#include <vector>

namespace qxmtest {

struct zip_entry {
    std::string name;  // a name ending in "/" is a directory entry
    std::string data;
};

// Writes a zip archive with the entries in this order (deflated). False on failure.
bool write_zip(const std::string& path, const std::vector<zip_entry>& entries);

}  // namespace qxmtest
