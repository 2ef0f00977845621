/*
 * Checks GetUserAppDataDir, which turns a backslash-separated relative path into a folder under
 * XDG_DATA_HOME. When that variable is unset, empty or relative, it uses HOME/.local/share
 * instead, and it creates the folder only when asked. The fixture saves and restores both
 * variables around each test, because the function reads them from the process environment.
 */
#include "utility/app_data_dir.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class GetUserAppDataDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saveEnv("XDG_DATA_HOME", m_xdg);
        saveEnv("HOME", m_home);
    }
    void TearDown() override
    {
        restoreEnv("XDG_DATA_HOME", m_xdg);
        restoreEnv("HOME", m_home);
    }
    // Stores whether the variable was set, then its value, so an unset variable is kept apart from
    // an empty one.
    static void saveEnv(const char* name, std::pair<bool, std::string>& saved)
    {
        const char* v = std::getenv(name);
        saved = {v != nullptr, v ? v : ""};
    }
    static void restoreEnv(const char* name, const std::pair<bool, std::string>& saved)
    {
        if (saved.first)
            setenv(name, saved.second.c_str(), 1);
        else
            unsetenv(name);
    }
    qxtest::temp_dir m_dir;
    std::pair<bool, std::string> m_xdg, m_home;
};

TEST_F(GetUserAppDataDirTest, UnderXdgDataHomeWithNativeSeparators)
{
    setenv("XDG_DATA_HOME", (m_dir.path() + "/data").c_str(), 1);
    // Backslashes in the argument become "/" in the result, and with create true the folder is
    // made.
    const std::string dir = QX_UTILITY::GetUserAppDataDir("varava\\logs\\glog", true);
    EXPECT_EQ(dir, m_dir.path() + "/data/varava/logs/glog");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(GetUserAppDataDirTest, FallsBackToLocalShareUnderHome)
{
    setenv("HOME", m_dir.path().c_str(), 1);
    // The null entry stands for an unset variable; the empty and relative values must be treated
    // the same way.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        SCOPED_TRACE(xdg ? xdg : "(unset)");
        if (xdg)
            setenv("XDG_DATA_HOME", xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        // The call ignores XDG_DATA_HOME in all three cases, even though HOME stays fixed.
        EXPECT_EQ(QX_UTILITY::GetUserAppDataDir("varava\\logs\\glog", false),
                  m_dir.path() + "/.local/share/varava/logs/glog");
    }
    // Without create nothing is made.
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/.local"));
}

// A regular file stands where the data home should be, so creation must fail.
TEST_F(GetUserAppDataDirTest, UncreatableDirectoryIsStillNamed)
{
    const std::string file = m_dir.path() + "/file";
    ASSERT_TRUE(std::ofstream(file).good());
    setenv("XDG_DATA_HOME", file.c_str(), 1);
    // Forward slashes pass through unchanged, and the composed path is still returned although
    // creation failed.
    EXPECT_EQ(QX_UTILITY::GetUserAppDataDir("a/b", true), file + "/a/b");
    EXPECT_FALSE(std::filesystem::is_directory(file + "/a/b"));
}

}  // namespace
