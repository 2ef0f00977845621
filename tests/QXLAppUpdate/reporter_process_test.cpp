// The reporter in the built updater, run as the client runs it with QXL_LOG_ENDPOINT pointing at the
// fake log service: the tags from the launch parameters as the service receives them with a crash
// report's event, the tag lines, the time-sync request, main's failure messages (through the program
// linked with the engine fault seam), and the exit while the service hangs. Runs of a table go side by
// side, each with its own directories, guard and service.
#include "support/child_process.h"
#include "updater_process_support.h"
#include "utility/app_version.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
const std::string CRASH_HEAD = "fault at 0x1234 in module vantel";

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
    // Milliseconds since midnight of the first INFO record whose text is text, from its glog line
    // ("Immdd hh:mm:ss.uuuuuu ..."); -1 when there is none.
    double recordTime(const std::string& text) const
    {
        const fs::path dir = fs::path(m_dir.path()) / "data" / "varava" / "logs" / "glog";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().filename().string().find(".log.INFO.") == std::string::npos)
                continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                const size_t end = line.find("] ");
                int hours = 0, minutes = 0;
                double seconds = 0;
                if (line.size() > 2 && line[0] == 'I' && end != std::string::npos && line.substr(end + 2) == text &&
                    std::sscanf(line.c_str() + 1, "%*8s %d:%d:%lf", &hours, &minutes, &seconds) == 3)
                    return ((hours * 60 + minutes) * 60 + seconds) * 1000;
            }
        }
        return -1;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& r : records())
            out.push_back(r.text);
        return out;
    }
    // A crash log of one line, as the client leaves it; its path.
    std::string crashLog() const
    {
        const std::string path = m_dir.path() + "/crash.log";
        std::ofstream(path) << CRASH_HEAD << "\n";
        return path;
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
    const std::vector<std::pair<std::string, std::string>> tags = {{"app_key", "61830475"},
                                                                   {"app_ver", appVer},
                                                                   {"sys_ver", QX_UTILITY::getOSVersion()},
                                                                   {"roomid", roomid},
                                                                   {"uid", uid},
                                                                   {"utdid", utdid}};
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

using tag_list = std::vector<std::pair<std::string, std::string>>;

tag_list tagsOf(const qxtest::LogGroup& group)
{
    tag_list out;
    for (const auto& tag : group.logtags())
        if (tag.key() != "__pack_id__")
            out.emplace_back(tag.key(), tag.value());
    return out;
}

TEST(ReporterProcessTest, TagsFromLaunchParametersArriveAtTheServiceWithTheRunsEvent)
{
    const std::string client = QX_UTILITY::getAppClientVersion();
    const std::string os = QX_UTILITY::getOSVersion();
    struct Case {
        const char* name;
        std::vector<std::string> args;  // a crash report of the run's crash log is added, but for no parameters
        std::string appVer, roomid, uid, utdid;
    };
    const Case cases[] = {
        {"no parameters", {}, client, "", "", ""},
        {"crash report only", {}, client, "", "", ""},
        // A present key wins even when empty: the library is not asked.
        {"empty TargetVersion", {"--TargetVersion="}, "", "", "", ""},
        {"uid twice", {"--uid=first", "--uid=second"}, client, "", "second", ""},
        {"present",
         {"--roomid=88", "--uid=u-7", "--utdid=dev-1", "--TargetVersion=2.0.1"},
         "2.0.1",
         "88",
         "u-7",
         "dev-1"},
        {"present and empty", {"--roomid=", "--uid=", "--utdid="}, client, "", "", ""},
    };
    std::vector<std::unique_ptr<UpdaterRun>> runs;
    std::vector<std::string> crashLogs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<UpdaterRun>());
        std::vector<std::string> args = c.args;
        const bool crash = &c != &cases[0];
        crashLogs.push_back(crash ? runs.back()->crashLog() : "");
        if (crash) {
            args.push_back("--Type=Crash");
            args.push_back("--CrashLogPath=" + crashLogs.back());
        }
        ASSERT_TRUE(runs.back()->launch(QX_UPDATER, args)) << c.name;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        UpdaterRun& run = *runs[i];
        ASSERT_TRUE(run.finish());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.reporterTexts(), tagLines(c.appVer, c.roomid, c.uid, c.utdid));

        // The time-sync request reached the service given as host:port.
        const auto requests = run.service.requests();
        ASSERT_GE(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, TIME_SYNC_TARGET);
        EXPECT_EQ(requests[0].header("host"), "localhost." + run.service.endpoint());

        // The run's one event was accepted before the process ended, in a group with the source and the
        // six tags.
        const auto groups = run.service.groups();
        if (crashLogs[i].empty()) {
            EXPECT_TRUE(groups.empty()) << "a run without parameters posts no event";
            continue;
        }
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].group.source(), "zozeririz");
        EXPECT_EQ(tagsOf(groups[0].group), (tag_list{{"app_key", "61830475"},
                                                     {"app_ver", c.appVer},
                                                     {"sys_ver", os},
                                                     {"roomid", c.roomid},
                                                     {"uid", c.uid},
                                                     {"utdid", c.utdid}}));
        EXPECT_EQ(updatertest::receivedEvents(run.service),
                  std::vector<std::string>{"1102|crash|" + crashLogs[i] + "|" + CRASH_HEAD});
    }
}

TEST(ReporterProcessTest, MainReportsEachEngineFailureAndTheRunGoesOn)
{
    struct Case {
        const char* fault;
        std::vector<std::string> afterTags;  // the records that follow the tag lines at once
        bool envInitMessage;                 // written before the program log exists: standard error
        bool sent;                           // the crash report's event reaches the service
    };
    const Case cases[] = {
        {"", {}, false, true},
        // The engine goes on after a failed initialisation.
        {"env-init", {}, true, true},
        {"refuse-configuration", {CONFIG_FAIL}, false, false},
        {"no-client", {CLIENT_FAIL}, false, false},
    };
    std::vector<std::unique_ptr<UpdaterRun>> runs;
    std::vector<std::string> crashLogs;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<UpdaterRun>());
        crashLogs.push_back(runs.back()->crashLog());
        ASSERT_TRUE(runs.back()->launch(QX_UPDATER_WITH_ENGINE_FAULTS,
                                        {"--Type=Crash", "--CrashLogPath=" + crashLogs.back()},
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
        // The run went on to its mode, the window's exit and main's teardown; without a client the
        // event is logged as not sent.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_LT(indexOf(texts, EXIT_CLIENT), texts.size());
        EXPECT_EQ(texts.back(), MAIN_EXIT);
        const std::string notSent =
            "output_logEventLog log_post_event log producer client is null, event id=1102 "
            "name=crash arg1=" +
            crashLogs[i] + " args=" + CRASH_HEAD;
        EXPECT_EQ(indexOf(texts, notSent) < texts.size(), !c.sent);
        EXPECT_EQ(updatertest::receivedEvents(run.service),
                  c.sent ? std::vector<std::string>{"1102|crash|" + crashLogs[i] + "|" + CRASH_HEAD}
                         : std::vector<std::string>{});
    }
}

TEST(ReporterProcessTest, ExitsWithinAboutTwoSecondsOfItsLastStepWhileTheServiceHangs)
{
    UpdaterRun run;
    // Every request, the time-sync request first, is held for a minute.
    run.service.script(qxtest::scripted_response::delayed(60000), 100);
    ASSERT_TRUE(run.launch(QX_UPDATER, {"--Type=Crash", "--CrashLogPath=" + run.crashLog()}));
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.exitCode, 0);
    // The time-sync request and the crash report's group were both held when the run ended.
    EXPECT_TRUE(run.service.wait_for_arrivals(2, 0));
    EXPECT_EQ(run.service.group_count(), 0u);
    const std::vector<std::string> texts = run.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), MAIN_EXIT);
    bool endedByShutdown = false;
    for (const std::string& text : run.reporterTexts())
        endedByShutdown = endedByShutdown || text.rfind("output_logEventLog send fail result=10,", 0) == 0;
    EXPECT_TRUE(endedByShutdown) << "the held group is reported as ended by the shutdown";
    // From the window's close, 2 s after exitClient, to main's last record: the teardown, which drains
    // for up to about 2 s and must not wait for the held requests (their time-out is 15 s).
    const double exitClient = run.recordTime(EXIT_CLIENT);
    double mainExit = run.recordTime(MAIN_EXIT);
    ASSERT_GE(exitClient, 0);
    ASSERT_GE(mainExit, 0);
    if (mainExit < exitClient)
        mainExit += 24 * 3600 * 1000.0;  // the run went past midnight
    const double teardown = mainExit - exitClient - 2000;
    EXPECT_LT(teardown, 3000);
    std::printf("teardown while the service hangs: %.0f ms\n", teardown);
}

}  // namespace
