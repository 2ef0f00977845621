/*
 * Checks the glog set-up helper end to end. While a helper exists, a record written through
 * google::LogMessage reaches one INFO file at once, before the helper is destroyed. That file sits
 * in a directory the helper creates, and its name starts with the last part of the program path. A
 * second helper made during the first one's lifetime has no effect. Once the first helper is
 * destroyed, glog reports itself uninitialised, so a new helper can start it again elsewhere.
 */
#include "utility/GlogHelper.h"
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <glog/logging.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lists the regular files directly in dir (not in subfolders) whose name contains ".log.INFO.",
// which is how glog names its INFO files; the order is whatever the directory iterator yields.
std::vector<std::filesystem::path> infoLogs(const std::string& dir)
{
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string().find(".log.INFO.") != std::string::npos)
            logs.push_back(entry.path());
    return logs;
}

std::string readFile(const std::filesystem::path& path) { return qxtest::read_file(path.string()); }

TEST(GlogHelperTest, RecordsReachTheFileInTheDirectoryAtOnce)
{
    qxtest::temp_dir tmp;
    const std::string dir = tmp.path() + "/logs/glog";  // missing: the helper creates it
    {
        QX_UTILITY::GlogHelper glog("/opt/app/QXLAppUpdate", dir);
        // The two stream pieces join with no separator, and glog's record prefix ends in "] ", so
        // the file line reads "] mainfirst record" followed by a newline.
        google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                        << "first record";
        auto logs = infoLogs(dir);
        // Exactly one INFO file shows the record went only to the helper's directory; the filename
        // check requires the program-path base name as the first part of the name.
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].filename().string().rfind("QXLAppUpdate.", 0), 0u);
        // Readable before the helper ends: nothing waits in a buffer.
        EXPECT_NE(readFile(logs[0]).find("GlogHelper_test.cpp:"), std::string::npos);
        EXPECT_NE(readFile(logs[0]).find("] mainfirst record\n"), std::string::npos);

        // A second helper while the first is active changes nothing (glog allows one set-up).
        QX_UTILITY::GlogHelper second("other", tmp.path() + "/elsewhere");
        google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                        << "second record";
        // The second record still lands in the first file, so the second helper neither redirected
        // output nor re-initialised glog.
        EXPECT_NE(readFile(logs[0]).find("] mainsecond record\n"), std::string::npos);
    }
    // Leaving the scope destroys both helpers; glog must then read as uninitialised. The second
    // helper never created its directory either.
    EXPECT_FALSE(google::IsGoogleLoggingInitialized());
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/elsewhere"));

    // After the helper ended, a new one may start glog again in another directory.
    const std::string again = tmp.path() + "/again";
    {
        // Only a base name is given as the program here, and the file still lands in the new
        // directory.
        QX_UTILITY::GlogHelper glog("QXLAppUpdate", again);
        google::LogMessage(__FILE__, __LINE__).stream() << "main"
                                                        << "third record";
    }
    auto logs = infoLogs(again);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(readFile(logs[0]).find("] mainthird record\n"), std::string::npos);
}

}  // namespace
