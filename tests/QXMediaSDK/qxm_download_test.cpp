// Downloads through the exported manager against an in-process server that makes faults on demand:
// the notices and files of every fault, and the downloader's queues, threads, start-one and stop.
// Linked against the shared library alone, as a client is.
#include <QXMediaSDK/QXMediaSDK.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qxm_test_fault_server.h"
#include "qxm_test_listener.h"
#include "qxm_test_log.h"
#include "qxm_test_tools.h"
#include "qxm_test_zip.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::fault_server;
using qxmtest::read_file;
using qxmtest::recording_listener;
using qxmtest::write_zip;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so the timing bounds in the tests are not disturbed by changes to the
// wall clock. The result is truncated to whole milliseconds.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One element of a sticker list. name and ext are JSON string contents (escaped by the caller); an
// unzipType below 0 leaves the key out.
std::string sticker(const std::string& resId, const std::string& url, const std::string& name, int unzipType = -1,
                    const std::string& ext = "")
{
    std::string json = "{\"resId\": \"" + resId + "\", \"url\": \"" + url + "\", \"name\": \"" + name + "\"";
    if (unzipType >= 0)
        json += ", \"unzip_type\": " + std::to_string(unzipType);
    if (!ext.empty())
        json += ", \"ext\": \"" + ext + "\"";
    return json + "}";
}

// Joins finished sticker objects with ", " between them. For example, two objects give "[a, b]",
// and an empty vector gives "[]".
std::string list(const std::vector<std::string>& stickers)
{
    std::string json = "[";
    for (size_t i = 0; i < stickers.size(); ++i)
        json += (i ? ", " : "") + stickers[i];
    return json + "]";
}

// Ids of the threads of this process.
std::set<int> threadIds()
{
    // Each entry of /proc/self/task is named by a thread id, and "." and ".." are skipped by their
    // leading dot. If the directory cannot be opened, the set is empty. Tests compare two
    // snapshots to find the threads the library started.
    std::set<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return ids;
}

// Scheduler state of a thread ('S' sleeping, 'R' running, ...); '-' once it is gone.
char threadState(int tid)
{
    const std::string stat = read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
    // The name field of stat sits in parentheses and may itself contain spaces or ") ", so the
    // state is read after the last ") ". For example, "123 (worker) S 1 ..." yields 'S'.
    const size_t close = stat.rfind(") ");
    // A missing stat file reads as empty and gives '-', which is how a thread that has already
    // been reaped shows up.
    return close == std::string::npos || close + 2 >= stat.size() ? '-' : stat[close + 2];
}

class DownloadTest : public ::testing::Test {
protected:
    // Recording starts before every test, so logged() checks only lines produced by that test. The
    // download directory is nested in the work directory so that outsideDownloads can spot stray
    // writes beside it.
    void SetUp() override
    {
        qxmtest::start_log_recording();
        downloads = work.path() + "/stickers";
        fs::create_directories(downloads);
    }

    void TearDown() override
    {
        server.release();
        qxmtest::stop_log_recording();
    }

    // Parses the list for this manager, with the download directory of the test.
    QXM2DStickerResList* load(QXResourceDownloadManager& manager, const std::string& json)
    {
        // The path is set before parsing on every call, so parsed stickers resolve under this
        // test's directory.
        manager.QXM_set2DStickerDownloadPath(downloads);
        int error = 0;
        // The error value is not inspected. A null result fails the test and prints the offending
        // JSON.
        QXM2DStickerResList* parsed = manager.QXM_parse2DStickerResource(json, error, &listener);
        EXPECT_NE(parsed, nullptr) << json;
        return parsed;
    }

    // Paths under the work directory that are not under the download directory.
    std::vector<std::string> outsideDownloads()
    {
        std::vector<std::string> outside;
        // A path counts as inside only if it equals downloads or starts with downloads + "/". A
        // sibling such as ".../stickers2" is therefore still reported as outside.
        for (const auto& entry : fs::recursive_directory_iterator(work.path())) {
            const std::string path = entry.path().string();
            if (path != downloads && path.rfind(downloads + "/", 0) != 0)
                outside.push_back(path);
        }
        return outside;
    }

    // Names in the download directory and below, relative to it.
    std::set<std::string> downloadedNames()
    {
        std::set<std::string> names;
        // The substr call drops the directory and its slash, so downloads + "/good/a/b.png"
        // becomes "good/a/b.png". Directories are listed as well as files.
        for (const auto& entry : fs::recursive_directory_iterator(downloads))
            names.insert(entry.path().string().substr(downloads.size() + 1));
        return names;
    }

    // Holds the download directory and any scratch archives. It is removed with the fixture.
    qxtest::temp_dir work;
    std::string downloads;
    fault_server server;
    // This listener is shared by load(). Tests that need a separate listener for each case or row
    // create their own.
    recording_listener listener;
};

// One sticker per case, each in a fresh manager and download directory.
TEST_F(DownloadTest, FaultsAndTheirNotices)
{
    const std::string evilZip = "evil.zip";
    // good.zip is written to disk, read back as bytes for the server, and then removed at the call
    // below, so it never shows up as a file outside the downloads.
    server.put_blob("good.zip", [&] {
        const std::string path = work.path() + "/good.zip";
        EXPECT_TRUE(write_zip(path, {{"a/", ""}, {"a/b.png", "png"}}));
        return read_file(path);
    }());
    // Five thousand 'Z' bytes with no zip structure, so the download succeeds but the unzip must
    // fail.
    server.put_blob("corrupt.zip", std::string(5000, 'Z'));
    // Writes the archive, hands its bytes to the server and deletes the local copy, so only the
    // server holds it.
    auto madeZip = [&](const std::string& name, const std::vector<qxmtest::zip_entry>& entries) {
        const std::string path = work.path() + "/" + name;
        EXPECT_TRUE(write_zip(path, entries));
        server.put_blob(name, read_file(path));
        fs::remove(path);
    };
    fs::remove(work.path() + "/good.zip");
    madeZip("dotdot.zip", {{"ok.txt", "ok"}, {"../escaped.txt", "x"}});
    // This entry name is an absolute path into the work directory. After every case the loop
    // checks that nothing was written there.
    const std::string absoluteTarget = work.path() + "/absolute.txt";
    madeZip("absolute.zip", {{absoluteTarget, "x"}});
    madeZip("longname.zip", {{std::string(600, 'n'), "x"}});
    // A loopback port with no listener behind it, for the case where the connection itself fails.
    const int closedPort = qxmtest::closed_loopback_port();

    struct Case {
        const char* what;
        std::string sticker;
        int code;                 // 0: success
        std::string stored;       // success: a file under the download directory and its content;
        std::string content;      // failure: the archive path, which must not exist
        std::string requestPath;  // a request the server must (or, for refused names, must not) see
    };
    // The body the server sends for /file.bin, which is the expected content of the plain case and
    // the redirected case.
    const std::string body = server.body();
    // Rows with unzip_type 2 store the body as name plus ext. Rows with unzip_type 1 unzip into a
    // folder named after the sticker, where "stored" is the archive path. The last four rows have
    // names that must be refused, so they list no request path.
    const std::vector<Case> cases = {
        {"plain file", sticker("s", server.url("/file.bin"), "plain", 2, ".bin"), 0, "plain.bin", body, "/file.bin"},
        {"404 with a body", sticker("s", server.url("/missing"), "missing", 2, ".bin"), -100022, "missing.bin", "",
         "/missing"},
        {"500", sticker("s", server.url("/broken"), "broken", 2, ".bin"), -100022, "broken.bin", "", "/broken"},
        {"body cut mid-file", sticker("s", server.url("/cut"), "cut", 2, ".bin"), -100018, "cut.bin", "", "/cut"},
        {"redirect followed", sticker("s", server.url("/redirect"), "moved", 2, ".bin"), 0, "moved.bin", body,
         "/file.bin"},
        {"unreachable port", sticker("s", "http://127.0.0.1:" + std::to_string(closedPort) + "/x", "gone", 2, ".bin"),
         -100007, "gone.bin", "", ""},
        {"zip with directories", sticker("s", server.url("/blob/good.zip"), "good", 1, ".zip"), 0, "good/a/b.png",
         "png", "/blob/good.zip"},
        {"corrupt zip", sticker("s", server.url("/blob/corrupt.zip"), "corrupt", 1, ".zip"), -10004,
         "corrupt/corrupt.zip", "", "/blob/corrupt.zip"},
        {"zip with a ../ entry", sticker("s", server.url("/blob/dotdot.zip"), "dotdot", 1, ".zip"), -10004,
         "dotdot/dotdot.zip", "", "/blob/dotdot.zip"},
        {"zip with an absolute entry", sticker("s", server.url("/blob/absolute.zip"), "absolute", 1, ".zip"), -10004,
         "absolute/absolute.zip", "", "/blob/absolute.zip"},
        {"entry name of 600 bytes", sticker("s", server.url("/blob/longname.zip"), "longname", 1, ".zip"), -10004,
         "longname/longname.zip", "", "/blob/longname.zip"},
        {"folder name leading up", sticker("s", server.url("/file.bin?up"), "../up", 1, ".bin"), -10001, "", "", ""},
        {"absolute folder name", sticker("s", server.url("/file.bin?abs"), work.path() + "/abs", 1, ".bin"), -10001, "",
         "", ""},
        {"folder name with a NUL", sticker("s", server.url("/file.bin?nul"), "x\\u0000/../../y", 1, ".bin"), -10001, "",
         "", ""},
        {"file name leading up", sticker("s", server.url("/file.bin?file"), "../file", 2, ".bin"), -10003, "", "", ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh, empty download directory, so leftovers from one case cannot pass
        // or fail the next.
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        recording_listener caseListener;
        // The count is taken before the case, so the check below sees exactly one new request: no
        // retry after a failure.
        const size_t requestsBefore = c.requestPath.empty() ? 0 : server.requests(c.requestPath);
        {
            // The manager lives only in this block. Leaving the block destroys it, so its workers
            // have finished before the disk is inspected.
            QXResourceDownloadManager manager;
            manager.QXM_set2DStickerDownloadPath(downloads);
            int error = 0;
            ASSERT_NE(manager.QXM_parse2DStickerResource(list({c.sticker}), error, &caseListener), nullptr);
            manager.QXM_start2DStickerDownloadAllSticker();
            // Waits for the single notice the sticker should produce.
            ASSERT_TRUE(caseListener.wait_for_outcomes(1));
            const auto outcomes = caseListener.outcomes();
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].code, c.code);
            EXPECT_NE(outcomes[0].thread, std::this_thread::get_id()) << "worker notices come from the workers";
        }
        if (!c.requestPath.empty()) {
            // The redirect case is counted by its final target /file.bin, not by /redirect.
            EXPECT_EQ(server.requests(c.requestPath), requestsBefore + 1);
        }
        if (c.code == 0) {
            EXPECT_EQ(read_file(downloads + "/" + c.stored), c.content);
        } else {
            // No file claims to be the sticker: a failed download or unzip leaves no archive, nor a
            // temporary file.
            if (!c.stored.empty()) {
                // For a zip case, "stored" is the archive path such as "corrupt/corrupt.zip", so
                // this checks that a failed unzip also removed the downloaded archive.
                EXPECT_FALSE(fs::exists(downloads + "/" + c.stored));
            }
            // A name containing ".download" would be the temporary file of a transfer that was not
            // cleaned up.
            for (const std::string& name : downloadedNames())
                EXPECT_EQ(name.find(".download"), std::string::npos) << name;
        }
        // Checked for every case, including successes: nothing outside the download directory, and
        // neither traversal target written.
        EXPECT_EQ(outsideDownloads(), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(absoluteTarget));
        EXPECT_FALSE(fs::exists(work.path() + "/escaped.txt"));
    }
    // Only the plain case and the redirect-followed case reach /file.bin, so any higher count
    // would come from a sticker whose name should have been refused.
    EXPECT_EQ(server.requests("/file.bin"), 2u) << "refused names never reach the server";
    EXPECT_TRUE(qxmtest::logged("refused!"));
}

TEST_F(DownloadTest, StallPastTheTimeLimitFailsAfterAboutThatTime)
{
    QXResourceDownloadManager manager;
    // The sticker is first queued with no time limit, on a path that stalls.
    load(manager, list({sticker("slow", server.url("/stall"), "slow", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    // Waits until bytes have flowed, so the transfer is in progress when the sticker is put first.
    ASSERT_TRUE(listener.wait_for_progress("slow"));

    // Put first with a limit of one second: the running transfer is stopped (no notice) and the
    // sticker is fetched again under the limit.
    const auto start = Clock::now();
    // The third argument is the limit of one second named in the comment above.
    manager.QXM_start2DStickerDownloadSticker("slow", &listener, 1);
    // Allows up to 30 seconds, so a limit that is ignored still ends the test, but with a failure.
    ASSERT_TRUE(listener.wait_for_outcomes(1, 30000));
    const long long elapsed = millisecondsSince(start);
    manager.QXM_stop2DStickerDownloadSticker();  // joins the threads, so their last lines are written
    // The interrupted first transfer sends no notice. The only notice is the failure of the
    // time-limited second transfer, which the next line confirms.
    EXPECT_EQ(listener.code_of("slow"), -10006);
    EXPECT_EQ(listener.outcomes().size(), 1u);
    // The lower bound leaves 50 ms of slack under one second. The upper bound shows the limit, not
    // some later cause, ended the transfer.
    EXPECT_GE(elapsed, 950);
    EXPECT_LT(elapsed, 10000);
    // Two requests: the original transfer and the fetch made again under the limit.
    EXPECT_EQ(server.requests("/stall"), 2u);
    EXPECT_TRUE(qxmtest::logged("(resId:slow) perform overtime!"));
    EXPECT_TRUE(downloadedNames().empty());
}

TEST_F(DownloadTest, ProgressReportsTheFiguresOfTheTransfer)
{
    QXResourceDownloadManager manager;
    QXM2DStickerResList* stickers = load(manager, list({sticker("p", server.url("/file.bin"), "p", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    ASSERT_EQ(listener.code_of("p"), 0);
    manager.QXM_stop2DStickerDownloadSticker();  // joins the threads, so their last lines are written
    const auto progress = listener.progress_of("p");
    ASSERT_FALSE(progress.empty());
    // Every progress report must give the whole body size as its total. The downloaded figure may
    // only grow and must end at that size.
    const double size = double(server.body().size());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].second, size);
        if (i > 0) {
            EXPECT_GE(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.back().first, size);
    {
        // The item's fields are read under the item's own mutex, the same one the worker threads
        // take.
        std::lock_guard<std::mutex> lock(stickers->items[0]->mutex);
        EXPECT_EQ(stickers->items[0]->status, 1);
        EXPECT_EQ(stickers->items[0]->downloadedBytes, size);
        EXPECT_EQ(stickers->items[0]->totalBytes, size);
    }
    EXPECT_TRUE(qxmtest::logged("(resId:p) perform result=0"));
    EXPECT_TRUE(qxmtest::logged("(resId:p) response code=200"));
    // The finish line carries the URL and the final path, which is the temporary name with
    // ".download" dropped.
    EXPECT_TRUE(
        qxmtest::logged("download finish! (0:" + server.url("/file.bin") + ") filePath=" + downloads + "/p.bin"));
}

TEST_F(DownloadTest, VerboseTransferOutputGoesToTheDebuggerOutput)
{
    // The variable names a file that receives the debugger output. Only bytes appended after
    // `before` are examined, because earlier tests write to the same file.
    const char* debugOutput = std::getenv("QXM_DEBUG_OUTPUT");
    ASSERT_NE(debugOutput, nullptr) << "the test runs with QXM_DEBUG_OUTPUT naming a file";
    const size_t before = read_file(debugOutput).size();
    QXResourceDownloadManager manager;
    load(manager, list({sticker("v", server.url("/file.bin?verbose"), "v", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    const std::string written = read_file(debugOutput).substr(before);
    // Lines starting with ">" record the request that was sent, and lines starting with "<" record
    // the response that was received.
    EXPECT_NE(written.find("> GET /file.bin?verbose HTTP/1.1"), std::string::npos) << written;
    EXPECT_NE(written.find("< HTTP/1.1 200 OK"), std::string::npos);
    // The library's own log lines reach the same output, prefixed with the name of the function
    // that wrote them.
    EXPECT_NE(written.find("[QXM2DStickerResourceDownloader::curlDownloadThread:"), std::string::npos);
    EXPECT_NE(written.find("] (0:v:" + server.url("/file.bin?verbose") + ") start downloading!\n"), std::string::npos);
}

TEST_F(DownloadTest, DuplicateFileNamesAreQueuedOnce)
{
    QXResourceDownloadManager manager;
    // "first" and "second" share the name "same" and so target the same file, same.bin. Only the
    // first of them is queued.
    QXM2DStickerResList* stickers =
        load(manager, list({sticker("first", server.url("/file.bin?first"), "same", 2, ".bin"),
                            sticker("second", server.url("/file.bin?second"), "same", 2, ".bin"),
                            sticker("other", server.url("/file.bin?other"), "other", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    // Two notices are expected, from "first" and "other". Waiting for a third would time out.
    ASSERT_TRUE(listener.wait_for_outcomes(2));
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(listener.code_of("first"), 0);
    EXPECT_EQ(listener.code_of("other"), 0);
    EXPECT_EQ(listener.outcomes().size(), 2u);
    // Two requests to /file.bin show that "second" was never fetched.
    EXPECT_EQ(server.requests("/file.bin"), 2u);
    // Index 1 is "second", in the order the list was parsed.
    std::lock_guard<std::mutex> lock(stickers->items[1]->mutex);
    EXPECT_EQ(stickers->items[1]->status, 0) << "the second of a name gets no notice and keeps its status";
}

TEST_F(DownloadTest, StopDuringATransferReturnsQuicklyWithoutNoticeOrFile)
{
    QXResourceDownloadManager manager;
    load(manager, list({sticker("held", server.url("/stall"), "held", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_progress("held"));
    EXPECT_TRUE(fs::exists(downloads + "/held.bin.download")) << "a running transfer writes under its temporary name";
    EXPECT_FALSE(fs::exists(downloads + "/held.bin"));

    // Stop must abort the stalled transfer quickly, within 3 seconds, rather than wait for the
    // stall to end.
    const auto start = Clock::now();
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_LT(millisecondsSince(start), 3000);
    EXPECT_TRUE(listener.outcomes().empty());
    EXPECT_TRUE(downloadedNames().empty()) << "neither the archive nor its temporary file is left";
    EXPECT_TRUE(qxmtest::logged("(resId:held) exit curl perform!"));
    EXPECT_TRUE(qxmtest::logged("stop downloader begin!"));
    EXPECT_TRUE(qxmtest::logged("stop downloader success!"));

    // After a stop the list is forgotten: putting a sticker first does nothing.
    manager.QXM_start2DStickerDownloadSticker("held", &listener, 0);
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(server.requests("/stall"), 1u);
}

TEST_F(DownloadTest, WorkerThreadsStayIdleUntilStop)
{
    // This snapshot is taken before the manager exists, so the threads that are new afterwards are
    // the workers it started.
    const std::set<int> before = threadIds();
    QXResourceDownloadManager manager;
    load(manager, list({sticker("one", server.url("/file.bin?one"), "one", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));

    std::vector<int> workers;
    for (int tid : threadIds())
        if (!before.count(tid))
            workers.push_back(tid);
    ASSERT_EQ(workers.size(), 2u) << "a download thread and an unzip thread";
    // Once the last notice has returned, both go back to waiting on their queues.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Polls until both threads are asleep or 30 seconds pass. A worker that keeps spinning would
    // stay 'R' and fail the checks below.
    while ((threadState(workers[0]) != 'S' || threadState(workers[1]) != 'S') && Clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(threadState(workers[0]), 'S');
    EXPECT_EQ(threadState(workers[1]), 'S');

    manager.QXM_stop2DStickerDownloadSticker();
    for (int tid : workers) {
        const char state = threadState(tid);
        // After the stop each worker has exited: its entry is gone, or it shows as zombie or dead.
        EXPECT_TRUE(state == '-' || state == 'Z' || state == 'X') << "thread " << tid << " in state " << state;
    }
}

TEST_F(DownloadTest, DestroyingTheManagerMidDownloadJoinsCleanly)
{
    // The manager is held through a pointer so it can be destroyed at a chosen moment, while
    // "held" is still stalling.
    auto manager = std::make_unique<QXResourceDownloadManager>();
    load(*manager, list({sticker("held", server.url("/stall"), "held", 2, ".bin"),
                         sticker("next", server.url("/file.bin?next"), "next", 2, ".bin")}));
    manager->QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_progress("held"));
    const auto start = Clock::now();
    // The destructor stops and joins the threads before it deletes the list they use.
    manager.reset();
    EXPECT_LT(millisecondsSince(start), 3000);
    EXPECT_TRUE(listener.outcomes().empty());
    EXPECT_TRUE(downloadedNames().empty());
    // "next" was queued behind "held" and never requested, so destruction drops the queue rather
    // than draining it.
    EXPECT_EQ(server.requests("/file.bin"), 0u);
}

TEST_F(DownloadTest, StartOneMovesAStickerWaitingForUnzipToTheFront)
{
    server.put_blob("a.zip", [&] {
        EXPECT_TRUE(write_zip(work.path() + "/a.zip", {{"a.txt", "a"}}));
        return read_file(work.path() + "/a.zip");
    }());
    server.put_blob("b.zip", [&] {
        EXPECT_TRUE(write_zip(work.path() + "/b.zip", {{"b.txt", "b"}}));
        return read_file(work.path() + "/b.zip");
    }());

    // A's success notice holds the unzip thread until the download of C has been stopped, so that B,
    // downloaded meanwhile, waits in the unzip queue while C's transfer hangs.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    // Blocks the unzip thread inside A's success notice until the gate opens. Other stickers'
    // notices pass straight through.
    listener.set_before_success([&](const std::string& resId) {
        if (resId != "A")
            return;
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return gateOpen; });
    });
    // The gate opens only when C's transfer logs its exit, which happens when B is put first.
    qxmtest::set_log_hook([&](const std::string& message) {
        if (message.find("(resId:C) exit curl perform!") == std::string::npos)
            return;
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
        gateChanged.notify_all();
    });

    QXResourceDownloadManager manager;
    load(manager, list({sticker("A", server.url("/blob/a.zip"), "A", 1, ".zip"),
                        sticker("B", server.url("/blob/b.zip"), "B", 1, ".zip"),
                        sticker("C", server.url("/stall-once"), "C", 2, ".bin")}));
    manager.QXM_start2DStickerDownloadAllSticker();
    // C's first request has arrived and bytes are flowing, so C is stalling while B waits in the
    // unzip queue.
    ASSERT_TRUE(server.wait_for_requests("/stall-once", 1));
    ASSERT_TRUE(listener.wait_for_progress("C"));

    recording_listener firstListener;
    // Putting B first stops C's transfer, which opens the gate. B is then fetched again ahead of
    // everything, and C is fetched after it.
    manager.QXM_start2DStickerDownloadSticker("B", &firstListener, 0);
    ASSERT_TRUE(firstListener.wait_for_outcomes(1));
    ASSERT_TRUE(listener.wait_for_outcomes(2));  // A, and C fetched again after B
    manager.QXM_stop2DStickerDownloadSticker();

    EXPECT_EQ(firstListener.code_of("B"), 0);
    EXPECT_EQ(listener.code_of("A"), 0);
    EXPECT_EQ(listener.code_of("C"), 0);
    EXPECT_EQ(listener.code_of("B"), 1) << "B's notices go to the listener it was put first with";
    EXPECT_EQ(listener.outcomes().size(), 2u);
    // The order is A, B, the stalled C, B fetched again, then C again, which this time is served
    // whole.
    const std::vector<std::string> expected = {"/blob/a.zip", "/blob/b.zip", "/stall-once", "/blob/b.zip",
                                               "/stall-once"};
    EXPECT_EQ(server.request_log(), expected) << "B is downloaded again first, then the interrupted C";
    EXPECT_EQ(read_file(downloads + "/B/b.txt"), "b");
    EXPECT_EQ(read_file(downloads + "/C.bin"), server.body());
}

TEST_F(DownloadTest, StartOneBeforeStartAllOrForAnUnknownStickerDoesNothing)
{
    QXResourceDownloadManager manager;
    load(manager, list({sticker("held", server.url("/stall"), "held", 2, ".bin")}));
    const std::set<int> before = threadIds();
    // Before any start of all downloads, putting a sticker first starts no thread and makes no
    // request.
    manager.QXM_start2DStickerDownloadSticker("held", &listener, 5);
    EXPECT_EQ(threadIds(), before) << "no thread starts without a start of all downloads";

    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_progress("held"));
    // An unknown resId must not disturb the running transfer. This is shown by the missing "exit
    // curl perform!" line.
    manager.QXM_start2DStickerDownloadSticker("unknown", &listener, 5);
    EXPECT_FALSE(qxmtest::logged("exit curl perform!")) << "the running transfer was left alone";
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(server.requests("/stall"), 1u);
    EXPECT_TRUE(listener.outcomes().empty());
}

TEST_F(DownloadTest, SecondStartFindsEverythingCompleteOnTheCallersThread)
{
    server.put_blob("tree.zip", [&] {
        EXPECT_TRUE(write_zip(work.path() + "/tree.zip", {{"a/", ""}, {"a/b.png", "png"}}));
        return read_file(work.path() + "/tree.zip");
    }());
    // One plain file and one zip. The second round must find both on disk without fetching either.
    const std::string json = list({sticker("plain", server.url("/file.bin"), "plain", 2, ".png"),
                                   sticker("tree", server.url("/blob/tree.zip"), "tree", 1, ".zip")});
    QXResourceDownloadManager manager;
    load(manager, json);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(2));
    manager.QXM_stop2DStickerDownloadSticker();

    recording_listener again;
    int error = 0;
    // Parsed again with a new listener. Every sticker is now complete on disk.
    ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &again), nullptr);
    const std::set<int> threads = threadIds();
    manager.QXM_start2DStickerDownloadAllSticker();
    const auto outcomes = again.outcomes();  // no wait: they were sent before start returned
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.code, 0);
        // With nothing missing, the notices come from the existence check on the calling thread.
        EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(qxmtest::logged("no valid index to download!"));
    // For a zip sticker the existence check looks at the archive inside the sticker's folder.
    EXPECT_TRUE(qxmtest::logged("file exist! unzip_type=1, zipPath=(" + downloads + "/tree/tree.zip)"));
    EXPECT_EQ(threadIds(), threads) << "no thread starts when nothing is missing";
    // The one request to /file.bin came from the first round only.
    EXPECT_EQ(server.requests("/file.bin"), 1u);
}

TEST_F(DownloadTest, AnEmptyDownloadPathIsRefused)
{
    // The folder name includes the process id, so a directory this run creates at the root can be
    // told apart and removed.
    const std::string name = "qxm-empty-path-" + std::to_string(::getpid());
    QXResourceDownloadManager manager;
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(list({sticker("e", server.url("/file.bin"), name, 1, ".bin")}), error,
                                                 &listener),
              nullptr);
    // The path is emptied after parsing, just before the start.
    manager.QXM_set2DStickerDownloadPath("");
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    EXPECT_EQ(listener.code_of("e"), -10001);
    // Any directory that was created at the root is removed before the assertion, so a failing run
    // leaves nothing behind there.
    const bool atRoot = fs::exists("/" + name);
    if (atRoot)
        fs::remove_all("/" + name);
    EXPECT_FALSE(atRoot) << "nothing is written at the file-system root";
}

}  // namespace

namespace {

// A listening loopback socket that nothing should ever connect to: the schemes the library refuses
// must not reach it.
class untouched_port {
public:
    untouched_port()
    {
        // The socket is non-blocking, so accept() below returns at once when no connection is
        // pending instead of hanging the test.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The address structure is zeroed, so the port is 0 and the kernel picks a free one.
        // getsockname() reads it back.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~untouched_port()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    untouched_port(const untouched_port&) = delete;
    untouched_port& operator=(const untouched_port&) = delete;

    int port() const { return m_port; }
    // True when a connection has arrived (a refused scheme fails before connecting, so the notice
    // that reports it comes after any connection would have been made).
    bool connected()
    {
        // Each call takes at most one pending connection. A result of -1 means nothing has
        // connected.
        const int accepted = ::accept(m_fd, nullptr, nullptr);
        if (accepted < 0)
            return false;
        ::close(accepted);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Regular files under a directory, relative to it.
std::vector<std::string> regularFilesUnder(const std::string& root)
{
    // Only regular files are listed, so empty folders left by a row do not fail noFiles.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().string().substr(root.size() + 1));
    return files;
}

// A zip archive made by minizip's writer, as bytes.
std::string zipBytes(const std::string& scratch, const std::vector<qxmtest::zip_entry>& entries)
{
    // The scratch archive is deleted after reading, so it never counts as a file outside the
    // downloads.
    EXPECT_TRUE(write_zip(scratch, entries));
    std::string bytes = read_file(scratch);
    fs::remove(scratch);
    return bytes;
}

// Overwrites a little-endian 32-bit field.
void putLe32(std::string& bytes, size_t offset, uint32_t value)
{
    // The least significant byte is written first. For example, 1013 (0x3F5) becomes F5 03 00 00.
    // The caller must leave four bytes from offset.
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xff);
}

}  // namespace

// Hostile lists, servers and archives, one sticker list per row, each in a fresh manager and download
// directory: the code each sticker ends with, and what is (not) left on disk or sent.
TEST_F(DownloadTest, HostileListsServersAndArchives)
{
    untouched_port port;
    ASSERT_NE(port.port(), 0);
    // The secret file lives outside the work directory, which must gain nothing new.
    qxtest::temp_dir secretDir;  // not under the work directory, which must hold nothing new
    const std::string secret = secretDir.path() + "/secret.txt";
    ASSERT_TRUE(qxmtest::write_file(secret, "local secret"));
    const std::string hostPort = "127.0.0.1:" + std::to_string(port.port());
    const std::string scratchZip = work.path() + "/scratch.zip";

    // A real bomb by size: 600 MiB of zeros, deflated by the zip tool into a few MiB.
    const std::string bombPath = work.path() + "/bomb.zip";
    // 629145600 bytes is 600 × 1024 × 1024. zip reads the zeros from standard input ("-"), and the
    // fastest level, -1, still compresses them to a few MiB.
    ASSERT_TRUE(qxmtest::run_program({"/bin/sh", "-c", "head -c 629145600 /dev/zero | zip -q -1 '" + bombPath + "' -"},
                                     120000));
    server.put_blob("bomb.zip", read_file(bombPath));
    fs::remove(bombPath);
    // A bomb by entry count: one entry more than the cap, each empty.
    std::vector<qxmtest::zip_entry> many;
    // The loop runs from 0 to the cap inclusive, so it makes the cap plus one entries.
    for (long long i = 0; i <= QXM_STICKER_MAX_UNZIP_ENTRIES; ++i)
        many.push_back({"f" + std::to_string(i), ""});
    server.put_blob("many.zip", zipBytes(scratchZip, many));
    // Stored data with one byte changed after the archive was made: the CRC no longer matches.
    {
        std::string stored = zipBytes(scratchZip, {{"first.txt", "first"}});
        // zip -0 stores the data uncompressed, so the text appears verbatim in the archive.
        // Changing its first byte leaves the recorded CRC stale.
        ASSERT_TRUE(qxmtest::run_program(
            {"/bin/sh", "-c",
             "cd '" + work.path() + "' && printf 'sticker text' > crc.txt && zip -q -0 crc.zip crc.txt"}));
        stored = read_file(work.path() + "/crc.zip");
        const size_t at = stored.find("sticker text");
        ASSERT_NE(at, std::string::npos);
        stored[at] = 'S';
        server.put_blob("crc.zip", stored);
        fs::remove(work.path() + "/crc.zip");
        fs::remove(work.path() + "/crc.txt");
    }
    // Deflated data shorter than the size both headers declare (the CRC is that of the real data).
    {
        std::string lying = zipBytes(scratchZip, {{"short.txt", "hello sticker"}});
        // The local header starts with its signature. Offset 22 in it is the uncompressed-size
        // field, and offset 24 in the central header is the same field.
        ASSERT_EQ(lying.compare(0, 4, "PK\x03\x04"), 0);
        // "hello sticker" is 13 bytes, so both headers now declare 1013 bytes while the data still
        // yields 13.
        putLe32(lying, 22, 13 + 1000);
        const size_t central = lying.find("PK\x01\x02");
        ASSERT_NE(central, std::string::npos);
        putLe32(lying, central + 24, 13 + 1000);
        server.put_blob("short.zip", lying);
    }
    // An entry named like the archive itself, in the sticker's folder "self".
    server.put_blob("self.zip", zipBytes(scratchZip, {{"first.txt", "first"}, {"self.zip", "not an archive"}}));
    server.put_blob("one.zip", zipBytes(scratchZip, {{"one.txt", "one"}}));
    server.put_blob("two.zip", zipBytes(scratchZip, {{"two.txt", std::string(3 * 1024 * 1024, 't')}}));

    // The other manager of the two-manager row, stopped and destroyed from a notice of the first.
    std::unique_ptr<QXResourceDownloadManager> other;
    recording_listener otherListener;
    qxtest::temp_dir otherDownloads;

    struct Row {
        const char* what;
        std::vector<std::string> stickers;
        std::vector<std::pair<std::string, int>> codes;  // every notice expected, by resId
        std::function<void(recording_listener&)> prepare;
        std::function<void()> check;
    };
    const std::string body = server.body();
    // A directory left by a row is allowed. A regular file is not.
    auto noFiles = [&] { EXPECT_EQ(regularFilesUnder(downloads), std::vector<std::string>()); };
    // The scheme rows, and the redirects to those schemes, all expect the same refusal code. The
    // disk and the untouched port are checked after each row.
    const std::vector<Row> rows = {
        {"file: URL", {sticker("s", "file://" + secret, "s", 2, ".txt")}, {{"s", -100001}}, nullptr, noFiles},
        {"ftp: URL", {sticker("s", "ftp://" + hostPort + "/s", "s", 2, ".bin")}, {{"s", -100001}}, nullptr, noFiles},
        {"gopher: URL",
         {sticker("s", "gopher://" + hostPort + "/s", "s", 2, ".bin")},
         {{"s", -100001}},
         nullptr,
         noFiles},
        {"dict: URL",
         {sticker("s", "dict://" + hostPort + "/d:s", "s", 2, ".bin")},
         {{"s", -100001}},
         nullptr,
         noFiles},
        {"telnet: URL", {sticker("s", "telnet://" + hostPort, "s", 2, ".bin")}, {{"s", -100001}}, nullptr, noFiles},
        {"redirect to a file: URL",
         {sticker("s", server.url("/redirect-to?to=file://" + secret), "s", 2, ".txt")},
         {{"s", -100001}},
         nullptr,
         noFiles},
        {"redirect to a dict: URL",
         {sticker("s", server.url("/redirect-to?to=dict://" + hostPort + "/d:s"), "s", 2, ".bin")},
         {{"s", -100001}},
         nullptr,
         noFiles},
        {"redirect loop",
         {sticker("s", server.url("/loop"), "s", 2, ".bin")},
         {{"s", -100047}},
         nullptr,
         [&] {
             // The server must see one request more than the redirect cap: the first request plus
             // each redirect followed before the limit stops the chain.
             noFiles();
             EXPECT_EQ(server.requests("/loop"), size_t(QXM_STICKER_MAX_REDIRECTS) + 1);
         }},
        {"stall without a time limit, then the next sticker",
         {sticker("stalled", server.url("/stall"), "stalled", 2, ".bin"),
          sticker("next", server.url("/file.bin?next"), "next", 2, ".bin")},
         {{"stalled", -100028}, {"next", 0}},
         nullptr,
         [&] {
             // "stalled" ends by the library's own stall limit with no file, and "next" still
             // downloads, so one stall does not block the queue.
             EXPECT_FALSE(fs::exists(downloads + "/stalled.bin"));
             EXPECT_EQ(read_file(downloads + "/next.bin"), body);
         }},
        {"endless body without a length",
         {sticker("s", server.url("/endless"), "s", 2, ".bin")},
         {{"s", -100063}},
         nullptr,
         noFiles},
        {"announced length above the cap",
         {sticker("s", server.url("/huge"), "s", 2, ".bin")},
         {{"s", -100063}},
         nullptr,
         noFiles},
        {"bomb by size",
         {sticker("s", server.url("/blob/bomb.zip"), "bomb", 1, ".zip")},
         {{"s", -10004}},
         nullptr,
         noFiles},
        {"bomb by entry count",
         {sticker("s", server.url("/blob/many.zip"), "many", 1, ".zip")},
         {{"s", -10004}},
         nullptr,
         noFiles},
        {"data that fail their CRC",
         {sticker("s", server.url("/blob/crc.zip"), "crc", 1, ".zip")},
         {{"s", -10004}},
         nullptr,
         noFiles},
        {"data shorter than their declared size",
         {sticker("s", server.url("/blob/short.zip"), "short", 1, ".zip")},
         {{"s", -10004}},
         nullptr,
         noFiles},
        {"entry overwriting its archive",
         {sticker("s", server.url("/blob/self.zip"), "self", 1, ".zip")},
         {{"s", -10004}},
         nullptr,
         [&] {
             EXPECT_TRUE(qxmtest::logged("entry(self.zip) would overwrite its archive, refused!"));
             EXPECT_EQ(read_file(downloads + "/self/first.txt"), "first") << "entries before it stay";
             EXPECT_FALSE(fs::exists(downloads + "/self/self.zip"));
         }},
        {"sticker named like another sticker's folder",
         {sticker("s", server.url("/file.bin?cat"), "cat", 2, "")},
         {{"s", -10003}},
         [&](recording_listener&) {
             // Creates a folder "cat" holding a file. The sticker "cat" with no ext would write to
             // that same path and must be refused, leaving the file in place.
             fs::create_directories(downloads + "/cat");
             ASSERT_TRUE(qxmtest::write_file(downloads + "/cat/keep.png", "kept"));
         },
         [&] { EXPECT_EQ(regularFilesUnder(downloads), std::vector<std::string>{"cat/keep.png"}); }},
        {"another manager stopped and destroyed while this one unzips",
         {sticker("one", server.url("/blob/one.zip"), "one", 1, ".zip"),
          sticker("two", server.url("/blob/two.zip"), "two", 1, ".zip")},
         {{"one", 0}, {"two", 0}},
         [&](recording_listener& rowListener) {
             // The other manager stalls on a /stall URL and has its own download directory.
             other = std::make_unique<QXResourceDownloadManager>();
             other->QXM_set2DStickerDownloadPath(otherDownloads.path());
             int error = 0;
             ASSERT_NE(other->QXM_parse2DStickerResource(list({sticker("held", server.url("/stall?other"), "held", 2,
                                                                       ".bin")}),
                                                         error, &otherListener),
                       nullptr);
             other->QXM_start2DStickerDownloadAllSticker();
             ASSERT_TRUE(otherListener.wait_for_progress("held"));
             // On this manager's unzip thread, between its two unzips.
             rowListener.set_before_success([&](const std::string& resId) {
                 if (resId != "one" || !other)
                     return;
                 other->QXM_stop2DStickerDownloadSticker();
                 other.reset();
             });
         },
         [&] {
             // The hook ran: the other manager was destroyed without sending a notice, and both
             // unzips here still completed.
             EXPECT_EQ(other, nullptr);
             EXPECT_TRUE(otherListener.outcomes().empty());
             EXPECT_EQ(read_file(downloads + "/one/one.txt"), "one");
             EXPECT_EQ(read_file(downloads + "/two/two.txt").size(), 3u * 1024 * 1024);
             EXPECT_TRUE(fs::exists(downloads + "/two/two.zip")) << "its archive was not deleted";
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        recording_listener rowListener;
        // prepare runs before the manager exists and receives the row's listener, so it can
        // install hooks.
        if (row.prepare)
            row.prepare(rowListener);
        {
            QXResourceDownloadManager manager;
            manager.QXM_set2DStickerDownloadPath(downloads);
            int error = 0;
            ASSERT_NE(manager.QXM_parse2DStickerResource(list(row.stickers), error, &rowListener), nullptr);
            manager.QXM_start2DStickerDownloadAllSticker();
            // The stall row waits out the stall limit.
            ASSERT_TRUE(rowListener.wait_for_outcomes(row.codes.size(), (QXM_STICKER_STALL_SECONDS + 60) * 1000));
            manager.QXM_stop2DStickerDownloadSticker();  // joins the workers, so their last steps are done
            const auto outcomes = rowListener.outcomes();
            // The notices are compared in order, which fixes both the sequence and the count of
            // outcomes.
            ASSERT_EQ(outcomes.size(), row.codes.size());
            for (size_t i = 0; i < outcomes.size(); ++i) {
                EXPECT_EQ(outcomes[i].resId, row.codes[i].first);
                EXPECT_EQ(outcomes[i].code, row.codes[i].second) << outcomes[i].resId;
                EXPECT_NE(outcomes[i].thread, std::this_thread::get_id());
            }
        }
        for (const std::string& name : downloadedNames())
            EXPECT_EQ(name.find(".download"), std::string::npos) << name;
        EXPECT_EQ(outsideDownloads(), std::vector<std::string>());
        // accept() takes any connection that reached the port during the row.
        EXPECT_FALSE(port.connected()) << "a refused scheme reached the network";
        // No scheme or redirect has touched the secret file.
        EXPECT_EQ(read_file(secret), "local secret");
        if (row.check)
            row.check();
    }
}

// Calls into the manager from a success notice of the existence check, which arrives on the thread
// that started all downloads. Two stickers are on disk already ("d1", "d2"), two are missing ("m1",
// "m2"); the call is made from the first notice. Each row gives what must follow.
TEST_F(DownloadTest, ManagerCallsFromANoticeOnTheCallersThread)
{
    // d1 and d2 are written to disk before each row. m1 and m2 are served as blobs, so only they
    // need fetching.
    const std::string json = list({sticker("d1", server.url("/file.bin?d1"), "d1", 2, ".bin"),
                                   sticker("d2", server.url("/file.bin?d2"), "d2", 2, ".bin"),
                                   sticker("m1", server.url("/blob/m1"), "m1", 2, ".bin"),
                                   sticker("m2", server.url("/blob/m2"), "m2", 2, ".bin")});
    server.put_blob("m1", "first missing");
    server.put_blob("m2", "second missing");

    struct Row {
        const char* what;
        // The call, made once from the first notice; manager may be reset by it.
        std::function<void(std::unique_ptr<QXResourceDownloadManager>&, recording_listener& other)> call;
        std::vector<std::string> notices;       // resIds of this listener's notices, in order (all successes)
        std::vector<std::string> otherNotices;  // resIds of notices to the listener handed over by the call
        std::vector<std::string> requests;      // the server's requests, in order
        const char* logged;                     // a line the call must leave in the log
    };
    const std::vector<Row> rows = {
        {"stop: at once, nothing more is checked or fetched",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener&) {
             // Stopping from d1's notice ends the existence check there, so d2 gets no notice and
             // nothing is fetched.
             manager->QXM_stop2DStickerDownloadSticker();
         },
         {"d1"},
         {},
         {},
         "stop from a notice: the check ends after it!"},
        {"start of all: refused, the start in progress goes on",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener&) {
             manager->QXM_start2DStickerDownloadAllSticker();
         },
         {"d1", "d2", "m1", "m2"},
         {},
         {"/blob/m1", "/blob/m2"},
         "start of all downloads from a notice of the start in progress refused!"},
        {"start of one: after the check, first in the queue, with its own listener",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener& other) {
             // m2 is deferred until the check ends, then put ahead of m1, with its notice sent to
             // the other listener.
             manager->QXM_start2DStickerDownloadSticker("m2", &other, 0);
         },
         {"d1", "d2", "m1"},
         {"m2"},
         {"/blob/m2", "/blob/m1"},
         "start of one sticker from a notice deferred until the check ends!"},
        {"parse: refused, the list stays",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener& other) {
             // The sentinel 77 proves that a refused parse leaves error unwritten.
             int error = 77;
             EXPECT_EQ(manager->QXM_parse2DStickerResource("[]", error, &other), nullptr);
             EXPECT_EQ(error, 77);
         },
         {"d1", "d2", "m1", "m2"},
         {},
         {"/blob/m1", "/blob/m2"},
         "parse from a notice of the start of all downloads refused!"},
        {"destruction: the check ends, everything is freed after the start returns",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener&) { manager.reset(); },
         {"d1"},
         {},
         {},
         "stop from a notice: the check ends after it!"},
        {"assignment over the last copy: as destruction",
         [](std::unique_ptr<QXResourceDownloadManager>& manager, recording_listener&) {
             // Assigning a fresh manager over the one that is running its start must behave like
             // destroying it.
             QXResourceDownloadManager fresh;
             *manager = fresh;
         },
         {"d1"},
         {},
         {},
         "stop from a notice: the check ends after it!"},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        ASSERT_TRUE(qxmtest::write_file(downloads + "/d1.bin", "on disk"));
        ASSERT_TRUE(qxmtest::write_file(downloads + "/d2.bin", "on disk"));
        qxmtest::start_log_recording();
        // Only the requests made after this point belong to the row.
        const size_t requestsBefore = server.request_log().size();

        recording_listener rowListener;
        recording_listener other;
        auto manager = std::make_unique<QXResourceDownloadManager>();
        manager->QXM_set2DStickerDownloadPath(downloads);
        int error = 0;
        ASSERT_NE(manager->QXM_parse2DStickerResource(json, error, &rowListener), nullptr);
        const std::thread::id caller = std::this_thread::get_id();
        bool called = false;
        // Runs once, and only on the calling thread, so it fires for d1's existence-check notice
        // and never for a worker's notice.
        rowListener.set_before_success([&](const std::string&) {
            if (called || std::this_thread::get_id() != caller)
                return;
            called = true;
            row.call(manager, other);
        });
        const std::set<int> threadsBefore = threadIds();
        manager->QXM_start2DStickerDownloadAllSticker();
        // This must already be true when the start returns, because the existence-check notices
        // are delivered during the call.
        ASSERT_TRUE(called);
        ASSERT_TRUE(rowListener.wait_for_outcomes(row.notices.size()));
        ASSERT_TRUE(other.wait_for_outcomes(row.otherNotices.size()));
        // If the row destroyed the manager, the pointer is null. In that case no worker thread may
        // have been started.
        if (manager)
            manager->QXM_stop2DStickerDownloadSticker();  // joins the workers: no notice is still on its way
        else
            EXPECT_EQ(threadIds(), threadsBefore) << "a destroyed manager started no thread";

        // Every notice in these rows must be a success. Only their resIds are compared.
        auto resIds = [](const std::vector<qxmtest::outcome>& outcomes) {
            std::vector<std::string> ids;
            for (const auto& outcome : outcomes) {
                EXPECT_EQ(outcome.code, 0) << outcome.resId;
                ids.push_back(outcome.resId);
            }
            return ids;
        };
        EXPECT_EQ(resIds(rowListener.outcomes()), row.notices);
        EXPECT_EQ(resIds(other.outcomes()), row.otherNotices);
        const auto log = server.request_log();
        // Keeps only the requests made during this row, using the count taken before it.
        EXPECT_EQ(std::vector<std::string>(log.begin() + long(requestsBefore), log.end()), row.requests);
        EXPECT_TRUE(qxmtest::logged(row.logged));
        // Destroys the manager before the next row builds a new one.
        manager.reset();
    }
}
