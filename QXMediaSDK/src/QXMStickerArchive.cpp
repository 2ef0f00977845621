#include "QXMStickerArchive.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "QXMStickerPaths.h"

std::atomic<bool> g_stopTransfers{false};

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

}  // namespace

std::map<std::string, uint64_t> listArchiveEntries(const std::string& archive)
{
    std::map<std::string, uint64_t> entries;
    unzFile handle = unzOpen64(archive.c_str());
    if (!handle)
        return entries;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK || global.number_entry == 0) {
        unzClose(handle);
        return entries;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        unz_file_info64 info;
        char name[kArchiveNameBufferSize];
        if (!readCurrentEntry(handle, info, name))
            break;
        entries[name] = info.uncompressed_size;
        if (i + 1 < global.number_entry && unzGoToNextFile(handle) != UNZ_OK)
            break;
    }
    unzClose(handle);
    return entries;
}

bool unzipArchive(const std::string& archive, const std::string& target)
{
    unzFile handle = unzOpen64(archive.c_str());
    if (!handle)
        return false;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK) {
        unzClose(handle);
        return false;
    }
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (g_stopTransfers.load() || !extractCurrentEntry(handle, target.c_str()) ||
            (i + 1 < global.number_entry && unzGoToNextFile(handle) != UNZ_OK)) {
            unzClose(handle);
            return false;
        }
    }
    unzClose(handle);
    return true;
}

bool extractCurrentEntry(unzFile handle, const char* target)
{
    unz_file_info64 info;
    char name[kArchiveNameBufferSize];
    if (!readCurrentEntry(handle, info, name) || !isContainedName(name))
        return false;
    const std::string output = joinPath(target, name);

    if (endsWithSeparator(name)) {
        // An existing directory is fine; any other failure shows when a file is written into it.
        ::mkdir(output.c_str(), 0755);
        return true;
    }

    FILE* file = std::fopen(output.c_str(), "wb");
    if (!file)
        return false;
    if (unzOpenCurrentFile(handle) != UNZ_OK) {
        std::fclose(file);
        return false;
    }
    char block[kArchiveCopyBlockSize];
    while (!g_stopTransfers.load()) {
        const int read = unzReadCurrentFile(handle, block, sizeof block);
        if (read < 0)
            break;
        if (read == 0) {
            const bool complete = unzCloseCurrentFile(handle) == UNZ_OK;
            const bool closed = std::fclose(file) == 0;
            return complete && closed;
        }
        if (std::fwrite(block, 1, size_t(read), file) != size_t(read))
            break;
    }
    unzCloseCurrentFile(handle);
    std::fclose(file);
    return false;
}
