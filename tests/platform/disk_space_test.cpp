#include "platform/disk_space.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/statvfs.h>

TEST(DiskSpaceTest, ExistingDirectoryReportsBytesAvailable)
{
    qxtest::temp_dir dir;
    uint64_t free_bytes = 0;
    ASSERT_TRUE(platform::get_disk_free_space(dir.path(), &free_bytes));
    struct statvfs vfs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &vfs), 0);
    // Other processes write meanwhile: allow some drift, but the unit must be bytes.
    const double expected = double(vfs.f_bavail) * double(vfs.f_frsize);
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
    for (const std::string& path : {dir.path() + "/missing", file, std::string()}) {
        SCOPED_TRACE(path);
        uint64_t free_bytes = 12345;
        EXPECT_FALSE(platform::get_disk_free_space(path, &free_bytes));
        EXPECT_EQ(free_bytes, 12345u);
    }
}
