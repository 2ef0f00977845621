// A failed wait inside the transfer loop. This program defines curl_multi_poll itself: the sticker
// library, linked against libcurl, then calls this definition (the executable comes first in symbol
// lookup), which hands every call on to libcurl's unless a failure is armed. Nothing else in the
// library or libcurl changes.
#include <QXMediaSDK/QXMediaSDK.h>

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "qxm_test_fault_server.h"
#include "qxm_test_listener.h"
#include "qxm_test_log.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"

namespace {

// Calls of curl_multi_poll still to fail, and how many did.
std::atomic<int> g_failuresArmed{0};
std::atomic<int> g_failuresMade{0};

}  // namespace

extern "C" CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs,
                                     int* ready)
{
    using poll_function = CURLMcode (*)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
    static const poll_function real = reinterpret_cast<poll_function>(::dlsym(RTLD_NEXT, "curl_multi_poll"));
    int armed = g_failuresArmed.load();
    while (armed > 0) {
        if (g_failuresArmed.compare_exchange_weak(armed, armed - 1)) {
            ++g_failuresMade;
            return CURLM_OUT_OF_MEMORY;
        }
    }
    return real(multi, extra, count, timeoutMs, ready);
}

namespace {

namespace fs = std::filesystem;

TEST(TransferWait, AFailedWaitFailsTheStickerWithANoticeAndTheQueueMovesOn)
{
    qxmtest::fault_server server;
    qxtest::temp_dir work;
    qxmtest::recording_listener listener;
    qxmtest::start_log_recording();
    // /stall keeps the first transfer running, so that the library has to wait for it.
    const std::string json = "[{\"resId\": \"waited\", \"url\": \"" + server.url("/stall") +
                             "\", \"name\": \"waited\", \"ext\": \".bin\"}, {\"resId\": \"next\", \"url\": \"" +
                             server.url("/file.bin") + "\", \"name\": \"next\", \"ext\": \".bin\"}]";
    g_failuresArmed = 1;
    {
        QXResourceDownloadManager manager;
        manager.QXM_set2DStickerDownloadPath(work.path());
        int error = 0;
        ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &listener), nullptr);
        manager.QXM_start2DStickerDownloadAllSticker();
        ASSERT_TRUE(listener.wait_for_outcomes(2));
    }
    EXPECT_EQ(g_failuresMade.load(), 1);
    const auto outcomes = listener.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].resId, "waited");
    EXPECT_EQ(outcomes[0].code, QXM_STICKER_ERROR_TRANSFER_WAIT);
    EXPECT_EQ(outcomes[1].resId, "next");
    EXPECT_EQ(outcomes[1].code, 0);
    EXPECT_FALSE(fs::exists(work.path() + "/waited.bin"));
    EXPECT_FALSE(fs::exists(work.path() + "/waited.bin.download"));
    EXPECT_EQ(qxmtest::read_file(work.path() + "/next.bin"), server.body());
    EXPECT_TRUE(qxmtest::logged("(resId:waited) curl_multi_fdset error(3)!"));
    qxmtest::stop_log_recording();
}

}  // namespace
