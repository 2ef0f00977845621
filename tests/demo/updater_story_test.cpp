// The demo's updater story (tools/demo/updater_story) run whole, as the demo runs it but offscreen and
// without the screenshot: nginx, the fake log service as a program and the built updater in its five
// runs. Checked afterwards, from what the story leaves in its folder: the exit codes, the events the
// service accepted (with their tags) against the expected table, the registry store, the desktop entry
// and the download directory after each run, and the files the runs and the started programs left.
#include "support/child_process.h"
#include "updater_process_support.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qxtest::read_file;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string replaceAll(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// One accepted event: its values in order joined with "|", and the group it came in.
struct Event {
    std::string values;
    std::map<std::string, std::string> tags;
    std::string source, project, logstore;
    std::string packPrefix;
    unsigned long packIndex = 0;
    size_t line = 0;
};

// The recorded events in the order each process posted them: processes in the order they first
// appear, then by the group's pack index (groups of one process may be accepted out of order).
std::vector<Event> readEvents(const std::string& path)
{
    std::vector<Event> events;
    for (const auto& text : lines(read_file(path))) {
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("contents") || !doc.HasMember("tags")) {
            ADD_FAILURE() << "not an event line: " << text;
            continue;
        }
        Event e;
        e.line = events.size();
        for (const auto& c : doc["contents"].GetObject())
            e.values += (e.values.empty() ? "" : "|") + std::string(c.value.GetString(), c.value.GetStringLength());
        for (const auto& t : doc["tags"].GetObject())
            e.tags[t.name.GetString()] = std::string(t.value.GetString(), t.value.GetStringLength());
        e.source = doc["source"].GetString();
        e.project = doc["project"].GetString();
        e.logstore = doc["logstore"].GetString();
        const std::string pack = e.tags["__pack_id__"];
        const size_t dash = pack.rfind('-');
        if (dash == std::string::npos) {
            ADD_FAILURE() << "no pack id: " << text;
        } else {
            e.packPrefix = pack.substr(0, dash);
            e.packIndex = std::strtoul(pack.c_str() + dash + 1, nullptr, 16);
        }
        events.push_back(e);
    }
    std::map<std::string, size_t> firstSeen;
    for (const auto& e : events)
        firstSeen.emplace(e.packPrefix, e.line);
    std::stable_sort(events.begin(), events.end(), [&](const Event& a, const Event& b) {
        return std::tuple(firstSeen[a.packPrefix], a.packIndex, a.line) <
               std::tuple(firstSeen[b.packPrefix], b.packIndex, b.line);
    });
    return events;
}

std::string execLine(const std::string& desktopEntry)
{
    for (const auto& line : lines(read_file(desktopEntry)))
        if (line.rfind("Exec=", 0) == 0)
            return line;
    return "";
}

// What each run must have left: "{dl}" is the download directory, "{md5}" the installer's name.
struct RunAfter {
    std::string run;
    std::map<std::string, std::string> registry;
    std::string exec;
    std::vector<std::string> present;  // under the download directory
    std::vector<std::string> absent;
};

const std::string SILENT_EXE = "Exec={dl}/silent/{v}/bin/32bit/varava.exe";
const std::string MD5_TMP_EXE = "21430330ec759baf43d11626abec7109";  // md5sum of "tmp.exe"

const RunAfter AFTER[] = {
    {"silent-2.0.0",
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", "2.0.0"}, {"LastUpgradeVersion", ""}},
     replaceAll(SILENT_EXE, "{v}", "2.0.0"),
     {"silent/2.0.0/bin/32bit/varava.exe", "silent/2.0.0/$DOCUMENTS/varava/readme.txt",
      "silent/2.0.0/$DOCUMENTS/varava_model/model.bin"},
     {"silent/2.0.0.7z", "silent/2.0.1"}},
    {"silent-2.0.1",
     {{"SilentUpgrade", "1"},
      {"UpgradeDir", "{dl}/silent/"},
      {"UpgradeVersion", "2.0.1"},
      {"LastUpgradeVersion", "2.0.0"}},
     replaceAll(SILENT_EXE, "{v}", "2.0.1"),
     {"silent/2.0.0/bin/32bit/varava.exe", "silent/2.0.1/bin/32bit/varava.exe"},
     {"silent/2.0.1.7z"}},
    {"startup",
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "2.0.1"}, {"LastUpgradeVersion", ""}},
     replaceAll(SILENT_EXE, "{v}", "2.0.1"),
     {"silent/2.0.1/bin/32bit/varava.exe"},
     {"silent/2.0.0", "silent/2.0.0.7z"}},
    {"normal",
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "2.0.2"}, {"LastUpgradeVersion", ""}},
     replaceAll(SILENT_EXE, "{v}", "2.0.1"),
     {MD5_TMP_EXE + ".exe", "silent/2.0.1/bin/32bit/varava.exe"},
     {MD5_TMP_EXE + ".exe.part", "silent/2.0.0"}},
    // The crash report changes nothing.
    {"crash",
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "2.0.2"}, {"LastUpgradeVersion", ""}},
     replaceAll(SILENT_EXE, "{v}", "2.0.1"),
     {MD5_TMP_EXE + ".exe"},
     {}},
};

// Every event, in order: event id, name, then the arguments; "{site}" is the package site's address.
const char* const EVENTS[] = {
    "1001|upgrade|startDownload|1|2.0.0|{site}/varava-2.0.0.7z",
    "1001|upgrade|onDownloadFinish|0|2.0.0|",
    "1001|upgrade|bit7zDecompressSuccess|0|2.0.0|",
    "1001|upgrade|startDownload|1|2.0.1|{site}/varava-2.0.1.7z",
    "1001|upgrade|onDownloadFinish|0|2.0.1|",
    "1001|upgrade|bit7zDecompressSuccess|0|2.0.1|",
    "1001|upgrade|startupApp|{dl}/silent/2.0.1/bin/32bit/varava.exe|2.0.1|",
    "1001|upgrade|startDownload|0|2.0.2|{site}/slow/varava-setup-2.0.2.exe",
    "1001|upgrade|onDownloadFinish|0|2.0.2|",
    "1102|crash|{demo}/crash/varava crash.log|varava 2.0.2 crashed\nexception 0xC0000005 at varava.exe+0x1a2b\n\n"
    "thread 1\n  frame 0 varava.exe+0x1a2b\n  frame 1 kernel32.dll+0x17034\n\nmodules",
};
// The version reported as the app_ver tag of each event above (the run's "TargetVersion").
const char* const EVENT_APP_VER[] = {"2.0.0", "2.0.0", "2.0.0", "2.0.1", "2.0.1",
                                     "2.0.1", "2.0.1", "2.0.2", "2.0.2", "2.0.2"};

class UpdaterStory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new qxtest::temp_dir();
        const std::string script = std::string(std::getenv("QX_TEST_SOURCE_DIR")) + "/tools/demo/updater_story";
        // The story bounds each of its own waits (a run, the service, a started program); this bound
        // only ends a story that hangs as a whole.
        s_storyPassed = qxtest::run_program({"/bin/bash", script, "--updater", QX_UPDATER, "--log-service",
                                             QX_FAKE_LOG_SERVICE, "--dir", demo()},
                                            1200000, &s_output);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string demo() { return s_dir->path() + "/story"; }
    static std::string dl() { return demo() + "/downloads"; }
    static std::string substitute(std::string text)
    {
        std::string site = read_file(demo() + "/site-url");
        site = site.substr(0, site.find('\n'));
        return replaceAll(replaceAll(replaceAll(text, "{site}", site), "{dl}", dl()), "{demo}", demo());
    }

    static qxtest::temp_dir* s_dir;
    static bool s_storyPassed;
    static std::string s_output;
};
qxtest::temp_dir* UpdaterStory::s_dir = nullptr;
bool UpdaterStory::s_storyPassed = false;
std::string UpdaterStory::s_output;

TEST_F(UpdaterStory, EveryRunExitsWithZero)
{
    EXPECT_TRUE(s_storyPassed) << s_output;
    std::vector<std::string> runs;
    for (const auto& line : lines(read_file(demo() + "/runs.tsv"))) {
        const auto fields = lines(replaceAll(line, "\t", "\n"));
        ASSERT_EQ(fields.size(), 3u) << line;
        EXPECT_EQ(fields[1], "0") << "exit code of " << fields[0];
        runs.push_back(fields[0]);
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"silent-2.0.0", "silent-2.0.1", "startup", "normal", "crash"}));
}

TEST_F(UpdaterStory, TheServiceAcceptedTheExpectedEvents)
{
    const auto events = readEvents(demo() + "/events.jsonl");
    std::vector<std::string> got, expected;
    for (const auto& e : events)
        got.push_back(e.values);
    for (const char* e : EVENTS)
        expected.push_back(substitute(e));
    ASSERT_EQ(got, expected) << s_output;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(events[i].values);
        const auto& tags = events[i].tags;
        EXPECT_EQ(tags.at("app_ver"), EVENT_APP_VER[i]);
        EXPECT_EQ(tags.at("app_key"), "61830475");
        EXPECT_EQ(tags.at("uid"), "1024");
        EXPECT_EQ(tags.at("roomid"), "8810");
        EXPECT_EQ(tags.at("utdid"), "demo-device");
        EXPECT_FALSE(tags.at("sys_ver").empty());
        EXPECT_EQ(events[i].source, "zozeririz");
        EXPECT_EQ(events[i].project, "vantel-evt-project-pclive");
        EXPECT_EQ(events[i].logstore, "vantel-evt-logstore-pclive");
    }
    // Five processes, each with its own producer.
    std::set<std::string> producers;
    for (const auto& e : events)
        producers.insert(e.packPrefix);
    EXPECT_EQ(producers.size(), 5u);
}

TEST_F(UpdaterStory, EachRunLeavesTheRegistryShortcutAndDownloads)
{
    for (const auto& after : AFTER) {
        SCOPED_TRACE(after.run);
        const std::string dir = demo() + "/after/" + after.run;
        std::map<std::string, std::string> registry;
        for (const auto& [key, value] : after.registry)
            registry[key] = substitute(value);
        EXPECT_EQ(updatertest::readRegistryStore(dir + "/registry.conf"), registry);
        EXPECT_EQ(execLine(dir + "/desktop-entry"), substitute(after.exec));
        const auto listed = lines(read_file(dir + "/downloads.txt"));
        const std::set<std::string> downloads(listed.begin(), listed.end());
        for (const auto& path : after.present)
            EXPECT_TRUE(downloads.count(path)) << path;
        for (const auto& path : after.absent)
            EXPECT_FALSE(downloads.count(path)) << path;
    }
}

TEST_F(UpdaterStory, TheStartedProgramsAndCopiedFilesAreThere)
{
    // The startup run started the new client; the normal run the downloaded installer, whole.
    EXPECT_EQ(read_file(demo() + "/markers/hello.txt"), "hello from varava 2.0.1\n");
    EXPECT_EQ(read_file(demo() + "/markers/installer.txt"), "varava setup 2.0.2 started\n");
    const std::string installer = read_file(demo() + "/site/slow/varava-setup-2.0.2.exe");
    EXPECT_GT(installer.size(), 1000000u);
    EXPECT_TRUE(read_file(dl() + "/" + MD5_TMP_EXE + ".exe") == installer) << "the downloaded installer differs";
    // The document folders were copied by the first silent upgrade and never overwritten.
    EXPECT_EQ(read_file(demo() + "/public/varava/readme.txt"), "varava documents, version 2.0.0\n");
    EXPECT_EQ(fs::file_size(demo() + "/public/varava_model/model.bin"), 200000u);
    // The extracted client is the packaged one, runnable.
    EXPECT_EQ(fs::status(dl() + "/silent/2.0.1/bin/32bit/varava.exe").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(demo() + "/progress.png")) << "no screenshot without a screen";
}

}  // namespace
