// The file-system side of the downloader: sticker paths and the name rule, archive listing, extraction
// and the existence check, on archives made by zip, 7zz and by the test itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QXM2DStickerResourceDownloader.h"
#include "QXMStickerArchive.h"
#include "QXMStickerPaths.h"
#include "QXMediaSDK/QXMLog.h"
#include "qxm_test_log.h"
#include "qxm_test_tools.h"
#include "qxm_test_zip.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::read_file;
using qxmtest::run_program;
using qxmtest::write_file;
using qxmtest::write_zip;
using qxmtest::zip_entry;

namespace {

TEST(StickerNames, ContainedNameRule)
{
    // A '..' that forms a whole segment, after '/' or '\\', fails. So do absolute names, drive
    // prefixes and an embedded NUL. Dots inside a segment, as in "a..b", "..a" or "a/b..", pass.
    // The explicit length 10 keeps the NUL and the bytes after it in the string.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a", true},       {"a/b.png", true},    {"a/", true},
        {"./a", true},     {"a..b", true},       {"..a", true},
        {"a/..b/c", true}, {"a/b..", true},      {"", false},
        {"/abs", false},   {"\\abs", false},     {"..", false},
        {"../x", false},   {"a/../../x", false}, {"a/..", false},
        {"a/../b", false}, {"..\\x", false},     {"a\\..\\x", false},
        {"C:x", false},    {"c:/x", false},      {std::string("a\0/../../x", 10), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isContainedName(c.first), c.second) << '"' << c.first << '"';
}

TEST(StickerNames, FileAndFolderNames)
{
    QXM2DStickerResItem item;
    // A file name must also end in a segment that names a file, so empty, ".", "sub/" and "sub/."
    // fail.
    const std::vector<std::pair<std::string, bool>> files = {
        {"cat.zip", true}, {"sub/cat.zip", true}, {"", false},           {".", false},
        {"sub/", false},   {"sub/.", false},      {"../cat.zip", false}, {"/tmp/cat.zip", false},
    };
    for (const auto& c : files) {
        item.fileName = c.first;
        EXPECT_EQ(hasContainedFileName(item), c.second) << '"' << c.first << '"';
    }
    // An empty folder name is allowed. PathsOfASticker shows it puts the sticker straight into the
    // base directory.
    const std::vector<std::pair<std::string, bool>> folders = {
        {"", true}, {"cat", true}, {"a/b", true}, {"../x", false}, {"/abs", false}, {std::string("x\0y", 3), false},
    };
    for (const auto& c : folders) {
        item.folderName = c.first;
        EXPECT_EQ(hasContainedFolderName(item), c.second) << '"' << c.first << '"';
    }
}

TEST(StickerNames, PathsOfASticker)
{
    QXM2DStickerResItem item;
    item.fileName = "pack.v2.zip";
    EXPECT_EQ(stickerDirectory("/d", item), "/d");
    EXPECT_EQ(archivePath(stickerDirectory("/d/", item), item), "/d/pack.v2.zip")
        << "a trailing separator is not doubled";
    item.folderName = "cat";
    EXPECT_EQ(stickerDirectory("/d", item), "/d/cat");
    EXPECT_EQ(stickerDirectory("/d/", item), "/d/cat");
    EXPECT_EQ(archivePath("/d/cat", item), "/d/cat/pack.v2.zip");
    EXPECT_EQ(partialDownloadPath("/d/cat/pack.v2.zip"), "/d/cat/pack.v2.zip.download");

    // unzipType 1 unzips into the sticker directory. Type 3 unzips into a subdirectory named after
    // fileName up to its first dot, so "pack.v2.zip" gives "pack".
    item.unzipType = 1;
    EXPECT_EQ(unzipTargetDirectory("/d/cat", item), "/d/cat");
    item.unzipType = 3;
    EXPECT_EQ(unzipTargetDirectory("/d/cat", item), "/d/cat/pack");
    item.fileName = "pack";
    EXPECT_EQ(unzipTargetDirectory("/d/cat", item), "/d/cat/pack") << "a name without a dot is taken whole";
    // ".zip" leaves an empty stem, so no subdirectory is appended.
    item.fileName = ".zip";
    EXPECT_EQ(unzipTargetDirectory("/d/cat", item), "/d/cat");
}

// An archive without entries that minizip can open: four bytes of something else, then the end record
// of an empty central directory that starts right there. (The bare 22-byte end record of an empty zip
// is one that minizip cannot open: it takes the record's offset 0 for "not found".)
std::string openableEmptyArchive()
{
    std::string archive = "junk";
    const unsigned char end[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0};
    archive.append(reinterpret_cast<const char*>(end), sizeof end);
    return archive;
}

// A scratch directory with a sticker tree made by the archiving tools:
//   a/b.png (3 bytes), a/c/d.txt (5 bytes), top.txt (7 bytes)
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Recording starts per test so that _verifyStickerFiles' messages can be checked with
        // qxmtest::logged.
        qxmtest::start_log_recording();
        source = scratch.path() + "/source";
        fs::create_directories(source + "/a/c");
        ASSERT_TRUE(write_file(source + "/a/b.png", "png"));
        ASSERT_TRUE(write_file(source + "/a/c/d.txt", "ddddd"));
        ASSERT_TRUE(write_file(source + "/top.txt", "toptext"));
        // target sits one level below out, so out/escaped.txt and out/absdir are places an
        // escaping entry could reach.
        target = scratch.path() + "/out/target";
        fs::create_directories(target);
    }

    void TearDown() override { qxmtest::stop_log_recording(); }

    // The source tree zipped by the given tool ("zip" or "7zz") into name, in the scratch directory.
    std::string toolArchive(const std::string& tool, const std::string& name)
    {
        const std::string archive = scratch.path() + "/" + name;
        std::string output;
        bool ok = false;
        // Both tools archive the tree from inside source, so entry names are relative. The tool's
        // output is kept for the failure message.
        if (tool == "zip")
            ok = run_program({"/bin/sh", "-c", "cd '" + source + "' && zip -q -r '" + archive + "' ."}, 60000, &output);
        else
            ok = run_program({"/bin/sh", "-c", "cd '" + source + "' && 7zz a -tzip -bd '" + archive + "' . >/dev/null"},
                             60000, &output);
        EXPECT_TRUE(ok) << output;
        return archive;
    }

    std::string madeArchive(const std::vector<zip_entry>& entries, const std::string& name = "made.zip")
    {
        const std::string archive = scratch.path() + "/" + name;
        EXPECT_TRUE(write_zip(archive, entries));
        return archive;
    }

    // Every path in the scratch directory that is neither under the target nor one the test made.
    std::vector<std::string> writtenOutsideTarget()
    {
        std::vector<std::string> outside;
        // The source tree, out itself and the .zip files directly in scratch are known. Whatever
        // else lies outside target came from an extraction.
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
            const std::string path = entry.path().string();
            // The "/" suffix keeps a sibling such as "target2" from counting as inside target.
            const bool inTarget = path == target || path.rfind(target + "/", 0) == 0;
            const bool known = path == scratch.path() + "/out" || path.rfind(source, 0) == 0 ||
                               (entry.path().parent_path() == scratch.path() && entry.path().extension() == ".zip");
            if (!inTarget && !known)
                outside.push_back(path);
        }
        return outside;
    }

    qxtest::temp_dir scratch;
    std::string source;
    std::string target;
};

TEST_F(ArchiveTest, ListingOfToolArchivesIsOrderedByName)
{
    // Directory entries are listed with a trailing '/' and size 0. The map orders names whatever
    // order the tool stored them in.
    const std::map<std::string, uint64_t> expected = {
        {"a/", 0}, {"a/b.png", 3}, {"a/c/", 0}, {"a/c/d.txt", 5}, {"top.txt", 7},
    };
    EXPECT_EQ(listArchiveEntries(toolArchive("zip", "tree.zip")), expected);
    EXPECT_EQ(listArchiveEntries(toolArchive("7zz", "tree7.zip")), expected);
}

TEST_F(ArchiveTest, ListingEdgeCases)
{
    EXPECT_TRUE(listArchiveEntries(scratch.path() + "/missing.zip").empty());
    const std::string garbage = scratch.path() + "/garbage.zip";
    ASSERT_TRUE(write_file(garbage, std::string(4096, 'Z')));
    EXPECT_TRUE(listArchiveEntries(garbage).empty());
    EXPECT_TRUE(listArchiveEntries(madeArchive({}, "empty.zip")).empty());
    ASSERT_TRUE(write_file(scratch.path() + "/openable.zip", openableEmptyArchive()));
    EXPECT_TRUE(listArchiveEntries(scratch.path() + "/openable.zip").empty());

    // Two entries named x: the later one's size, 2, is what stays.
    const std::map<std::string, uint64_t> lastSizeWins = {{"x", 2}};
    EXPECT_EQ(listArchiveEntries(madeArchive({{"x", "1"}, {"x", "22"}}, "twice.zip")), lastSizeWins);

    // A name that does not fit the 512-byte buffer ends the listing; what was read before stays.
    const std::map<std::string, uint64_t> beforeLongName = {{"first", 1}};
    EXPECT_EQ(listArchiveEntries(madeArchive({{"first", "1"}, {std::string(600, 'n'), "2"}, {"z", "3"}}, "long.zip")),
              beforeLongName);
}

TEST_F(ArchiveTest, UnzipsToolArchivesWithTheirDirectories)
{
    for (const std::string tool : {"zip", "7zz"}) {
        fs::remove_all(target);
        fs::create_directories(target);
        ASSERT_TRUE(unzipArchive(toolArchive(tool, tool + ".zip"), target)) << tool;
        EXPECT_EQ(read_file(target + "/a/b.png"), "png") << tool;
        EXPECT_EQ(read_file(target + "/a/c/d.txt"), "ddddd") << tool;
        EXPECT_EQ(read_file(target + "/top.txt"), "toptext") << tool;
        EXPECT_TRUE(writtenOutsideTarget().empty()) << tool;
    }
}

TEST_F(ArchiveTest, ArchiveShapesAndTheirResults)
{
    // Entries stored without compression, so that a flipped byte reaches the data check.
    ASSERT_TRUE(
        run_program({"/bin/sh", "-c", "cd '" + source + "' && zip -q -0 '" + scratch.path() + "/stored.zip' top.txt"}));
    // The archive is stored without compression, so "toptext" appears literally. Changing its
    // first byte makes the entry fail its data check.
    std::string stored = read_file(scratch.path() + "/stored.zip");
    const size_t content = stored.find("toptext");
    ASSERT_NE(content, std::string::npos);
    stored[content] = 'T';
    ASSERT_TRUE(write_file(scratch.path() + "/flipped.zip", stored));

    const std::string whole = read_file(toolArchive("zip", "whole.zip"));
    // The first half keeps the local headers but loses the central directory at the end of the
    // file.
    ASSERT_TRUE(write_file(scratch.path() + "/cut.zip", whole.substr(0, whole.size() / 2)));

    ASSERT_TRUE(write_file(scratch.path() + "/empty.zip", openableEmptyArchive()));
    struct Case {
        const char* what;
        std::string archive;
        bool unzips;
    };
    // A file whose directory was not made by an earlier entry fails. Putting the directory entry
    // first makes the same file unzip.
    const std::vector<Case> cases = {
        {"no entries", scratch.path() + "/empty.zip", true},
        {"no entries, as minizip cannot open them", madeArchive({}, "bare.zip"), false},
        {"a file whose directory has no entry before it", madeArchive({{"a/b.png", "png"}}, "nodir.zip"), false},
        {"directory entry first", madeArchive({{"a/", ""}, {"a/b.png", "png"}}, "dir.zip"), true},
        {"data that fail their check", scratch.path() + "/flipped.zip", false},
        {"an archive cut in half", scratch.path() + "/cut.zip", false},
        {"no archive at all", scratch.path() + "/missing.zip", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        EXPECT_EQ(unzipArchive(c.archive, target), c.unzips) << c.what;
        EXPECT_TRUE(writtenOutsideTarget().empty()) << c.what;
    }
    fs::remove_all(target);
    fs::create_directories(target);
    ASSERT_FALSE(unzipArchive(scratch.path() + "/nodir.zip", target));
    EXPECT_FALSE(fs::exists(target + "/a")) << "no parent directory is made for a file entry";
}

TEST_F(ArchiveTest, EntriesLeadingOutsideTheTargetAreRefused)
{
    const std::string outsideFile = scratch.path() + "/out/escaped.txt";
    // 200 + 1 + 200 + 1 + 110 = 512 bytes of name is refused, while 109 makes 511 and unzips. Each
    // directory level is created by its own entry first.
    const std::string dir200a(200, 'a'), dir200b(200, 'b');
    struct Case {
        const char* what;
        std::vector<zip_entry> entries;
        bool unzips;
    };
    const std::vector<Case> cases = {
        {"parent segment", {{"ok.txt", "ok"}, {"../escaped.txt", "x"}}, false},
        {"parent segment after a directory", {{"a/", ""}, {"a/../../escaped.txt", "x"}}, false},
        {"parent segment that would stay inside", {{"a/", ""}, {"a/../inside.txt", "x"}}, false},
        {"backslash parent segment", {{"..\\escaped.txt", "x"}}, false},
        {"absolute name", {{outsideFile, "x"}}, false},
        {"absolute directory", {{scratch.path() + "/out/absdir/", ""}}, false},
        {"name of 600 bytes", {{std::string(600, 'n'), "x"}}, false},
        {"name of 512 bytes",
         {{dir200a + "/", ""},
          {dir200a + "/" + dir200b + "/", ""},
          {dir200a + "/" + dir200b + "/" + std::string(110, 'c'), "x"}},
         false},
        {"name of 511 bytes",
         {{dir200a + "/", ""},
          {dir200a + "/" + dir200b + "/", ""},
          {dir200a + "/" + dir200b + "/" + std::string(109, 'c'), "x"}},
         true},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directories(target);
        // Every case rewrites case.zip. After each run nothing may exist outside target, and
        // neither escape path may exist.
        EXPECT_EQ(unzipArchive(madeArchive(c.entries, "case.zip"), target), c.unzips) << c.what;
        EXPECT_FALSE(fs::exists(outsideFile)) << c.what;
        EXPECT_FALSE(fs::exists(scratch.path() + "/out/absdir")) << c.what;
        EXPECT_EQ(writtenOutsideTarget(), std::vector<std::string>()) << c.what;
    }
    // The 511-byte case ran last, so its file is still in target.
    EXPECT_TRUE(fs::exists(target + "/" + dir200a + "/" + dir200b + "/" + std::string(109, 'c')));

    // Made by the zip tool, which stores "../" names as given.
    fs::remove_all(target);
    fs::create_directories(target);
    ASSERT_TRUE(write_file(scratch.path() + "/out/sibling.txt", "sibling"));
    // The file is removed after zipping, so if it reappears it can only have come from extraction.
    ASSERT_TRUE(run_program(
        {"/bin/sh", "-c", "cd '" + target + "' && zip -q '" + scratch.path() + "/dotdot.zip' ../sibling.txt"}));
    ASSERT_TRUE(fs::remove(scratch.path() + "/out/sibling.txt"));
    EXPECT_FALSE(unzipArchive(scratch.path() + "/dotdot.zip", target));
    EXPECT_FALSE(fs::exists(scratch.path() + "/out/sibling.txt"));
}

TEST_F(ArchiveTest, StopFlagEndsAnExtraction)
{
    const std::string archive = toolArchive("zip", "tree.zip");
    // A flag that is already set stops extraction before top.txt is written. Once cleared, the
    // same call completes.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(unzipArchive(archive, target, &stop));
    EXPECT_FALSE(fs::exists(target + "/top.txt"));
    stop = false;
    EXPECT_TRUE(unzipArchive(archive, target, &stop));
}

TEST_F(ArchiveTest, ExistenceCheck)
{
    QXM2DStickerResourceDownloader downloader;
    const std::string dir = scratch.path() + "/sticker";
    fs::create_directories(dir);

    // unzipType 2: the file's presence is all that counts, whatever its size.
    EXPECT_FALSE(downloader._verifyStickerFiles(2, dir + "/plain.png", dir));
    ASSERT_TRUE(write_file(dir + "/plain.png", ""));
    EXPECT_TRUE(downloader._verifyStickerFiles(2, dir + "/plain.png", dir));

    // An archive: every entry under the directory, files with their listed size.
    const std::string archive = dir + "/tree.zip";
    fs::copy_file(toolArchive("zip", "tree.zip"), archive);
    // Before unzipping, the first entry in name order, the directory a/, is missing, and the log
    // names it.
    EXPECT_FALSE(downloader._verifyStickerFiles(1, archive, dir));
    EXPECT_TRUE(qxmtest::logged("[QXM2DStickerResourceDownloader::_verifyStickerFiles:"));
    EXPECT_TRUE(qxmtest::logged("] directory(" + dir + "/a/) no exist!"));
    ASSERT_TRUE(unzipArchive(archive, dir));
    EXPECT_TRUE(downloader._verifyStickerFiles(1, archive, dir));

    // A file shorter than listed, 2 bytes against 5, fails, and the log shows both sizes.
    ASSERT_TRUE(write_file(dir + "/a/c/d.txt", "dd"));
    EXPECT_FALSE(downloader._verifyStickerFiles(1, archive, dir));
    EXPECT_TRUE(qxmtest::logged("] file(" + dir + "/a/c/d.txt) size not match[2:5]!"));
    ASSERT_TRUE(write_file(dir + "/a/c/d.txt", "ddddd"));
    EXPECT_TRUE(downloader._verifyStickerFiles(1, archive, dir));
    fs::remove(dir + "/top.txt");
    EXPECT_FALSE(downloader._verifyStickerFiles(1, archive, dir));
    ASSERT_TRUE(unzipArchive(archive, dir));
    fs::remove(archive);
    EXPECT_FALSE(downloader._verifyStickerFiles(1, archive, dir)) << "without its archive a sticker is missing";

    // An archive without entries is never complete.
    ASSERT_TRUE(write_file(dir + "/empty.zip", openableEmptyArchive()));
    ASSERT_TRUE(unzipArchive(dir + "/empty.zip", dir));
    EXPECT_FALSE(downloader._verifyStickerFiles(1, dir + "/empty.zip", dir));

    // unzipType 3: the entries are where the archive was unzipped, in the sub-directory.
    const std::string pack = scratch.path() + "/pack.v2.zip";
    fs::copy_file(toolArchive("zip", "p.zip"), pack);
    fs::create_directories(scratch.path() + "/pack");
    ASSERT_TRUE(unzipArchive(pack, scratch.path() + "/pack"));
    EXPECT_TRUE(downloader._verifyStickerFiles(3, pack, scratch.path() + "/pack"));
    // Checked against the parent directory, the entries are not found, because they were unzipped
    // into pack.
    EXPECT_FALSE(downloader._verifyStickerFiles(3, pack, scratch.path()));

    // An entry that leads outside is never looked up, even when a file of that name exists there.
    ASSERT_TRUE(write_file(scratch.path() + "/escaped.txt", "x"));
    // From dir, ../escaped.txt resolves to the scratch/escaped.txt just written, yet the check
    // still fails.
    EXPECT_FALSE(downloader._verifyStickerFiles(1, madeArchive({{"../escaped.txt", "x"}}, "evil.zip"), dir));
}

}  // namespace
