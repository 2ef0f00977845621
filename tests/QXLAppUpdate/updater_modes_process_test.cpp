// The built updater run as the client runs it, in each of its modes, against nginx on loopback (and an
// in-process server for a cut body), with its registry store, public folder, desktop and download
// directory in a temporary place and its events sent to the fake log service. Each run of the table
// checks the exit code, the files, the registry, the markers left by started programs, the program
// log's records and the events in order.
#include "fake_log_service.h"
#include "qxm_test_fault_server.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"
#include "updater_process_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using qxmtest::read_file;
using qxmtest::write_file;

// The installer's file name: the MD5 of "tmp.exe" (md5sum's answer).
const std::string MD5_TMP_EXE = "21430330ec759baf43d11626abec7109";
// Every run's expected records get this text appended last, so in every mode, failures included,
// the program log must end its window-class records with it after all the row's own records.
const std::string EXIT_CLIENT = "QXLAppUpdate::exitClientQXLAppUpdate::exitClient----------";
// Records from the extraction step begin with this step name glued directly to the message, so
// table rows write it as EXTRACT_STEP plus the message text with no separator.
const std::string EXTRACT_STEP = "QXLAppUpdate::startSilentInstall::<lambda_1>::operator ()";
// Prefix of records written from the shortcut update inside the extraction progress callback; rows
// join it to the message text the same way as EXTRACT_STEP.
const std::string SHORTCUT_STEP = "QXLAppUpdate::bit7zProcessCallback::<lambda_1>::()::<lambda_1>::operator ()";
// The desktop entry's file name inside the run's desktop directory; World seeds it and desktopExec
// reads its Exec line back.
const std::string SHORTCUT_NAME = "Vantel直播助手.desktop";
// The Exec line of the seeded desktop entry; runs that must leave the shortcut alone expect
// desktopExec to still return exactly this line.
const std::string OLD_EXEC = "Exec=/opt/old/varava.exe --minimized";

// Served files, made once for the whole suite.
struct Served {
    // Web root for nginx: holds A.7z, B.7z, damaged.7z and installer.exe, plus the source trees
    // the packages were built from.
    qxtest::temp_dir dir;
    // Serves the web root; substitute turns "{url}" into its http URL for "/", so "{url}A.7z"
    // names A.7z.
    qxmtest::nginx_server nginx;
    // Used only through its "/cut" URL, which the cut_body row passes as the download URL.
    qxmtest::fault_server faults;
    // Filled in SetUpTestSuite for A.7z and B.7z; substitute reads it through operator[], which
    // inserts an empty digest for a name it lacks.
    std::map<std::string, std::string> sha256;  // file name -> digest
};
// Created in SetUpTestSuite and deleted in TearDownTestSuite; substitute dereferences it, so it
// may be called only while the suite is set up.
Served* g_served = nullptr;

// Builds the file layout used both inside the served packages and for versions prepared by an
// earlier run. The text written includes the version, so checks can tell which version's files
// landed, for example "documents of A". create_directories throws on failure. The && chain stops
// at the first write that fails and then returns false.
bool makeTree(const fs::path& root, const std::string& version)
{
    fs::create_directories(root / "$DOCUMENTS" / "varava");
    fs::create_directories(root / "$DOCUMENTS" / "varava_model");
    fs::create_directories(root / "bin" / "32bit");
    return write_file((root / "$DOCUMENTS" / "varava" / "readme.txt").string(), "documents of " + version) &&
           write_file((root / "$DOCUMENTS" / "varava_model" / "model.bin").string(), std::string(4096, 'm')) &&
           write_file((root / "bin" / "32bit" / "varava.exe").string(), "#!/bin/sh\necho " + version + "\n");
}

// Runs sha256sum with a 60 s limit. Its output starts with the 64 hex digits of the digest, so
// only that prefix is kept. Returns "" when the program fails or prints fewer than 64 characters.
std::string sha256Of(const std::string& path)
{
    std::string out;
    if (!qxmtest::run_program({"/usr/bin/sha256sum", path}, 60000, &out) || out.size() < 64)
        return "";
    return out.substr(0, 64);
}

// One run's world: the updater's environment and the places it writes to.
class World {
public:
    // Every directory the updater may write to, plus "outside" and "markers", is created under one
    // temporary root, so each run starts from a fresh, separate world.
    World()
    {
        for (const char* d : {"data", "config", "run", "public", "desktop", "dl", "markers", "outside"})
            fs::create_directories(root() / d);
        // The XDG base directory rules expect XDG_RUNTIME_DIR to be accessible by its owner only,
        // so the directory is set to mode 0700.
        fs::permissions(root() / "run", fs::perms::owner_all);
        // The entry starts out pointing at OLD_EXEC, so checks can tell whether a run rewrote the
        // Exec line.
        write_file(desktopEntry().string(), "[Desktop Entry]\nType=Application\nName=Vantel\n" + OLD_EXEC + "\n");
        // The program "StartPath" names, and the sentinel that a hostile version text aims at.
        write_file(client().string(), "#!/bin/sh\necho started > \"$QX_TEST_MARKERS/client\"\n");
        // The updater executes this script, so it needs execute permission; when started it writes
        // "started" into the "client" marker.
        fs::permissions(client(), fs::perms::owner_all);
        // The Run test checks after every row that this file still reads "keep me", whatever the
        // mode.
        write_file((root() / "outside" / "sentinel.txt").string(), "keep me");
    }
    // All other paths hang off this temporary directory; it is also what "{root}" is replaced
    // with.
    fs::path root() const { return m_dir.path(); }
    // Replaces "{dl}"; in the rows the download path is given with or without a trailing slash.
    fs::path dl() const { return root() / "dl"; }
    // Where silent-mode packages and version directories go; records show packages as
    // silent/<version>.7z and trees as silent/<version>.
    fs::path silent() const { return dl() / "silent"; }
    // The public folder named by QX_PUBLIC_DIR; silent installs copy the documents folders here.
    fs::path pub() const { return root() / "public"; }
    // Lies in the directory that QX_COMMON_DESKTOP_DIR points to.
    fs::path desktopEntry() const { return root() / "desktop" / SHORTCUT_NAME; }
    // Replaces "{client}", the StartPath given to startup runs.
    fs::path client() const { return root() / "client.sh"; }
    // Marker files are written by programs the updater starts, through QX_TEST_MARKERS.
    fs::path marker(const std::string& name) const { return root() / "markers" / name; }
    // The INI file under XDG_CONFIG_HOME in which the updater keeps its registry values;
    // seedRegistry writes it and registry reads it.
    fs::path store() const { return root() / "config" / "ZentroStudio" / "VantelLive.conf"; }

    // Routes the updater's XDG data, config and runtime directories into this world. The program
    // log is later read from data/varava/logs/glog, and the registry from the store under config.
    // The events go to the per-run fake service. The offscreen platform lets Qt start without a
    // display.
    std::map<std::string, std::string> env(const qxtest::fake_log_service& service) const
    {
        return {{"XDG_DATA_HOME", (root() / "data").string()},
                {"XDG_CONFIG_HOME", (root() / "config").string()},
                {"XDG_RUNTIME_DIR", (root() / "run").string()},
                {"QX_PUBLIC_DIR", pub().string()},
                {"QX_COMMON_DESKTOP_DIR", (root() / "desktop").string()},
                {"QX_TEST_MARKERS", (root() / "markers").string()},
                {"QXL_LOG_ENDPOINT", service.endpoint()},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }

    // The registry store as the client would find it; written in the store's own (INI) form.
    void seedRegistry(const std::map<std::string, std::string>& values) const
    {
        // Creates the store's parent directories first, so seeding works before the updater has
        // ever run.
        fs::create_directories(store().parent_path());
        // A single [General] section holds every key, written one per line in the map's sorted key
        // order, with values left unescaped.
        std::string text = "[General]\n";
        for (const auto& [k, v] : values)
            text += k + "=" + v + "\n";
        // Replaces any existing store completely.
        write_file(store().string(), text);
    }
    // The store's values, read independently of the library; empty when there is no store.
    std::map<std::string, std::string> registry() const { return updatertest::readRegistryStore(store()); }
    // Returns the first line that starts with "Exec=" (rfind at position 0 is a prefix test).
    // Returns "" when the entry has no such line or cannot be read.
    std::string desktopExec() const
    {
        std::istringstream in(read_file(desktopEntry().string()));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Exec=", 0) == 0)
                return line;
        return "";
    }

    // Makes a version directory as an earlier run would have left it.
    void prepareVersion(const std::string& version, bool withPackage) const
    {
        // The tree is made under silent/<version>, as an earlier silent install would leave it.
        // With a package, a placeholder .7z is also left beside the tree, so startup rows can
        // check whether the package is removed or kept.
        makeTree(silent() / version, version);
        if (withPackage)
            write_file((silent() / (version + ".7z")).string(), "an old package");
    }

private:
    // Owns the run's root; every path World hands out lies beneath it.
    qxtest::temp_dir m_dir;
};

// One row of the table. The fields are in aggregate order because RUNS lists them by position.
// during and freeSpace come last with defaults, so most rows leave them out.
struct UpdaterRun {
    // Used as the test name by INSTANTIATE_TEST_SUITE_P and by PrintTo, so it must be unique and a
    // valid gtest name.
    std::string name;
    // Each argument goes through substitute before the updater gets it.
    std::vector<std::string> args;  // "{url}" -> nginx, "{cut}" -> the fault server, "{dl}", "{root}", "{client}"
    // Runs before the store is snapshotted and before the updater starts; may be null.
    std::function<void(const World&)> prepare;
    // Program-log records of the window class that must appear, in this order (others may be between;
    // see holdsInOrder for "*").
    std::vector<std::string> records;
    // Every event, in order, values joined with "|".
    std::vector<std::string> events;
    // Registry values afterwards; "{unchanged}" as the only key: the store as prepared (or absent).
    std::map<std::string, std::string> registry;
    // Runs after the exit code, records, events and registry have been checked; may be null.
    std::function<void(const World&)> check;  // files and markers
    // Runs while the updater runs (for example to take the package away); may be empty.
    std::function<void(const World&)> during = nullptr;
    // The download directory's free space: "" as it is; "tmpfs" a file system of 16 MiB (where a mount
    // namespace is not allowed, 16 MiB reported by the free-space preload); a number: exactly that many
    // bytes reported by the preload.
    std::string freeSpace = "";
};

// Placeholders are replaced one key at a time, in the map's key order. Example: "{dl}/silent/A.7z"
// becomes "<root>/dl/silent/A.7z".
std::string substitute(std::string text, const World& w)
{
    const std::map<std::string, std::string> values = {{"{url}", g_served->nginx.http_url("/")},
                                                       {"{cut}", g_served->faults.url("/cut")},
                                                       {"{dl}", w.dl().string()},
                                                       {"{root}", w.root().string()},
                                                       {"{client}", w.client().string()},
                                                       {"{md5}", MD5_TMP_EXE},
                                                       {"{shaA}", g_served->sha256["A.7z"]},
                                                       {"{shaB}", g_served->sha256["B.7z"]}};
    // After each replacement the search resumes past the inserted value, so a value that itself
    // contains the key is not rescanned, and a key occurring twice is replaced twice.
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// gtest calls this to print the parameter in failure messages, so a failing row is shown by its
// name.
void PrintTo(const UpdaterRun& run, std::ostream* os) { *os << run.name; }

// Whether the records hold the expected ones in order; the first missing one is reported. An expected
// text ending with "*" matches every record that begins with the rest.
::testing::AssertionResult holdsInOrder(const std::vector<std::string>& records,
                                        const std::vector<std::string>& expected)
{
    // A cursor into records. Each expected text is searched for from the cursor onward, and the
    // cursor then moves past the match. This enforces order and keeps one record from satisfying
    // two expectations. Example: with expected ["a","b"] and records ["b","a"], "a" matches at
    // index 1, the search for "b" starts at 2, and the result is a failure.
    size_t at = 0;
    for (const auto& e : expected) {
        // An empty expected text is never a prefix pattern, so it matches only an empty record.
        const bool prefix = !e.empty() && e.back() == '*';
        const std::string want = prefix ? e.substr(0, e.size() - 1) : e;
        // In prefix mode the loop skips records that do not start with want; otherwise it skips
        // records not equal to want.
        while (at < records.size() && (prefix ? records[at].rfind(want, 0) != 0 : records[at] != want))
            ++at;
        // Running off the end means this expectation is missing or only occurs before an earlier
        // match; all records are listed to help find it.
        if (at == records.size()) {
            std::string all;
            for (const auto& r : records)
                all += "  " + r + "\n";
            return ::testing::AssertionFailure() << "missing, or out of order: " << e << "\nrecords:\n" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Polls every 10 ms and returns true as soon as the condition holds. The condition is checked
// before the deadline, so it is evaluated at least once, even with a timeout of zero.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = steady::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (steady::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Tries once per test process to mount a small tmpfs inside an unprivileged user and mount
// namespace. The answer is cached in the function-local static. When it fails, "tmpfs" rows fall
// back to the free-space preload.
bool tmpfsPossible()
{
    static const bool possible =
        qxmtest::run_program({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=1m tmpfs /mnt"},
                             20000);
    return possible;
}

class UpdaterModes : public ::testing::TestWithParam<UpdaterRun> {
public:
    static void SetUpTestSuite()
    {
        g_served = new Served();
        const fs::path www = g_served->dir.path();
        for (const std::string v : {"A", "B"}) {
            const fs::path tree = www / ("tree" + v);
            ASSERT_TRUE(makeTree(tree, v));
            ASSERT_TRUE(qxmtest::run_program(
                {"/usr/bin/7zz", "a", "-t7z", "-bso0", "-bsp0", (www / (v + ".7z")).string(), (tree / "*").string()}));
            // These digests are what "{shaA}" and "{shaB}" turn into in the rows.
            g_served->sha256[v + ".7z"] = sha256Of((www / (v + ".7z")).string());
        }
        // A package whose end is missing: its header cannot be read.
        const std::string whole = read_file((www / "A.7z").string());
        // Keeps the first two thirds of A.7z, integer-rounded down; for example a 3000-byte
        // archive keeps 2000 bytes.
        ASSERT_TRUE(write_file((www / "damaged.7z").string(), whole.substr(0, whole.size() * 2 / 3)));
        // The normal mode's installer leaves a marker when it runs.
        ASSERT_TRUE(write_file((www / "installer.exe").string(),
                               "#!/bin/sh\necho installed > \"$QX_TEST_MARKERS/installer\"\n"));
        // nginx's error text is attached to the failure, so a setup problem is visible.
        ASSERT_TRUE(g_served->nginx.start(www.string())) << g_served->nginx.error();
    }
    // Runs once after the last row; g_served is reset so later use cannot reach a deleted object.
    static void TearDownTestSuite()
    {
        delete g_served;
        g_served = nullptr;
    }
};

TEST_P(UpdaterModes, Run)
{
    // Every row runs in a fresh World with its own fake log service, so nothing carries over
    // between rows.
    const UpdaterRun& run = GetParam();
    World w;
    if (run.prepare)
        run.prepare(w);
    // Taken after prepare, so an "{unchanged}" row compares the store with what the row seeded.
    const std::string storeBefore = read_file(w.store().string());

    qxtest::fake_log_service service;
    // Started before the updater, so the endpoint in the environment is live from the first event.
    ASSERT_TRUE(service.start());

    std::vector<std::string> argv;
    std::map<std::string, std::string> env = w.env(service);
    // The updater is run under unshare, where sh mounts a 16 MiB tmpfs over the download directory
    // and then execs "$@". The download directory is $0, so QX_UPDATER and its arguments, pushed
    // onto argv below, become "$@".
    if (run.freeSpace == "tmpfs" && tmpfsPossible()) {
        // A file system of 16 MiB as the download directory, in a mount namespace of the run's own.
        argv = {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=16m tmpfs \"$0\" && exec \"$@\"",
                w.dl().string()};
    } else if (!run.freeSpace.empty()) {
        // The preload is used both as the tmpfs fallback and for a numeric byte count, and it
        // reports free space only for QX_TEST_FREE_DIR.
        env["LD_PRELOAD"] = QX_FREE_SPACE_PRELOAD;
        env["QX_TEST_FREE_DIR"] = w.dl().string();
        // For "tmpfs" the preload reports 16 << 20 = 16777216 bytes, matching the mounted size.
        // Otherwise the row's decimal string is passed through; for example (1000 << 20) - 4096 =
        // 1048571904 bytes, which the updater logs as 999 whole MiB.
        env["QX_TEST_FREE_BYTES"] = run.freeSpace == "tmpfs" ? std::to_string(16 << 20) : run.freeSpace;
        // In a sanitizer build the preload comes before the sanitizer's runtime.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
    // Appended after any unshare prefix, so the updater is either the direct program or the target
    // of sh's exec.
    argv.push_back(QX_UPDATER);
    for (const auto& a : run.args)
        argv.push_back(substitute(a, w));

    qxtest::child_process updater;
    ASSERT_TRUE(updater.start(argv, env));
    // Runs on the test thread while the updater is already running; waiting for the exit starts
    // only once it returns.
    if (run.during)
        run.during(w);
    // A value no exit can produce, so a wait that sets no code makes the next check fail.
    int code = -100;
    ASSERT_TRUE(updater.wait(120000, &code));
    // Every row, including the refusals and download failures, expects exit code 0.
    EXPECT_EQ(code, 0);

    // Records of the window class, in order.
    std::vector<std::string> records;
    // Only records whose source is QXLAppUpdate.cpp are kept, so other parts of the program may
    // log freely without disturbing the order check.
    for (const auto& r : updatertest::readGlogRecords(w.root() / "data" / "varava" / "logs" / "glog"))
        if (r.source == "QXLAppUpdate.cpp")
            records.push_back(r.text);
    std::vector<std::string> expectedRecords;
    for (const auto& r : run.records)
        expectedRecords.push_back(substitute(r, w));
    // Required after all of the row's records, since holdsInOrder searches only forward.
    expectedRecords.push_back(EXIT_CLIENT);
    EXPECT_TRUE(holdsInOrder(records, expectedRecords));

    // The producer drains before the process ends; what was sent is there.
    std::vector<std::string> expectedEvents;
    for (const auto& e : run.events)
        expectedEvents.push_back(substitute(e, w));
    // The wait's result is ignored; the exact comparison that follows reports any missing or extra
    // event and its place.
    service.wait_for_logs(expectedEvents.size(), 10000);
    EXPECT_EQ(updatertest::receivedEvents(service), expectedEvents);

    // Compares raw file bytes, so even rewriting the same values in another form counts as a
    // change.
    if (run.registry.count("{unchanged}")) {
        EXPECT_EQ(read_file(w.store().string()), storeBefore);
    } else {
        // Otherwise the store must hold exactly these values after substitution. An empty map
        // requires an empty result, which registry gives when there is no store.
        std::map<std::string, std::string> expected;
        for (const auto& [k, v] : run.registry)
            expected[k] = substitute(v, w);
        EXPECT_EQ(w.registry(), expected);
    }
    if (run.check)
        run.check(w);
    // Whatever the mode, nothing outside the download directory's tree is touched.
    EXPECT_EQ(read_file((w.root() / "outside" / "sentinel.txt").string()), "keep me");
}

// Checks shared by several runs.
void installedVersion(const World& w, const std::string& v)
{
    // The version's tree must be unpacked at silent/<v>.
    EXPECT_TRUE(fs::exists(w.silent() / v / "bin" / "32bit" / "varava.exe"));
    // The package is removed after a successful extraction.
    EXPECT_FALSE(fs::exists(w.silent() / (v + ".7z"))) << "the package is removed";
    // The shortcut now starts the new version's program, with the same --minimized option as
    // before.
    EXPECT_EQ(w.desktopExec(), "Exec=" + (w.silent() / v / "bin" / "32bit" / "varava.exe").string() + " --minimized");
    // A silent install must not start the client.
    EXPECT_FALSE(fs::exists(w.marker("client"))) << "the silent install starts nothing";
}
void nothingDownloaded(const World& w)
{
    // Refusals happen before any download, so the download directory must stay empty, with not
    // even a "silent" subdirectory.
    EXPECT_TRUE(fs::is_empty(w.dl())) << "download directory";
    EXPECT_FALSE(fs::exists(w.pub() / "varava"));
    // The desktop entry keeps its seeded Exec line.
    EXPECT_EQ(w.desktopExec(), OLD_EXEC);
}
void failedSilent(const World& w, const std::string& v)
{
    // A failed silent run leaves no version directory, package or partial download, and no public
    // folder, and the shortcut is not rewritten.
    EXPECT_FALSE(fs::exists(w.silent() / v)) << "version directory";
    EXPECT_FALSE(fs::exists(w.silent() / (v + ".7z"))) << "package";
    // The ".part" name is the in-progress download file this check rules out.
    EXPECT_FALSE(fs::exists(w.silent() / (v + ".7z.part"))) << "partial file";
    EXPECT_FALSE(fs::exists(w.pub() / "varava"));
    EXPECT_EQ(w.desktopExec(), OLD_EXEC);
}
// Markers come from programs the updater starts, which may still be starting when it exits, so
// they are polled for up to 30 s.
bool waitForMarker(const World& w, const std::string& name)
{
    return waitFor([&] { return fs::exists(w.marker(name)); }, 30000);
}

// Silent rows pass the version as --TargetVersion, the same option the startup and normal rows
// use.
std::string silentArgs(const std::string& version) { return "--TargetVersion=" + version; }

// The not_found row reuses this record up to " packetUrl" and appends its own URL.
const std::string UPGRADE_REC_A =
    "QXLAppUpdate::upgrade SilentUpgrade startDownload m_silentUpgrade=1 packetPath={dl}/silent/A.7z AppVersion=A "
    "packetUrl={url}A.7z";

// The fields of each row, in order, are: name, args, prepare, records, events, registry, check,
// during and freeSpace. Events are the values of one event joined with "|".
const UpdaterRun RUNS[] = {
    {"silent_first_run",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A"), "--uid=7"},
     nullptr,
     {UPGRADE_REC_A, "QXLAppUpdate::slotProgress progress=100",
      "QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish m_silentUpgrade=1 AppVersion=A "
      "fProgress=1",
      "QXLAppUpdate::startSilentInstallQXLAppUpdate SilentUpgrade startSilentInstall m_silentUpgrade=1 AppVersion=A",
      EXTRACT_STEP + "QXLAppUpdate SilentUpgrade start CompressDecompression",
      "QXLAppUpdate bit7zProcessCallback SilentUpgrade progress=1",
      "QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=1 lastUpgradeVersion=",
      SHORTCUT_STEP + "QXLAppUpdate update_shortcut_path ret=1 shortcut_fullpath={root}/desktop/Vantel直播助手.lnk "
                      "app_fullpath={dl}/silent/A/bin/32bit/varava.exe"},
     {"1001|upgrade|startDownload|1|A|{url}A.7z", "1001|upgrade|onDownloadFinish|0|A|",
      "1001|upgrade|bit7zDecompressSuccess|0|A|"},
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", "A"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         // On a first run the public folder gets both documents folders from the package.
         installedVersion(w, "A");
         EXPECT_EQ(read_file((w.pub() / "varava" / "readme.txt").string()), "documents of A");
         EXPECT_TRUE(fs::exists(w.pub() / "varava_model" / "model.bin"));
     }},
    // After A was prepared, B with its digest given: A becomes the last version, the public folders
    // that exist are not overwritten.
    {"silent_second_version_with_digest",
     {"--SilentUpgrade=1", "--DownloadPath={dl}", "--DownloadUrl={url}B.7z?mirror=2#x", silentArgs("B"),
      "--PackageSha256={shaB}"},
     [](const World& w) {
         // Version A is already unpacked, with no package, and the registry names it as the
         // prepared upgrade. Installing B therefore records A as LastUpgradeVersion.
         w.prepareVersion("A", false);
         w.seedRegistry({{"SilentUpgrade", "1"},
                         {"UpgradeDir", w.silent().string() + "/"},
                         {"UpgradeVersion", "A"},
                         {"LastUpgradeVersion", ""}});
         // A public readme already holding A's text must survive B's install. model.bin is absent,
         // so it is copied; its content is the same in both packages.
         fs::create_directories(w.pub() / "varava");
         write_file((w.pub() / "varava" / "readme.txt").string(), "documents of A");
     },
     {"QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=1 lastUpgradeVersion=A"},
     {"1001|upgrade|startDownload|1|B|{url}B.7z?mirror=2#x", "1001|upgrade|onDownloadFinish|0|B|",
      "1001|upgrade|bit7zDecompressSuccess|0|B|"},
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", "B"}, {"LastUpgradeVersion", "A"}},
     [](const World& w) {
         installedVersion(w, "B");
         EXPECT_TRUE(fs::exists(w.silent() / "A" / "bin")) << "the earlier version stays for the client";
         EXPECT_EQ(read_file((w.pub() / "varava" / "readme.txt").string()), "documents of A");
         EXPECT_EQ(read_file((w.pub() / "varava_model" / "model.bin").string()), std::string(4096, 'm'));
     }},
    // The same version again: its directory is replaced, no last version is recorded.
    {"silent_same_version_again",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A")},
     [](const World& w) {
         // A file from an earlier extraction must be gone afterwards, showing that A's directory
         // is replaced rather than merged.
         w.prepareVersion("A", false);
         write_file((w.silent() / "A" / "stale.txt").string(), "from the earlier extraction");
         // UpgradeVersion is already A. After the run LastUpgradeVersion is empty, even though the
         // record logs lastUpgradeVersion=A.
         w.seedRegistry({{"SilentUpgrade", "1"}, {"UpgradeDir", w.silent().string() + "/"}, {"UpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=1 lastUpgradeVersion=A"},
     {"1001|upgrade|startDownload|1|A|{url}A.7z", "1001|upgrade|onDownloadFinish|0|A|",
      "1001|upgrade|bit7zDecompressSuccess|0|A|"},
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", "A"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         installedVersion(w, "A");
         EXPECT_FALSE(fs::exists(w.silent() / "A" / "stale.txt"));
     }},
    {"startup_drops_stale_prepared_upgrade",
     {"--Type=Startup", "--StartPath={client}", "--TargetVersion=C"},
     [](const World& w) {
         // Both versions are prepared with packages, and the registry names A as the last version.
         // Starting with target C must remove A and A.7z, keep B's tree, reset the registry and
         // start the client.
         w.prepareVersion("A", true);
         w.prepareVersion("B", true);
         w.seedRegistry({{"SilentUpgrade", "1"},
                         {"UpgradeDir", w.silent().string() + "/"},
                         {"UpgradeVersion", "B"},
                         {"LastUpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::startupQXLAppUpdate startup startPath={client} AppVersion=C",
      "QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=0 lastUpgradeVersion=B",
      "QXLAppUpdate::startupQXLAppUpdate startup upgradeVerDir={dl}/silent/A"},
     {"1001|upgrade|startupApp|{client}|C|"},
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "C"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         EXPECT_TRUE(waitForMarker(w, "client"));
         EXPECT_FALSE(fs::exists(w.silent() / "A"));
         EXPECT_FALSE(fs::exists(w.silent() / "A.7z"));
         EXPECT_TRUE(fs::exists(w.silent() / "B" / "bin")) << "only the last version is dropped";
     }},
    {"startup_with_the_current_version_touches_nothing",
     {"--Type=Startup", "--StartPath={client}", "--TargetVersion=A"},
     [](const World& w) {
         // Only A is prepared while the registry names B and A. With target A the store stays byte
         // for byte, A's tree and package stay, and the client still starts.
         w.prepareVersion("A", true);
         w.seedRegistry({{"SilentUpgrade", "1"},
                         {"UpgradeDir", w.silent().string() + "/"},
                         {"UpgradeVersion", "B"},
                         {"LastUpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::startupQXLAppUpdate startup startPath={client} AppVersion=A"},
     {"1001|upgrade|startupApp|{client}|A|"},
     {{"{unchanged}", ""}},
     [](const World& w) {
         EXPECT_TRUE(waitForMarker(w, "client"));
         EXPECT_TRUE(fs::exists(w.silent() / "A" / "bin"));
         EXPECT_TRUE(fs::exists(w.silent() / "A.7z"));
     }},
    // A last version that leads out of the "silent" directory is refused; the registry stays.
    {"startup_refuses_hostile_last_version",
     {"--Type=Startup", "--StartPath={client}", "--TargetVersion=C"},
     [](const World& w) {
         // {dl}/silent/../../outside resolves to <root>/outside, where the sentinel lies. The
         // startup refuses this value, leaves the store as seeded, and still starts the client.
         fs::create_directories(w.silent());
         w.seedRegistry({{"SilentUpgrade", "1"},
                         {"UpgradeDir", w.silent().string() + "/"},
                         {"UpgradeVersion", "B"},
                         {"LastUpgradeVersion", "../../outside"}});
     },
     {"QXLAppUpdate::startupQXLAppUpdate startup refused upgradeDir={dl}/silent/ lastUpgradeVersion=../../outside"},
     {"1001|upgrade|startupApp|{client}|C|"},
     {{"{unchanged}", ""}},
     [](const World& w) { EXPECT_TRUE(waitForMarker(w, "client")); }},
    {"normal_upgrade_starts_the_installer",
     {"--DownloadPath={dl}/", "--DownloadUrl={url}installer.exe", "--TargetVersion=N"},
     [](const World& w) {
         // A prepared silent upgrade exists when a normal upgrade runs; after the installer
         // download the whole "silent" directory is gone, as the check confirms.
         w.prepareVersion("A", true);
         w.seedRegistry({{"SilentUpgrade", "1"}, {"UpgradeDir", w.silent().string() + "/"}, {"UpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::upgrade SilentUpgrade startDownload m_silentUpgrade=0 packetPath={dl}/{md5}.exe AppVersion=N "
      "packetUrl={url}installer.exe",
      "QXLAppUpdate::slotProgress progress=100",
      "QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish m_silentUpgrade=0 AppVersion=N "
      "fProgress=1",
      "QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=0 lastUpgradeVersion=A",
      "QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish upgradeVerDir={dl}/silent/"},
     {"1001|upgrade|startDownload|0|N|{url}installer.exe", "1001|upgrade|onDownloadFinish|0|N|"},
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "N"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         // The installer's marker shows it was started; it is saved under the MD5 name with
         // ".exe".
         EXPECT_TRUE(waitForMarker(w, "installer"));
         EXPECT_FALSE(fs::exists(w.silent())) << "the prepared upgrade is dropped";
         EXPECT_TRUE(fs::exists(w.dl() / (MD5_TMP_EXE + ".exe")));
     },
     // The installer starts 2 s after the complete file is there.
     [](const World& w) {
         // The clock starts only when the complete installer file exists, so the measured gap
         // covers only the wait before the installer is started.
         ASSERT_TRUE(waitFor([&] { return fs::exists(w.dl() / (MD5_TMP_EXE + ".exe")); }, 60000));
         const auto complete = steady::now();
         ASSERT_TRUE(waitForMarker(w, "installer"));
         // 1900 ms rather than 2000 leaves slack for the 10 ms polling and the marker being
         // written after the installer starts.
         EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - complete).count(), 1900);
     }},
    // Without a version the "silent" directory itself is the version directory: the package is
    // unpacked beside the other versions, none of which is removed.
    {"silent_without_version",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z"},
     [](const World& w) { w.prepareVersion("B", false); },
     {"QXLAppUpdate::upgrade SilentUpgrade startDownload m_silentUpgrade=1 packetPath={dl}/silent/.7z AppVersion= "
      "packetUrl={url}A.7z",
      SHORTCUT_STEP + "QXLAppUpdate update_shortcut_path ret=1 shortcut_fullpath={root}/desktop/Vantel直播助手.lnk "
                      "app_fullpath={dl}/silent/bin/32bit/varava.exe"},
     {"1001|upgrade|startDownload|1||{url}A.7z", "1001|upgrade|onDownloadFinish|0||",
      "1001|upgrade|bit7zDecompressSuccess|0||"},
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", ""}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         // With no version, the tree lands directly in silent/ and the package name is silent/.7z,
         // which must be gone afterwards.
         EXPECT_TRUE(fs::exists(w.silent() / "bin" / "32bit" / "varava.exe"));
         EXPECT_TRUE(fs::exists(w.silent() / "B" / "bin")) << "other versions stay";
         EXPECT_FALSE(fs::exists(w.silent() / ".7z"));
     }},
    // A version directory that is a link, or holds one, leading out: only the links go.
    {"version_directory_link_is_not_followed",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A")},
     [](const World& w) {
         // silent/A is a link to "outside". The install must replace the link itself with a real
         // directory and unpack nothing into the link's target.
         fs::create_directories(w.silent());
         fs::create_directory_symlink(w.root() / "outside", w.silent() / "A");
     },
     {"QXLAppUpdate::setSilentInstallFlagQXLAppUpdate SilentUpgrade setSilentInstallFlag=1 lastUpgradeVersion="},
     {"1001|upgrade|startDownload|1|A|{url}A.7z", "1001|upgrade|onDownloadFinish|0|A|",
      "1001|upgrade|bit7zDecompressSuccess|0|A|"},
     {{"SilentUpgrade", "1"}, {"UpgradeDir", "{dl}/silent/"}, {"UpgradeVersion", "A"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         EXPECT_FALSE(fs::is_symlink(w.silent() / "A"));
         installedVersion(w, "A");
         // Together with the sentinel check in Run, this shows the link's target was neither
         // written to nor emptied.
         EXPECT_FALSE(fs::exists(w.root() / "outside" / "bin")) << "nothing was unpacked through the link";
     }},
    {"startup_drops_a_version_holding_a_link",
     {"--Type=Startup", "--StartPath={client}", "--TargetVersion=B"},
     [](const World& w) {
         // A's tree holds a "docs" link pointing outside. Dropping A removes the link, not what it
         // points at, so the sentinel stays.
         w.prepareVersion("A", false);
         fs::create_directory_symlink(w.root() / "outside", w.silent() / "A" / "docs");
         w.seedRegistry({{"SilentUpgrade", "1"},
                         {"UpgradeDir", w.silent().string() + "/"},
                         {"UpgradeVersion", "B"},
                         {"LastUpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::startupQXLAppUpdate startup upgradeVerDir={dl}/silent/A"},
     {"1001|upgrade|startupApp|{client}|B|"},
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "B"}, {"LastUpgradeVersion", ""}},
     [](const World& w) {
         EXPECT_TRUE(waitForMarker(w, "client"));
         EXPECT_FALSE(fs::exists(w.silent() / "A"));
     }},
    // The registry names a folder outside any download directory: the installer still runs, nothing
    // there is removed.
    {"normal_upgrade_refuses_foreign_upgrade_dir",
     {"--DownloadPath={dl}/", "--DownloadUrl={url}installer.exe", "--TargetVersion=N"},
     [](const World& w) {
         // UpgradeDir points at <root>/outside/, outside the download directory. The normal
         // upgrade logs a refusal, leaves that folder alone, still resets the registry, and the
         // installer still runs.
         w.seedRegistry(
             {{"SilentUpgrade", "1"}, {"UpgradeDir", (w.root() / "outside").string() + "/"}, {"UpgradeVersion", "A"}});
     },
     {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish refused "
      "upgradeVerDir={root}/outside/"},
     {"1001|upgrade|startDownload|0|N|{url}installer.exe", "1001|upgrade|onDownloadFinish|0|N|"},
     {{"SilentUpgrade", "0"}, {"UpgradeDir", ""}, {"UpgradeVersion", "N"}, {"LastUpgradeVersion", ""}},
     [](const World& w) { EXPECT_TRUE(waitForMarker(w, "installer")); }},
    {"not_found",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}missing.7z", silentArgs("A")},
     nullptr,
     {UPGRADE_REC_A.substr(0, UPGRADE_REC_A.find(" packetUrl")) + " packetUrl={url}missing.7z",
      "QXLAppUpdate::slotDownloadErrorQXLAppUpdate onDownloadError errCode=404"},
     {"1001|upgrade|startDownload|1|A|{url}missing.7z", "1001|upgrade|onDownloadError|404|A|"},
     {},
     [](const World& w) { failedSilent(w, "A"); }},
    {"cut_body",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={cut}", silentArgs("A")},
     nullptr,
     {"QXLAppUpdate::slotDownloadErrorQXLAppUpdate onDownloadError errCode=5"},
     {"1001|upgrade|startDownload|1|A|{cut}", "1001|upgrade|onDownloadError|5|A|"},
     {},
     [](const World& w) { failedSilent(w, "A"); }},
    {"damaged_package",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}damaged.7z", silentArgs("A")},
     [](const World& w) {
         // The seeded values must stay byte for byte, so a failed extraction writes nothing to the
         // store.
         w.seedRegistry({{"SilentUpgrade", "0"}, {"UpgradeVersion", "Z"}});
     },
     {EXTRACT_STEP + "QXLAppUpdate SilentUpgrade start CompressDecompression",
      "QXLAppUpdate::bit7zBitExceptionCallbackQXLAppUpdate bit7zBitExceptionCallback SilentUpgrade errorCode=4 "
      "errorDesc=archive is truncated*"},
     {"1001|upgrade|startDownload|1|A|{url}damaged.7z", "1001|upgrade|onDownloadFinish|0|A|",
      "1001|upgrade|bit7zBitExceptionCallback|4|A|"},
     {{"{unchanged}", ""}},
     [](const World& w) { failedSilent(w, "A"); }},
    // The package goes away between the download and the extraction step.
    {"package_missing_at_extraction",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A")},
     nullptr,
     {EXTRACT_STEP +
      "QXLAppUpdate SilentUpgrade startSilentInstall packetPath={dl}/silent/A.7z not exist!!! AppVersion=A"},
     {"1001|upgrade|startDownload|1|A|{url}A.7z", "1001|upgrade|onDownloadFinish|0|A|"},
     {},
     [](const World& w) { failedSilent(w, "A"); },
     [](const World& w) {
         // Waits up to 60 s for the downloaded package to appear and deletes it, so the extraction
         // step finds no file. The updater then logs "not exist" and sends no extraction event.
         ASSERT_TRUE(waitFor([&] { return fs::exists(w.silent() / "A.7z"); }, 60000));
         fs::remove(w.silent() / "A.7z");
     }},
    {"digest_mismatch",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A"),
      "--PackageSha256={shaB}"},
     nullptr,
     {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish PackageSha256 mismatch "
      "expected={shaB} actual={shaA} AppVersion=A",
      "QXLAppUpdate::slotDownloadErrorQXLAppUpdate onDownloadError errCode=-11"},
     {"1001|upgrade|startDownload|1|A|{url}A.7z", "1001|upgrade|onDownloadError|-11|A|"},
     {},
     [](const World& w) { failedSilent(w, "A"); }},
    {"malformed_digest_is_refused",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", silentArgs("A"), "--PackageSha256=abc"},
     nullptr,
     {"QXLAppUpdate::upgradeQXLAppUpdate SilentUpgrade upgrade refused PackageSha256 AppVersion=A"},
     {"1001|upgrade|onDownloadError|-13|A|"},
     {},
     nothingDownloaded},
    {"version_leading_out_is_refused",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", "--TargetVersion=../../outside"},
     nullptr,
     {"QXLAppUpdate::upgradeQXLAppUpdate SilentUpgrade upgrade refused TargetVersion AppVersion=../../outside"},
     {"1001|upgrade|onDownloadError|-13|../../outside|"},
     {},
     nothingDownloaded},
    {"absolute_version_is_refused",
     {"--SilentUpgrade=1", "--DownloadPath={dl}/", "--DownloadUrl={url}A.7z", "--TargetVersion={root}/outside"},
     nullptr,
     {"QXLAppUpdate::upgradeQXLAppUpdate SilentUpgrade upgrade refused TargetVersion AppVersion={root}/outside"},
     {"1001|upgrade|onDownloadError|-13|{root}/outside|"},
     {},
     nothingDownloaded},
    {"low_free_space",
     {"--DownloadPath={dl}/", "--DownloadUrl={url}installer.exe", "--TargetVersion=N"},
     nullptr,
     {"QXLAppUpdate::upgradeQXLAppUpdate SilentUpgrade upgrade os_get_free_disk_space=16<1000M packetDir={dl}/"},
     {"1001|upgrade|diskSpace|-1|N|"},
     {},
     [](const World& w) { EXPECT_FALSE(fs::exists(w.marker("installer"))); },
     nullptr,
     "tmpfs"},
    // The limit: exactly 1000 MiB passes, one block less refuses.
    {"exactly_1000_MiB_free_passes",
     {"--DownloadPath={dl}/", "--DownloadUrl={url}installer.exe", "--TargetVersion=N"},
     nullptr,
     {"QXLAppUpdate::slotDownloadFinishQXLAppUpdate SilentUpgrade onDownloadFinish m_silentUpgrade=0 AppVersion=N "
      "fProgress=1"},
     {"1001|upgrade|startDownload|0|N|{url}installer.exe", "1001|upgrade|onDownloadFinish|0|N|"},
     {},  // no store yet: nothing is dropped, nothing written
     [](const World& w) { EXPECT_TRUE(waitForMarker(w, "installer")); },
     nullptr,
     std::to_string(1000ull << 20)},
    {"just_under_1000_MiB_free_refuses",
     {"--DownloadPath={dl}/", "--DownloadUrl={url}installer.exe", "--TargetVersion=N"},
     nullptr,
     {"QXLAppUpdate::upgradeQXLAppUpdate SilentUpgrade upgrade os_get_free_disk_space=999<1000M packetDir={dl}/"},
     {"1001|upgrade|diskSpace|-1|N|"},
     {},
     nothingDownloaded,
     nullptr,
     std::to_string((1000ull << 20) - 4096)},
    {"crash_report",
     {"--Type=Crash", "--CrashLogPath={root}/crash log.txt", "--TargetVersion=A"},
     [](const World& w) {
         // The expected event carries the file's text only up to the third blank-line break, so
         // "not sent" and the text after it are left out. The space in the path checks that the
         // path arrives as one argument.
         write_file((w.root() / "crash log.txt").string(),
                    "header\n\nexception at 0x1\n\nframe 1\nframe 2\n\nnot sent\n");
     },
     {"QXLAppUpdate::crashReportQXLAppUpdate crash CrashLogPath={root}/crash log.txt AppVersion=A"},
     {"1102|crash|{root}/crash log.txt|header\n\nexception at 0x1\n\nframe 1\nframe 2"},
     {},
     nullptr},
    {"crash_report_without_path",
     {"--Type=Crash"},
     nullptr,
     {"QXLAppUpdate::crashReportQXLAppUpdate crashReport CrashLogPath is empty"},
     {},
     {},
     nullptr},
    {"crash_report_missing_file",
     {"--Type=Crash", "--CrashLogPath={root}/no such.log"},
     nullptr,
     {"QXLAppUpdate::crashReportQXLAppUpdate crashReport CrashLogPath is empty"},
     {},
     {},
     nullptr},
};

// Each row becomes its own test, named by its name field, so two rows with the same name would
// clash.
INSTANTIATE_TEST_SUITE_P(Table, UpdaterModes, ::testing::ValuesIn(RUNS),
                         [](const ::testing::TestParamInfo<UpdaterRun>& info) { return info.param.name; });

}  // namespace
