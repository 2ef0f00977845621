// The engine through its public face only: environment, producer and client, against the fake log
// service.
#include "capture_stdout.h"
#include "log_engine_clock.h"
#include "log_producer_client.h"
#include "producer_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qxtest::fake_log_service;
using qxtest::scripted_response;
using qxtest::send_results;

TEST(ProducerEnvironmentTest, LaterInitsReturnTheFirstResultAndTheEnvironmentCanComeBack)
{
    EXPECT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
    EXPECT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
    log_producer_env_destroy();
    log_producer_env_destroy();  // a second release does nothing
    EXPECT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);

    // And it works: a producer made in the new environment delivers.
    fake_log_service service;
    ASSERT_TRUE(service.start());
    log_producer* producer = create_log_producer(qxtest::make_config(service, 1), nullptr, nullptr);
    ASSERT_NE(producer, nullptr);
    EXPECT_EQ(qxtest::add_pairs(get_log_producer_client(producer), {"k", "v"}, 1), LOG_PRODUCER_OK);
    EXPECT_TRUE(service.wait_for_groups(1, 20000));
    destroy_log_producer(producer);
    log_producer_env_destroy();
}

TEST(ProducerClientTest, NoneIsRefusedOrIgnored)
{
    char key[] = "k";
    char value[] = "v";
    char* keys[] = {key};
    char* values[] = {value};
    size_t lens[] = {1};
    const unsigned char bytes[] = {1};
    EXPECT_EQ(log_producer_client_add_log(nullptr, 2, "k", "v"), LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(log_producer_client_add_log_with_len(nullptr, 1, keys, lens, values, lens, 0), LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(log_producer_client_add_log_with_len_time(nullptr, 1700000000, 1, keys, lens, values, lens, 0),
              LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(log_producer_client_add_raw_log_buffer(nullptr, 1, 1, bytes), LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(get_log_producer_client(nullptr), nullptr);
    log_producer_client_network_recover(nullptr);
    destroy_log_producer(nullptr);
}

TEST(ProducerClientTest, ARefusedConfigurationStaysWithTheCaller)
{
    ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
    log_producer_config* config = create_log_producer_config();
    log_producer_config_set_endpoint(config, "localhost:1");
    log_producer* producer = nullptr;
    const std::string out = qxtest::capture_stdout([&] { producer = create_log_producer(config, nullptr, nullptr); });
    EXPECT_EQ(producer, nullptr);
    EXPECT_NE(out.find("invalid producer config destination params\n"), std::string::npos) << out;
    // Still the caller's: it can be completed and used.
    log_producer_config_set_project(config, "p");
    log_producer_config_set_logstore(config, "l");
    log_producer_config_set_access_id(config, "i");
    log_producer_config_set_access_key(config, "s");
    producer = create_log_producer(config, nullptr, nullptr);
    ASSERT_NE(producer, nullptr);
    destroy_log_producer(producer);
    log_producer_env_destroy();
}

class ClientTest : public qxtest::producer_test {};

TEST_F(ClientTest, AddLogTakesWholePairsOnly)
{
    log_producer_config* config = qxtest::make_config(service, 1);
    log_producer_config_set_packet_log_count(config, 1);
    log_producer* producer = create_log_producer(config, send_results::callback, &results);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    EXPECT_EQ(log_producer_client_add_log(client, 5, "k1", "v1", "k2", "v2", "dangling"), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    const auto group = service.groups()[0].group;
    ASSERT_EQ(group.logs_size(), 1);
    ASSERT_EQ(group.logs(0).contents_size(), 2);
    EXPECT_EQ(group.logs(0).contents(0).key(), "k1");
    EXPECT_EQ(group.logs(0).contents(0).value(), "v1");
    EXPECT_EQ(group.logs(0).contents(1).key(), "k2");
    EXPECT_EQ(group.logs(0).contents(1).value(), "v2");

    // Explicit lengths carry zero bytes; an explicit time is kept.
    const std::string key("bin\0key", 7), value("\0\1\2", 3);
    char* keys[] = {const_cast<char*>(key.data())};
    char* values[] = {const_cast<char*>(value.data())};
    size_t key_lens[] = {key.size()};
    size_t value_lens[] = {value.size()};
    EXPECT_EQ(log_producer_client_add_log_with_len_time(client, 1700000123, 1, keys, key_lens, values, value_lens, 1),
              LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_groups(2, 20000));
    const auto second = service.groups()[1].group;
    EXPECT_EQ(second.logs(0).time(), 1700000123u);
    EXPECT_EQ(second.logs(0).contents(0).key(), key);
    EXPECT_EQ(second.logs(0).contents(0).value(), value);
    destroy_log_producer(producer);
}

// The reporter's settings, four threads adding at once: every log arrives exactly once and intact, in
// groups carrying the source, the six tags and consecutive pack ids.
TEST_F(ClientTest, EveryLogOfManyThreadsArrivesExactlyOnce)
{
    const int kThreads = 4, kLogs = 10000;
    service.set_recording(false);  // the observer below keeps only what is checked
    std::mutex seen_mutex;
    std::map<std::pair<int, int>, int> seen;  // (thread, seq) -> times
    std::set<std::string> prefixes;
    std::set<unsigned long> indexes;
    size_t bad_groups = 0, bad_logs = 0;
    service.on_group([&](const qxtest::received_group& g) {
        std::lock_guard<std::mutex> hold(seen_mutex);
        const auto& group = g.group;
        const std::string id = qxtest::tag_value(group, "__pack_id__");
        const size_t dash = id.find('-');
        if (group.source() != "zozeririz" || group.logtags_size() != 7 ||
            qxtest::tag_value(group, "app_key") != "61830475" || qxtest::tag_value(group, "uid") != "u-77" ||
            group.logtags(0).key() != "app_key" || group.logtags(5).key() != "utdid" || dash != 16) {
            ++bad_groups;
            return;
        }
        prefixes.insert(id.substr(0, dash));
        indexes.insert(std::stoul(id.substr(dash + 1), nullptr, 16));
        for (const auto& log : group.logs()) {
            const int t = std::atoi(qxtest::content_value(log, "thread").c_str());
            const int i = std::atoi(qxtest::content_value(log, "seq").c_str());
            if (qxtest::content_value(log, "event_name") != "event " + std::to_string(t * kLogs + i))
                ++bad_logs;
            ++seen[{t, i}];
        }
    });
    log_producer_config* config = qxtest::make_reporter_config(service);
    // The release aborts what is still in flight when its drain time is over: time enough for the last
    // groups on a loaded machine or under a sanitizer.
    log_producer_config_set_destroy_flusher_wait_sec(config, 15);
    log_producer_config_set_destroy_sender_wait_sec(config, 15);
    log_producer* producer = create_log_producer(config, send_results::callback, &results);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::string thread = std::to_string(t);
            for (int i = 0; i < kLogs; ++i) {
                const std::string seq = std::to_string(i);
                const std::string name = "event " + std::to_string(t * kLogs + i);
                if (log_producer_client_add_log(client, 8, "thread", thread.c_str(), "seq", seq.c_str(), "event_name",
                                                name.c_str(), "args", "ver=1.2.3&room=42") != LOG_PRODUCER_OK)
                    ++refused;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    destroy_log_producer(producer);  // the last, partial group goes out in the drain
    service.on_group(nullptr);       // the observer's state ends with this test

    EXPECT_EQ(service.log_count(), size_t(kThreads * kLogs));
    std::lock_guard<std::mutex> hold(seen_mutex);
    EXPECT_EQ(bad_groups, 0u);
    EXPECT_EQ(bad_logs, 0u);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLogs));
    for (const auto& [key, times] : seen)
        ASSERT_EQ(times, 1) << key.first << "/" << key.second;
    EXPECT_EQ(prefixes.size(), 1u);
    ASSERT_FALSE(indexes.empty());
    EXPECT_EQ(*indexes.begin(), 0u);
    EXPECT_EQ(*indexes.rbegin(), indexes.size() - 1);  // 0, 1, ... without a gap
    EXPECT_EQ(indexes.size(), service.group_count());
    for (const auto& r : results.all())
        EXPECT_EQ(r.code, LOG_PRODUCER_OK);
}

// The service's clock is an hour ahead: the first request is refused as expired, its answer re-bases the
// engine clock, and the resent body, the next Date header and the next logs follow the service.
TEST_F(ClientTest, AServiceClockAnHourAheadIsFollowed)
{
    service.set_clock_offset(3600);
    log_producer_config* config = qxtest::make_config(service, 1);
    log_producer_config_set_packet_log_count(config, 1);
    log_producer* producer = create_log_producer(config, send_results::callback, &results);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    ASSERT_EQ(qxtest::add_pairs(client, {"n", "1"}), LOG_PRODUCER_OK);
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_OK, 20000));
    ASSERT_EQ(qxtest::add_pairs(client, {"n", "2"}), LOG_PRODUCER_OK);
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_OK, 20000, 2));
    destroy_log_producer(producer);

    EXPECT_EQ(results.codes(), (std::vector<int>{LOG_PRODUCER_ERR_SEND_TIME, LOG_PRODUCER_OK, LOG_PRODUCER_OK}));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].verdict.error_code, "RequestTimeExpired");
    const int64_t ahead = int64_t(time(nullptr)) + 3600;
    for (size_t i = 1; i < 3; ++i) {
        int64_t date = 0;
        ASSERT_TRUE(qxtest::parse_http_date(requests[i].header("date"), &date));
        EXPECT_NEAR(double(date), double(ahead), 30.0);
        EXPECT_TRUE(requests[i].verdict.accepted());
        EXPECT_NEAR(double(requests[i].verdict.group.logs(0).time()), double(ahead), 30.0);
    }
}

// The engine's threads in this process, by their names in the kernel's list.
size_t engine_thread_count()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == LOG_FLUSHER_THREAD_NAME || name == LOG_SENDER_THREAD_NAME ? 1 : 0;
    }
    return n;
}

// A thread that cannot be started, at each place of the creation: create_log_producer returns none
// after stopping the threads it had started and freeing what it made; the configuration stays the
// caller's and serves again once threads can be started.
TEST_F(ClientTest, AThreadThatCannotStartMakesCreationFailCleanly)
{
    const struct {
        const char* name;
        int senders;
        int limit;  // threads that start
    } cases[] = {
        {"first sender", 3, 0},
        {"third sender", 3, 2},
        {"flusher after the senders", 3, 3},
        {"flusher without senders", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.clear_records();
        log_producer_config* config = qxtest::make_config(service, c.senders);
        ASSERT_TRUE(qxtest::wait_until([&] { return engine_thread_count() == 0; }, 10000));  // none left over
        log_producer_manager_set_thread_start_limit(c.limit);
        log_producer* producer = nullptr;
        const std::string out =
            qxtest::capture_stdout([&] { producer = create_log_producer(config, send_results::callback, &results); });
        log_producer_manager_set_thread_start_limit(-1);
        EXPECT_EQ(producer, nullptr);
        EXPECT_NE(out.find("[ERROR] "), std::string::npos) << out;
        EXPECT_NE(out.find("create log producer thread failed"), std::string::npos) << out;
        // A joined thread leaves the kernel's list a moment after the join has returned.
        EXPECT_TRUE(qxtest::wait_until([&] { return engine_thread_count() == 0; }, 10000)) << engine_thread_count();

        producer = create_log_producer(config, send_results::callback, &results);
        ASSERT_NE(producer, nullptr);
        EXPECT_EQ(engine_thread_count(), size_t(c.senders + 1));
        EXPECT_EQ(qxtest::add_pairs(get_log_producer_client(producer), {"k", "v"}, 1), LOG_PRODUCER_OK);
        EXPECT_TRUE(service.wait_for_groups(1, 20000));
        destroy_log_producer(producer);
        EXPECT_TRUE(qxtest::wait_until([&] { return engine_thread_count() == 0; }, 10000));
    }
}

// One answer whose "x-log-time" is an hour ahead while the service's clock is right: the engine clock
// follows it, the next request is refused as expired, and that refusal's correct time brings the
// engine clock back, so the resent body and every later group arrive with correct times.
TEST_F(ClientTest, OneWrongServiceTimeIsUndoneByTheNextAnswer)
{
    const int64_t now = int64_t(time(nullptr));
    service.script({500, "", {{"x-log-time", std::to_string(now + 3600)}}});
    log_producer_config* config = qxtest::make_config(service, 1);
    log_producer_config_set_packet_log_count(config, 10);
    log_producer* producer = create_log_producer(config, send_results::callback, &results);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(qxtest::add_pairs(client, {"n", std::to_string(i)}), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_logs(50, 30000)) << service.log_count();
    EXPECT_NEAR(double(log_engine_time()), double(time(nullptr)), 30.0);
    destroy_log_producer(producer);

    const auto codes = results.codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LOG_PRODUCER_OK), 5);
    EXPECT_LE(std::count(codes.begin(), codes.end(), LOG_PRODUCER_ERR_SEND_TIME), 1);
    EXPECT_EQ(service.group_count(), 5u);
    for (const auto& g : service.groups())
        for (const auto& log : g.group.logs())
            EXPECT_NEAR(double(log.time()), double(time(nullptr)), 60.0);
}

// A service that holds every request: the release ends within its drain time (2 s) plus a small margin
// instead of waiting out the request's time-out, and both records, the one in flight and the one
// queued, are reported once, with the shutdown's code.
TEST_F(ClientTest, DestroyWithAHangingServiceEndsInTimeAndEndsEveryRecord)
{
    service.script(scripted_response::delayed(60000), 20);
    log_producer_config* config = qxtest::make_config(service, 1);
    log_producer_config_set_packet_log_count(config, 1);
    log_producer_config_set_send_timeout_sec(config, 30);
    log_producer* producer = create_log_producer(config, send_results::callback, &results);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    ASSERT_EQ(qxtest::add_pairs(client, {"record", "A"}), LOG_PRODUCER_OK);
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));  // A is in the sender
    ASSERT_EQ(qxtest::add_pairs(client, {"record", "B"}), LOG_PRODUCER_OK);

    std::vector<int> adds_during_release;
    std::mutex adds_mutex;
    results.on_result([&](const qxtest::send_result&) {
        // Called on the engine's threads while the release runs: the client still exists.
        char key[] = "late";
        char* keys[] = {key};
        size_t lens[] = {4};
        std::lock_guard<std::mutex> hold(adds_mutex);
        adds_during_release.push_back(log_producer_client_add_log_with_len(client, 1, keys, lens, keys, lens, 0));
    });
    const auto start = std::chrono::steady_clock::now();
    destroy_log_producer(producer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1900ms);  // the held records kept the drain going to its end
    EXPECT_LT(took, 3500ms);  // the drain plus a margin for a loaded machine, not the 30 s time-out

    const auto all = results.all();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all) {
        EXPECT_EQ(r.code, LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED);
        EXPECT_EQ(r.message, "producer is being destroyed, producer has no time to send this buffer out");
        EXPECT_FALSE(r.has_request_id);
        EXPECT_TRUE(r.has_bytes);
        EXPECT_GT(r.length, 0u);
        EXPECT_GT(r.raw_length, 0u);
    }
    std::lock_guard<std::mutex> hold(adds_mutex);
    ASSERT_EQ(adds_during_release.size(), all.size());
    for (int code : adds_during_release)
        EXPECT_EQ(code, LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(service.group_count(), 0u);
}

}  // namespace
