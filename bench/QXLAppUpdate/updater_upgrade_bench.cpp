// A whole silent upgrade of a 200 MiB 7z package from nginx on loopback, as the client starts it: the
// built updater downloads, extracts, records the registry state, copies the document folders and
// repoints the shortcut. Beside it, in the same run, `curl -o` followed by `7zz x` of the same package.
// The updater's fixed waits (3 s before the extraction, 2 s before the completion step, 2 s before the
// window closes) are subtracted from its wall-clock time. The updater's peak resident memory (from
// GNU time) is reported as the counter peak_rss_MiB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include "fake_log_service.h"
#include "qxm_test_tools.h"
#include "ratio_reporter.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

// 200 MiB is 209715200 bytes, written as four blobs of 50 MiB (52428800 bytes) each.
constexpr uint64_t kPayload = 200ull * 1024 * 1024;
// The sum of the updater's three fixed waits, 3 + 2 + 2 s.
constexpr double kFixedWaitSeconds = 7.0;

// The package and nginx, set up once for the whole run; everything on a memory file system where
// there is one, so that disk write-back does not decide the figures.
struct Site {
    Site()
    {
        // mkdtemp fills in the XXXXXX of pattern in place; root takes pattern only if /dev/shm
        // exists and mkdtemp succeeds, and otherwise takes the temp_dir's path.
        char pattern[] = "/dev/shm/qx_updater_bench.XXXXXX";
        root = fs::is_directory("/dev/shm") && ::mkdtemp(pattern) ? pattern : fallback.path();
        const fs::path tree = fs::path(root) / "tree";
        fs::create_directories(tree / "$DOCUMENTS" / "varava");
        fs::create_directories(tree / "$DOCUMENTS" / "varava_model");
        fs::create_directories(tree / "bin" / "32bit");
        fs::create_directories(tree / "data");
        qxmtest::write_file((tree / "$DOCUMENTS" / "varava" / "readme.txt").string(), "documents");
        qxmtest::write_file((tree / "$DOCUMENTS" / "varava_model" / "model.bin").string(), std::string(65536, 'm'));
        qxmtest::write_file((tree / "bin" / "32bit" / "varava.exe").string(), "#!/bin/sh\n");
        // Incompressible content in four files: the package is as large as what it unpacks.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::string block(1 << 20, '\0');
        for (int f = 0; f < 4; ++f) {
            std::ofstream out((tree / "data" / ("blob" + std::to_string(f))).string(), std::ios::binary);
            // Each file is 50 blocks of 1 MiB; the inner loop writes the generator's 8-byte state
            // 131072 times per block, in native byte order.
            for (uint64_t written = 0; written < kPayload / 4; written += block.size()) {
                for (size_t i = 0; i < block.size(); i += 8) {
                    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                    std::memcpy(&block[i], &x, 8);
                }
                out.write(block.data(), std::streamsize(block.size()));
            }
        }
        const std::string www = root + "/www";
        fs::create_directories(www);
        package = www + "/pkg.7z";
        // -mx=1 is 7-Zip's fastest level; on this content it cannot shrink the data, so the
        // archive stays close to 200 MiB.
        packed = qxmtest::run_program({"/usr/bin/7zz", "a", "-t7z", "-mx=1", "-bso0", "-bsp0", package,
                                       (tree / "*").string()},
                                      600000);
        // Once packed, the tree is removed, so only the package remains on the memory file system.
        fs::remove_all(tree);
        // nginx is started only if the packing succeeded; both benchmarks skip when started is
        // false.
        started = packed && server.start(www);
        url = server.http_url("/pkg.7z");
        service.start();
    }
    ~Site()
    {
        std::error_code ignored;
        // Only a /dev/shm root is removed here; the fallback path belongs to the temp_dir member.
        if (root != fallback.path())
            fs::remove_all(root, ignored);
    }

    qxtest::temp_dir fallback;
    std::string root;
    std::string package;
    bool packed = false;
    qxmtest::nginx_server server;
    bool started = false;
    std::string url;
    qxtest::fake_log_service service;
};

Site& site()
{
    // Built on the first benchmark's call and reused by the second, so the 200 MiB package is
    // generated and packed once per process.
    static Site instance;
    return instance;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void curlAnd7zz(benchmark::State& state)
{
    Site& s = site();
    if (!s.started) {
        state.SkipWithError(("no package or nginx: " + s.server.error()).c_str());
        return;
    }
    const std::string work = s.root + "/baseline";
    for (auto _ : state) {
        fs::create_directories(work);
        // The && runs 7zz only after curl succeeds; -f makes curl fail on an HTTP error status.
        const bool ok =
            qxmtest::run_program({"/usr/bin/curl", "-s", "-S", "-f", "-o", work + "/pkg.7z", s.url}) &&
            qxmtest::run_program({"/usr/bin/7zz", "x", "-y", "-bso0", "-bsp0", "-o" + work + "/out", work + "/pkg.7z"});
        // The check and the removal of the extracted 200 MiB are paused, so the deletion is kept
        // out of the figure.
        state.PauseTiming();
        const bool whole = ok && fs::exists(work + "/out/bin/32bit/varava.exe");
        fs::remove_all(work);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("curl or 7zz failed");
            break;
        }
    }
}

void updaterSilentUpgrade(benchmark::State& state)
{
    Site& s = site();
    if (!s.started) {
        state.SkipWithError(("no package or nginx: " + s.server.error()).c_str());
        return;
    }
    const fs::path work = s.root + "/updater";
    double peakKiB = 0;
    for (auto _ : state) {
        for (const char* d : {"data", "config", "run", "public", "desktop", "dl"})
            fs::create_directories(work / d);
        // Sets the run directory to owner-only access (0700).
        fs::permissions(work / "run", fs::perms::owner_all);
        // The shortcut starts out pointing at /old/varava.exe, for the updater to repoint.
        qxmtest::write_file((work / "desktop" / "Vantel直播助手.desktop").string(),
                            "[Desktop Entry]\nType=Application\nExec=/old/varava.exe\n");
        const std::string rss = (work / "rss.txt").string();
        qxtest::child_process updater;
        const auto start = std::chrono::steady_clock::now();
        // GNU time's %M writes the child's maximum resident set size, in KiB, to rss.txt.
        const bool started = updater.start({"/usr/bin/time", "-f", "%M", "-o", rss, QX_UPDATER, "--SilentUpgrade=1",
                                            "--DownloadPath=" + (work / "dl").string() + "/", "--DownloadUrl=" + s.url,
                                            "--TargetVersion=9.9.9"},
                                           {{"XDG_DATA_HOME", (work / "data").string()},
                                            {"XDG_CONFIG_HOME", (work / "config").string()},
                                            {"XDG_RUNTIME_DIR", (work / "run").string()},
                                            {"QX_PUBLIC_DIR", (work / "public").string()},
                                            {"QX_COMMON_DESKTOP_DIR", (work / "desktop").string()},
                                            {"QXL_LOG_ENDPOINT", s.service.endpoint()},
                                            {"QT_QPA_PLATFORM", "offscreen"}});
        int code = -1;
        const bool ended = started && updater.wait(600000, &code);
        // Set before the success check, e.g. 19.4 s of wall clock is recorded as 12.4 s.
        state.SetIterationTime(secondsSince(start) - kFixedWaitSeconds);

        const bool whole = ended && code == 0 && fs::exists(work / "dl" / "silent" / "9.9.9" / "data" / "blob3") &&
                           fs::file_size(work / "dl" / "silent" / "9.9.9" / "data" / "blob3") == kPayload / 4 &&
                           !fs::exists(work / "dl" / "silent" / "9.9.9.7z");
        // Keeps the highest peak over the three iterations; the value is in KiB and is turned into
        // MiB at the end.
        peakKiB = std::max(peakKiB, std::atof(qxmtest::read_file(rss).c_str()));
        fs::remove_all(work);
        if (!whole) {
            state.SkipWithError("the silent upgrade did not complete");
            break;
        }
    }
    state.counters["peak_rss_MiB"] = peakKiB / 1024.0;
}

BENCHMARK(curlAnd7zz)->Name("curl_o_7zz_x/200MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(updaterSilentUpgrade)
    ->Name("updater_silent_upgrade/200MiB")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // The names carry the suffixes the library appends for Iterations, UseManualTime and
    // UseRealTime, so they must match the registrations above.
    return qxbench::run_with_ratios(
        argc, argv,
        {{"updater_silent_upgrade/200MiB/iterations:3/manual_time", "curl_o_7zz_x/200MiB/iterations:3/real_time",
          "wall clock less the fixed 7 s of waits; goal >= 0.77x (within 1.3 of curl + 7zz); peak_rss_MiB < 80",
          true}});
}
