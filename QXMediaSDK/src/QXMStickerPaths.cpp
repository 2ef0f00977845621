/*
 * Builds a sticker's on-disk paths by joining names to directories with joinPath, and judges
 * whether a name from a list or an archive stays inside its directory. isContainedName is the
 * shared test, and the item checks build on it.
 */
#include "QXMStickerPaths.h"

#include "QXMediaSDK/QXM2DStickerResItem.h"

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The last segment of a name, after its last separator.
std::string lastSegment(const std::string& name)
{
    // Scans back from the end to the last separator: "a/b.zip" gives "b.zip", and "a/" gives "".
    size_t begin = name.size();
    while (begin > 0 && !isSeparator(name[begin - 1]))
        --begin;
    return name.substr(begin);
}

}  // namespace

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (name.empty())
        return directory;
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

bool isContainedName(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos || isSeparator(name[0]))
        return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive)
        return false;
    size_t begin = 0;
    // Each pass takes one segment between separators; "<=" also visits the empty segment after a
    // trailing separator. For "a/../b" the segments are "a", "..", "b", and the name is refused at
    // "..".
    while (begin <= name.size()) {
        size_t end = begin;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (end - begin == 2 && name[begin] == '.' && name[begin + 1] == '.')
            return false;
        begin = end + 1;
    }
    return true;
}

bool hasContainedFolderName(const QXM2DStickerResItem& item)
{
    return item.folderName.empty() || isContainedName(item.folderName);
}

bool hasContainedFileName(const QXM2DStickerResItem& item)
{
    if (!isContainedName(item.fileName))
        return false;
    const std::string last = lastSegment(item.fileName);
    // "a/" leaves an empty last segment and "a/." leaves ".", and neither names a file.
    return !last.empty() && last != ".";
}

std::string stickerDirectory(const std::string& downloadPath, const QXM2DStickerResItem& item)
{
    return joinPath(downloadPath, item.folderName);
}

std::string archivePath(const std::string& stickerDirectory, const QXM2DStickerResItem& item)
{
    return joinPath(stickerDirectory, item.fileName);
}

std::string partialDownloadPath(const std::string& archivePath) { return archivePath + ".download"; }

std::string unzipTargetDirectory(const std::string& stickerDirectory, const QXM2DStickerResItem& item)
{
    // Any other unzipType unzips straight into the sticker directory.
    if (item.unzipType != 3)
        return stickerDirectory;
    // "pack.v2.zip" gives "pack"; a fileName with no "." is taken whole, because substr up to npos
    // keeps everything.
    return joinPath(stickerDirectory, item.fileName.substr(0, item.fileName.find('.')));
}
