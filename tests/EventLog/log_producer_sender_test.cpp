// The send-result policy over real HTTP: every answer the fake log service can give, classified,
// reported and timed; the rebuild of late bodies; the sender loop with its waits, the recovered
// network and shutdown.
#include "capture_stdout.h"
#include "log_api.h"
#include "log_builder.h"
#include "log_engine_clock.h"
#include "log_producer_manager.h"
#include "log_producer_sender.h"
#include "platform/clock.h"
#include "producer_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qxtest::capture_stdout;
using qxtest::fake_log_service;
using qxtest::scripted_response;
using qxtest::send_results;

std::atomic<int64_t> g_engine_time{0};
int64_t fake_engine_time() { return g_engine_time.load(); }

// A group of n logs at time_sec, serialized as the flusher would (LZ4 unless raw).
log_buffer* make_body(int n, uint32_t time_sec, bool lz4 = true)
{
    log_group_builder* b = log_group_create();
    for (int i = 0; i < n; ++i) {
        const std::string seq = std::to_string(i);
        const char* keys[] = {"seq", "event_name"};
        const char* values[] = {seq.c_str(), "onDownloadFinish"};
        const size_t key_lens[] = {3, 10};
        const size_t value_lens[] = {seq.size(), 16};
        log_group_add_log(b, time_sec, 2, keys, key_lens, values, value_lens);
    }
    log_group_set_source(b, "undefined", 9);
    log_buffer* buffer = lz4 ? log_group_serialize_lz4(b) : log_group_serialize_raw(b);
    log_group_destroy(b);
    return buffer;
}

// A manager without a pool (its flusher idles: no logs are added) whose records the test makes and
// sends itself.
class SenderTest : public qxtest::manager_test {
protected:
    SenderTest() : manager_test(0) {}

    // A record as the flusher makes it: its body length counted in the buffered total, and counted as
    // made for the drain when a sender will take it (rather than the test playing the sender).
    log_send_param* make_record(log_buffer* body, int32_t stamp, bool for_sender = true)
    {
        {
            std::lock_guard<std::mutex> hold(manager->lock);
            manager->total_buffer_size += uint32_t(body->length);
        }
        if (for_sender)
            manager->records_made += 1;
        return create_log_producer_send_param(config, manager, body, stamp);
    }

    // A producer on the test's configuration (which it then owns), one log per group.
    log_producer* start_producer(int send_threads)
    {
        log_producer_config_set_send_thread_count(config, send_threads);
        log_producer_config_set_packet_log_count(config, 1);
        log_producer* producer = create_log_producer(config, send_results::callback, &results);
        if (producer)
            config = nullptr;
        return producer;
    }

    log_post_result* post(const log_buffer* body, const std::string& endpoint)
    {
        return log_post_request(endpoint.c_str(), service.account().access_key_id.c_str(),
                                service.account().access_key_secret.c_str(), nullptr, service.account().project.c_str(),
                                service.account().logstore.c_str(), body, nullptr);
    }
};

// One row: the answers of successive attempts and what the policy makes of each.
struct answer {
    enum kind { scripted, checked, refused } how;
    scripted_response response;
};
answer script(scripted_response r) { return {answer::scripted, std::move(r)}; }
answer checked() { return {answer::checked, {}}; }
answer refused() { return {answer::refused, {}}; }

const std::string kRid = "x-log-requestid";

TEST_F(SenderTest, SendPolicyTable)
{
    start_manager();
    const std::string expired = R"({"errorCode":"RequestTimeExpired","errorMessage":"request time expired"})";
    const std::string invalid = R"({"errorCode":"PostBodyInvalid","errorMessage":"bad body"})";
    const struct {
        const char* name;
        std::vector<answer> answers;
        std::vector<int> codes;  // callback codes, in order
        std::vector<int> waits;  // what each attempt returns
    } rows[] = {
        {"200", {checked()}, {0}, {0}},
        {"connection refused",
         {refused(), refused(), refused(), refused(), refused()},
         {4, 4, 4, 4, 4},
         {500, 1000, 2000, 2000, 2000}},
        {"no answer",
         {script(scripted_response::dropped()), script(scripted_response::dropped()),
          script(scripted_response::dropped()), script(scripted_response::dropped())},
         {4, 4, 4, 4},
         {500, 1000, 2000, 2000}},
        {"500",
         {script({500, "{}", {{kRid, "A"}}}), script({500, "{}", {{kRid, "B"}}}), script({503, "", {}}),
          script({500, "", {}})},
         {7, 7, 7, 7},
         {500, 1000, 2000, 2000}},
        {"403 with request id",
         {script({403, "{}", {{kRid, "Q"}}}), script({403, "{}", {{kRid, "Q"}}}), script({403, "{}", {{kRid, "Q"}}}),
          script({403, "{}", {{kRid, "Q"}}})},
         {5, 5, 5, 5},
         {500, 1000, 2000, 2000}},
        {"403 without request id",
         {script({403, "{}", {}}), script({403, "{}", {}}), script({403, "{}", {}})},
         {7, 7, 7},
         {500, 1000, 2000}},
        {"401 with request id", {script({401, "{}", {{kRid, "U"}}})}, {6, 3}, {0}},
        {"404 with request id", {script({404, "{}", {{kRid, "U"}}})}, {6, 3}, {0}},
        {"400 RequestTimeExpired",
         {script({400, expired, {{kRid, "T"}}}), script({400, expired, {{kRid, "T"}}})},
         {9, 9},
         {500, 500}},
        {"400 RequestTimeExpired without request id", {script({400, expired, {}})}, {7}, {500}},
        {"400 otherwise", {script({400, invalid, {{kRid, "D"}}})}, {8, 3}, {0}},
        // Header names count in any letter case.
        {"403 with an upper-case request id", {script({403, "{}", {{"X-Log-RequestId", "Q"}}})}, {5}, {500}},
        {"401 with an upper-case request id", {script({401, "{}", {{"X-LOG-REQUESTID", "U"}}})}, {6, 3}, {0}},
        {"400 RequestTimeExpired, mixed-case request id",
         {script({400, expired, {{"x-Log-RequestID", "T"}}})},
         {9},
         {500}},
        {"a change of kind starts a new run",
         {script({403, "{}", {{kRid, "Q"}}}), script({403, "{}", {{kRid, "Q"}}}), script({500, "", {}}), refused(),
          script({403, "{}", {{kRid, "Q"}}})},
         {5, 5, 7, 4, 5},
         {500, 1000, 500, 1000, 500}},
        {"time expired, then a server error",
         {script({400, expired, {{kRid, "T"}}}), script({500, "", {}}), checked()},
         {9, 7, 0},
         {500, 500, 0}},
    };
    // An endpoint where nothing listens, for the refused connections.
    fake_log_service gone;
    ASSERT_TRUE(gone.start());
    const std::string closed = gone.endpoint();
    gone.stop();

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        service.clear_script();
        const size_t before = results.all().size();
        log_buffer* body = make_body(3, uint32_t(log_engine_time()));
        const uint32_t total_before = manager->total_buffer_size.load();
        log_send_param* record = make_record(body, int32_t(log_engine_time()), false);
        log_send_error_state state = {0, 0, 0};
        std::vector<int> waits;
        for (const answer& a : row.answers) {
            if (a.how == answer::scripted)
                service.script(a.response);
            log_post_result* result = post(record->buffer, a.how == answer::refused ? closed : service.endpoint());
            waits.push_back(log_producer_on_send_done(record, result, &state));
            log_post_result_free(result);
            if (waits.back() == 0)
                break;
        }
        EXPECT_EQ(waits, row.waits);
        std::vector<int> codes;
        const auto all = results.all();
        for (size_t i = before; i < all.size(); ++i) {
            codes.push_back(all[i].code);
            EXPECT_EQ(all[i].raw_length, size_t(body->raw_length));
            EXPECT_EQ(all[i].length, size_t(body->length));
            EXPECT_TRUE(all[i].has_bytes);
            EXPECT_EQ(all[i].logstore, service.account().logstore);
        }
        EXPECT_EQ(codes, row.codes);
        // A finished record (sent or discarded) leaves the buffered total; a retried one stays in it.
        if (waits.back() == 0)
            EXPECT_EQ(manager->total_buffer_size.load(), total_before);
        else
            EXPECT_EQ(manager->total_buffer_size.load(), total_before + uint32_t(body->length));
        if (waits.back() != 0) {
            std::lock_guard<std::mutex> hold(manager->lock);
            manager->total_buffer_size -= uint32_t(body->length);
        }
        log_buffer_free(record->buffer);
        free(record);
    }
}

TEST_F(SenderTest, CallbackSeesTheRequestIdAndMessageAndTheDiscardIsLogged)
{
    start_manager();
    log_buffer* body = make_body(1, uint32_t(log_engine_time()));
    log_send_param* record = make_record(body, int32_t(log_engine_time()), false);
    const std::string unauthorized = R"({"errorCode":"Unauthorized","errorMessage":"denied"})";
    service.script({401, unauthorized, {{kRid, "5F1E"}}});
    log_send_error_state state = {0, 0, 0};
    log_post_result* result = post(body, service.endpoint());
    int32_t wait = -1;
    const std::string out = capture_stdout([&] { wait = log_producer_on_send_done(record, result, &state); });
    log_post_result_free(result);
    EXPECT_EQ(wait, 0);
    const auto all = results.all();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all) {
        EXPECT_EQ(r.request_id, "x-log-requestid: 5F1E\r\n");
        EXPECT_EQ(r.message, unauthorized);
    }
    EXPECT_EQ(all[0].code, LOG_PRODUCER_ERR_SEND_UNAUTHORIZED);
    EXPECT_EQ(all[1].code, LOG_PRODUCER_ERR_DROP);
    const std::string line = "send fail, discard data, project : " + service.account().project +
                             ", logstore : " + service.account().logstore +
                             ", buffer len : " + std::to_string(body->length) +
                             ", raw len : " + std::to_string(body->raw_length) +
                             ", total buffer : 0,code : 401, error msg : " + unauthorized + "\n\n";
    EXPECT_NE(out.find("[WARN] "), std::string::npos) << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
    log_buffer_free(record->buffer);
    free(record);
}

TEST_F(SenderTest, RetryWarningsNameTheKind)
{
    start_manager();
    log_buffer* body = make_body(1, uint32_t(log_engine_time()));
    log_send_param* record = make_record(body, int32_t(log_engine_time()), false);
    log_send_error_state state = {0, 0, 0};
    const std::string quota = R"({"errorCode":"WriteQuotaExceed"})";
    service.script({403, quota, {{kRid, "Q"}}});
    service.script({502, "busy", {}});
    std::string out = capture_stdout([&] {
        for (int i = 0; i < 2; ++i) {
            log_post_result* result = post(body, service.endpoint());
            log_producer_on_send_done(record, result, &state);
            log_post_result_free(result);
        }
    });
    const std::string tail =
        ", buffer len : " + std::to_string(body->length) + ", raw len : " + std::to_string(body->raw_length);
    EXPECT_NE(out.find("send quota error, project : " + service.account().project +
                       ", logstore : " + service.account().logstore + tail + ", code : 403, error msg : " + quota),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("send network error, project : " + service.account().project +
                       ", logstore : " + service.account().logstore + tail + ", code : 502, error msg : busy"),
              std::string::npos)
        << out;
    log_buffer_free(record->buffer);
    free(record);
}

// A run of network errors is given up once more than a day has passed since its first error; the wall
// clock is injected.
TEST_F(SenderTest, NetworkErrorsAreGivenUpAfterADay)
{
    start_manager();
    const int64_t start = int64_t(time(nullptr));
    qxtest::g_fake_wall = start;
    platform::set_system_time_source(qxtest::fake_wall);
    log_buffer* body = make_body(1, uint32_t(start));
    log_send_param* record = make_record(body, int32_t(start), false);
    log_send_error_state state = {0, 0, 0};
    std::vector<int> waits;
    for (int64_t at : {start, start + 60, start + 86400, start + 86401}) {
        qxtest::g_fake_wall = at;
        service.script(scripted_response::dropped());
        log_post_result* result = post(body, service.endpoint());
        waits.push_back(log_producer_on_send_done(record, result, &state));
        log_post_result_free(result);
    }
    EXPECT_EQ(waits, (std::vector<int>{500, 1000, 2000, 0}));
    EXPECT_EQ(results.codes(), (std::vector<int>{4, 4, 4, 4, 3}));
    EXPECT_EQ(manager->total_buffer_size.load(), 0u);
    log_buffer_free(record->buffer);
    free(record);
}

// The real sender loop: a refused connection is retried after 500, 1000 and 2000 ms, and shutdown
// during a wait ends the record with code 10.
TEST_F(SenderTest, SenderWaitsBetweenAttemptsAndEndsAtShutdown)
{
    fake_log_service gone;
    ASSERT_TRUE(gone.start());
    log_producer_config_set_endpoint(config, gone.endpoint().c_str());
    gone.stop();
    start_manager();
    log_send_param* record = make_record(make_body(2, uint32_t(log_engine_time())), int32_t(log_engine_time()));
    std::thread sender([&] { log_producer_send_fun(record); });
    ASSERT_TRUE(results.wait_for_count(4, 20000));
    manager->shutdown = 1;
    log_producer_manager_wake_senders(manager);
    sender.join();

    const auto all = results.all();
    ASSERT_EQ(all.size(), 5u);
    const long long waits[] = {500, 1000, 2000};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(all[size_t(i)].code, LOG_PRODUCER_ERR_SEND_NETWORK);
    for (int i = 0; i < 3; ++i) {
        const long long gap = qxtest::ms_between(all[size_t(i)].when, all[size_t(i) + 1].when);
        // Never shorter than the wait; generous above it, for a loaded machine.
        EXPECT_GE(gap, waits[i] - 2) << i;
        EXPECT_LT(gap, waits[i] + 1500) << i;
    }
    EXPECT_EQ(all[4].code, LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED);
    EXPECT_EQ(all[4].message, "producer is being destroyed, producer has no time to send this buffer out");
    EXPECT_FALSE(all[4].has_request_id);
    EXPECT_TRUE(all[4].has_bytes);
    // Shutdown came during the 2000 ms wait and woke the sender at once.
    EXPECT_LT(qxtest::ms_between(all[3].when, all[4].when), 1500);
}

// After "RequestTimeExpired" the sender waits 500 ms and posts a body whose log times are all the
// engine clock.
TEST_F(SenderTest, TimeExpiredIsResentWithTheEngineTime)
{
    const int64_t engine_now = int64_t(time(nullptr)) + 120;  // within the service's window
    g_engine_time = engine_now;
    log_set_get_time_function(fake_engine_time);
    start_manager();
    const std::string expired = R"({"errorCode":"RequestTimeExpired","errorMessage":"too old"})";
    service.script({400, expired, {{kRid, "T1"}}});
    log_send_param* record = make_record(make_body(3, 1600000000), int32_t(engine_now));
    log_producer_send_fun(record);

    EXPECT_EQ(results.codes(), (std::vector<int>{9, 0}));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The sender counts its wait in whole milliseconds of the tick count, so the gap may fall short of
    // 500 ms by less than a tick.
    EXPECT_GE(requests[1].arrived - requests[0].arrived, 499ms);
    // The first body still carried the old times; the resent one carries the engine time.
    ASSERT_EQ(requests[0].verdict.group.logs_size(), 3);
    EXPECT_EQ(requests[0].verdict.group.logs(0).time(), 1600000000u);
    const auto groups = service.groups();
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].group.logs_size(), 3);
    for (const auto& log : groups[0].group.logs()) {
        EXPECT_EQ(log.time(), uint32_t(engine_now));
        EXPECT_EQ(log.contents(1).value(), "onDownloadFinish");
    }
    EXPECT_EQ(manager->total_buffer_size.load(), 0u);
}

// A record stamped more than 600 seconds away from the engine clock is re-stamped before it is
// posted; one exactly 600 seconds away is not. Raw bodies are re-stamped as they are.
TEST_F(SenderTest, LateRecordsAreRebuiltBeforeTheyArePosted)
{
    const int64_t engine_now = int64_t(time(nullptr));
    g_engine_time = engine_now;
    log_set_get_time_function(fake_engine_time);
    const uint32_t old_time = 1650000000;
    const struct {
        const char* name;
        int32_t stamp_offset;
        bool lz4;
        bool rebuilt;
    } rows[] = {
        {"601 s behind", -601, true, true},
        {"600 s behind", -600, true, false},
        {"601 s ahead", 601, true, true},
        {"600 s ahead", 600, true, false},
        {"raw body, 601 s behind", -601, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log_producer_config_set_compress_type(config, row.lz4 ? 1 : 0);
        destroy_log_producer_manager(manager);
        start_manager();
        service.clear_records();
        log_send_param* record = make_record(make_body(2, old_time, row.lz4), int32_t(engine_now + row.stamp_offset));
        log_producer_send_fun(record);
        ASSERT_EQ(service.group_count(), 1u);
        const auto groups = service.groups();
        EXPECT_EQ(groups[0].compressed, row.lz4);
        for (const auto& log : groups[0].group.logs())
            EXPECT_EQ(log.time(), row.rebuilt ? uint32_t(engine_now) : old_time);
    }
}

TEST_F(SenderTest, ABodyThatCannotBeDecompressedIsPostedAsItIs)
{
    const int64_t engine_now = int64_t(time(nullptr));
    g_engine_time = engine_now;
    log_set_get_time_function(fake_engine_time);
    start_manager();
    const unsigned char junk[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03};
    log_send_param* record = make_record(log_buffer_create(junk, sizeof junk, 100), int32_t(engine_now - 3600));
    const std::string out = capture_stdout([&] { log_producer_send_fun(record); });
    EXPECT_NE(out.find("[FATAL] "), std::string::npos);
    EXPECT_NE(out.find("LZ4_decompress_safe error\n"), std::string::npos) << out;
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, std::string(reinterpret_cast<const char*>(junk), sizeof junk));
    // The service refuses the body as invalid: a client error with a request id is discarded.
    EXPECT_EQ(results.codes(), (std::vector<int>{8, 3}));
}

TEST_F(SenderTest, ARecordWithoutItsMagicIsReportedAndLeftAlone)
{
    start_manager();
    log_buffer* body = make_body(1, uint32_t(log_engine_time()));
    log_send_param* record = create_log_producer_send_param(config, manager, body, 0);
    record->magic = 0xDEADBEEF;
    const std::string out = capture_stdout([&] { log_producer_send_fun(record); });
    EXPECT_NE(out.find("[FATAL] "), std::string::npos);
    EXPECT_NE(out.find("invalid send param, magic num not found, num 0xdeadbeef\n"), std::string::npos) << out;
    const auto all = results.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].code, LOG_PRODUCER_ERR_INVALID);
    EXPECT_EQ(all[0].message, "invalid send param, magic num not found");
    EXPECT_FALSE(all[0].has_request_id);
    EXPECT_EQ(service.request_count(), 0u);
    // Untouched: the record and its body are still the test's to free.
    EXPECT_EQ(record->buffer, body);
    log_buffer_free(body);
    free(record);
}

// A sender in its 2000 ms wait retries at once when the network is reported back.
TEST_F(SenderTest, NetworkRecoveredCutsTheWaitShort)
{
    log_producer* producer = start_producer(1);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    service.script({500, "", {}}, 3);
    ASSERT_EQ(qxtest::add_pairs(client, {"event_id", "1"}), LOG_PRODUCER_OK);
    ASSERT_TRUE(results.wait_for_count(3, 20000));  // waits 500, 1000, now 2000
    const auto recovered = std::chrono::steady_clock::now();
    log_producer_client_network_recover(client);
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_OK, 10000));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_LT(requests[3].arrived - recovered, 1000ms);  // about 100 ms, far below the 2000 ms wait
    destroy_log_producer(producer);
}

// Every sender waiting to retry starts again when the network is reported back, not only the first
// that notices.
TEST_F(SenderTest, NetworkRecoveredWakesEveryWaitingSender)
{
    log_producer* producer = start_producer(3);
    ASSERT_NE(producer, nullptr);
    log_producer_client* client = get_log_producer_client(producer);
    service.script({500, "", {}}, 9);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(qxtest::add_pairs(client, {"event_id", std::to_string(i)}), LOG_PRODUCER_OK);
    // Three failures each (after 0, 500 and 1500 ms): every record is now in its 2000 ms wait.
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_ERR_SEND_SERVER, 20000, 9));
    const auto recovered = std::chrono::steady_clock::now();
    log_producer_client_network_recover(client);
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_OK, 10000, 3));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 12u);
    for (size_t i = 9; i < 12; ++i)
        EXPECT_LT(requests[i].arrived - recovered, 1000ms) << i;  // far below the 2000 ms wait
    destroy_log_producer(producer);
}

}  // namespace
