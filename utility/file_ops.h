// Files and folders as the updater handles them: tests, creation, removal, rename and copy.
//
// Every function takes the path as a narrow UTF-8 string or as a wide string (one code point per
// element); "\" and "/" are both accepted between the parts of a path (the updater's paths are formed
// with "\" on Windows). A wide path that is not valid text fails like a missing one. None of them
// throws; each reports its outcome as a bool.
#pragma once

#include <string>

namespace QX_UTILITY {

// Creates path and its missing parents. True when path is a directory afterwards (also when it
// already was); false when a part could not be created or exists as something else.
bool CreateDirs(const std::string& path);
bool CreateDirs(const std::wstring& path);

// True when path names a regular file (a link to one counts).
bool QXM_fileExist(const std::string& path);
bool QXM_fileExist(const std::wstring& path);

// True when path names a directory (a link to one counts).
bool QXM_directoryExists(const std::string& path);
bool QXM_directoryExists(const std::wstring& path);

// Removes the file (or the link itself) at path. True when it was removed; false when it did not
// exist, is a directory or could not be removed.
bool QXM_removeFile(const std::string& path);
bool QXM_removeFile(const std::wstring& path);

// Removes the directory path with everything in it. Links inside are removed as links, never
// followed; when path itself is a link, only the link is removed. Goes on past entries it cannot
// remove, so it removes all it can. True when nothing is left at path (also when nothing was there);
// false when something remains (the caller may then move the folder aside). Trees deeper than
// kRemoveMaxDepth levels are not descended below that depth (and so remain).
constexpr int kRemoveMaxDepth = 256;
bool QXM_removeDirectory(const std::string& path);
bool QXM_removeDirectory(const std::wstring& path);

// Renames from to to (a file or a directory, on the same file system; an existing file at to is
// replaced, an existing non-empty directory is not). True on success.
bool QXM_rename(const std::string& from, const std::string& to);
bool QXM_rename(const std::wstring& from, const std::wstring& to);

// Copies the directory src under its own name into the directory dst (created when missing): the
// files of src end up in dst/<name of src>/. Existing files there are replaced; file modes are kept.
// filter: empty copies every file; otherwise only files whose names end with filter are copied
// (folders are always walked). Links are never followed: a link whose target stays inside src is
// recreated as the same link; a link that leads out of src, and special files (devices, pipes,
// sockets), are not copied and make the result false. Goes on with the other entries after a failure;
// true when everything was copied. Trees deeper than kRemoveMaxDepth levels are not copied below that
// depth (result false).
bool copyDirectory(const std::wstring& src, const std::wstring& dst, const std::wstring& filter);

}  // namespace QX_UTILITY
