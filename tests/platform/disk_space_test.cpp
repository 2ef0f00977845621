#include "platform/disk_space.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(DiskSpaceTest, ExistingDirectoryReportsBytesAvailable)
{
    qxtest::temp_dir dir;
    uint64_t free_bytes = 0;
    ASSERT_TRUE(platform::get_disk_free_space(dir.path(), &free_bytes));
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(dir.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Other processes write meanwhile: allow some drift, but the unit must be bytes.
    const double expected = double(space.available);
    EXPECT_NEAR(double(free_bytes), expected, 512.0 * 1024 * 1024);
    EXPECT_GT(free_bytes, 0u);
    // A trailing separator names the same directory.
    EXPECT_TRUE(platform::get_disk_free_space(dir.path() + "/", &free_bytes));
}

TEST(DiskSpaceTest, MissingDirectoryOrFileFails)
{
    qxtest::temp_dir dir;
    const std::string file = dir.path() + "/plain";
    std::ofstream(file) << "x";
    // A zero byte would cut the name short at the existing directory.
    const std::string cut = dir.path() + std::string("\0missing", 8);
    for (const std::string& path : {dir.path() + "/missing", file, std::string(), cut}) {
        SCOPED_TRACE(path.c_str());
        uint64_t free_bytes = 12345;
        EXPECT_FALSE(platform::get_disk_free_space(path, &free_bytes));
        EXPECT_EQ(free_bytes, 12345u);
    }
}
