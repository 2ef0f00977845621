/*
 * Writes a zip archive with minizip, one entry after another in list order.
 */
#include "qxm_test_zip.h"

#include <zip.h>

namespace qxmtest {

bool write_zip(const std::string& path, const std::vector<zip_entry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const zip_entry& entry : entries) {
        zip_fileinfo info{};
        // A name ending in '/' is stored uncompressed (method 0) as a directory; an empty name
        // counts as a file.
        const bool directory = !entry.name.empty() && entry.name.back() == '/';
        ok = zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   directory ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
             (entry.data.empty() ||
              zipWriteInFileInZip(zip, entry.data.data(), unsigned(entry.data.size())) == ZIP_OK) &&
             zipCloseFileInZip(zip) == ZIP_OK;
        if (!ok)
            break;
    }
    // The archive is closed even after a failed entry; either failure makes the result false.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace qxmtest
