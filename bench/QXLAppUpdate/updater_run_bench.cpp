// The updater run as the client runs it, QXL_LOG_ENDPOINT pointing at the fake log service on loopback:
//  - baseline: the no-argument run, from the process's start to its exit (start-up, the window's exit
//    2 s after exitClient, the reporter's teardown);
//  - a startup run ("--Type=Startup"), from the process's start to the first event the service
//    accepted (counter first_event_ms; the event must arrive before the exit), and to its exit. Goal:
//    the event is accepted before the process exits, and the run stays within 0.5 s of its fixed
//    2 s wait.
// Counters: time_sync_ms, when the time-sync request reached the service.
#include "fake_log_service.h"
#include "ratio_reporter.h"
#include "support/child_process.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

struct run_times {
    double total_ms = -1;
    double first_event_ms = -1;  // -1: no event accepted before the exit
    double time_sync_ms = -1;
    bool ok = false;
};

run_times run_updater(const std::vector<std::string>& args)
{
    run_times times;
    qxtest::fake_log_service service;
    std::mutex lock;
    steady::time_point first_group, first_request;
    bool have_group = false, have_request = false;
    service.on_group([&](const qxtest::received_group&) {
        std::lock_guard<std::mutex> hold(lock);
        if (!have_group) {
            first_group = steady::now();
            have_group = true;
        }
    });
    service.on_request([&](const qxtest::received_request& r) {
        std::lock_guard<std::mutex> hold(lock);
        if (!have_request) {
            first_request = r.arrived;
            have_request = true;
        }
    });
    if (!service.start())
        return times;
    qxtest::temp_dir dir;
    fs::create_directories(dir.path() + "/run");
    fs::permissions(dir.path() + "/run", fs::perms::owner_all);
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", dir.path() + "/data"},
                                                    {"XDG_CONFIG_HOME", dir.path() + "/config"},
                                                    {"XDG_RUNTIME_DIR", dir.path() + "/run"},
                                                    {"QT_QPA_PLATFORM", "offscreen"},
                                                    {"QXL_LOG_ENDPOINT", service.endpoint()}};
    std::vector<std::string> argv{QX_UPDATER};
    argv.insert(argv.end(), args.begin(), args.end());

    qxtest::child_process updater;
    const steady::time_point start = steady::now();
    if (!updater.start(argv, env))
        return times;
    int code = -1;
    if (!updater.wait(60000, &code) || code != 0)
        return times;
    const steady::time_point end = steady::now();
    auto ms = [&](steady::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    times.total_ms = ms(end);
    std::lock_guard<std::mutex> hold(lock);
    if (have_group && first_group <= end)
        times.first_event_ms = ms(first_group);
    if (have_request)
        times.time_sync_ms = ms(first_request);
    times.ok = true;
    return times;
}

void report(benchmark::State& state, const std::vector<std::string>& args, bool needs_event)
{
    double total = 0, first_event = 0, time_sync = 0;
    for (auto _ : state) {
        const run_times t = run_updater(args);
        if (!t.ok) {
            state.SkipWithError("the updater did not run to a normal exit");
            return;
        }
        if (needs_event && t.first_event_ms < 0) {
            state.SkipWithError("no event was accepted before the process exited");
            return;
        }
        state.SetIterationTime(t.total_ms / 1000.0);
        total += t.total_ms;
        first_event += t.first_event_ms;
        time_sync += t.time_sync_ms;
    }
    const double n = double(state.iterations());
    state.counters["total_ms"] = total / n;
    state.counters["time_sync_ms"] = time_sync / n;
    if (needs_event)
        state.counters["first_event_ms"] = first_event / n;
}

void BM_NoArgumentRun_Baseline(benchmark::State& state) { report(state, {}, false); }
BENCHMARK(BM_NoArgumentRun_Baseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StartupRun(benchmark::State& state)
{
    report(state, {"--Type=Startup", "--StartPath=/bin/true", "--TargetVersion=2.0.1"}, true);
}
BENCHMARK(BM_StartupRun)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return qxbench::run_with_ratios(argc, argv,
                                    {{"BM_StartupRun/iterations:3/manual_time",
                                      "BM_NoArgumentRun_Baseline/iterations:3/manual_time",
                                      "above 0.8x (within 0.5 s of the same 2 s wait)", true}});
}
