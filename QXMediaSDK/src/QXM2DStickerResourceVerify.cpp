// Whether a sticker is already complete on disk, so that the existence check need not queue it.
#include <sys/stat.h>
#include <unistd.h>

#include "QXM2DStickerResourceDownloader.h"
#include "QXMLogCall.h"
#include "QXMStickerArchive.h"
#include "QXMStickerPaths.h"

bool QXM2DStickerResourceDownloader::_verifyStickerFiles(int unzipType, std::string archive, std::string directory)
{
    if (unzipType == 2)
        return ::access(archive.c_str(), F_OK) == 0;

    const std::map<std::string, uint64_t> entries = listArchiveEntries(archive);
    if (entries.empty())
        return false;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        // Such an archive never unzips; looking the name up would look outside the directory.
        if (!isContainedName(name))
            return false;
        const std::string path = joinPath(directory, name);
        if (::access(path.c_str(), F_OK) != 0) {
            QXM_LOG(6, "directory(%s) no exist!", path.c_str());
            return false;
        }
        if (name.back() == '/' || name.back() == '\\')
            continue;
        struct stat64 status;
        const long long onDisk = ::stat64(path.c_str(), &status) == 0 ? (long long)status.st_size : -1;
        if (onDisk < 0 || (unsigned long long)onDisk != entry.second) {
            QXM_LOG(6, "file(%s) size not match[%lld:%lld]!", path.c_str(), onDisk, (long long)entry.second);
            return false;
        }
    }
    return true;
}
