/*
 * Unpacks a 7z archive into a folder with libarchive and refuses entries that could land outside
 * it. decompress() opens the file, and check_start() tests the signature and whether the file is
 * long enough for the header its start announces. check_entries() then reads every header once
 * without writing, summing file sizes and validating names, kinds and links. Only after that is
 * the target created and its free space checked; extractor then reopens the archive from offset 0
 * and writes each entry through folder descriptors opened without following links.
 * CompressDecompression() runs this and reports the resulting failure through the error callback,
 * or reports progress 1.0 on success.
 */
#include "utility/Bit7zHelper.h"

#include "utility/path_text.h"
#include "utility/string_convert.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <locale.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace QX_UTILITY {

using detail::join;
using detail::link_stays_inside;
using detail::unique_fd;

namespace {

// Intermediate fractions stay clearly below 1.0: callers take anything within 1e-8 of 1.0 as done.
constexpr double kProgressBelowDone = 0.9999;
// A rise smaller than this is not reported, so that a large archive does not call back per block.
constexpr double kProgressStep = 0.0005;

// Compared with the first six bytes read in check_start(); a shorter read or any mismatch is
// reported as not a 7z archive.
const unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

struct failure {
    int code = Bit7zOk;
    std::string text;
};

failure fail(int code, const std::string& detail)
{
    failure f;
    f.code = code;
    // The code's fixed wording comes first, and the detail is appended after ": " only when it is
    // non-empty.
    f.text = std::string(bit7zErrorText(code)) + (detail.empty() ? "" : ": " + detail);
    return f;
}

// Example: what followed by the system's message for err in parentheses.
std::string system_error(const std::string& what, int err) { return what + " (" + std::strerror(err) + ")"; }

using archive_ptr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// One entry's place below the target: its parts, none of them empty, "." or "..".
struct entry_path {
    std::string name;  // as stored, for the file-name callback and messages
    // Empty and "." parts are dropped, so "a//./b" gives {"a","b"}. An empty vector means the
    // entry names the target itself.
    std::vector<std::string> parts;
};

std::uint64_t read_le64(const unsigned char* p)
{
    std::uint64_t v = 0;
    // Little-endian: the loop starts at p[7] and shifts each lower byte in, so the bytes 01 00 00
    // 00 00 00 00 00 give 1.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The entry's name split on "/" and "\" (archives made on Windows use the latter). Fails on an
// absolute name, a drive prefix, a ".." part or a name beyond the bounds.
bool split_entry_name(struct archive_entry* entry, entry_path& out, failure& f)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    // A null result means libarchive could not produce UTF-8 for the name, and the archive is
    // reported as damaged.
    if (!utf8) {
        f = fail(Bit7zErrDamaged, "an entry name is not valid text");
        return false;
    }
    out.name = utf8;
    out.parts.clear();
    if (out.name.size() > kBit7zMaxNameBytes) {
        f = fail(Bit7zErrLimit, "an entry name is longer than " + std::to_string(kBit7zMaxNameBytes) + " bytes");
        return false;
    }
    // A ':' as the second character catches drive prefixes such as "C:", and so also refuses a
    // name like "a:b". An empty name is refused here as well.
    if (out.name.empty() || out.name[0] == '/' || out.name[0] == '\\' || (out.name.size() >= 2 && out.name[1] == ':')) {
        f = fail(Bit7zErrUnsafeEntry, "absolute name " + out.name);
        return false;
    }
    std::string part;
    // The loop runs one index past the end so the last part is flushed. "./a/" yields {"a"}, while
    // "x\\..\\y" fails when it reaches the ".." part.
    for (size_t i = 0; i <= out.name.size(); ++i) {
        if (i == out.name.size() || out.name[i] == '/' || out.name[i] == '\\') {
            if (part == "..") {
                f = fail(Bit7zErrUnsafeEntry, "name with \"..\": " + out.name);
                return false;
            }
            if (!part.empty() && part != ".")
                out.parts.push_back(part);
            part.clear();
        } else if (out.name[i] == '\0') {
            break;
        } else {
            part += out.name[i];
        }
    }
    return true;
}

// libarchive's verdict on a failed read, as one of our codes.
failure archive_failure(struct archive* a)
{
    const char* message = archive_error_string(a);
    const std::string text = message ? message : "unknown archive error";
    std::string lower = text;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Checked in order: EIO means unreadable; then encryption words in the message, or any
    // encrypted entry, mean encrypted; then truncation words mean truncated; anything else is
    // damaged. Words are matched on a lowercased copy so their case does not matter.
    if (archive_errno(a) == EIO)
        return fail(Bit7zErrArchiveUnreadable, text);
    if (lower.find("encrypt") != std::string::npos || lower.find("passphrase") != std::string::npos ||
        archive_read_has_encrypted_entries(a) > 0)
        return fail(Bit7zErrEncrypted, text);
    if (lower.find("truncated") != std::string::npos || lower.find("premature end") != std::string::npos)
        return fail(Bit7zErrTruncated, text);
    return fail(Bit7zErrDamaged, text);
}

archive_ptr open_reader(int fd, failure& f)
{
    // archive_read_free is the deleter, so resetting after a failed open frees the reader.
    archive_ptr a(archive_read_new(), &archive_read_free);
    if (!a) {
        f = fail(Bit7zErrArchiveUnreadable, "out of memory");
        return a;
    }
    archive_read_support_format_7zip(a.get());
    // Both passes use the same descriptor, so it is rewound to 0 before each open. Without this,
    // the second reader would start where the first one stopped. Reads go in 1 MiB blocks.
    if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(a.get(), fd, 1 << 20) != ARCHIVE_OK) {
        f = archive_failure(a.get());
        a.reset();
    }
    return a;
}

// What the first pass learns: the unpacked total and the number of entries.
struct archive_listing {
    std::uint64_t bytes = 0;
    std::size_t entries = 0;
};

// Checks every entry without extracting anything: names, kinds, links, encryption, bounds.
bool check_entries(int fd, archive_listing& listing, failure& f)
{
    archive_ptr a = open_reader(fd, f);
    if (!a)
        return false;
    // Reused for every entry; split_entry_name() clears its parts each time.
    entry_path path;
    std::set<std::string> links;                                  // paths of link entries
    std::vector<std::pair<entry_path, std::string>> linkEntries;  // with their targets
    std::set<std::string> parents;                                // folders holding entries
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK) {
            f = archive_failure(a.get());
            return false;
        }
        // The entry is counted before its name is checked, so the limit holds even for entries
        // that would be refused later.
        if (++listing.entries > kBit7zMaxEntries) {
            f = fail(Bit7zErrLimit, "more than " + std::to_string(kBit7zMaxEntries) + " entries");
            return false;
        }
        if (!split_entry_name(entry, path, f))
            return false;
        if (archive_entry_is_encrypted(entry)) {
            f = fail(Bit7zErrEncrypted, path.name);
            return false;
        }
        if (archive_entry_hardlink(entry)) {
            f = fail(Bit7zErrUnsafeEntry, "hard link " + path.name);
            return false;
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFREG) {
            if (path.parts.empty()) {
                f = fail(Bit7zErrUnsafeEntry, "file without a name: " + path.name);
                return false;
            }
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
                // Saturates: sizes made up to wrap the sum around must not pass the free-space check.
                const std::uint64_t size = std::uint64_t(archive_entry_size(entry));
                // The sum saturates. With bytes at UINT64_MAX - 5 and a size of 10, the result is
                // UINT64_MAX rather than 4, so the free-space check in decompress() still refuses
                // it.
                listing.bytes = size > UINT64_MAX - listing.bytes ? UINT64_MAX : listing.bytes + size;
            }
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink_utf8(entry);
            // dir is the link's own folder, against which its target is checked. The ternary
            // avoids end() - 1 on an empty vector, and an empty path is refused on the next line
            // anyway.
            std::vector<std::string> dir(path.parts.begin(),
                                         path.parts.empty() ? path.parts.end() : path.parts.end() - 1);
            if (path.parts.empty() || !target || !link_stays_inside(dir, target)) {
                f = fail(Bit7zErrUnsafeEntry, "link " + path.name + " leads out of the target");
                return false;
            }
            // Links are kept by their joined path so that folder paths can be compared with them
            // as text below.
            links.insert(join(path.parts, path.parts.size()));
            linkEntries.emplace_back(path, target);
        } else if (type != AE_IFDIR) {
            f = fail(Bit7zErrUnsafeEntry, "special file " + path.name);
            return false;
        }
        // Only entries inside a subfolder add a parent; entries at the top level need no link
        // check.
        if (path.parts.size() > 1)
            parents.insert(join(path.parts, path.parts.size() - 1));
    }
    if (links.empty())
        return true;
    // Links may come in any order: with all of them known, no entry may lie below a link, and no
    // link may lead through another one.
    for (const std::string& dir : parents)
        for (size_t end = dir.find('/');; end = dir.find('/', end + 1)) {
            const std::string prefix = dir.substr(0, end);
            if (links.count(prefix)) {
                f = fail(Bit7zErrUnsafeEntry, "an entry lies below the link " + prefix);
                return false;
            }
            if (end == std::string::npos)
                break;
        }
    for (const auto& [link, target] : linkEntries) {
        const std::vector<std::string> dir(link.parts.begin(), link.parts.end() - 1);
        // This second pass includes the set of links, so a target that runs through any link entry
        // is refused, whatever order the entries came in.
        if (!link_stays_inside(dir, target, &links)) {
            f = fail(Bit7zErrUnsafeEntry, "link " + link.name + " leads through another link");
            return false;
        }
    }
    return true;
}

// Writes the entries below a target directory, never through a link.
class extractor {
public:
    // Holds references to the listing and both callbacks, so the caller's objects must outlive the
    // extractor; in decompress() they do.
    extractor(int rootFd, const archive_listing& listing, const std::function<void(double)>& progress,
              const std::function<void(std::wstring)>& fileName)
        : m_root(rootFd), m_listing(listing), m_progress(progress), m_fileName(fileName)
    {
    }

    bool run(int archiveFd, failure& f)
    {
        archive_ptr a = open_reader(archiveFd, f);
        if (!a)
            return false;
        // Progress starts at 0 and m_reported at 0.0, so the first rise reported by advance() must
        // be at least kProgressStep.
        report(0.0);
        entry_path path;
        for (;;) {
            struct archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a.get(), &entry);
            if (r == ARCHIVE_EOF)
                return true;
            if (r != ARCHIVE_OK) {
                f = archive_failure(a.get());
                return false;
            }
            if (!split_entry_name(entry, path, f))
                return false;
            if (m_fileName)
                m_fileName(UTF8ToUnicode(path.parts.empty() ? path.name : join(path.parts, path.parts.size())));
            if (!extract(a.get(), entry, path, f))
                return false;
            // The entry count drives progress only when the first pass found no file bytes.
            ++m_entriesDone;
            advance();
        }
    }

private:
    // The descriptor of the folder holding the entry, its missing folders created. Refuses to pass a
    // link; the last folder opened is kept, since entries come folder by folder.
    int parent_of(const entry_path& path, failure& f)
    {
        // Callers reach this only with at least one part, because extract() returns early for the
        // target itself.
        const std::vector<std::string> dir(path.parts.begin(), path.parts.end() - 1);
        if (dir.empty())
            return m_root;
        // Consecutive entries in the same folder reuse the cached descriptor instead of walking
        // from the root again.
        if (m_parent.get() >= 0 && dir == m_parentParts)
            return m_parent.get();
        unique_fd current;
        int at = m_root;
        for (const std::string& part : dir) {
            // EEXIST is accepted here; the openat below decides whether the existing name is a
            // usable folder.
            if (::mkdirat(at, part.c_str(), 0755) != 0 && errno != EEXIST) {
                f = fail(Bit7zErrTargetUnwritable, system_error("folder of " + path.name, errno));
                return -1;
            }
            // O_NOFOLLOW makes opening a symbolic link fail, so no step of the walk follows a
            // link, including one written by an earlier entry.
            const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                f = refusal(at, part, path, errno);
                return -1;
            }
            // current owns only the newest descriptor. reset() closes the previous one, which is
            // no longer needed once at has moved on.
            current.reset(next);
            at = next;
        }
        // Replacing m_parent closes the folder cached before.
        m_parent.reset(current.release());
        m_parentParts = dir;
        return m_parent.get();
    }

    // Why part in at could not be used: a link there is a refusal, anything else a write failure.
    static failure refusal(int at, const std::string& part, const entry_path& path, int err)
    {
        struct stat st;
        // The name is inspected without following links. A link yields an unsafe-entry refusal;
        // anything else is a write failure with err's text.
        if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return fail(Bit7zErrUnsafeEntry, path.name + " would be written through a link");
        return fail(Bit7zErrTargetUnwritable, system_error(path.name, err));
    }

    bool extract(struct archive* a, struct archive_entry* entry, const entry_path& path, failure& f)
    {
        const mode_t type = archive_entry_filetype(entry);
        if (path.parts.empty())  // the target itself ("./")
            return true;
        const int parent = parent_of(path, f);
        if (parent < 0)
            return false;
        const std::string& leaf = path.parts.back();
        if (type == AE_IFDIR) {
            // Folders keep their stored bits but always gain owner rwx, so entries can be written
            // into them: a stored 0555 becomes 0755.
            const mode_t mode = (archive_entry_perm(entry) & 0777) | 0700;
            if (::mkdirat(parent, leaf.c_str(), mode) != 0 && errno != EEXIST) {
                f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
                return false;
            }
            struct stat st;
            // mkdirat also reports EEXIST for an existing link or file, so the name is checked
            // without following links, and only a real folder passes.
            if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
                f = refusal(parent, leaf, path, ENOTDIR);
                return false;
            }
            return true;
        }
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink_utf8(entry);
            const std::vector<std::string> dir(path.parts.begin(), path.parts.end() - 1);
            // Checked again with the same rule as in check_entries(), because this pass reads the
            // archive afresh.
            if (!target || !link_stays_inside(dir, target)) {
                f = fail(Bit7zErrUnsafeEntry, "link " + path.name + " leads out of the target");
                return false;
            }
            ::unlinkat(parent, leaf.c_str(), 0);
            if (::symlinkat(target, parent, leaf.c_str()) != 0) {
                f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
                return false;
            }
            return true;
        }
        if (type != AE_IFREG) {
            f = fail(Bit7zErrUnsafeEntry, "special file " + path.name);
            return false;
        }
        return write_file(a, entry, parent, leaf, path, f);
    }

    bool write_file(struct archive* a, struct archive_entry* entry, int parent, const std::string& leaf,
                    const entry_path& path, failure& f)
    {
        // Owner read and write are always added: a stored 0444 becomes 0644.
        const mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
        unique_fd out(::openat(parent, leaf.c_str(), flags, mode));
        // O_NOFOLLOW on a final link fails with ELOOP. The link is then removed and the open
        // retried, so the data goes to a new file and never to the link's target.
        if (out.get() < 0 && errno == ELOOP) {  // a link in the way is replaced, never written through
            ::unlinkat(parent, leaf.c_str(), 0);
            out.reset(::openat(parent, leaf.c_str(), flags, mode));
        }
        if (out.get() < 0) {
            f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
            return false;
        }
        // position tracks the descriptor's file offset. A block may arrive with an offset ahead of
        // it where the archive skips a gap in a sparse file.
        std::int64_t position = 0;
        for (;;) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK) {
                f = archive_failure(a);
                return false;
            }
            if (!write_all(out.get(), static_cast<const char*>(block), size, offset, position)) {
                f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
                return false;
            }
            // The byte count grows by what was actually written; advance() caps the fraction if it
            // passes the first pass's total.
            m_bytesDone += size;
            advance();
        }
        // A file that ends in a hole gets its full length.
        if (archive_entry_size_is_set(entry) && position < archive_entry_size(entry) &&
            ::ftruncate(out.get(), archive_entry_size(entry)) != 0) {
            f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
            return false;
        }
        if (archive_entry_mtime_is_set(entry)) {
            struct timespec times[2];
            times[0].tv_sec = 0;
            // UTIME_OMIT leaves the access time as it is; only the modification time is taken from
            // the archive.
            times[0].tv_nsec = UTIME_OMIT;
            times[1].tv_sec = archive_entry_mtime(entry);
            times[1].tv_nsec = archive_entry_mtime_nsec(entry);
            ::futimens(out.get(), times);  // a time that cannot be set does not spoil the file
        }
        // close() is checked because a delayed write error can appear only there. release() keeps
        // unique_fd from closing the descriptor a second time.
        if (::close(out.release()) != 0) {
            f = fail(Bit7zErrTargetUnwritable, system_error(path.name, errno));
            return false;
        }
        return true;
    }

    static bool write_all(int fd, const char* data, size_t size, std::int64_t offset, std::int64_t& position)
    {
        while (size > 0) {
            // A block that continues at the current offset is written with write, which advances
            // the offset. Otherwise pwrite places it at its own offset without moving the file
            // offset.
            const ssize_t n = offset == position ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            // A write that returns 0 would loop forever, so it is reported as a full device.
            if (n == 0) {
                errno = ENOSPC;
                return false;
            }
            if (offset == position)
                position += n;
            else if (offset + n > position) {
                // After a pwrite, the file offset moves to the end of what was written only if
                // that end lies past position, so later sequential writes continue after it. A
                // block behind position leaves the offset alone.
                if (::lseek(fd, offset + n, SEEK_SET) < 0)
                    return false;
                position = offset + n;
            }
            data += n;
            size -= size_t(n);
            // offset advances together with data, so the rest of a partial write lands in the
            // right place.
            offset += n;
        }
        return true;
    }

    void advance()
    {
        double fraction;
        // Bytes are the measure when the listing found any, and entries otherwise. Example: 2 MiB
        // done of 8 MiB gives 0.25.
        if (m_listing.bytes > 0)
            fraction = double(m_bytesDone) / double(m_listing.bytes);
        else
            fraction = m_listing.entries ? double(m_entriesDone) / double(m_listing.entries) : 0.0;
        // The cap keeps every intermediate value below 1.0, so only CompressDecompression()
        // reports 1.0, after everything succeeded.
        if (fraction > kProgressBelowDone)
            fraction = kProgressBelowDone;
        // With a step of 0.0005, at most about 2000 reports are made, whatever the archive's size.
        if (fraction >= m_reported + kProgressStep)
            report(fraction);
    }

    void report(double fraction)
    {
        m_reported = fraction;
        if (m_progress)
            m_progress(fraction);
    }

    int m_root;
    const archive_listing& m_listing;
    const std::function<void(double)>& m_progress;
    const std::function<void(std::wstring)>& m_fileName;
    // The descriptor of the last folder resolved by parent_of(), whose parts are kept in
    // m_parentParts.
    unique_fd m_parent;
    std::vector<std::string> m_parentParts;
    std::uint64_t m_bytesDone = 0;
    std::size_t m_entriesDone = 0;
    double m_reported = 0.0;
};

// Checks the start of the file: empty, not 7z, or shorter than its own header says.
bool check_start(int fd, std::uint64_t fileSize, failure& f)
{
    if (fileSize == 0) {
        f = fail(Bit7zErrArchiveEmpty, "");
        return false;
    }
    unsigned char start[32];
    // pread reads from offset 0 without moving the descriptor's offset.
    const ssize_t n = ::pread(fd, start, sizeof start, 0);
    if (n < 0) {
        f = fail(Bit7zErrArchiveUnreadable, system_error("read", errno));
        return false;
    }
    if (size_t(n) < sizeof kSignature || std::memcmp(start, kSignature, sizeof kSignature) != 0) {
        f = fail(Bit7zErrNotArchive, "");
        return false;
    }
    // The signature matched, but fewer than 32 bytes could be read.
    if (size_t(n) < sizeof start) {
        f = fail(Bit7zErrTruncated, "the start header is incomplete");
        return false;
    }
    // The start header gives where the archive's header lies; an archive cut before its end is
    // truncated rather than merely damaged.
    const std::uint64_t offset = read_le64(start + 12);
    const std::uint64_t size = read_le64(start + 20);
    // Each value is compared with fileSize first, so the sum cannot wrap. With fileSize 1000,
    // offset 900 and size 80, 32 + 900 + 80 = 1012 > 1000 gives "1000 bytes of 1012"; an offset
    // above 1000 gives "1000 bytes of more".
    if (offset > fileSize || size > fileSize || 32 + offset + size > fileSize) {
        f = fail(Bit7zErrTruncated,
                 std::to_string(fileSize) + " bytes of " +
                     (offset > fileSize || size > fileSize ? std::string("more") : std::to_string(32 + offset + size)));
        return false;
    }
    return true;
}

// libarchive converts the archive's UTF-16 names through the locale's character set. The calling
// thread works in a UTF-8 locale while a utf8_thread_locale exists, so that every name converts whatever
// the process locale is; other threads and the process locale are not touched. The locale object is
// made once and kept for the process: glibc loads and frees locales under a lock of its own.
class utf8_thread_locale {
public:
    utf8_thread_locale()
    {
        // Made on first use and never freed. If "C.UTF-8" is unavailable, the thread keeps its
        // current locale.
        static const locale_t utf8 = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            m_previous = ::uselocale(utf8);
    }
    ~utf8_thread_locale()
    {
        // uselocale returned the thread's previous setting, and it is restored here. When
        // newlocale failed, m_previous stays null and nothing is changed.
        if (m_previous)
            ::uselocale(m_previous);
    }
    utf8_thread_locale(const utf8_thread_locale&) = delete;
    utf8_thread_locale& operator=(const utf8_thread_locale&) = delete;

private:
    locale_t m_previous = locale_t(nullptr);
};

failure decompress(const std::wstring& archivePath, const std::wstring& outDir,
                   const std::function<void(double)>& progress, const std::function<void(std::wstring)>& fileName)
{
    // Kept for the whole call, so both passes over the entry names convert in UTF-8.
    const utf8_thread_locale utf8;
    failure f;
    std::string archive, target;
    if (!detail::native_path(archivePath, archive) || archive.empty())
        return fail(Bit7zErrArchiveMissing, "invalid archive path");
    if (!detail::native_path(outDir, target) || target.empty())
        return fail(Bit7zErrTargetUnwritable, "invalid target path");

    unique_fd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? fail(Bit7zErrArchiveMissing, archive)
                                                   : fail(Bit7zErrArchiveUnreadable, system_error(archive, errno));
    struct stat st;
    // Only a regular file is accepted; a folder or device is reported as missing.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(Bit7zErrArchiveMissing, archive + " is not a file");
    if (!check_start(fd.get(), std::uint64_t(st.st_size), f))
        return f;

    archive_listing listing;
    if (!check_entries(fd.get(), listing, f))
        return f;

    std::error_code ec;
    // The error is ignored; the open below decides whether the target is usable.
    std::filesystem::create_directories(target, ec);
    unique_fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0)
        return fail(Bit7zErrTargetUnwritable, system_error(target, errno));
    struct statvfs vfs;
    // Space available to unprivileged users is f_bavail times the fragment size. If fstatvfs
    // fails, the check is skipped. A total saturated at UINT64_MAX is always refused here.
    if (::fstatvfs(root.get(), &vfs) == 0 && std::uint64_t(vfs.f_bavail) * vfs.f_frsize < listing.bytes)
        return fail(Bit7zErrTargetUnwritable, "not enough free space for " + std::to_string(listing.bytes) + " bytes");

    extractor x(root.get(), listing, progress, fileName);
    if (!x.run(fd.get(), f))
        return f;
    // {} gives code Bit7zOk and empty text.
    return {};
}

}  // namespace

const char* bit7zErrorText(int code)
{
    // Each result is a string literal, so the pointer stays valid; unlisted codes give "unknown
    // error".
    switch (code) {
    case Bit7zOk:
        return "success";
    case Bit7zErrArchiveMissing:
        return "archive not found";
    case Bit7zErrArchiveEmpty:
        return "archive is empty";
    case Bit7zErrNotArchive:
        return "not a 7z archive";
    case Bit7zErrTruncated:
        return "archive is truncated";
    case Bit7zErrDamaged:
        return "archive is damaged";
    case Bit7zErrEncrypted:
        return "archive is encrypted";
    case Bit7zErrTargetUnwritable:
        return "cannot write the target";
    case Bit7zErrUnsafeEntry:
        return "unsafe entry refused";
    case Bit7zErrLimit:
        return "archive exceeds the limits";
    case Bit7zErrArchiveUnreadable:
        return "cannot read the archive";
    case Bit7zErrUnsupported:
        return "unsupported operation";
    default:
        return "unknown error";
    }
}

Bit7zHelper::Bit7zHelper() = default;
Bit7zHelper::~Bit7zHelper() = default;

void Bit7zHelper::Set7ZProgressCallback(std::function<void(double)> callback) { m_progress = std::move(callback); }

void Bit7zHelper::Set7ZExceptionCallback(std::function<void(int, std::string)> callback)
{
    m_exception = std::move(callback);
}

void Bit7zHelper::Set7ZFileNameCallback(std::function<void(std::wstring)> callback)
{
    m_fileName = std::move(callback);
}

int Bit7zHelper::CompressDecompression(int type, const std::wstring& archivePath, const std::wstring& outDir,
                                       const std::wstring& password)
{
    failure f;
    // Only decompression without a password runs. Any other request fails with Bit7zErrUnsupported
    // and still goes through the error callback.
    if (type != Compress7Z_Decompress)
        f = fail(Bit7zErrUnsupported, "only decompression (2) is built");
    else if (!password.empty())
        f = fail(Bit7zErrUnsupported, "passwords are not supported");
    else
        f = decompress(archivePath, outDir, m_progress, m_fileName);

    // At most one callback ends the call: the error callback with code and text, or progress 1.0
    // on success, each only if it was set.
    if (f.code != Bit7zOk) {
        if (m_exception)
            m_exception(f.code, f.text);
    } else if (m_progress) {
        m_progress(1.0);
    }
    // The same code the error callback received, or Bit7zOk on success.
    return f.code;
}

}  // namespace QX_UTILITY
