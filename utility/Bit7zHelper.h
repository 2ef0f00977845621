// Extraction of a 7z package into a directory, with progress, error and file-name callbacks.
//
// Threads: CompressDecompression runs the whole extraction on the caller's thread and calls every
// callback there, before it returns. Nothing of the helper outlives the call, so the helper may be
// released as soon as the call returns, and a callback may schedule work elsewhere (a queued signal,
// a timer) without racing the helper.
//
// Outcome of one call, exactly one of:
// - success: the progress callback has seen fractions that only rise, below 1.0, and last exactly 1.0,
//   once; the exception callback is not called; the result is Bit7zOk.
// - failure: the exception callback is called once with one of the codes below and its text
//   (bit7zErrorText(code) followed by ": " and a detail such as the file or the system's message); the
//   progress callback never sees 1.0; the result is that code.
//
// Progress is the share of the unpacked bytes written, from the sizes the archive lists (read before
// anything is written); an archive of empty files and folders progresses by entries.
//
// Safety: every entry is checked before anything is written. Absolute names, names with a ".."
// segment, links whose target is absolute or leads out of the target directory, hard links, device
// and other special entries fail the whole call with Bit7zErrUnsafeEntry and nothing is written. While
// writing, no link inside the target is ever followed (a file or folder that would be reached through
// a link fails the call the same way), so nothing is written outside the target directory. Entries
// extracted before a failure stay in the target; the caller removes the folder (the updater does).
//
// Bounds: at most kBit7zMaxEntries entries, names of at most kBit7zMaxNameBytes bytes; the unpacked
// total must fit in the free space of the target's file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace QX_UTILITY {

// The operation of CompressDecompression. Only decompression is built; the updater passes 2.
enum Compress7ZType : int {
    Compress7Z_Compress = 1,
    Compress7Z_Decompress = 2,
};

// Result and error codes of CompressDecompression (also the exception callback's code).
enum Bit7zError : int {
    Bit7zOk = 0,
    Bit7zErrArchiveMissing = 1,      // no archive at the path, or it is not a regular file
    Bit7zErrArchiveEmpty = 2,        // the archive has zero bytes
    Bit7zErrNotArchive = 3,          // not a 7z archive (for example a zip)
    Bit7zErrTruncated = 4,           // the archive ends before the end its header announces
    Bit7zErrDamaged = 5,             // corrupt header or data (bad checksum, undecodable stream)
    Bit7zErrEncrypted = 6,           // encrypted entries or header (passwords are not supported)
    Bit7zErrTargetUnwritable = 7,    // the target folder or a file in it cannot be created or written
    Bit7zErrUnsafeEntry = 8,         // an absolute, ".." or escaping-link entry, or a special file
    Bit7zErrLimit = 9,               // too many entries, a name too long, or not enough free space
    Bit7zErrArchiveUnreadable = 10,  // the archive exists but cannot be opened or read (permissions, I/O)
    Bit7zErrUnsupported = 11,        // an operation other than decompression, or a password was given
};

// The fixed text of a code ("archive is truncated", ...); "unknown error" for other values.
const char* bit7zErrorText(int code);

constexpr std::size_t kBit7zMaxEntries = 1000000;
constexpr std::size_t kBit7zMaxNameBytes = 4096;

class Bit7zHelper {
public:
    Bit7zHelper();
    ~Bit7zHelper();
    Bit7zHelper(const Bit7zHelper&) = delete;
    Bit7zHelper& operator=(const Bit7zHelper&) = delete;

    // progress(fraction): fractions in [0, 1], rising; exactly 1.0 once, at the end of a success.
    void Set7ZProgressCallback(std::function<void(double)> callback);
    // exception(code, text): once, on failure, with a Bit7zError code.
    void Set7ZExceptionCallback(std::function<void(int, std::string)> callback);
    // fileName(entry): each entry's name relative to the target, parts joined by "/" (no leading or
    // trailing "/"), as it is about to be written, in archive order.
    void Set7ZFileNameCallback(std::function<void(std::wstring)> callback);

    // type 2 (Compress7Z_Decompress): extracts the 7z archive at archivePath into outDir (created with
    // its parents when missing; existing files of the same names are replaced). password must be
    // empty. Returns Bit7zOk or the failure's code, as reported to the callbacks (see above). Paths
    // are wide strings with one code point per element.
    int CompressDecompression(int type, const std::wstring& archivePath, const std::wstring& outDir,
                              const std::wstring& password);

private:
    std::function<void(double)> m_progress;
    std::function<void(int, std::string)> m_exception;
    std::function<void(std::wstring)> m_fileName;
};

}  // namespace QX_UTILITY
