// 7z extraction: archives made here by 7zz extract byte for byte with rising progress that reaches
// 1.0 once; bad archives fail with their code and text; hostile archives written with libarchive's
// own writer fail and leave nothing outside the target.
#include "utility/Bit7zHelper.h"
#include "utility/string_convert.h"
#include "utility_test_archive.h"

#include "support/child_process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace QX_UTILITY;
using qxutiltest::archive_item;

namespace {

// Everything one extraction reported.
struct extraction {
    // Stays -1 until CompressDecompression returns, so the value seen later is always the helper's
    // own result.
    int result = -1;
    // Every fraction passed to the progress callback, in the order it arrived.
    std::vector<double> progress;
    // Entry names from the file-name callback, one element per call, duplicates kept so a test can
    // detect a repeat.
    std::vector<std::wstring> names;
    // Each call of the exception callback as code and text; a consistent failure leaves exactly
    // one pair here.
    std::vector<std::pair<int, std::string>> errors;
    // The last progress value seen when each name was reported.
    std::vector<double> progressAtName;
    // Set by any of the three callbacks when it runs on a thread other than the one that called
    // extract; expect_completed and expect_failed both require it to stay false.
    bool otherThread = false;
};

// Runs one extraction with all three callbacks recording into x by reference; type 2 is the only
// request type these tests use successfully, while types 0, 1 and 3 are rejected in
// UnsupportedRequestsFail.
extraction extract(const std::string& archive, const std::string& target)
{
    extraction x;
    // Captured before the helper exists, so every callback compares against the thread that
    // started the extraction.
    const std::thread::id caller = std::this_thread::get_id();
    {
        // The helper lives in an inner scope so it is destroyed, and can make no more callbacks
        // into x, before x is returned.
        Bit7zHelper helper;
        helper.Set7ZProgressCallback([&](double p) {
            x.otherThread = x.otherThread || std::this_thread::get_id() != caller;
            x.progress.push_back(p);
        });
        helper.Set7ZExceptionCallback([&](int code, std::string text) {
            x.otherThread = x.otherThread || std::this_thread::get_id() != caller;
            x.errors.emplace_back(code, text);
        });
        helper.Set7ZFileNameCallback([&](std::wstring name) {
            x.otherThread = x.otherThread || std::this_thread::get_id() != caller;
            x.names.push_back(name);
            // Pairs each name with the latest fraction reported before it, or 0.0 when no progress
            // has arrived yet; ProgressIsWeighedByUnpackedBytes checks these pairs.
            x.progressAtName.push_back(x.progress.empty() ? 0.0 : x.progress.back());
        });
        // An empty password is required here: the same archive with L"pw" fails as unsupported.
        x.result = helper.CompressDecompression(2, UTF8ToUnicode(archive), UTF8ToUnicode(target), L"");
    }
    return x;
}

// Deterministic per seed so each run writes the same incompressible content.
std::string random_bytes(size_t size, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::string data(size, '\0');
    // The bound i + 8 <= size keeps every 8-byte copy inside the string; any tail shorter than 8
    // bytes stays zero, though every size used here is a multiple of 8 (300000 gives 37500 draws).
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&data[i], &v, 8);
    }
    return data;
}

void put(const std::string& path, const std::string& data)
{
    // Missing parent folders are created first, so callers can name deep paths directly.
    fs::create_directories(fs::path(path).parent_path());
    // On failure ASSERT_TRUE returns only from put; the calling test keeps running but is already
    // marked failed.
    ASSERT_TRUE(qxtest::write_file(path, data)) << path;
}

// Relative path -> content ("/" for a directory) of everything below root.
std::map<std::string, std::string> tree(const std::string& root)
{
    std::map<std::string, std::string> out;
    // Directory symlinks are not descended into, since the iterator is built without follow
    // options.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Tested before is_directory, which follows links, so a link to a folder is recorded as a
        // link rather than as "/".
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "/";
        else
            out[rel] = qxtest::read_file(it->path().string());
    }
    return out;
}

// Archives "." from inside source, so entry names are relative paths that tree() can compare
// against the extracted tree.
bool make_7z(const std::string& source, const std::string& archive, const std::string& options = "")
{
    return qxtest::run_program(
        {"/bin/sh", "-c", "cd '" + source + "' && 7zz a -t7z -bd " + options + " '" + archive + "' . >/dev/null"});
}

// Progress rose, ended with exactly one 1.0, and nothing before it came within 1e-8 of 1.0.
void expect_completed(const extraction& x)
{
    // A failed result stops the check at once and prints the first error text for diagnosis.
    ASSERT_EQ(x.result, Bit7zOk) << (x.errors.empty() ? std::string() : x.errors.front().second);
    EXPECT_TRUE(x.errors.empty());
    ASSERT_FALSE(x.progress.empty());
    // The exact value 1.0 must arrive as the final report, not merely something close to it.
    EXPECT_EQ(x.progress.back(), 1.0);
    // Every report except the last is checked, since only the last may equal 1.0.
    for (size_t i = 0; i + 1 < x.progress.size(); ++i) {
        // Keeps every earlier report below 1 - 1e-8, so 1.0 is reached once and only at the end.
        EXPECT_LT(x.progress[i], 1.0 - 1e-8) << i;
        EXPECT_GE(x.progress[i], 0.0) << i;
        if (i > 0) {
            // Strictly greater: a repeated value counts as a report that did not rise.
            EXPECT_GT(x.progress[i], x.progress[i - 1]) << i;
        }
    }
    EXPECT_FALSE(x.otherThread);
}

void expect_failed(const extraction& x, int code)
{
    EXPECT_EQ(x.result, code);
    // Exactly one failure report; a second or missing report fails here before its code is read.
    ASSERT_EQ(x.errors.size(), 1u);
    EXPECT_EQ(x.errors[0].first, code);
    // rfind(..., 0) == 0 is a prefix test: the text must start with the code's standard text and
    // may add detail after it.
    EXPECT_EQ(x.errors[0].second.rfind(bit7zErrorText(code), 0), 0u) << x.errors[0].second;
    // A failed run may report progress, but never a value close enough to 1.0 to look complete.
    for (double p : x.progress)
        EXPECT_LT(p, 1.0 - 1e-8);
    EXPECT_FALSE(x.otherThread);
}

class Bit7zHelperTest : public ::testing::Test {
protected:
    // Every file a test creates lies under the fixture's temporary folder.
    std::string path(const std::string& rel) const { return m_tmp.path() + "/" + rel; }

    // A package like the updater's: folders, an empty file, UTF-8 names, compressible text, one
    // large incompressible file.
    void make_source(const std::string& root, size_t large = 6u << 20)
    {
        // 300000 random bytes make a mid-sized binary that compression cannot shrink.
        put(root + "/bin/32bit/varava.exe", random_bytes(300000, 1));
        // 20000 identical bytes compress to almost nothing, so packed and unpacked sizes differ
        // widely.
        put(root + "/$DOCUMENTS/varava/readme.txt", std::string(20000, 'r'));
        // Non-ASCII folder and file names must come back unchanged through UTF8ToUnicode and
        // UnicodeToUTF8.
        put(root + "/$DOCUMENTS/varava_model/模型/说明.txt", "UTF-8 名前 ü ✓\n");
        // A zero-byte file is an entry that adds nothing to the byte total.
        put(root + "/empty.dat", "");
        // Empty folders must be recreated too; tree() records them as "/".
        fs::create_directories(root + "/empty folder/inner");
        std::string text;
        // 40000 numbered lines give a large, highly compressible text file.
        for (int i = 0; i < 40000; ++i)
            text += "line " + std::to_string(i) + " of a compressible log\n";
        put(root + "/logs/text.log", text);
        // 6 MiB by default (6u << 20), passed in smaller by tests that only need the structure.
        put(root + "/large.bin", random_bytes(large, 2));
    }

    // Each test gets its own temporary folder.
    qxtest::temp_dir m_tmp;
};

TEST_F(Bit7zHelperTest, ArchivesMadeBy7zzExtractByteIdentical)
{
    const std::string source = path("src");
    make_source(source);
    struct variant {
        const char* name;
        const char* options;
    };
    // Default, LZMA2 at level 3, non-solid and stored archives exercise different layouts of
    // packed streams.
    for (const variant& v : {variant{"defaults", ""}, variant{"lzma2", "-m0=lzma2 -mx=3"},
                             variant{"not solid", "-ms=off"}, variant{"stored", "-mx=0"}}) {
        SCOPED_TRACE(v.name);
        const std::string archive = path(std::string(v.name) + ".7z");
        ASSERT_TRUE(make_7z(source, archive, v.options));
        // The target folder does not exist yet; extraction has to create it.
        const std::string target = path(std::string("out-") + v.name);  // missing: created
        const extraction x = extract(archive, target);
        expect_completed(x);
        // Comparing trees checks file bytes, empty folders and links together.
        EXPECT_EQ(tree(target), tree(source));

        // The file-name callback saw every entry once.
        std::set<std::string> seen;
        // insert().second is false for a name already seen, so a repeated report fails here.
        for (const std::wstring& n : x.names)
            EXPECT_TRUE(seen.insert(UnicodeToUTF8(n)).second);
        std::set<std::string> expected;
        // Folders are included, so the file-name callback has to report folders as well as files.
        for (const auto& [rel, content] : tree(source))
            expected.insert(rel);
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(Bit7zHelperTest, ProgressIsWeighedByUnpackedBytes)
{
    const std::string source = path("src");
    make_source(source);
    const std::string archive = path("p.7z");
    ASSERT_TRUE(make_7z(source, archive));
    const extraction x = extract(archive, path("out"));
    expect_completed(x);

    const std::map<std::string, std::string> files = tree(source);
    std::uint64_t total = 0;
    // Folders count zero bytes, so only file contents add to the total.
    for (const auto& [rel, content] : files)
        total += content == "/" ? 0 : content.size();
    // When an entry's name is reported, the entries before it are written: the fraction reported
    // last is their share of the bytes, less at most one unreported step.
    std::uint64_t before = 0;
    // For each name, share is the fraction of bytes in the entries reported before it; e.g. if
    // those entries hold half the total, progress at that name must lie between 0.4994 and 0.5 +
    // 1e-9.
    for (size_t i = 0; i < x.names.size(); ++i) {
        const double share = double(before) / double(total);
        EXPECT_LE(x.progressAtName[i], share + 1e-9) << UnicodeToUTF8(x.names[i]);
        // The lower bound is capped at 0.9999 because, when only empty entries remain, share is
        // 1.0 while expect_completed forbids any early report within 1e-8 of 1.0.
        EXPECT_GE(x.progressAtName[i], std::min(share, 0.9999) - 0.0006) << UnicodeToUTF8(x.names[i]);
        // at() throws for a name that does not exist in the source tree, which fails the test.
        const std::string& content = files.at(UnicodeToUTF8(x.names[i]));
        before += content == "/" ? 0 : content.size();
    }
    // Reports are throttled: not one per block of a large file.
    EXPECT_LT(x.progress.size(), 2100u);
}

// Helpers on different threads work independently (each call keeps its state on its own thread).
TEST_F(Bit7zHelperTest, HelpersOnTwoThreadsExtractAtOnce)
{
    const std::string source = path("src");
    // A 1 MiB large file is enough to keep both extractions running at the same time.
    make_source(source, 1u << 20);
    const std::string archive = path("t.7z");
    ASSERT_TRUE(make_7z(source, archive));
    extraction first, second;
    // The second extraction runs on its own thread into out2 while this thread extracts into out1;
    // each result is checked for callbacks on its own caller's thread.
    std::thread other([&] { second = extract(archive, path("out2")); });
    first = extract(archive, path("out1"));
    other.join();
    expect_completed(first);
    expect_completed(second);
    EXPECT_EQ(tree(path("out1")), tree(source));
    EXPECT_EQ(tree(path("out2")), tree(source));
}

TEST_F(Bit7zHelperTest, ArchiveOfEmptyEntriesProgressesByEntries)
{
    const std::string source = path("src");
    // Four entries (a, a/b, a/empty, zero) and zero bytes in all, so progress cannot be weighed by
    // bytes.
    fs::create_directories(source + "/a/b");
    put(source + "/a/empty", "");
    put(source + "/zero", "");
    const std::string archive = path("e.7z");
    ASSERT_TRUE(make_7z(source, archive));
    const extraction x = extract(archive, path("out"));
    expect_completed(x);
    // More than two reports means progress advanced per entry even with a byte total of zero.
    EXPECT_GT(x.progress.size(), 2u);
    EXPECT_EQ(tree(path("out")), tree(source));
}

TEST_F(Bit7zHelperTest, ExistingFilesAreReplacedAndLinksInTheWayAreNotFollowed)
{
    const std::string source = path("src");
    put(source + "/dir/file.txt", "new content");
    put(source + "/top.txt", "top");
    const std::string archive = path("r.7z");
    ASSERT_TRUE(make_7z(source, archive));
    const std::string target = path("out");
    // The old file is longer than the new one, so a mere overwrite without truncation would leave
    // a trailing remainder.
    put(target + "/dir/file.txt", "old content that is longer");
    // A link where a file goes is replaced by the file; its target is left alone.
    put(path("elsewhere.txt"), "keep");
    // The link sits where the archive's top.txt goes and points outside the target.
    fs::create_symlink(path("elsewhere.txt"), target + "/top.txt");
    const extraction x = extract(archive, target);
    expect_completed(x);
    EXPECT_EQ(qxtest::read_file(target + "/dir/file.txt"), "new content");
    EXPECT_FALSE(fs::is_symlink(target + "/top.txt"));
    EXPECT_EQ(qxtest::read_file(target + "/top.txt"), "top");
    // Reading the link's former target proves that writing top.txt did not go through the link.
    EXPECT_EQ(qxtest::read_file(path("elsewhere.txt")), "keep");
}

TEST_F(Bit7zHelperTest, LinksThatStayInsideAreExtracted)
{
    const std::string archive = path("links.7z");
    // Both links resolve inside the target: docs/latest to docs/v1/readme.txt, and docs/v1/up
    // through ../latest to docs/latest.
    ASSERT_TRUE(qxutiltest::write_7z(archive, {{"docs/v1/readme.txt", archive_item::file, "hello"},
                                               {"docs/latest", archive_item::symlink, "v1/readme.txt"},
                                               {"docs/v1/up", archive_item::symlink, "../latest"}}));
    const std::string target = path("out");
    const extraction x = extract(archive, target);
    expect_completed(x);
    EXPECT_EQ(fs::read_symlink(target + "/docs/latest"), "v1/readme.txt");
    // Reading through the extracted link reaches the extracted file, so the link was written as a
    // link and resolves.
    EXPECT_EQ(qxtest::read_file(target + "/docs/latest"), "hello");
    EXPECT_EQ(fs::read_symlink(target + "/docs/v1/up"), "../latest");
}

TEST_F(Bit7zHelperTest, BadArchivesFailWithTheirCode)
{
    const std::string source = path("src");
    // A 4 MiB random file keeps the archive over 4 MiB, so halving it cuts into packed data.
    make_source(source, 4u << 20);
    const std::string good = path("good.7z");
    ASSERT_TRUE(make_7z(source, good));
    const std::string bytes = qxtest::read_file(good);
    // The random content cannot compress, so the archive must exceed the size of that file alone.
    ASSERT_GT(bytes.size(), 4u << 20);

    put(path("empty.7z"), "");
    put(path("half.7z"), bytes.substr(0, bytes.size() / 2));
    put(path("cut-end.7z"), bytes.substr(0, bytes.size() - 10));
    // Only the first 20 bytes remain, yet the expected code is Truncated rather than NotArchive.
    put(path("cut-start.7z"), bytes.substr(0, 20));
    std::string damaged = bytes;
    // Inverts 4096 bytes in the middle of the file, inside the packed data.
    for (size_t i = 0; i < 4096; ++i)
        damaged[bytes.size() / 2 + i] = char(~damaged[bytes.size() / 2 + i]);
    put(path("damaged-data.7z"), damaged);
    std::string damagedHeader = bytes;
    // Flips 20 bytes lying between 40 and 21 bytes before the end, where 7z keeps its archive
    // header.
    for (size_t i = damagedHeader.size() - 40; i < damagedHeader.size() - 20; ++i)
        damagedHeader[i] = char(damagedHeader[i] ^ 0x5A);
    put(path("damaged-header.7z"), damagedHeader);
    // -pSecret encrypts the contents; -mhe=on below also encrypts the names, and both must give
    // the Encrypted code.
    ASSERT_TRUE(make_7z(source, path("encrypted.7z"), "-pSecret"));
    ASSERT_TRUE(make_7z(source, path("encrypted-names.7z"), "-pSecret -mhe=on"));
    // A valid zip is still not a 7z archive and must fail as NotArchive.
    ASSERT_TRUE(qxtest::run_program(
        {"/bin/sh", "-c", "cd '" + source + "' && 7zz a -tzip -bd '" + path("pack.zip") + "' . >/dev/null"}));
    put(path("text.7z"), "just some text, not an archive\n");
    // A folder at the archive path fails the same way as a path that does not exist.
    fs::create_directories(path("folder.7z"));

    struct row {
        const char* archive;
        int code;
    };
    // missing.7z is never created.
    const row rows[] = {
        {"missing.7z", Bit7zErrArchiveMissing}, {"folder.7z", Bit7zErrArchiveMissing},
        {"empty.7z", Bit7zErrArchiveEmpty},     {"half.7z", Bit7zErrTruncated},
        {"cut-end.7z", Bit7zErrTruncated},      {"cut-start.7z", Bit7zErrTruncated},
        {"damaged-data.7z", Bit7zErrDamaged},   {"damaged-header.7z", Bit7zErrDamaged},
        {"encrypted.7z", Bit7zErrEncrypted},    {"encrypted-names.7z", Bit7zErrEncrypted},
        {"pack.zip", Bit7zErrNotArchive},       {"text.7z", Bit7zErrNotArchive},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.archive);
        // Each row extracts into its own target folder.
        const extraction x = extract(path(r.archive), path(std::string("out-") + r.archive));
        expect_failed(x, r.code);
    }
}

TEST_F(Bit7zHelperTest, UnsupportedRequestsFail)
{
    const std::string source = path("src");
    put(source + "/a.txt", "a");
    const std::string archive = path("a.7z");
    ASSERT_TRUE(make_7z(source, archive));
    // Each unsupported type gets a fresh helper, which reports the Unsupported code exactly once.
    for (int type : {0, 1, 3}) {
        Bit7zHelper helper;
        std::vector<int> codes;
        helper.Set7ZExceptionCallback([&](int code, std::string) { codes.push_back(code); });
        EXPECT_EQ(helper.CompressDecompression(type, UTF8ToUnicode(archive), UTF8ToUnicode(path("o")), L""),
                  Bit7zErrUnsupported);
        EXPECT_EQ(codes, std::vector<int>{Bit7zErrUnsupported});
    }
    Bit7zHelper helper;
    // A non-empty password is refused before the target folder is created.
    EXPECT_EQ(helper.CompressDecompression(2, UTF8ToUnicode(archive), UTF8ToUnicode(path("o")), L"pw"),
              Bit7zErrUnsupported);
    EXPECT_FALSE(fs::exists(path("o")));
    // No callbacks installed: the result alone tells.
    EXPECT_EQ(helper.CompressDecompression(2, UTF8ToUnicode(archive), UTF8ToUnicode(path("o")), L""), Bit7zOk);
    EXPECT_EQ(qxtest::read_file(path("o/a.txt")), "a");
}

TEST_F(Bit7zHelperTest, TargetBlockedByAFileFails)
{
    const std::string source = path("src");
    put(source + "/dir/a.txt", "a");
    const std::string archive = path("a.7z");
    ASSERT_TRUE(make_7z(source, archive));

    // A file where the target folder should be.
    put(path("plain"), "x");
    // The target path runs through an existing file, so the target folder cannot be made.
    expect_failed(extract(archive, path("plain/out")), Bit7zErrTargetUnwritable);
    // A file where a folder of the archive goes.
    put(path("blocked/dir"), "x");
    // The archive's folder dir is blocked by a file of that name.
    expect_failed(extract(archive, path("blocked")), Bit7zErrTargetUnwritable);
    // A folder where a file of the archive goes.
    fs::create_directories(path("folder/dir/a.txt"));
    // A folder occupies the path of the archive's file a.txt.
    expect_failed(extract(archive, path("folder")), Bit7zErrTargetUnwritable);
    // A file system without room: /proc takes no new files.
    expect_failed(extract(archive, "/proc/self/qx-out"), Bit7zErrTargetUnwritable);
}

TEST_F(Bit7zHelperTest, UnreadableArchiveAndReadOnlyTargetFail)
{
    const std::string source = path("src");
    put(source + "/dir/a.txt", "a");
    const std::string archive = path("a.7z");
    ASSERT_TRUE(make_7z(source, archive));
    // The check comes after the archive is made, since only the permission cases below need an
    // unprivileged user.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    // Mode 0555 lets the folder be read but not written, for both the folder itself and a new
    // subfolder below it.
    fs::create_directories(path("readonly"));
    ::chmod(path("readonly").c_str(), 0555);
    expect_failed(extract(archive, path("readonly")), Bit7zErrTargetUnwritable);
    expect_failed(extract(archive, path("readonly/sub")), Bit7zErrTargetUnwritable);
    ::chmod(path("readonly").c_str(), 0755);
    ::chmod(archive.c_str(), 0);
    // An archive that exists but cannot be opened gets ArchiveUnreadable, not ArchiveMissing.
    expect_failed(extract(archive, path("out")), Bit7zErrArchiveUnreadable);
    ::chmod(archive.c_str(), 0644);
}

// A disk that fills up mid-file: a child process whose files may not grow beyond a limit.
TEST_F(Bit7zHelperTest, FullDiskFailsWithTheTargetCode)
{
    const std::string source = path("src");
    put(source + "/small.txt", "small");
    // 2 MiB against the child's 1 MiB file-size limit: small.txt fits, large.bin fails partway
    // through.
    put(source + "/large.bin", random_bytes(2u << 20, 3));
    const std::string archive = path("a.7z");
    ASSERT_TRUE(make_7z(source, archive));
    std::string output;
    qxtest::child_process child;
    ASSERT_TRUE(child.start(
        {qxtest::executable_dir() + "/utility_test_child", "extract", archive, path("out"), std::to_string(1u << 20)}));
    std::string line;
    ASSERT_TRUE(child.read_line(line, 60000));
    int exitCode = -1;
    ASSERT_TRUE(child.wait(60000, &exitCode));
    // Exit code 0 means the child completed its own run and reported, rather than being killed by
    // the limit.
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(line.rfind("code=" + std::to_string(Bit7zErrTargetUnwritable) +
                             " calls=1 done=0 text=" + bit7zErrorText(Bit7zErrTargetUnwritable),
                         0),
              0u)
        << line;
    // The failure text has to name the file whose write failed.
    EXPECT_NE(line.find("large.bin"), std::string::npos) << line;
}

TEST_F(Bit7zHelperTest, HostileEntriesFailAndNothingIsWrittenOutside)
{
    // Must stay empty for every hostile archive.
    const std::string outside = path("outside");
    fs::create_directories(outside);
    struct row {
        const char* name;
        std::vector<archive_item> items;
    };
    // Each row has at least one entry that leaves the target by an absolute path, "..", a
    // backslashed "..", or a link that points, or leads through another link, outside.
    const std::vector<row> rows = {
        {"absolute", {{"fine.txt", archive_item::file, "x"}, {outside + "/pwned", archive_item::file, "x"}}},
        {"dot-dot", {{"fine.txt", archive_item::file, "x"}, {"../outside/pwned", archive_item::file, "x"}}},
        {"inner dot-dot", {{"a/../../outside/pwned", archive_item::file, "x"}}},
        {"backslash dot-dot", {{"..\\outside\\pwned", archive_item::file, "x"}}},
        {"dot-dot folder", {{"../outside/dir", archive_item::directory, ""}}},
        {"absolute link", {{"link", archive_item::symlink, outside}, {"link/pwned", archive_item::file, "x"}}},
        {"escaping link", {{"link", archive_item::symlink, "../outside"}, {"link/pwned", archive_item::file, "x"}}},
        {"deep escaping link", {{"a/b/link", archive_item::symlink, "../../../outside/pwned"}}},
        {"link through link",
         {{"a/in", archive_item::symlink, ".."}, {"a/in/out", archive_item::symlink, "../outside"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string archive = path(std::string(r.name) + ".7z");
        ASSERT_TRUE(qxutiltest::write_7z(archive, r.items));
        // Each row extracts into its own fresh target.
        const std::string target = path(std::string("target-") + r.name + "/out");
        const extraction x = extract(archive, target);
        expect_failed(x, Bit7zErrUnsafeEntry);
        EXPECT_TRUE(fs::is_empty(outside));
        // Every entry is checked before anything is written.
        EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
        // No entry name was reported, so the failure came before extraction began.
        EXPECT_TRUE(x.names.empty());
    }
}

// A link planted in the target beforehand is not followed by an entry that would pass through it.
TEST_F(Bit7zHelperTest, LinkAlreadyInTheTargetIsNotFollowed)
{
    const std::string outside = path("outside");
    fs::create_directories(outside);
    const std::string target = path("out");
    fs::create_directories(target);
    // A folder link planted in the target beforehand, pointing outside.
    fs::create_directory_symlink(outside, target + "/evil");
    const std::string archive = path("a.7z");
    ASSERT_TRUE(qxutiltest::write_7z(archive, {{"evil/pwned", archive_item::file, "x"}}));
    expect_failed(extract(archive, target), Bit7zErrUnsafeEntry);
    EXPECT_TRUE(fs::is_empty(outside));

    // The same inside one archive: a link that stays inside, then a file below it.
    const std::string archive2 = path("b.7z");
    // alias resolves inside the target, but writing alias/through.txt would pass through a link,
    // so the whole archive is refused.
    ASSERT_TRUE(qxutiltest::write_7z(archive2, {{"real/keep.txt", archive_item::file, "x"},
                                                {"alias", archive_item::symlink, "real"},
                                                {"alias/through.txt", archive_item::file, "x"}}));
    expect_failed(extract(archive2, path("out2")), Bit7zErrUnsafeEntry);
    // The refused entry must not have reached real through the link.
    EXPECT_FALSE(fs::exists(path("out2/real/through.txt")));
}

}  // namespace
