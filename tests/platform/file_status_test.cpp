/*
 * Tests the platform file-status helpers on real files: path_exists and is_regular_file tell files
 * from directories and missing paths, make_directory creates exactly one level, and
 * get_file_identity with same_file follows a file across a rename. Each test works in a folder
 * named after the test, emptied in SetUp and removed in TearDown.
 */
#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A fresh folder of this test's own under the system's temporary folder, removed at the end.
class FileStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name in the folder name keeps tests from sharing files.
        root = fs::temp_directory_path() / (std::string("qx_file_status_") + info->name());
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing while any leftover folder
        // is removed.
        fs::remove_all(root, ec);
        // create_directories returns false for a folder that already exists, so the removal above
        // is needed for this to pass.
        ASSERT_TRUE(fs::create_directories(root));
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string at(const char* name) const { return (root / name).string(); }

    fs::path root;
};

TEST_F(FileStatusTest, TellsFilesFromDirectoriesAndMissingPaths)
{
    // Binary mode makes the file exactly the five characters, so the size is 5.
    std::ofstream(at("five.bin"), std::ios::binary) << "12345";
    long long size = -1;
    EXPECT_TRUE(platform::path_exists(at("five.bin")));
    EXPECT_TRUE(platform::is_regular_file(at("five.bin"), &size));
    EXPECT_EQ(size, 5);

    EXPECT_TRUE(platform::path_exists(root.string()));
    size = -1;
    // For a directory is_regular_file returns false and leaves size as it was.
    EXPECT_FALSE(platform::is_regular_file(root.string(), &size));
    EXPECT_EQ(size, -1);

    EXPECT_FALSE(platform::path_exists(at("missing")));
    EXPECT_FALSE(platform::is_regular_file(at("missing")));
}

TEST_F(FileStatusTest, MakesOneDirectoryAndRefusesAnExistingOneOrAMissingParent)
{
    EXPECT_TRUE(platform::make_directory(at("made")));
    EXPECT_TRUE(fs::is_directory(at("made")));
    EXPECT_FALSE(platform::make_directory(at("made")));
    // make_directory does not create missing parents, and the failed call leaves no "no" folder
    // behind.
    EXPECT_FALSE(platform::make_directory((root / "no" / "parent").string()));
    EXPECT_FALSE(fs::exists(root / "no"));
}

TEST_F(FileStatusTest, IdentityFollowsTheFileNotTheName)
{
    std::ofstream(at("a.bin")) << "a";
    std::ofstream(at("b.bin")) << "b";
    platform::file_identity a, again, b;
    ASSERT_TRUE(platform::get_file_identity(at("a.bin"), &a));
    ASSERT_TRUE(platform::get_file_identity(at("a.bin"), &again));
    ASSERT_TRUE(platform::get_file_identity(at("b.bin"), &b));
    EXPECT_TRUE(platform::same_file(a, again));
    EXPECT_FALSE(platform::same_file(a, b));
    // The same file under a second name is still the same file.
    fs::rename(at("a.bin"), at("renamed.bin"));
    platform::file_identity renamed;
    ASSERT_TRUE(platform::get_file_identity(at("renamed.bin"), &renamed));
    EXPECT_TRUE(platform::same_file(a, renamed));
    // After the rename the old name no longer resolves.
    EXPECT_FALSE(platform::get_file_identity(at("a.bin"), &renamed));
}

}  // namespace
