// Reading sticker archives (zip) with minizip: the listing that the existence check compares with the
// disk, and the extraction that the unzip thread runs.
//
// Entry names are used byte for byte. An entry name must fit the 512-byte name buffer with its
// terminating NUL (at most 511 bytes), hold no NUL byte, and stay inside the target directory
// (isContainedName: not absolute, no ".." segment); an archive with any other entry fails to unzip at
// that entry, and nothing is ever written outside the target directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <unzip.h>

// Set while downloads are being stopped (by any downloader of the process); an extraction checks it
// before each entry and between blocks and gives up.
extern std::atomic<bool> g_stopTransfers;

// Size of the entry name buffer, terminating NUL included.
constexpr size_t kArchiveNameBufferSize = 512;
// Size of the block in which entry data are copied.
constexpr size_t kArchiveCopyBlockSize = 4096;

// Entry name -> uncompressed size, ordered by name (a name listed twice keeps its last size). Empty
// when the archive cannot be opened or read or has no entries; a listing that meets an unreadable
// entry holds the entries read before it.
std::map<std::string, uint64_t> listArchiveEntries(const std::string& archive);

// Extracts every entry into target, in archive order. Directory entries (names ending in "/" or "\")
// are created one level at a time; a file entry needs its directory to exist already. False when the
// archive cannot be read, an entry cannot be extracted or is refused, or g_stopTransfers is set; what
// was extracted before stays on disk.
bool unzipArchive(const std::string& archive, const std::string& target);

// Extracts the entry the handle's cursor stands on into target.
bool extractCurrentEntry(unzFile handle, const char* target);
