/*
 * Builds a 7z archive with libarchive's writer from a list of items, one header per item in list
 * order, with data written only for non-empty regular files. Both handles are held by unique_ptr
 * with their libarchive free functions, so every early return releases them.
 */
#include "utility_test_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace qxutiltest {

bool write_7z(const std::string& path, const std::vector<archive_item>& items)
{
    // archive_write_free also closes the archive if it is still open, so an early return on
    // failure needs no separate close.
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_write_new(), &archive_write_free);
    if (!a || archive_write_set_format_7zip(a.get()) != ARCHIVE_OK ||
        archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const archive_item& item : items) {
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> e(archive_entry_new(),
                                                                                 &archive_entry_free);
        archive_entry_set_pathname_utf8(e.get(), item.name.c_str());
        // A fixed modification time keeps each entry independent of when the test runs.
        archive_entry_set_mtime(e.get(), 1700000000, 0);
        switch (item.type) {
        case archive_item::file:
            archive_entry_set_filetype(e.get(), AE_IFREG);
            archive_entry_set_perm(e.get(), 0644);
            archive_entry_set_size(e.get(), la_int64_t(item.data.size()));
            break;
        // Directory and link entries get no size, so libarchive expects no data for them.
        case archive_item::directory:
            archive_entry_set_filetype(e.get(), AE_IFDIR);
            archive_entry_set_perm(e.get(), 0755);
            break;
        case archive_item::symlink:
            archive_entry_set_filetype(e.get(), AE_IFLNK);
            archive_entry_set_perm(e.get(), 0777);
            archive_entry_set_symlink_utf8(e.get(), item.data.c_str());
            break;
        }
        // Warnings are accepted; only results below ARCHIVE_WARN (failed or fatal) abort the
        // archive.
        if (archive_write_header(a.get(), e.get()) < ARCHIVE_WARN)
            return false;
        // Empty files and non-file entries skip the data write; a short write counts as failure.
        if (item.type == archive_item::file && !item.data.empty() &&
            archive_write_data(a.get(), item.data.data(), item.data.size()) != la_ssize_t(item.data.size()))
            return false;
    }
    // Closing flushes the 7z structure, so its result decides whether the archive is complete.
    return archive_write_close(a.get()) == ARCHIVE_OK;
}

}  // namespace qxutiltest
