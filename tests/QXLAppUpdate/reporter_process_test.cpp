// The reporter in the built updater, run as the client runs it with QXL_LOG_ENDPOINT pointing at the
// fake log service: the tag lines from the launch parameters, the time-sync request, main's failure
// messages (through the program linked with the engine fault seam), and the exit while the service
// hangs. Runs of a table go side by side, each with its own directories, guard and service.
#include "support/child_process.h"
#include "updater_process_support.h"
#include "utility/app_version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

const std::string TIME_SYNC_TARGET = "/logstores/wtsbusqrfiavaxttsl/shards/lb";
const std::string EXIT_CLIENT = "QXLAppUpdate::exitClientQXLAppUpdate::exitClient----------";
const std::string MAIN_EXIT = "mainQXLAppUpdate SilentUpgrade exit";
const std::string ENV_INIT_FAIL = "output_logEventLog log_producer_env_init() != LOG_PRODUCER_OK";
const std::string CONFIG_FAIL = "output_logEventLog create log producer by config fail";
const std::string CLIENT_FAIL = "output_logEventLog create log producer client by config fail";

// One run of a program with its own data and runtime directories and its own fake log service.
class UpdaterRun {
public:
    bool launch(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extraEnv = {})
    {
        if (!service.start())
            return false;
        fs::create_directories(runtimeDir());
        fs::permissions(runtimeDir(), fs::perms::owner_all);
        std::map<std::string, std::string> env = {{"XDG_DATA_HOME", m_dir.path() + "/data"},
                                                  {"XDG_RUNTIME_DIR", runtimeDir()},
                                                  {"QT_QPA_PLATFORM", "offscreen"},
                                                  {"QXL_LOG_ENDPOINT", service.endpoint()}};
        env.insert(extraEnv.begin(), extraEnv.end());
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        m_start = steady::now();
        return m_child.start(argv, env, true);
    }
    // Waits for the end; false when the program did not end in time.
    bool finish()
    {
        if (!m_child.wait(60000, &exitCode))
            return false;
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - m_start).count();
        output = m_child.read_all(10000);
        return true;
    }
    std::vector<updatertest::glog_file_record> records() const
    {
        return updatertest::readGlogRecords(fs::path(m_dir.path()) / "data" / "varava" / "logs" / "glog");
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(r.text);
        return out;
    }
    // The program's records of the reporting wrapper.
    std::vector<std::string> reporterTexts() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            if (r.source == "log_producer.cpp")
                out.push_back(r.text);
        return out;
    }

    qxtest::fake_log_service service;
    int exitCode = -100;
    long long ms = 0;
    std::string output;  // standard output and error

private:
    std::string runtimeDir() const { return m_dir.path() + "/run"; }

    qxtest::temp_dir m_dir;
    qxtest::child_process m_child;
    steady::time_point m_start;
};

std::vector<std::string> tagLines(const std::string& appVer, const std::string& roomid, const std::string& uid,
                                  const std::string& utdid)
{
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"app_key", "61830475"}, {"app_ver", appVer}, {"sys_ver", QX_UTILITY::getOSVersion()},
        {"roomid", roomid},      {"uid", uid},        {"utdid", utdid}};
    std::vector<std::string> lines;
    for (size_t i = 0; i < tags.size(); ++i)
        lines.push_back("output_logEventLog tags[" + std::to_string(i) + "]." + tags[i].first + "=" + tags[i].second);
    return lines;
}

size_t indexOf(const std::vector<std::string>& texts, const std::string& text)
{
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text)
            return i;
    return texts.size();
}

TEST(ReporterProcessTest, TagLinesFromLaunchParametersAndTheTimeSyncRequestAtTheService)
{
    const std::string client = QX_UTILITY::getAppClientVersion();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no parameters", {}, tagLines(client, "", "", "")},
        {"empty TargetVersion", {"--Type=Crash", "--TargetVersion="}, tagLines("", "", "", "")},
        {"uid twice", {"--Type=Crash", "--uid=first", "--uid=second"}, tagLines(client, "", "second", "")},
        {"present", {"--Type=Crash", "--roomid=88", "--uid=u-7", "--utdid=dev-1", "--TargetVersion=2.0.1"},
         tagLines("2.0.1", "88", "u-7", "dev-1")},
        {"present and empty", {"--Type=Crash", "--roomid=", "--uid=", "--utdid="}, tagLines(client, "", "", "")},
    };
    std::vector<std::unique_ptr<UpdaterRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<UpdaterRun>());
        ASSERT_TRUE(runs.back()->launch(QX_UPDATER, c.args)) << c.name;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        UpdaterRun& run = *runs[i];
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.reporterTexts(), cases[i].expected);
        // The time-sync request reached the service given as host:port.
        const auto requests = run.service.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, TIME_SYNC_TARGET);
        EXPECT_EQ(requests[0].header("host"), "localhost." + run.service.endpoint());
    }
}

TEST(ReporterProcessTest, MainReportsEachEngineFailureAndTheRunGoesOn)
{
    struct Case {
        const char* fault;
        std::vector<std::string> afterTags;  // the records that follow the tag lines at once
        bool envInitMessage;                 // written before the program log exists: standard error
    };
    const Case cases[] = {
        {"", {}, false},
        {"env-init", {}, true},
        {"refuse-configuration", {CONFIG_FAIL}, false},
        {"no-client", {CLIENT_FAIL}, false},
    };
    std::vector<std::unique_ptr<UpdaterRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<UpdaterRun>());
        ASSERT_TRUE(runs.back()->launch(QX_UPDATER_WITH_ENGINE_FAULTS, {"--Type=Crash"},
                                        {{"QX_TEST_ENGINE_FAULT", c.fault}}))
            << c.fault;
    }
    const std::vector<std::string> tags = tagLines(QX_UTILITY::getAppClientVersion(), "", "", "");
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(*c.fault ? c.fault : "no fault");
        UpdaterRun& run = *runs[i];
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.output.find(ENV_INIT_FAIL) != std::string::npos, c.envInitMessage) << run.output;

        const std::vector<std::string> texts = run.texts();
        std::vector<std::string> expected = tags;
        expected.insert(expected.end(), c.afterTags.begin(), c.afterTags.end());
        expected.push_back("");  // the mode's first record, whatever it is
        const size_t first = indexOf(texts, tags[0]);
        ASSERT_LE(first + expected.size(), texts.size());
        std::vector<std::string> got(texts.begin() + long(first), texts.begin() + long(first + expected.size()));
        got.back() = "";
        EXPECT_EQ(got, expected);
        EXPECT_EQ(indexOf(texts, CONFIG_FAIL) < texts.size(), c.afterTags == std::vector<std::string>{CONFIG_FAIL});
        EXPECT_EQ(indexOf(texts, CLIENT_FAIL) < texts.size(), c.afterTags == std::vector<std::string>{CLIENT_FAIL});
        // The run went on to its mode, the window's exit and main's teardown.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_LT(indexOf(texts, EXIT_CLIENT), texts.size());
        EXPECT_EQ(texts.back(), MAIN_EXIT);
    }
}

TEST(ReporterProcessTest, ExitsWithinAboutTwoSecondsOfItsLastStepWhileTheServiceHangs)
{
    UpdaterRun run;
    // Every request, the time-sync request first, is held for a minute.
    run.service.script(qxtest::scripted_response::delayed(60000), 100);
    ASSERT_TRUE(run.launch(QX_UPDATER, {"--Type=Crash"}));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.service.wait_for_arrivals(1, 0)) << "the time-sync request was held during the run";
    const std::vector<std::string> texts = run.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), MAIN_EXIT);
    // The run: start-up, exitClient at once, the window's close 2 s later, then the teardown, which
    // must not wait for the held request (its time-out is 15 s).
    EXPECT_LT(run.ms, 2000 + 3000);
}

}  // namespace
