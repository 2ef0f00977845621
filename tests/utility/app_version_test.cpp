/*
 * Checks that the client version is three dot-separated numbers, and that the OS version is
 * uname's system name, a space, then its release.
 */
#include "utility/app_version.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/utsname.h>

TEST(AppVersionTest, VersionTexts)
{
    EXPECT_TRUE(std::regex_match(QX_UTILITY::getAppClientVersion(), std::regex(R"(\d+\.\d+\.\d+)")))
        << QX_UTILITY::getAppClientVersion();
    struct utsname name;
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(QX_UTILITY::getOSVersion(), std::string(name.sysname) + " " + name.release);
}
