/*
 * Checks that module_file_name gives the absolute path of the running test binary, which is an
 * existing regular file and on POSIX executable, and that module_directory is the directory
 * holding it.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <unistd.h>
#endif

TEST(ModulePathTest, NamesThisExecutable)
{
#ifdef _WIN32
    const char* own_name = "platform_tests.exe";
#else
    const char* own_name = "platform_tests";
#endif
    const std::string path = platform::module_file_name();
    ASSERT_FALSE(path.empty());
    const std::filesystem::path module(path);
    EXPECT_TRUE(module.is_absolute());
    EXPECT_EQ(module.filename(), own_name);
    EXPECT_TRUE(std::filesystem::is_regular_file(module));
#ifndef _WIN32
    EXPECT_EQ(::access(path.c_str(), X_OK), 0);
#endif
}

TEST(ModulePathTest, DirectoryHoldsThisExecutable)
{
    const std::filesystem::path directory(platform::module_directory());
    ASSERT_FALSE(directory.empty());
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    // equivalent compares the files themselves, so different spellings of the two paths, such as
    // separators or links, do not fail the check.
    EXPECT_TRUE(std::filesystem::equivalent(directory / std::filesystem::path(platform::module_file_name()).filename(),
                                            platform::module_file_name()));
}
