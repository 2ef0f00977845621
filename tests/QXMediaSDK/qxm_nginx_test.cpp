// Downloads from nginx on loopback, over HTTP and over HTTPS with a certificate authority the test
// made. The authority's certificate is placed where the library looks for its CA bundle: beside the
// executable of the host program (this test), in cacerts/ca-certificates.crt. This test program has a
// build directory of its own, so no other program shares that bundle.
#include <QXMediaSDK/QXMediaSDK.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qxm_test_listener.h"
#include "qxm_test_log.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::logged;
using qxmtest::read_file;
using qxmtest::recording_listener;
using qxmtest::run_program;
using qxmtest::write_file;

namespace {

std::string sticker(const std::string& resId, const std::string& url, const std::string& name, int unzipType,
                    const std::string& ext)
{
    return "{\"resId\": \"" + resId + "\", \"url\": \"" + url + "\", \"name\": \"" + name +
           "\", \"unzip_type\": " + std::to_string(unzipType) + ", \"ext\": \"" + ext + "\"}";
}

class NginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificates = new qxmtest::test_certificates;
        ASSERT_TRUE(certificates->create());
        bundleDir = qxtest::executable_dir() + "/cacerts";
        fs::create_directories(bundleDir);
        fs::copy_file(certificates->ca_certificate(), bundleDir + "/ca-certificates.crt",
                      fs::copy_options::overwrite_existing);

        root = new qxtest::temp_dir;
        const std::string& www = root->path();
        // Files of the list: a plain picture, a zip with a directory (made by zip) and a type-3 pack
        // (made by 7zz), and a larger file whose bytes all differ from their neighbours.
        ASSERT_TRUE(write_file(www + "/plain.png", std::string(3000, 'p')));
        fs::create_directories(www + "/src/tree/a");
        ASSERT_TRUE(write_file(www + "/src/tree/a/b.png", "bbbb"));
        fs::create_directories(www + "/src/pack/faces");
        ASSERT_TRUE(write_file(www + "/src/pack/faces/smile.png", "smile"));
        ASSERT_TRUE(write_file(www + "/src/pack/config.json", "{\"frames\": 2}"));
        ASSERT_TRUE(run_program({"/bin/sh", "-c", "cd '" + www + "/src/tree' && zip -q -r ../../tree.zip a"}));
        ASSERT_TRUE(run_program(
            {"/bin/sh", "-c", "cd '" + www + "/src/pack' && 7zz a -tzip -bd ../../pack.v2.zip . >/dev/null"}));
        std::string large(8 * 1024 * 1024, '\0');
        for (size_t i = 0; i < large.size(); ++i)
            large[i] = char((i * 2654435761u) >> 13);
        ASSERT_TRUE(write_file(www + "/large.bin", large));

        server = new qxmtest::nginx_server;
        ASSERT_TRUE(server->start(www, certificates->server_certificate(), certificates->server_key()))
            << server->error();
    }

    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
        delete root;
        root = nullptr;
        fs::remove_all(bundleDir);
        delete certificates;
        certificates = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        qxmtest::start_log_recording();
        downloads = work.path() + "/stickers";
        fs::create_directories(downloads);
    }

    void TearDown() override { qxmtest::stop_log_recording(); }

    static qxmtest::test_certificates* certificates;
    static qxtest::temp_dir* root;
    static qxmtest::nginx_server* server;
    static std::string bundleDir;

    qxtest::temp_dir work;
    std::string downloads;
};

qxmtest::test_certificates* NginxTest::certificates = nullptr;
qxtest::temp_dir* NginxTest::root = nullptr;
qxmtest::nginx_server* NginxTest::server = nullptr;
std::string NginxTest::bundleDir;

TEST_F(NginxTest, MixedListIsFetchedUnzippedAndFoundCompleteTheNextTime)
{
    const std::string json = "[" + sticker("plain", server->http_url("/plain.png"), "plain", 2, ".png") + ", " +
                             sticker("tree", server->https_url("/tree.zip"), "tree", 1, ".zip") + ", " +
                             sticker("pack", server->https_url("/pack.v2.zip", "HTTPS"), "pack.v2", 3, ".zip") + "]";
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads + "/");  // a trailing separator is not doubled
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &listener), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(3));
    for (const char* resId : {"plain", "tree", "pack"})
        EXPECT_EQ(listener.code_of(resId), 0) << resId;

    const std::string www = root->path();
    EXPECT_EQ(read_file(downloads + "/plain.png"), read_file(www + "/plain.png"));
    EXPECT_TRUE(fs::is_directory(downloads + "/tree/a"));
    EXPECT_EQ(read_file(downloads + "/tree/a/b.png"), "bbbb");
    EXPECT_EQ(read_file(downloads + "/tree/tree.zip"), read_file(www + "/tree.zip")) << "the archive stays";
    EXPECT_EQ(read_file(downloads + "/pack/faces/smile.png"), "smile");
    EXPECT_EQ(read_file(downloads + "/pack/config.json"), "{\"frames\": 2}");
    EXPECT_TRUE(fs::exists(downloads + "/pack.v2.zip"));
    manager.QXM_stop2DStickerDownloadSticker();

    // The next start finds all three on disk and reports them before it returns, on this thread.
    recording_listener again;
    ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &again), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    const auto outcomes = again.outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(outcome.code, 0) << outcome.resId;
        EXPECT_EQ(outcome.thread, std::this_thread::get_id()) << outcome.resId;
    }
    EXPECT_TRUE(logged("no valid index to download!"));
    EXPECT_TRUE(logged("file exist! unzip_type=3, zipPath=(" + downloads + "/pack.v2.zip)"));

    // Removing an extracted file makes its sticker incomplete again.
    fs::remove(downloads + "/pack/faces/smile.png");
    recording_listener third;
    ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &third), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(third.wait_for_outcomes(3));
    EXPECT_EQ(third.code_of("pack"), 0);
    EXPECT_EQ(read_file(downloads + "/pack/faces/smile.png"), "smile");
}

TEST_F(NginxTest, OnlyHttpsAndHTTPSGetTheBundleBesideTheProgram)
{
    struct Case {
        const char* scheme;
        int code;
    };
    // The test's authority is in the bundle beside the program only, not in the system's store: a
    // URL that does not get that bundle fails the peer check (60).
    const std::vector<Case> cases = {{"https", 0}, {"HTTPS", 0}, {"Https", -100060}, {"hTTPS", -100060}};
    std::string json = "[";
    for (const Case& c : cases)
        json += std::string(json.size() > 1 ? ", " : "") +
                sticker(c.scheme, server->https_url("/plain.png", c.scheme), c.scheme, 2, ".png");
    json += "]";
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(json, error, &listener), nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(cases.size()));
    for (const Case& c : cases) {
        EXPECT_EQ(listener.code_of(c.scheme), c.code) << c.scheme;
        EXPECT_EQ(fs::exists(downloads + "/" + c.scheme + ".png"), c.code == 0) << c.scheme;
    }
}

TEST_F(NginxTest, LargeFileOverHttpsArrivesWhole)
{
    recording_listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(downloads);
    int error = 0;
    ASSERT_NE(manager.QXM_parse2DStickerResource(
                  "[" + sticker("large", server->https_url("/large.bin"), "large", 2, ".bin") + "]", error, &listener),
              nullptr);
    manager.QXM_start2DStickerDownloadAllSticker();
    ASSERT_TRUE(listener.wait_for_outcomes(1));
    EXPECT_EQ(listener.code_of("large"), 0);
    EXPECT_TRUE(read_file(downloads + "/large.bin") == read_file(root->path() + "/large.bin"));
    const auto progress = listener.progress_of("large");
    ASSERT_GT(progress.size(), 1u);
    EXPECT_EQ(progress.back().first, double(8 * 1024 * 1024));
}

TEST_F(NginxTest, TransfersWorkWithDescriptorsAboveTheSelectLimit)
{
    // A client with many open files hands the library descriptor numbers at or above FD_SETSIZE, which
    // an fd_set cannot hold. Every number below FD_SETSIZE + 64 is taken here first, so that the
    // transfer's sockets and files all get such numbers.
    const rlim_t wanted = FD_SETSIZE + 256;
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < wanted)
        GTEST_SKIP() << "the descriptor limit (" << original.rlim_max << ") is below " << wanted;
    rlimit raised = original;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < wanted)
        raised.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> held;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
        if (fd >= FD_SETSIZE + 64)
            break;
    }

    recording_listener listener;
    {
        QXResourceDownloadManager manager;
        manager.QXM_set2DStickerDownloadPath(downloads);
        int error = 0;
        ASSERT_NE(manager.QXM_parse2DStickerResource(
                      "[" + sticker("high", server->http_url("/large.bin"), "high", 2, ".bin") + "]", error, &listener),
                  nullptr);
        manager.QXM_start2DStickerDownloadAllSticker();
        ASSERT_TRUE(listener.wait_for_outcomes(1));
    }
    for (const int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(listener.code_of("high"), 0);
    EXPECT_TRUE(read_file(downloads + "/high.bin") == read_file(root->path() + "/large.bin"));
}

}  // namespace
