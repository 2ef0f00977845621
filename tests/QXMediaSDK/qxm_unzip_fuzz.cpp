// Arbitrary bytes as a downloaded sticker archive: listed, extracted into a scratch directory and
// checked for completeness, as the unzip thread and the existence check do. Besides the sanitizers'
// findings, the target stops with an error when anything is written outside the extraction target.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "QXM2DStickerResourceDownloader.h"
#include "QXMStickerArchive.h"

namespace fs = std::filesystem;

namespace {

// scratch/archive.zip is the input; scratch/box/target is where it is extracted. Nothing else may
// ever appear in scratch or in box.
struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/qxm_unzip_fuzz.XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        root = pattern;
        archive = root + "/archive.zip";
        box = root + "/box";
        target = box + "/target";
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root, archive, box, target;
};

const Scratch& scratch()
{
    static const Scratch instance;
    return instance;
}

std::set<std::string> names(const std::string& dir)
{
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir))
        found.insert(entry.path().filename().string());
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Scratch& s = scratch();
    {
        std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    fs::create_directories(s.target);

    const std::map<std::string, uint64_t> entries = listArchiveEntries(s.archive);
    const bool unzipped = unzipArchive(s.archive, s.target);
    QXM2DStickerResourceDownloader downloader;
    const bool complete = downloader._verifyStickerFiles(1, s.archive, s.target);
    // A check that passes needs entries, all of them on disk.
    if (complete && entries.empty())
        std::abort();
    (void)unzipped;

    if (names(s.root) != std::set<std::string>{"archive.zip", "box"} ||
        names(s.box) != std::set<std::string>{"target"}) {
        std::fprintf(stderr, "an archive wrote outside its target directory\n");
        std::abort();
    }
    fs::remove_all(s.target);
    return 0;
}
