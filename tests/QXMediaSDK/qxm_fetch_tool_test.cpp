// The command-line client qxm_sticker_fetch, run as a child process against an in-process server:
// its lines for progress, success, failure and skipped stickers, its exit codes, putting a sticker
// first with a time limit, and a clean stop on Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qxm_test_fault_server.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::read_file;
using qxmtest::write_file;

namespace {

std::string tool()
{
    const char* path = std::getenv("QXM_STICKER_FETCH");
    return path ? path : "";
}

// Fields are pasted into the JSON text without escaping, so arguments must not contain quotes;
// sticker("a", "u", "n") gives {"resId": "a", "url": "u", "name": "n", "unzip_type": 2, "ext":
// ".bin"}, and name plus ext make the saved file name, a.bin here.
std::string sticker(const std::string& resId, const std::string& url, const std::string& name, int unzipType = 2,
                    const std::string& ext = ".bin")
{
    return "{\"resId\": \"" + resId + "\", \"url\": \"" + url + "\", \"name\": \"" + name +
           "\", \"unzip_type\": " + std::to_string(unzipType) + ", \"ext\": \"" + ext + "\"}";
}

class FetchToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tool().empty()) << "QXM_STICKER_FETCH names the built tool";
        downloads = work.path() + "/stickers";
        listFile = work.path() + "/list.json";
    }

    // Runs the tool to its end; its standard output and error, merged.
    int run(const std::vector<std::string>& args, std::string& output)
    {
        std::vector<std::string> argv = {tool()};
        argv.insert(argv.end(), args.begin(), args.end());
        qxtest::child_process child;
        // The child gets QXM_DEBUG_OUTPUT set to an empty value; ReportsEverySticker checks that
        // no verbose "> GET" lines reach this merged output.
        EXPECT_TRUE(child.start(argv, {{"QXM_DEBUG_OUTPUT", ""}}, true));
        output = child.read_all(60000);
        int code = -1;
        // The code stays -1 if the child does not end within the limit, so the callers' exit-code
        // checks fail.
        EXPECT_TRUE(child.wait(60000, &code));
        return code;
    }

    static bool contains(const std::string& text, const std::string& part)
    {
        return text.find(part) != std::string::npos;
    }

    qxtest::temp_dir work;
    qxmtest::fault_server server;
    std::string downloads;
    std::string listFile;
};

TEST_F(FetchToolTest, ReportsEverySticker)
{
    // "bad" points at a path the server answers with an HTTP error; "twin" differs from "good"
    // only by its query but shares the name "good", so it maps to the same file and is skipped.
    // One failure makes the exit code 1.
    ASSERT_TRUE(write_file(listFile, "[" + sticker("good", server.url("/file.bin"), "good") + ", " +
                                         sticker("bad", server.url("/missing"), "bad") + ", " +
                                         sticker("twin", server.url("/file.bin?twin"), "good") + "]"));
    std::string output;
    EXPECT_EQ(run({listFile, downloads}, output), 1) << output;
    EXPECT_TRUE(contains(output, "3 stickers into " + downloads + "\n")) << output;
    EXPECT_TRUE(contains(output, "good         [##############################] 100%")) << output;
    EXPECT_TRUE(contains(output, "ok      good         " + downloads + "/good.bin\n")) << output;
    EXPECT_TRUE(contains(output,
                         "FAILED  bad          code -100022: transfer error 22: the server answered with an "
                         "HTTP error\n"))
        << output;
    EXPECT_TRUE(contains(output, "skipped twin: same file as good\n")) << output;
    EXPECT_TRUE(contains(output, "1 ok, 1 failed, 1 skipped\n")) << output;
    EXPECT_FALSE(contains(output, "> GET")) << "the transfer's verbose output stays off the terminal";
    // The downloaded file must hold the server's body byte for byte, and the failed sticker must
    // leave no file.
    EXPECT_EQ(read_file(downloads + "/good.bin"), server.body());
    EXPECT_FALSE(fs::exists(downloads + "/bad.bin"));
}

TEST_F(FetchToolTest, ListFromAUrlAndAStickerAlreadyOnDisk)
{
    // put_blob makes the list itself downloadable at /blob/list.json, so the tool reads its list
    // from a URL.
    server.put_blob("list.json", "[" + sticker("one", server.url("/file.bin?one"), "one") + "]");
    std::string output;
    EXPECT_EQ(run({server.url("/blob/list.json"), downloads}, output), 0) << output;
    EXPECT_TRUE(contains(output, "ok      one          " + downloads + "/one.bin\n")) << output;
    EXPECT_TRUE(contains(output, "1 ok, 0 failed, 0 skipped\n")) << output;

    // On the second run the file already exists, so it is reported as on disk, and /file.bin,
    // counted without its query, is still requested only once.
    EXPECT_EQ(run({server.url("/blob/list.json"), downloads}, output), 0) << output;
    EXPECT_TRUE(contains(output, "ok      one          " + downloads + "/one.bin  (already on disk)\n")) << output;
    EXPECT_EQ(server.requests("/file.bin"), 1u);
}

TEST_F(FetchToolTest, PutFirstAndStopWithCtrlC)
{
    // "held" stalls; "quick" is put first, so it arrives although "held" comes before it in the list.
    ASSERT_TRUE(write_file(listFile, "[" + sticker("held", server.url("/stall"), "held") + ", " +
                                         sticker("quick", server.url("/file.bin"), "quick") + "]"));
    qxtest::child_process child;
    ASSERT_TRUE(child.start({tool(), "--first", "quick", listFile, downloads}, {}, true));
    std::string line;
    std::string output;
    bool quickArrived = false;
    // Lines are read one at a time until one starts with "ok      quick"; rfind at position 0 is a
    // prefix test.
    while (!quickArrived && child.read_line(line, 30000)) {
        output += line + "\n";
        quickArrived = line.rfind("ok      quick", 0) == 0;
    }
    ASSERT_TRUE(quickArrived) << output;
    // Waiting until the server has seen the /stall request makes sure the interrupt hits a
    // transfer that is under way.
    ASSERT_TRUE(server.wait_for_requests("/stall", 1));

    ::kill(child.pid(), SIGINT);
    output += child.read_all(30000);
    int code = -1;
    ASSERT_TRUE(child.wait(30000, &code));
    // 130 is 128 plus SIGINT's number 2, the usual exit code for a process ended by Ctrl-C.
    EXPECT_EQ(code, 130) << output;
    // The stalled sticker is counted as not finished rather than failed, and the summary is
    // followed by "interrupted".
    EXPECT_TRUE(contains(output, "1 ok, 0 failed, 0 skipped, 1 not finished\ninterrupted\n")) << output;
    EXPECT_EQ(read_file(downloads + "/quick.bin"), server.body());
    EXPECT_FALSE(fs::exists(downloads + "/held.bin"));
    // The partial ".download" file of the stopped transfer must be removed, not only the final
    // file left absent.
    EXPECT_FALSE(fs::exists(downloads + "/held.bin.download")) << "the stopped transfer leaves nothing behind";
}

TEST_F(FetchToolTest, TimeLimitOfTheStickerPutFirst)
{
    ASSERT_TRUE(write_file(listFile, "[" + sticker("slow", server.url("/stall"), "slow") + "]"));
    std::string output;
    // The one-second limit applies to the sticker put first; /stall never answers, so it fails
    // with code -10006 and the exit code is 1.
    EXPECT_EQ(run({"--first", "slow", "--timeout", "1", listFile, downloads}, output), 1) << output;
    EXPECT_TRUE(contains(output, "FAILED  slow         code -10006: the time limit passed\n")) << output;
    EXPECT_TRUE(contains(output, "0 ok, 1 failed, 0 skipped\n")) << output;
}

TEST_F(FetchToolTest, UsageAndListErrors)
{
    ASSERT_TRUE(write_file(listFile, "[" + sticker("one", server.url("/file.bin"), "one") + "]"));
    // The truncated JSON makes the list fail to parse and yields the JSON-error message.
    ASSERT_TRUE(write_file(work.path() + "/broken.json", "[{\"resId\": "));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Usage errors include a missing download directory, a time limit that is not a number, and a
    // time limit without --first. All cases, like errors reading the list, must end with exit code
    // 2.
    const std::vector<Case> cases = {
        {{}, "usage: qxm_sticker_fetch"},
        {{listFile}, "usage: qxm_sticker_fetch"},
        {{"--timeout", "soon", listFile, downloads}, "usage: qxm_sticker_fetch"},
        {{"--timeout", "5", listFile, downloads}, "usage: qxm_sticker_fetch"},
        {{work.path() + "/none.json", downloads}, "cannot read the sticker list"},
        {{work.path() + "/broken.json", downloads}, "is not a sticker list (JSON error"},
        {{"--first", "other", listFile, downloads}, "no sticker with resId other in the list"},
        {{server.url("/missing"), downloads}, "cannot read the sticker list"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(run(c.args, output), 2) << output;
        EXPECT_TRUE(contains(output, c.says)) << output;
    }
    // None of these runs may get as far as downloading, so /file.bin is never requested.
    EXPECT_EQ(server.requests("/file.bin"), 0u);
}

}  // namespace
