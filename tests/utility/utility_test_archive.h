// 7z archives written by the test with libarchive's own writer, for entries no archiving tool would
// store: absolute names, ".." segments, links that lead out.
#pragma once

#include <string>
#include <vector>

namespace qxutiltest {

struct archive_item {
    enum kind { file, directory, symlink };
    std::string name;
    kind type = file;
    std::string data;  // file content, or the target of a link
};

// Writes a 7z archive with the items in this order. False on failure.
bool write_7z(const std::string& path, const std::vector<archive_item>& items);

}  // namespace qxutiltest
