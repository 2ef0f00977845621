// Files and folders: tests, creation, removal that never follows a link, rename, and the copy of a
// folder that never follows a link out of it; text conversions and the digest name.
#include "utility/file_ops.h"
#include "utility/string_convert.h"

#include "support/child_process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace QX_UTILITY;

namespace {

// Fixture that gives each test its own temporary folder; path() joins a relative name under it
// with "/", and wpath() gives the same path converted from UTF-8 to a wide string.
class FileOpsTest : public ::testing::Test {
protected:
    std::string path(const std::string& rel) const { return m_tmp.path() + "/" + rel; }
    std::wstring wpath(const std::string& rel) const { return UTF8ToUnicode(path(rel)); }
    // Creates any missing parent folders first, so nested names like "v/a/b/c.txt" need no setup,
    // then writes the data ("x" by default); a failed write is a fatal failure but only returns
    // from put, so the calling test goes on.
    void put(const std::string& rel, const std::string& data = "x")
    {
        fs::create_directories(fs::path(path(rel)).parent_path());
        ASSERT_TRUE(qxtest::write_file(path(rel), data));
    }
    qxtest::temp_dir m_tmp;
};

// Each row must convert exactly in both directions: the empty string, ASCII, CJK text, and a code
// point above the 16-bit range that the wide string holds as a single wchar_t.
TEST(StringConvertTest, Utf8AndWideRoundTrip)
{
    struct row {
        std::string utf8;
        std::wstring wide;
    };
    const row rows[] = {
        {"", L""},
        {"plain", L"plain"},
        {"Vantel直播助手.lnk", L"Vantel直播助手.lnk"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
    };
    for (const row& r : rows) {
        EXPECT_EQ(UTF8ToUnicode(r.utf8), r.wide);
        EXPECT_EQ(UnicodeToUTF8(r.wide), r.utf8);
    }
    // Invalid input gives nothing rather than a guess.
    EXPECT_EQ(UTF8ToUnicode("ab\xC3"), L"");
    EXPECT_EQ(UTF8ToUnicode("\xC0\xAF"), L"");
    // A lone surrogate and a value one past the Unicode maximum cannot be encoded, so the reverse
    // conversion must also yield an empty string.
    EXPECT_EQ(UnicodeToUTF8(std::wstring(1, wchar_t(0xD800))), "");
    EXPECT_EQ(UnicodeToUTF8(std::wstring(1, wchar_t(0x110000))), "");
}

// get_string_md5 must give 32 lowercase hex digits; the table fixes the exact output for the empty
// string, ASCII, and UTF-8 text.
TEST(StringConvertTest, Md5IsLowerCaseHex)
{
    const std::map<std::string, std::string> rows = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"tmp.exe", "21430330ec759baf43d11626abec7109"},
        {"升级", "e643c7197ae31ac361e1fb8c914cc4b9"},
    };
    for (const auto& [text, hex] : rows)
        EXPECT_EQ(get_string_md5(text), hex) << text;
    // These strings are built with an explicit length, so they keep the embedded NUL and the
    // digest must cover all three bytes: the same for equal input, and different from plain "a",
    // which it would match if hashing stopped at the NUL.
    EXPECT_EQ(get_string_md5(std::string("a\0b", 3)), get_string_md5(std::string("a\0b", 3)));
    EXPECT_NE(get_string_md5(std::string("a\0b", 3)), get_string_md5("a"));
}

TEST_F(FileOpsTest, ExistenceTests)
{
    put("file.txt");
    fs::create_directories(path("dir"));
    // Links to a file, to a folder and to nothing, so that the rows show the existence checks
    // follow links: a link counts as its target's kind, and a dangling one as neither.
    fs::create_symlink(path("file.txt"), path("link-to-file"));
    fs::create_symlink(path("dir"), path("link-to-dir"));
    fs::create_symlink(path("missing"), path("dangling"));
    put("目录/文件.txt");
    struct row {
        std::string rel;
        bool file, dir;
    };
    const row rows[] = {
        {"file.txt", true, false},      {"dir", false, true},       {"link-to-file", true, false},
        {"link-to-dir", false, true},   {"dangling", false, false}, {"missing", false, false},
        {"目录/文件.txt", true, false}, {"目录", false, true},
    };
    // Each row is tried through the narrow, wide and C-string overloads, so all of them must
    // agree; SCOPED_TRACE names the row in any failure.
    for (const row& r : rows) {
        SCOPED_TRACE(r.rel);
        EXPECT_EQ(QXM_fileExist(path(r.rel)), r.file);
        EXPECT_EQ(QXM_fileExist(wpath(r.rel)), r.file);
        EXPECT_EQ(QXM_fileExist(path(r.rel).c_str()), r.file);
        EXPECT_EQ(QXM_directoryExists(path(r.rel)), r.dir);
        EXPECT_EQ(QXM_directoryExists(wpath(r.rel)), r.dir);
    }
    // "\" separates parts like "/".
    EXPECT_TRUE(QXM_fileExist(m_tmp.path() + "\\目录\\文件.txt"));
    // A path that cannot be converted and an empty path both name nothing, so each must report
    // false.
    EXPECT_FALSE(QXM_fileExist(std::wstring(1, wchar_t(0xD800))));
    EXPECT_FALSE(QXM_fileExist(std::string()));
}

TEST_F(FileOpsTest, CreateDirs)
{
    // CreateDirs makes every missing level, succeeds again when the folder already exists, and
    // accepts a trailing separator and backslashes.
    EXPECT_TRUE(CreateDirs(path("a/b/c")));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_TRUE(CreateDirs(path("a/b/c")));  // already there
    EXPECT_TRUE(CreateDirs(wpath("宽/路径/")));
    EXPECT_TRUE(fs::is_directory(path("宽/路径")));
    EXPECT_TRUE(CreateDirs(m_tmp.path() + "\\back\\slash"));
    EXPECT_TRUE(fs::is_directory(path("back/slash")));
    put("file");
    // A file where the folder should be, or as a parent of it, must give false rather than be
    // replaced.
    EXPECT_FALSE(CreateDirs(path("file")));
    EXPECT_FALSE(CreateDirs(path("file/below")));
    EXPECT_FALSE(CreateDirs(std::string()));
    EXPECT_FALSE(CreateDirs(std::wstring(1, wchar_t(0xDFFF))));
}

TEST_F(FileOpsTest, RemoveFile)
{
    put("file");
    put("target");
    fs::create_symlink(path("target"), path("link"));
    fs::create_directories(path("dir"));
    // QXM_removeFile deletes only non-folders: a second call on the same path reports false, a
    // link is removed itself while its target stays, and a folder is refused and left in place.
    EXPECT_TRUE(QXM_removeFile(path("file")));
    EXPECT_FALSE(fs::exists(path("file")));
    EXPECT_FALSE(QXM_removeFile(path("file")));  // gone already
    EXPECT_TRUE(QXM_removeFile(wpath("link")));  // the link, not its target
    EXPECT_FALSE(fs::is_symlink(path("link")));
    EXPECT_TRUE(fs::exists(path("target")));
    EXPECT_FALSE(QXM_removeFile(path("dir")));
    EXPECT_TRUE(fs::is_directory(path("dir")));
}

TEST_F(FileOpsTest, RemoveDirectoryNeverFollowsLinks)
{
    // The tree below gets a link to a folder outside it and a link to a file outside it; removing
    // the tree must delete the links, and the two reads at the end prove their targets survive.
    put("outside/keep.txt", "keep");
    put("outside-file.txt", "keep");
    put("v/a/b/c.txt");
    put("v/top.txt");
    fs::create_directories(path("v/empty/inner"));
    fs::create_directory_symlink(path("outside"), path("v/a/link-dir"));
    fs::create_symlink(path("outside-file.txt"), path("v/link-file"));
    EXPECT_TRUE(QXM_removeDirectory(path("v")));
    EXPECT_FALSE(fs::exists(path("v")));
    EXPECT_EQ(qxtest::read_file(path("outside/keep.txt")), "keep");
    EXPECT_EQ(qxtest::read_file(path("outside-file.txt")), "keep");

    // The path itself a link to a folder: the link goes, the folder stays.
    fs::create_directory_symlink(path("outside"), path("alias"));
    EXPECT_TRUE(QXM_removeDirectory(wpath("alias/")));
    EXPECT_FALSE(fs::is_symlink(path("alias")));
    EXPECT_TRUE(fs::exists(path("outside/keep.txt")));

    // A path that is already absent counts as removed, while a plain file is refused and kept,
    // since this call only removes folders.
    EXPECT_TRUE(QXM_removeDirectory(path("never-there")));
    put("plain");
    EXPECT_FALSE(QXM_removeDirectory(path("plain")));
    EXPECT_TRUE(fs::exists(path("plain")));
}

TEST_F(FileOpsTest, RemoveDirectoryStopsAtTheDepthBound)
{
    // Deeper than the bound: the deep part stays and the call says so.
    std::string deep = "deep";
    // Each pass adds one "/d" level, so the chain below "deep" is five folders deeper than
    // kRemoveMaxDepth.
    for (int i = 0; i < kRemoveMaxDepth + 5; ++i)
        deep += "/d";
    put(deep + "/bottom.txt");
    put("deep/shallow.txt");
    EXPECT_FALSE(QXM_removeDirectory(path("deep")));
    EXPECT_TRUE(fs::exists(path("deep")));
    // The shallow file is gone although the call fails, so everything within reach is removed
    // before the failure is reported.
    EXPECT_FALSE(fs::exists(path("deep/shallow.txt")));
}

TEST_F(FileOpsTest, RemoveDirectoryReportsAFolderItCannotEmpty)
{
    // The superuser ignores mode bits, so the locked folder would be emptied and the test would
    // prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    put("locked/sub/file.txt");
    ::chmod(path("locked/sub").c_str(), 0500);
    // With sub at mode 0500 its entries cannot be unlinked, so the call must fail and leave the
    // file; the mode is set back afterwards so the temporary folder can be removed.
    EXPECT_FALSE(QXM_removeDirectory(path("locked")));
    EXPECT_TRUE(fs::exists(path("locked/sub/file.txt")));
    ::chmod(path("locked/sub").c_str(), 0700);
}

TEST_F(FileOpsTest, Rename)
{
    put("a.txt", "a");
    // QXM_rename moves files and whole folders, through narrow or wide paths, keeping their
    // contents.
    EXPECT_TRUE(QXM_rename(path("a.txt"), path("b.txt")));
    EXPECT_EQ(qxtest::read_file(path("b.txt")), "a");
    put("v1/file");
    EXPECT_TRUE(QXM_rename(wpath("v1"), wpath("v1_1700000000")));
    EXPECT_TRUE(fs::exists(path("v1_1700000000/file")));
    put("full/file");
    // Renaming onto a non-empty folder, or from a missing source, must fail.
    EXPECT_FALSE(QXM_rename(path("v1_1700000000"), path("full")));  // a folder that is not empty
    EXPECT_FALSE(QXM_rename(path("missing"), path("other")));
    put("old", "old");
    put("new", "new");
    // An existing target file is replaced: afterwards only the data of "new" remains, under the
    // name "old".
    EXPECT_TRUE(QXM_rename(path("new"), path("old")));  // a file is replaced
    EXPECT_EQ(qxtest::read_file(path("old")), "new");
}

TEST_F(FileOpsTest, CopyDirectoryPutsSrcUnderItsNameAndKeepsLinksInside)
{
    // The source holds text, a 300000-byte file, an executable script, an empty folder and a
    // relative link pointing inside the tree.
    put("pkg/$DOCUMENTS/varava/a.txt", "a");
    put("pkg/$DOCUMENTS/varava/sub/b.dat", std::string(300000, 'b'));
    put("pkg/$DOCUMENTS/varava/run.sh", "#!/bin/sh\n");
    ::chmod(path("pkg/$DOCUMENTS/varava/run.sh").c_str(), 0755);
    fs::create_directories(path("pkg/$DOCUMENTS/varava/empty"));
    fs::create_symlink("sub/b.dat", path("pkg/$DOCUMENTS/varava/inside-link"));
    const std::string src = path("pkg/$DOCUMENTS/varava");
    const std::string pub = path("public");  // missing: created

    // copyDirectory puts the source under the destination by its last name, so files land in
    // public/varava; the missing destination is created on the way.
    EXPECT_TRUE(copyDirectory(UTF8ToUnicode(src), UTF8ToUnicode(pub), L""));
    EXPECT_EQ(qxtest::read_file(pub + "/varava/a.txt"), "a");
    EXPECT_EQ(qxtest::read_file(pub + "/varava/sub/b.dat"), std::string(300000, 'b'));
    EXPECT_TRUE(fs::is_directory(pub + "/varava/empty"));
    // The link is copied as a link with its relative text unchanged, not replaced by a copy of
    // b.dat.
    EXPECT_EQ(fs::read_symlink(pub + "/varava/inside-link"), "sub/b.dat");
    struct stat st;
    ASSERT_EQ(::stat((pub + "/varava/run.sh").c_str(), &st), 0);
    // Only the permission bits are compared: 0755 must survive so the script stays runnable.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A second copy replaces the files (source changed meanwhile).
    put("pkg/$DOCUMENTS/varava/a.txt", "a2");
    // A trailing "/" on the source must not change the name used below the destination: the copy
    // still lands in public/varava and overwrites a.txt.
    EXPECT_TRUE(copyDirectory(UTF8ToUnicode(src + "/"), UTF8ToUnicode(pub), L""));
    EXPECT_EQ(qxtest::read_file(pub + "/varava/a.txt"), "a2");

    // With a filter, only files with that ending.
    EXPECT_TRUE(copyDirectory(UTF8ToUnicode(src), UTF8ToUnicode(path("filtered")), L".dat"));
    EXPECT_TRUE(fs::exists(path("filtered/varava/sub/b.dat")));
    EXPECT_FALSE(fs::exists(path("filtered/varava/a.txt")));
}

TEST_F(FileOpsTest, CopyDirectoryNeverFollowsALinkOut)
{
    put("secret/key.txt", "secret");
    put("src/docs/fine.txt", "fine");
    // Three links lead out of the tree: an absolute link to an outside folder, a relative file
    // link that climbs two levels, and one whose text starts inside but climbs out; none may be
    // copied, and the call reports false while still copying the rest.
    fs::create_directory_symlink(path("secret"), path("src/docs/abs-dir"));
    fs::create_symlink("../../secret/key.txt", path("src/docs/up-file"));
    fs::create_symlink("sub/../../..", path("src/docs/sneaky"));
    EXPECT_FALSE(copyDirectory(UTF8ToUnicode(path("src/docs")), UTF8ToUnicode(path("dst")), L""));
    EXPECT_EQ(qxtest::read_file(path("dst/docs/fine.txt")), "fine");  // the rest is copied
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("dst/docs/abs-dir"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("dst/docs/up-file"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(path("dst/docs/sneaky"))));
    // Walks the whole copy to check that the outside file's content arrived under no name at all.
    for (const auto& e : fs::recursive_directory_iterator(path("dst")))
        EXPECT_NE(qxtest::read_file(e.path().string()), "secret") << e.path();

    // src itself a link: refused.
    fs::create_directory_symlink(path("secret"), path("src/alias"));
    // A source that is itself a link is refused even though its target is a real folder.
    EXPECT_FALSE(copyDirectory(UTF8ToUnicode(path("src/alias")), UTF8ToUnicode(path("dst2")), L""));
    EXPECT_FALSE(fs::exists(path("dst2/alias/key.txt")));
    // A missing source copies nothing.
    EXPECT_FALSE(copyDirectory(UTF8ToUnicode(path("none")), UTF8ToUnicode(path("dst3")), L""));
    EXPECT_FALSE(fs::exists(path("dst3/none")));
    // A destination link where the copy goes is not written through.
    fs::create_directories(path("dst4"));
    fs::create_directory_symlink(path("secret"), path("dst4/docs"));
    // dst4/docs already exists as a link to the outside folder, so the copy must fail rather than
    // write fine.txt through it.
    EXPECT_FALSE(copyDirectory(UTF8ToUnicode(path("src/docs")), UTF8ToUnicode(path("dst4")), L""));
    EXPECT_FALSE(fs::exists(path("secret/fine.txt")));
}

}  // namespace
