#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

TEST(ModulePathTest, NamesThisExecutable)
{
    const std::string path = platform::module_file_name();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::path(path).is_absolute());
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
    EXPECT_EQ(::access(path.c_str(), X_OK), 0);
}
