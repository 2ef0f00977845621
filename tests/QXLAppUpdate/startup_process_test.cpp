// The built updater as a process: single instance, program log, parameters and exit code.
#include "support/child_process.h"
#include "updater_process_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

const std::string MAIN_START = "mainglog start ";
const std::string EMPTY_MAP = "QXLAppUpdate::parseParamsQXLAppUpdate SilentUpgrade parseParams m_map_args.size() == 0";
const std::string CRASH = "QXLAppUpdate::crashReportQXLAppUpdate crashReport CrashLogPath is empty";
const std::string EXIT_CLIENT = "QXLAppUpdate::exitClientQXLAppUpdate::exitClient----------";
const std::string MAIN_EXIT = "mainQXLAppUpdate SilentUpgrade exit";
const std::string REFUSED = "mainQXLAppUpdate SilentUpgrade ERROR_ALREADY_EXISTS";

class StartupProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(runtimeDir());
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        m_env = {{"XDG_DATA_HOME", dataDir()}, {"XDG_RUNTIME_DIR", runtimeDir()}, {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::string dataDir() const { return m_dir.path() + "/data"; }
    std::string runtimeDir() const { return m_dir.path() + "/run"; }
    fs::path glogDir() const { return fs::path(dataDir()) / "varava" / "logs" / "glog"; }

    // Starts a guard holder; returns what it printed (0 when it took the guard).
    std::string holdGuard(qxtest::child_process& holder)
    {
        std::string line;
        if (!holder.start({QX_GUARD_HOLDER, "QXLAppUpdateInstance"}, m_env) || !holder.read_line(line, 30000))
            return "holder failed";
        return line;
    }

    qxtest::temp_dir m_dir;
    std::map<std::string, std::string> m_env;
};

TEST_F(StartupProcessTest, RunEndsWithZeroAboutTwoSecondsLaterAndLogsItsSteps)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> modeRecords;
    };
    const Case cases[] = {
        {{}, {EMPTY_MAP, EXIT_CLIENT}},
        // The command line reaches the map through the application object; the last "Type" wins.
        {{"--Type=Startup", "--Type=Crash"}, {CRASH, EXIT_CLIENT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.back());
        fs::remove_all(dataDir());
        std::vector<std::string> argv{QX_UPDATER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());

        qxtest::child_process updater;
        const auto start = steady::now();
        ASSERT_TRUE(updater.start(argv, m_env));
        int code = -100;
        ASSERT_TRUE(updater.wait(60000, &code));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
        EXPECT_EQ(code, 0);
        EXPECT_GE(ms, 1900);  // exitClient closes the window 2000 ms after it was called

        std::vector<fs::path> logs;
        for (const auto& entry : fs::directory_iterator(glogDir()))
            if (entry.is_regular_file() && entry.path().filename().string().find(".log.INFO.") != std::string::npos)
                logs.push_back(entry.path());
        ASSERT_EQ(logs.size(), 1u);
        std::vector<std::string> texts, sources;
        for (const auto& r : updatertest::readGlogRecords(glogDir())) {
            texts.push_back(r.text);
            sources.push_back(r.source);
        }
        // The reporter's six tag lines follow the program log's start (their values are the reporter's
        // process test's matter).
        const char* const tagKeys[] = {"app_key", "app_ver", "sys_ver", "roomid", "uid", "utdid"};
        ASSERT_GE(texts.size(), 7u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(texts[1 + i].rfind("output_logEventLog tags[" + std::to_string(i) + "]." + tagKeys[i] + "=", 0),
                      0u);
            EXPECT_EQ(sources[1 + i], "log_producer.cpp");
        }
        texts.erase(texts.begin() + 1, texts.begin() + 7);
        sources.erase(sources.begin() + 1, sources.begin() + 7);
        std::vector<std::string> expected{MAIN_START + QX_UPDATER};
        expected.insert(expected.end(), c.modeRecords.begin(), c.modeRecords.end());
        expected.push_back(MAIN_EXIT);
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(sources, (std::vector<std::string>{"main.cpp", "QXLAppUpdate.cpp", "QXLAppUpdate.cpp", "main.cpp"}));
    }

    // The ended run left the guard free.
    qxtest::child_process holder;
    EXPECT_EQ(holdGuard(holder), "0");
}

TEST_F(StartupProcessTest, SecondInstanceIsRefusedAtOnceWithoutTouchingTheLogDirectory)
{
    qxtest::child_process holder;
    ASSERT_EQ(holdGuard(holder), "0");

    qxtest::child_process second;
    const auto start = steady::now();
    ASSERT_TRUE(second.start({QX_UPDATER, "--Type=Crash"}, m_env, true));
    int code = -100;
    ASSERT_TRUE(second.wait(60000, &code));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
    EXPECT_EQ(code, 255);  // -1
    // It ended before any run could have: a run that got past the guard lasts at least 2 s.
    EXPECT_LT(ms, 2000);
    // Its one record goes where glog writes before its set-up: standard error.
    EXPECT_NE(second.read_all(10000).find(REFUSED), std::string::npos);
    EXPECT_FALSE(fs::exists(dataDir()));
}

}  // namespace
