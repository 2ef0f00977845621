// The producer engine end to end, beside its baselines:
//  - logs delivered per second to the fake log service on loopback with the reporter's settings
//    (4 MiB / 4096 logs / 5 s, 64 MiB, three senders), against the same service fed by a plain loop of
//    log_post_request calls with the same groups pre-built (three threads, as many as the senders): the
//    wire's limit. Goal: at least 0.8 of it.
//  - the latency of log_producer_client_add_log from two threads while the senders work (median and
//    99th percentile, in nanoseconds, as counters), against the same logs encoded into a private log
//    group by each thread without the manager. Goal: p99 below 20 us.
#include "fake_log_service.h"
#include "log_api.h"
#include "log_builder.h"
#include "log_producer_client.h"
#include "log_producer_config.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each group the producer sends holds this many logs, since reporter_config sets the same value as
// packet_log_count; the plain baseline packs its groups to the same size.
const int kPacketLogs = 4096;  // the reporter's packet_log_count
const int kGroupsPerRound = 6;
// One round is 4096 * 6 = 24576 logs, which fills exactly six whole groups; six also splits evenly
// over the three posting threads of the baseline.
const int kLogsPerRound = kPacketLogs * kGroupsPerRound;

// The updater's event shape: four pairs, values varying from log to log.
struct event_log {
    // Each field becomes the value of one of the four key/value pairs passed to add().
    std::string event_id, event_name, arg1, args;
};

// Built once, on the first call, and shared read-only by every benchmark and thread; the fixed
// seed makes every run post the same texts.
const std::vector<event_log>& round_logs()
{
    static const std::vector<event_log> logs = [] {
        std::mt19937 rng(2026);
        static const char* const names[] = {"startDownload", "onDownloadFinish", "bit7zDecompressSuccess",
                                            "diskSpace",     "startup",          "crash"};
        std::vector<event_log> v;
        for (int i = 0; i < kLogsPerRound; ++i)
            v.push_back({std::to_string(1000 + rng() % 50), names[rng() % 6], std::to_string(rng() % 100000),
                         "ver=1.2." + std::to_string(rng() % 40) + "&room=" + std::to_string(rng())});
        return v;
    }();
    return logs;
}

log_producer_result add(log_producer_client* client, const event_log& e)
{
    // The 8 is the count of strings that follow: four keys, each with its value.
    return log_producer_client_add_log(client, 8, "event_id", e.event_id.c_str(), "event_name", e.event_name.c_str(),
                                       "arg1", e.arg1.c_str(), "args", e.args.c_str());
}

// Mirrors the reporter: 4194304 bytes is 4 MiB, 5000 ms is the 5 s age limit, and 67108864 bytes
// is the 64 MiB buffer limit.
log_producer_config* reporter_config(const qxtest::fake_log_service& service)
{
    const auto& a = service.account();
    log_producer_config* config = create_log_producer_config();
    log_producer_config_set_endpoint(config, service.endpoint().c_str());
    log_producer_config_set_project(config, a.project.c_str());
    log_producer_config_set_logstore(config, a.logstore.c_str());
    log_producer_config_set_access_id(config, a.access_key_id.c_str());
    log_producer_config_set_access_key(config, a.access_key_secret.c_str());
    log_producer_config_set_source(config, "zozeririz");
    // The baseline adds the same tags and source to each group it builds, so both sides send the
    // same group contents.
    const char* const tags[][2] = {{"app_key", "61830475"}, {"app_ver", "1.2.3.4"}, {"sys_ver", "Debian 12"},
                                   {"roomid", "1234"},      {"uid", "u-77"},        {"utdid", "d-9"}};
    for (const auto& t : tags)
        log_producer_config_add_tag(config, t[0], t[1]);
    log_producer_config_set_packet_log_bytes(config, 4194304);
    log_producer_config_set_packet_log_count(config, kPacketLogs);
    log_producer_config_set_packet_timeout(config, 5000);
    log_producer_config_set_max_buffer_limit(config, 67108864);
    log_producer_config_set_send_thread_count(config, 3);
    return config;
}

// The fake log service counting what it accepts, without keeping it.
struct service_rig {
    qxtest::fake_log_service service;
    bool up = false;
    service_rig()
    {
        log_producer_env_init();
        service.set_recording(false);
        up = service.start();
    }
    ~service_rig()
    {
        service.stop();
        log_producer_env_destroy();
    }
};

void BM_ProducerDelivery(benchmark::State& state)
{
    // Each call of the benchmark function gets a fresh service, so the service's count starts at
    // zero for every run.
    service_rig rig;
    if (!rig.up)
        return state.SkipWithError("the fake log service did not start");
    log_producer* producer = create_log_producer(reporter_config(rig.service), nullptr, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    const auto& logs = round_logs();
    // The service counts across all iterations, so the target accumulates; refused logs never
    // arrive and are subtracted, e.g. two rounds with 3 refused wait for 49152 - 3 = 49149.
    size_t expected = 0;
    int64_t refused = 0;
    for (auto _ : state) {
        for (const event_log& e : logs)
            refused += add(client, e) != LOG_PRODUCER_OK;
        expected += logs.size();
        // Every round fills whole groups, so all of it goes out without waiting for the age rule.
        if (!rig.service.wait_for_logs(expected - size_t(refused), 120000)) {
            state.SkipWithError("the logs did not arrive");
            break;
        }
    }
    destroy_log_producer(producer);
    // Items are logs, so items per second reads as logs delivered per second and compares directly
    // with the baseline.
    state.SetItemsProcessed(state.iterations() * kLogsPerRound);
    state.counters["refused"] = double(refused);
}
// Real time is used because the sending happens on the producer's threads and not on the benchmark
// thread's CPU.
BENCHMARK(BM_ProducerDelivery)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same groups, built once as the flusher builds them, posted in a plain loop by three threads.
void BM_PlainPostLoop_Baseline(benchmark::State& state)
{
    service_rig rig;
    if (!rig.up)
        return state.SkipWithError("the fake log service did not start");
    const auto& a = rig.service.account();
    const auto& logs = round_logs();
    std::vector<log_buffer*> bodies;
    // Group building, tagging and LZ4 serialisation happen before the timed loop, so only the
    // posting is measured; the buffers are freed at the end.
    for (int g = 0; g < kGroupsPerRound; ++g) {
        log_group_builder* b = log_group_create();
        for (int i = g * kPacketLogs; i < (g + 1) * kPacketLogs; ++i) {
            const event_log& e = logs[size_t(i)];
            const char* keys[] = {"event_id", "event_name", "arg1", "args"};
            const char* values[] = {e.event_id.c_str(), e.event_name.c_str(), e.arg1.c_str(), e.args.c_str()};
            // These are the lengths of "event_id", "event_name", "arg1" and "args".
            const size_t key_lens[] = {8, 10, 4, 4};
            const size_t value_lens[] = {e.event_id.size(), e.event_name.size(), e.arg1.size(), e.args.size()};
            log_group_add_log(b, uint32_t(time(nullptr)), 4, keys, key_lens, values, value_lens);
        }
        const char* const tags[][2] = {{"app_key", "61830475"}, {"app_ver", "1.2.3.4"}, {"sys_ver", "Debian 12"},
                                       {"roomid", "1234"},      {"uid", "u-77"},        {"utdid", "d-9"}};
        for (const auto& t : tags)
            log_group_add_tag(b, t[0], strlen(t[0]), t[1], strlen(t[1]));
        log_group_set_source(b, "zozeririz", 9);
        // Each group gets its own pack id sequence number, g, from 0 to 5.
        log_group_add_pack_id(b, "0123456789ABCDEF", uint32_t(g));
        bodies.push_back(log_group_serialize_lz4(b));
        log_group_destroy(b);
    }
    const std::string endpoint = rig.service.endpoint();
    size_t expected = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        // The threads are created and joined inside each iteration, so their start-up is part of
        // the measured time.
        std::vector<std::thread> senders;
        // Each thread writes only its own slot, so no lock is needed; the slots are summed after
        // the join.
        std::vector<int> failures(3, 0);
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&, t] {
                // Thread t posts groups t and t + 3, i.e. 0 and 3, 1 and 4, 2 and 5, so each round
                // posts every group once.
                for (int g = t; g < kGroupsPerRound; g += 3) {
                    log_post_result* r =
                        log_post_request(endpoint.c_str(), a.access_key_id.c_str(), a.access_key_secret.c_str(),
                                         nullptr, a.project.c_str(), a.logstore.c_str(), bodies[size_t(g)], nullptr);
                    failures[size_t(t)] += r->status != 200;
                    log_post_result_free(r);
                }
            });
        for (auto& s : senders)
            s.join();
        for (int f : failures)
            failed += f;
        expected += logs.size();
    }
    // The check runs once after all iterations: any status other than 200, or a count that differs
    // from 24576 per iteration, marks the whole run as an error.
    if (failed || rig.service.log_count() != expected)
        state.SkipWithError("the service refused a request");
    for (log_buffer* b : bodies)
        log_buffer_free(b);
    state.SetItemsProcessed(state.iterations() * kLogsPerRound);
}
BENCHMARK(BM_PlainPostLoop_Baseline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Latency of single adds, per thread; the percentiles are averaged over the two threads.
void report_latency(benchmark::State& state, std::vector<uint32_t>& ns)
{
    if (ns.empty())
        return;
    // Sorting lets the percentiles be read by index: with 200000 samples, p50 is element 100000
    // and p99 is element 198000. kAvgThreads divides the sum of both threads' values by two.
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = benchmark::Counter(ns[ns.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_ns"] = benchmark::Counter(ns[ns.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    state.counters["max_ns"] = benchmark::Counter(ns.back(), benchmark::Counter::kAvgThreads);
}

uint32_t elapsed_ns(std::chrono::steady_clock::time_point start)
{
    return uint32_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Shared by both threads: thread 0 creates both objects before the loop and deletes them after it.
service_rig* g_rig = nullptr;
log_producer* g_producer = nullptr;

void BM_AddLogWhileSending(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_rig = new service_rig;
        g_producer = create_log_producer(reporter_config(g_rig->service), nullptr, nullptr);
    }
    // (The loop starts on all threads together, after the set-up above.)
    std::vector<uint32_t> ns;
    // max_iterations is the fixed 200000, so push_back never reallocates inside the timed loop.
    ns.reserve(size_t(state.max_iterations));
    const auto& logs = round_logs();
    // The offset of 7919 starts the two threads at different logs: thread 0 at log 0, thread 1 at
    // log 7919.
    size_t i = size_t(state.thread_index()) * 7919;
    int64_t refused = 0;
    for (auto _ : state) {
        log_producer_client* client = get_log_producer_client(g_producer);
        const event_log& e = logs[i++ % logs.size()];
        // Only the add itself is timed; fetching the client and picking the log happen before
        // start.
        const auto start = std::chrono::steady_clock::now();
        refused += add(client, e) != LOG_PRODUCER_OK;
        ns.push_back(elapsed_ns(start));
    }
    report_latency(state, ns);
    state.counters["refused"] = benchmark::Counter(double(refused), benchmark::Counter::kAvgThreads);
    // The benchmark loop ends on all threads together, so no thread is still adding when thread 0
    // destroys the producer.
    if (state.thread_index() == 0) {
        destroy_log_producer(g_producer);
        delete g_rig;
    }
}
// The fixed iteration count is what the reserve above relies on.
BENCHMARK(BM_AddLogWhileSending)->Threads(2)->Iterations(200000)->Unit(benchmark::kMicrosecond);

// The encoding alone: each thread appends the same logs to a group of its own, 4096 to a group.
void BM_EncodeIntoPrivateGroup_Baseline(benchmark::State& state)
{
    std::vector<uint32_t> ns;
    ns.reserve(size_t(state.max_iterations));
    const auto& logs = round_logs();
    size_t i = size_t(state.thread_index()) * 7919;
    log_group_builder* b = log_group_create();
    int in_group = 0;
    for (auto _ : state) {
        const event_log& e = logs[i++ % logs.size()];
        const auto start = std::chrono::steady_clock::now();
        const char* keys[] = {"event_id", "event_name", "arg1", "args"};
        const char* values[] = {e.event_id.c_str(), e.event_name.c_str(), e.arg1.c_str(), e.args.c_str()};
        const size_t key_lens[] = {8, 10, 4, 4};
        // These lengths equal the size() values the other benchmarks use.
        const size_t value_lens[] = {strlen(values[0]), strlen(values[1]), strlen(values[2]), strlen(values[3])};
        log_group_add_log(b, uint32_t(time(nullptr)), 4, keys, key_lens, values, value_lens);
        ns.push_back(elapsed_ns(start));
        // Every 4096 logs the group is replaced, as the producer's groups are, so it never grows
        // past one packet; the replacement is made after the sample is taken, so it is not timed.
        if (++in_group == kPacketLogs) {
            log_group_destroy(b);
            b = log_group_create();
            in_group = 0;
        }
    }
    log_group_destroy(b);
    report_latency(state, ns);
}
BENCHMARK(BM_EncodeIntoPrivateGroup_Baseline)->Threads(2)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // The benchmark names carry the suffixes the library appends for MinTime, UseRealTime,
    // Iterations and Threads, so they must match those settings exactly.
    return qxbench::run_with_ratios(argc, argv,
                                    {{"BM_ProducerDelivery/min_time:3.000/real_time",
                                      "BM_PlainPostLoop_Baseline/min_time:3.000/real_time", "at least 0.8", true},
                                     {"BM_AddLogWhileSending/iterations:200000/threads:2",
                                      "BM_EncodeIntoPrivateGroup_Baseline/iterations:200000/threads:2",
                                      "p99 counter below 20000 ns"}});
}
