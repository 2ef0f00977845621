/*
 * Implements the header's file and folder operations on POSIX calls after turning each path into
 * native form with native_path. Tests, single-file removal and rename act on the whole path. Tree
 * removal and copy instead walk through directory descriptors: each directory is opened relative
 * to its parent with O_NOFOLLOW, and entries are handled with the *at calls, so a name is looked
 * up inside a directory that is already open. remove_entry and copy_tree recurse with a depth
 * counter bounded by kRemoveMaxDepth. copy_tree also keeps in `inside` the folder names from the
 * src root down to the current folder, which link_stays_inside uses to judge each link.
 */
#include "utility/file_ops.h"

#include "utility/path_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace QX_UTILITY {

using detail::link_stays_inside;
using detail::native_path;
using detail::unique_fd;

namespace {

// O_NOFOLLOW makes the open fail when the last part is a link, and O_DIRECTORY refuses anything
// that is not a directory.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Names of a directory's entries other than "." and "..". The directory descriptor stays the caller's.
bool list_dir(int dirfd, std::vector<std::string>& names)
{
    // The duplicate is what closedir closes, so the caller's descriptor stays open. It shares the
    // caller's file offset, which is why the listing is rewound to start at the first entry.
    const int fd = ::dup(dirfd);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

// Removes name in parent: a non-directory (or a link) with unlinkat, a directory with its contents,
// opened without following links so that a link swapped in cannot lead the removal elsewhere.
bool remove_entry(int parent, const std::string& name, int depth)
{
    // A non-directory or a link is removed directly, and a name already gone counts as removed.
    // Unlinking a directory fails with EISDIR on Linux or EPERM under POSIX, and only those errors
    // lead on to the directory path.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    // At the depth limit the directory is not entered and the result is false.
    if (depth >= kRemoveMaxDepth)
        return false;
    unique_fd dir(::openat(parent, name.c_str(), kDirFlags));
    if (dir.get() < 0)
        return false;
    std::vector<std::string> names;
    bool ok = list_dir(dir.get(), names);
    for (const std::string& n : names)
        ok = remove_entry(dir.get(), n, depth + 1) && ok;
    // The directory itself can only go once it is empty, hence after its contents.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return false;
    return ok;
}

// lstat is used so that a link at path is unlinked rather than followed. The result comes from the
// final lstat: true only when nothing is left at path, whatever remove_entry returned.
bool remove_directory(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return false;
    remove_entry(AT_FDCWD, path, 0);
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Opens (creating when missing) the directory name in parent, never through a link.
int open_or_make_dir(int parent, const std::string& name, mode_t mode)
{
    // An existing name is accepted here; if it is a link or not a directory, the openat with
    // O_NOFOLLOW then fails and -1 is returned.
    if (::mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST)
        return -1;
    return ::openat(parent, name.c_str(), kDirFlags);
}

bool copy_file_contents(int in, int out)
{
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Short writes are continued until the whole chunk read is written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

bool copy_regular(int srcDir, int dstDir, const std::string& name)
{
    // The source is opened without following a link, and fstat on the open descriptor confirms it
    // is a regular file.
    unique_fd in(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    // The destination is created 0600 and gets the source's mode only after its content is
    // written. O_NOFOLLOW gives ELOOP on a link, which is then unlinked and the open tried once
    // more.
    unique_fd out(::openat(dstDir, name.c_str(), flags, 0600));
    if (out.get() < 0 && errno == ELOOP) {  // a link in the way is replaced, not written through
        ::unlinkat(dstDir, name.c_str(), 0);
        unique_fd again(::openat(dstDir, name.c_str(), flags, 0600));
        if (again.get() < 0)
            return false;
        return copy_file_contents(in.get(), again.get()) && ::fchmod(again.get(), st.st_mode & 07777) == 0 &&
               ::close(again.release()) == 0;
    }
    if (out.get() < 0)
        return false;
    // release hands the descriptor to close so that a close error counts and unique_fd does not
    // close it again.
    return copy_file_contents(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 07777) == 0 &&
           ::close(out.release()) == 0;
}

bool copy_tree(int srcDir, int dstDir, std::vector<std::string>& inside, const std::string& filter, int depth)
{
    std::vector<std::string> names;
    if (!list_dir(srcDir, names))
        return false;
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // With kRemoveMaxDepth = 256, subfolders met at depth 255 are not copied.
            if (depth + 1 >= kRemoveMaxDepth) {
                ok = false;
                continue;
            }
            unique_fd sub(::openat(srcDir, name.c_str(), kDirFlags));
            // Adding 0700 lets the owner enter the new folder and create files in it; an existing
            // destination folder keeps its mode.
            unique_fd subDst(open_or_make_dir(dstDir, name, (st.st_mode & 07777) | 0700));
            if (sub.get() < 0 || subDst.get() < 0) {
                ok = false;
                continue;
            }
            // The name is pushed before recursing and popped after, so inside mirrors the path
            // from the src root.
            inside.push_back(name);
            ok = copy_tree(sub.get(), subDst.get(), inside, filter, depth + 1) && ok;
            inside.pop_back();
            continue;
        }
        // The filter applies only to non-directories; folders were handled above.
        if (!filter.empty() && !ends_with(name, filter))
            continue;
        if (S_ISREG(st.st_mode)) {
            ok = copy_regular(srcDir, dstDir, name) && ok;
        } else if (S_ISLNK(st.st_mode)) {
            // The buffer is the lstat size (4096 when that is 0 or 65536 or more) plus one. A
            // result that fills the buffer may be cut short and is refused.
            std::vector<char> target(size_t(st.st_size > 0 && st.st_size < 65536 ? st.st_size : 4096) + 1);
            const ssize_t n = ::readlinkat(srcDir, name.c_str(), target.data(), target.size());
            if (n < 0 || size_t(n) >= target.size() ||
                !link_stays_inside(inside, std::string(target.data(), size_t(n)))) {
                ok = false;  // a link out of src is not copied
                continue;
            }
            ::unlinkat(dstDir, name.c_str(), 0);
            ok = ::symlinkat(std::string(target.data(), size_t(n)).c_str(), dstDir, name.c_str()) == 0 && ok;
        } else {
            ok = false;  // devices, pipes and sockets are not copied
        }
    }
    return ok;
}

}  // namespace

bool CreateDirs(const std::string& path)
{
    const std::string p = native_path(path);
    if (p.empty())
        return false;
    std::error_code ec;
    // Errors from create_directories are ignored; the outcome is decided by is_directory
    // afterwards.
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

bool CreateDirs(const std::wstring& path)
{
    std::string p;
    return native_path(path, p) && CreateDirs(p);
}

bool QXM_fileExist(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a regular file counts.
    return ::stat(native_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool QXM_fileExist(const std::wstring& path)
{
    std::string p;
    return native_path(path, p) && QXM_fileExist(p);
}

bool QXM_directoryExists(const std::string& path)
{
    struct stat st;
    return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool QXM_directoryExists(const std::wstring& path)
{
    std::string p;
    return native_path(path, p) && QXM_directoryExists(p);
}

bool QXM_removeFile(const std::string& path)
{
    const std::string p = native_path(path);
    struct stat st;
    // lstat lets a link be unlinked itself, while directories are refused.
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(p.c_str()) == 0;
}

bool QXM_removeFile(const std::wstring& path)
{
    std::string p;
    return native_path(path, p) && QXM_removeFile(p);
}

bool QXM_removeDirectory(const std::string& path)
{
    std::string p = native_path(path);
    while (p.size() > 1 && p.back() == '/')  // "dir/" would make lstat follow a link named dir
        p.pop_back();
    return !p.empty() && remove_directory(p);
}

bool QXM_removeDirectory(const std::wstring& path)
{
    std::string p;
    return native_path(path, p) && QXM_removeDirectory(p);
}

bool QXM_rename(const std::string& from, const std::string& to)
{
    return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

bool QXM_rename(const std::wstring& from, const std::wstring& to)
{
    std::string f, t;
    return native_path(from, f) && native_path(to, t) && QXM_rename(f, t);
}

bool copyDirectory(const std::wstring& src, const std::wstring& dst, const std::wstring& filter)
{
    std::string s, d, f;
    if (!native_path(src, s) || !native_path(dst, d) || !native_path(filter, f))
        return false;
    // Trailing slashes are stripped so that name is the last part: "C:\data\app\" gives
    // "C:/data/app" and so name "app". A lone "/" stays and is refused below.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    const size_t slash = s.rfind('/');
    const std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/")
        return false;
    // Because src is opened with O_NOFOLLOW, an src that is itself a link fails. Its mode, with
    // 0700 added, is used for dst/<name>.
    unique_fd srcDir(::open(s.c_str(), kDirFlags));
    struct stat st;
    if (srcDir.get() < 0 || ::fstat(srcDir.get(), &st) != 0 || !CreateDirs(d))
        return false;
    unique_fd dstParent(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dstParent.get() < 0)
        return false;
    unique_fd dstDir(open_or_make_dir(dstParent.get(), name, (st.st_mode & 07777) | 0700));
    if (dstDir.get() < 0)
        return false;
    std::vector<std::string> inside;
    return copy_tree(srcDir.get(), dstDir.get(), inside, f, 0);
}

}  // namespace QX_UTILITY
