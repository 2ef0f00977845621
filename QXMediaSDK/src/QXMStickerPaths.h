// Where a sticker lives on disk, and the rule that keeps every name taken from a sticker list or from
// an archive inside the directory it is joined to.
//
//   sticker directory   the download directory, then "/" folderName when folderName is not empty
//   archive path        sticker directory + "/" + fileName
//   partial download    archive path + ".download": a transfer writes here and is renamed to the
//                       archive path only once it is complete
//   unzip target        the sticker directory; for unzipType 3 its sub-directory named after fileName
//                       up to (not including) its first "."
#pragma once

#include <string>

struct QXM2DStickerResItem;

// directory + "/" + name, with no second "/" when the directory already ends with one; the directory
// alone when name is empty.
std::string joinPath(const std::string& directory, const std::string& name);

// True when name, taken as a relative path, cannot lead outside the directory it is joined to: it is
// not empty, holds no NUL byte, does not start with a separator or a drive ("C:"), and none of its
// segments is "..". Both "/" and "\" count as separators, so that an archive made on either kind of
// system is judged by the same segments.
bool isContainedName(const std::string& name);

// folderName is usable: empty (the download directory itself) or a contained name.
bool hasContainedFolderName(const QXM2DStickerResItem& item);
// fileName is usable: a contained name whose last segment names a file (neither empty nor ".").
bool hasContainedFileName(const QXM2DStickerResItem& item);

std::string stickerDirectory(const std::string& downloadPath, const QXM2DStickerResItem& item);
std::string archivePath(const std::string& stickerDirectory, const QXM2DStickerResItem& item);
std::string partialDownloadPath(const std::string& archivePath);
std::string unzipTargetDirectory(const std::string& stickerDirectory, const QXM2DStickerResItem& item);
