// Whether a sticker is already complete on disk, so that the existence check need not queue it.
#include "QXM2DStickerResourceDownloader.h"
#include "QXMLogCall.h"
#include "QXMStickerArchive.h"
#include "QXMStickerPaths.h"
#include "platform/file_status.h"

// A finished sticker file is a regular file: a directory of the same name (another sticker's folder,
// say) is not one.
using platform::is_regular_file;

bool QXM2DStickerResourceDownloader::_verifyStickerFiles(int unzipType, std::string archive, std::string directory)
{
    if (unzipType == 2)
        return is_regular_file(archive);
    if (!is_regular_file(archive))
        return false;

    const std::map<std::string, uint64_t> entries = listArchiveEntries(archive);
    if (entries.empty())
        return false;
    for (const auto& entry : entries) {
        const std::string& name = entry.first;
        // Such an archive never unzips; looking the name up would look outside the directory.
        if (!isContainedName(name))
            return false;
        const std::string path = joinPath(directory, name);
        if (!platform::path_exists(path)) {
            QXM_LOG(6, "directory(%s) no exist!", path.c_str());
            return false;
        }
        if (name.back() == '/' || name.back() == '\\')
            continue;
        long long onDisk = -1;
        if (!is_regular_file(path, &onDisk) || (unsigned long long)onDisk != entry.second) {
            QXM_LOG(6, "file(%s) size not match[%lld:%lld]!", path.c_str(), onDisk, (long long)entry.second);
            return false;
        }
    }
    return true;
}
