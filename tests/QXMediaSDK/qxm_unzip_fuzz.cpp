// Arbitrary bytes as a downloaded sticker archive: listed, extracted into a scratch directory and
// checked for completeness, as the unzip thread and the existence check do. Besides the sanitizers'
// findings, the target stops with an error when anything is written outside the extraction target.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "QXM2DStickerResourceDownloader.h"
#include "QXMStickerArchive.h"
#include "support/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

const qxtest::fuzz_scratch& scratch()
{
    static const qxtest::fuzz_scratch instance("qxm_unzip_fuzz", "archive.zip");
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const qxtest::fuzz_scratch& s = scratch();
    s.put(data, size);

    const std::map<std::string, uint64_t> entries = listArchiveEntries(s.archive);
    const bool unzipped = unzipArchive(s.archive, s.target);
    QXM2DStickerResourceDownloader downloader;
    const bool complete = downloader._verifyStickerFiles(1, s.archive, s.target);
    // A check that passes needs entries, all of them on disk.
    if (complete && entries.empty())
        std::abort();
    (void)unzipped;

    if (qxtest::entry_names(s.root) != std::set<std::string>{"archive.zip", "box"} ||
        qxtest::entry_names(s.box) != std::set<std::string>{"target"}) {
        qxtest::fuzz_fail("an archive wrote outside its target directory");
    }
    fs::remove_all(s.target);
    return 0;
}
