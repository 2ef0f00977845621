// Installation of the sticker library: `cmake --install` into a temporary prefix, then a small client
// is built against the installed tree twice, once with find_package(QXMediaSDK) and once with
// pkg-config, and run; so is the installed command-line client, with its CA bundle beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qxm_test_tools.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using qxmtest::read_file;
using qxmtest::run_program;
using qxmtest::write_file;

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The first file under root with this name, "" when there is none.
std::string findUnder(const std::string& root, const std::string& name)
{
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == name)
            return entry.path().string();
    return "";
}

TEST(Installation, ClientsBuildAgainstTheInstalledTree)
{
    const std::string cmake = env("QXM_CMAKE");
    const std::string build = env("QXM_BUILD_DIR");
    const std::string compiler = env("QXM_CXX");
    const std::string clientSource = env("QX_TEST_SOURCE_DIR") + "/tests/QXMediaSDK/install_client";
    ASSERT_FALSE(cmake.empty() || build.empty() || compiler.empty());

    qxtest::temp_dir work;
    const std::string prefix = work.path() + "/prefix";
    std::string output;
    ASSERT_TRUE(
        run_program({cmake, "--install", build, "--prefix", prefix, "--component", "QXMediaSDK"}, 120000, &output))
        << output;

    // What the tree holds.
    const std::string library = findUnder(prefix, "libQXMediaSDK.so.1");
    ASSERT_FALSE(library.empty()) << output;
    const std::string libdir = fs::path(library).parent_path().string();
    EXPECT_TRUE(fs::is_symlink(libdir + "/libQXMediaSDK.so"));
    for (const char* header : {"QXMediaSDK.h", "QXMediaSDKExport.h", "QXM2DStickerResItem.h", "QXM2DStickerResList.h",
                               "QXM2DStickerDownloadListener.h", "QXResourceDownloadManager.h", "QXMLog.h"})
        EXPECT_TRUE(fs::exists(prefix + "/include/QXMediaSDK/" + std::string(header))) << header;
    EXPECT_TRUE(fs::exists(libdir + "/cmake/QXMediaSDK/QXMediaSDKConfig.cmake"));
    EXPECT_TRUE(fs::exists(libdir + "/cmake/QXMediaSDK/QXMediaSDKConfigVersion.cmake"));
    EXPECT_TRUE(fs::exists(libdir + "/pkgconfig/QXMediaSDK.pc"));
    EXPECT_TRUE(fs::exists(prefix + "/bin/qxm_sticker_fetch"));
    EXPECT_EQ(read_file(prefix + "/bin/cacerts/ca-certificates.crt"), read_file("/etc/ssl/certs/ca-certificates.crt"))
        << "the client's CA bundle is a copy of the system's";
    EXPECT_FALSE(read_file(prefix + "/bin/cacerts/ca-certificates.crt").empty());

    // One sticker, served by nginx on loopback, is what each client downloads.
    const std::string www = work.path() + "/www";
    fs::create_directories(www);
    ASSERT_TRUE(write_file(www + "/sticker.png", "a sticker"));
    qxmtest::nginx_server nginx;
    ASSERT_TRUE(nginx.start(www)) << nginx.error();
    const std::string url = nginx.http_url("/sticker.png");

    // A client found through the CMake package.
    const std::string cmakeBuild = work.path() + "/cmake-client";
    output.clear();
    ASSERT_TRUE(run_program({cmake, "-S", clientSource, "-B", cmakeBuild, "-DCMAKE_PREFIX_PATH=" + prefix,
                             "-DCMAKE_CXX_COMPILER=" + compiler, "-DCMAKE_BUILD_TYPE=Release"},
                            120000, &output))
        << output;
    ASSERT_TRUE(run_program({cmake, "--build", cmakeBuild}, 120000, &output)) << output;
    output.clear();
    const std::string viaCmake = work.path() + "/via-cmake";
    fs::create_directories(viaCmake);
    EXPECT_TRUE(run_program({cmakeBuild + "/sticker_client", url, viaCmake}, 60000, &output)) << output;
    EXPECT_EQ(read_file(viaCmake + "/sticker"), "a sticker") << output;

    // A client compiled with the flags pkg-config gives.
    const std::string pkgClient = work.path() + "/pkg-client";
    output.clear();
    ASSERT_TRUE(run_program({"/bin/sh", "-c",
                             "PKG_CONFIG_PATH='" + libdir + "/pkgconfig' && export PKG_CONFIG_PATH && '" + compiler +
                                 "' -std=c++17 '" + clientSource + "/client.cpp' -o '" + pkgClient +
                                 "' $(pkg-config --cflags --libs QXMediaSDK) -Wl,-rpath,'" + libdir + "'"},
                            120000, &output))
        << output;
    const std::string viaPkgConfig = work.path() + "/via-pkg-config";
    fs::create_directories(viaPkgConfig);
    EXPECT_TRUE(run_program({pkgClient, url, viaPkgConfig}, 60000, &output)) << output;
    EXPECT_EQ(read_file(viaPkgConfig + "/sticker"), "a sticker") << output;

    // The installed command-line client finds the installed library on its own.
    const std::string list = work.path() + "/list.json";
    ASSERT_TRUE(
        write_file(list, "[{\"resId\": \"one\", \"url\": \"" + url + "\", \"name\": \"one\", \"ext\": \".png\"}]"));
    output.clear();
    EXPECT_TRUE(run_program({prefix + "/bin/qxm_sticker_fetch", list, work.path() + "/via-tool"}, 60000, &output))
        << output;
    EXPECT_EQ(read_file(work.path() + "/via-tool/one.png"), "a sticker") << output;
}

}  // namespace
