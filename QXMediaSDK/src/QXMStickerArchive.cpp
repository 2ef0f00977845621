#include "QXMStickerArchive.h"

#include <cstdio>
#include <cstring>

#include "QXMHandles.h"
#include "QXMLogCall.h"
#include "QXMStickerPaths.h"
#include "QXMediaSDK/QXM2DStickerDownloadListener.h"
#include "platform/file_status.h"

namespace {

// Reads the current entry's information and its name. False on a read error and for a name that is
// empty, too long for the buffer or holds a NUL byte.
bool readCurrentEntry(unzFile handle, unz_file_info64& info, char (&name)[kArchiveNameBufferSize])
{
    std::memset(name, 0, sizeof name);
    if (unzGetCurrentFileInfo64(handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    // minizip fills the whole buffer without a terminator when the name does not fit.
    if (info.size_filename == 0 || info.size_filename >= sizeof name)
        return false;
    return std::strlen(name) == info.size_filename;
}

bool endsWithSeparator(const char* name)
{
    const size_t length = std::strlen(name);
    return length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
}

bool tooManyEntries(const unz_global_info64& global)
{
    return global.number_entry > uint64_t(QXM_STICKER_MAX_UNZIP_ENTRIES);
}

// Whether the entries' declared sizes fit the byte cap, read from the central directory before
// anything is written; leaves the cursor on the first entry.
bool fitsByteCap(unzFile handle, const unz_global_info64& global)
{
    uint64_t total = 0;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        if (info.uncompressed_size > uint64_t(QXM_STICKER_MAX_UNZIP_BYTES) - total) {
            QXM_LOG(6, "archive declares more than %lld bytes, refused!", (long long)QXM_STICKER_MAX_UNZIP_BYTES);
            return false;
        }
        total += info.uncompressed_size;
        if (i + 1 < global.number_entry && unzGoToNextFile(handle) != UNZ_OK)
            return false;
    }
    return unzGoToFirstFile(handle) == UNZ_OK;
}

bool stopping(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Extracts the entry the handle's cursor stands on into target. archive identifies the archive file
// being read, which no entry may overwrite.
bool extractCurrentEntry(unzFile handle, const std::string& target, const platform::file_identity& archive,
                         const std::atomic<bool>* stop)
{
    unz_file_info64 info;
    char name[kArchiveNameBufferSize];
    if (!readCurrentEntry(handle, info, name) || !isContainedName(name))
        return false;
    const std::string output = joinPath(target, name);

    if (endsWithSeparator(name)) {
        // An existing directory is fine; any other failure shows when a file is written into it.
        platform::make_directory(output);
        return true;
    }

    // Opening the archive itself for writing would truncate the very file being read.
    platform::file_identity existing;
    if (platform::get_file_identity(output, &existing) && platform::same_file(existing, archive)) {
        QXM_LOG(6, "entry(%s) would overwrite its archive, refused!", name);
        return false;
    }

    QXMFile file(std::fopen(output.c_str(), "wb"));
    if (!file)
        return false;
    if (unzOpenCurrentFile(handle) != UNZ_OK) {
        file.reset();
        std::remove(output.c_str());
        return false;
    }
    char block[kArchiveCopyBlockSize];
    uint64_t written = 0;
    while (!stopping(stop)) {
        const int read = unzReadCurrentFile(handle, block, sizeof block);
        if (read < 0)
            break;
        if (read == 0) {
            // minizip stops at the declared size and checks the CRC only when the data reached it: a
            // shorter stream would otherwise pass unchecked.
            const bool whole = written == info.uncompressed_size;
            const bool complete = unzCloseCurrentFile(handle) == UNZ_OK;
            const bool closed = closeFile(file);
            if (whole && complete && closed)
                return true;
            QXM_LOG(6, "entry(%s) does not match its CRC or size[%llu:%llu]!", name, (unsigned long long)written,
                    (unsigned long long)info.uncompressed_size);
            std::remove(output.c_str());
            return false;
        }
        if (std::fwrite(block, 1, size_t(read), file.get()) != size_t(read))
            break;
        written += uint64_t(read);
    }
    unzCloseCurrentFile(handle);
    file.reset();
    // A partly written entry goes, so that a disk that filled up does not stay full.
    std::remove(output.c_str());
    return false;
}

}  // namespace

std::map<std::string, uint64_t> listArchiveEntries(const std::string& archive)
{
    std::map<std::string, uint64_t> entries;
    const QXMUnzHandle owner(unzOpen64(archive.c_str()));
    unzFile handle = owner.get();
    if (!handle)
        return entries;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK || global.number_entry == 0 || tooManyEntries(global))
        return entries;
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info;
        char name[kArchiveNameBufferSize];
        if (!readCurrentEntry(handle, info, name))
            break;
        entries[name] = info.uncompressed_size;
        if (i + 1 < global.number_entry && unzGoToNextFile(handle) != UNZ_OK)
            break;
    }
    return entries;
}

bool unzipArchive(const std::string& archive, const std::string& target, const std::atomic<bool>* stop)
{
    platform::file_identity identity;
    if (!platform::get_file_identity(archive, &identity))
        return false;
    const QXMUnzHandle owner(unzOpen64(archive.c_str()));
    unzFile handle = owner.get();
    if (!handle)
        return false;
    unz_global_info64 global;
    bool ok = unzGetGlobalInfo64(handle, &global) == UNZ_OK;
    if (ok && tooManyEntries(global)) {
        QXM_LOG(6, "archive holds %llu entries, more than %lld, refused!", (unsigned long long)global.number_entry,
                (long long)QXM_STICKER_MAX_UNZIP_ENTRIES);
        ok = false;
    }
    ok = ok && (global.number_entry == 0 || fitsByteCap(handle, global));
    for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
        ok = !stopping(stop) && extractCurrentEntry(handle, target, identity, stop) &&
             (i + 1 == global.number_entry || unzGoToNextFile(handle) == UNZ_OK);
    }
    return ok;
}
