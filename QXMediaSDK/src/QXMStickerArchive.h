// Reading sticker archives (zip) with minizip: the listing that the existence check compares with the
// disk, and the extraction that the unzip thread runs.
//
// Entry names are used byte for byte. An entry name must fit the 512-byte name buffer with its
// terminating NUL (at most 511 bytes), hold no NUL byte, and stay inside the target directory
// (isContainedName: not absolute, no ".." segment); an archive with any other entry fails to unzip at
// that entry, and nothing is ever written outside the target directory.
//
// Limits (QXM2DStickerDownloadListener.h): an archive of more than QXM_STICKER_MAX_UNZIP_ENTRIES
// entries, or whose entries declare more than QXM_STICKER_MAX_UNZIP_BYTES in all, is refused before
// anything is written; its listing is empty. An entry writes exactly its declared size and must match
// its CRC, or it fails. A failed entry's partly written file is removed; the entries extracted before
// it stay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <unzip.h>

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
// archive cannot be read or exceeds a limit, an entry cannot be extracted or is refused (its target
// is the archive itself, say), or stop (the stop flag of the downloader that runs the extraction;
// none when null) is set before an entry or between blocks; what was extracted before stays on disk.
bool unzipArchive(const std::string& archive, const std::string& target, const std::atomic<bool>* stop = nullptr);
