// The exported manager: its shared context and copies, parsing and the current list, the default
// download directory beside the host program. Downloads here come from the in-process server on
// loopback (the library fetches nothing but http and https).
#include <QXMediaSDK/QXMediaSDK.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "qxm_test_fault_server.h"
#include "qxm_test_listener.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::read_file;
using qxmtest::recording_listener;
using qxmtest::write_file;

namespace {

size_t threadCount()
{
    size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// The kernel lists a joined thread for a moment after the join returns; this waits until the
// listing has caught up (or a generous time has passed) and returns the count.
size_t settledThreadCount(size_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        count = threadCount();
    }
    return count;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.put_blob("source.png", "sticker bytes");
        source = server.url("/blob/source.png");
        downloads = work.path() + "/stickers";
        fs::create_directories(downloads);
    }

    std::string list(const std::string& name) const
    {
        return "[{\"resId\": \"" + name + "\", \"url\": \"" + source + "\", \"name\": \"" + name +
               "\", \"ext\": \".png\"}]";
    }

    qxtest::temp_dir work;
    qxmtest::fault_server server;
    std::string source;
    std::string downloads;
};

TEST_F(ManagerTest, CopiesShareOneContextUntilOneIsDestroyed)
{
    recording_listener listener;
    auto first = std::make_unique<QXResourceDownloadManager>();
    QXResourceDownloadManager second(*first);
    QXResourceDownloadManager third;
    third = second;

    // A list parsed and a directory set through one copy are what the others start.
    first->QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    QXM2DStickerResList* parsed = first->QXM_parse2DStickerResource(list("shared"), error, &listener);
    ASSERT_NE(parsed, nullptr);
    third.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    EXPECT_EQ(listener.code_of("shared"), 0);
    EXPECT_EQ(read_file(downloads + "/shared.png"), "sticker bytes");

    // Destroying one copy ends the work of all: parse returns null without touching the error code,
    // and start does nothing.
    first.reset();
    error = 12345;
    EXPECT_EQ(second.QXM_parse2DStickerResource(list("later"), error, &listener), nullptr);
    EXPECT_EQ(error, 12345);
    second.QXM_set2DStickerDownloadPath(work.path());
    second.QXM_start2DStickerDownloadAllSticker();
    third.QXM_start2DStickerDownloadSticker("shared", &listener, 0);
    third.QXM_stop2DStickerDownloadSticker();
    third.setStickerResList(nullptr);
    EXPECT_EQ(listener.outcomes().size(), 1u);
    EXPECT_FALSE(fs::exists(work.path() + "/later.png"));
}

TEST_F(ManagerTest, AssigningOverTheLastCopyEndsItsDownloads)
{
    const size_t before = threadCount();
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(list("one"), error, &listener), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    EXPECT_EQ(threadCount(), before + 2) << "the download and unzip threads wait for more";

    // The former context had no other copy: it is torn down, its threads joined.
    QXResourceDownloadManager other;
    manager = other;
    EXPECT_EQ(settledThreadCount(before), before);
}

TEST_F(ManagerTest, ParsingKeepsOrReplacesTheCurrentList)
{
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    QXM2DStickerResList* kept = manager.QXM_parse2DStickerResource(list("kept"), error, &listener);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->items[0]->listener, &listener);

    // Empty text: null, the error code and the current list stay.
    error = 7;
    EXPECT_EQ(manager.QXM_parse2DStickerResource("", error, &listener), nullptr);
    EXPECT_EQ(error, 7);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    EXPECT_EQ(listener.code_of("kept"), 0);

    // Text that is not JSON: null, the parser's code, and no list left to start.
    EXPECT_EQ(manager.QXM_parse2DStickerResource("[1,", error, &listener), nullptr);
    EXPECT_NE(error, 7);
    EXPECT_NE(error, 0);
    fs::remove(downloads + "/kept.png");
    manager.QXM_start2DStickerDownloadAllSticker();
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(listener.outcomes().size(), 1u);
    EXPECT_FALSE(fs::exists(downloads + "/kept.png"));

    // Null handed over leaves no list to start; a list handed over becomes the current one, and the
    // manager deletes it in the end (the address sanitizer build checks that nothing leaks).
    QXM2DStickerResList* parsed = manager.QXM_parse2DStickerResource(list("parsed"), error, &listener);
    ASSERT_NE(parsed, nullptr);
    manager.setStickerResList(nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(listener.outcomes().size(), 1u);
    manager.setStickerResList(parsed);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(2));
    EXPECT_EQ(listener.code_of("parsed"), 0);
}

TEST_F(ManagerTest, ParsingWhileDownloadsRunStopsThemFirst)
{
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(list("first"), error, &listener), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    // The former list's items are deleted by this parse; the workers must be gone by then (the address
    // sanitizer build would see them touch the freed items otherwise).
    QXM2DStickerResList* next = manager.QXM_parse2DStickerResource(list("second"), error, &listener);
    ASSERT_NE(next, nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    // The first sticker may have arrived before the parse stopped its download.
    ASSERT_TRUE(listener.wait_for_outcome_of("second"));
    manager.QXM_stop2DStickerDownloadSticker();
    EXPECT_EQ(listener.code_of("second"), 0);
    EXPECT_EQ(read_file(downloads + "/second.png"), "sticker bytes");
}

TEST_F(ManagerTest, DefaultDirectoryIsBesideTheHostProgram)
{
    const std::string name = "qxm-default-" + std::to_string(::getpid());
    const std::string expected = qxtest::executable_dir() + "/" + name + ".png";
    recording_listener listener;
    {
        QXResourceDownloadManager manager;
        int error = 0;
        ASSERT_NE(manager.QXM_parse2DStickerResource(list(name), error, &listener), nullptr);
        manager.QXM_start2DStickerDownloadAllSticker();
        ASSERT_TRUE(listener.wait_for_outcomes(1));
    }
    EXPECT_EQ(listener.code_of(name), 0);
    EXPECT_EQ(read_file(expected), "sticker bytes");
    fs::remove(expected);
}

}  // namespace
