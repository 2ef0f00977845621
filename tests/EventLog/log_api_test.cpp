// The PutLogs request over real sockets: the wire form (raw capture), the four signing forms (checked
// by the fake log service with its own code), the result record for every kind of answer, the
// "x-log-time" rules, and the time-sync request with its end at the environment's release.
#include "log_api.h"
#include "log_builder.h"
#include "log_engine_clock.h"
#include "log_producer_client.h"
#include "platform/clock.h"

#include "fake_log_service.h"
#include "producer_test_support.h"
#include "raw_http_capture.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qxtest::fake_log_service;
using qxtest::scripted_response;

const int64_t kDecemberTime = 1796543958;  // Sun, 06 Dec 2026 07:59:18 GMT
int64_t december_time() { return kDecemberTime; }

std::atomic<uint32_t> g_tick{5000};
uint32_t fake_tick() { return g_tick.load(); }

// A serialized group of two logs, LZ4 or raw.
log_buffer* make_body(bool lz4, uint32_t time_sec = 1700000000)
{
    log_group_builder* b = log_group_create();
    for (int i = 0; i < 2; ++i) {
        const std::string value = "value " + std::to_string(i);
        const char* keys[] = {"event_id", "args"};
        const char* values[] = {"1001", value.c_str()};
        const size_t key_lens[] = {8, 4};
        const size_t value_lens[] = {4, value.size()};
        log_group_add_log(b, time_sec, 2, keys, key_lens, values, value_lens);
    }
    log_group_set_source(b, "undefined", 9);
    log_buffer* buffer = lz4 ? log_group_serialize_lz4(b) : log_group_serialize_raw(b);
    log_group_destroy(b);
    return buffer;
}

std::string md5_upper_hex(const unsigned char* data, size_t n)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, n, digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& head)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (true) {
        const size_t end = head.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Every test runs inside an initialised environment; the engine clock is the system clock unless a
// test installs its own sources.
class LogApiTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK); }
    // Fixes the wall clock at the current time and the tick count, so that the engine clock reads
    // exactly what was learned; returns that time.
    static int64_t freeze_clocks()
    {
        const int64_t now = int64_t(time(nullptr));
        qxtest::g_fake_wall = now;
        platform::set_system_time_source(qxtest::fake_wall);
        platform::set_tick_source(fake_tick);
        return now;
    }
    void TearDown() override
    {
        log_set_get_time_function(nullptr);
        platform::set_system_time_source(nullptr);
        platform::set_tick_source(nullptr);
        log_producer_env_destroy();
    }
};

TEST_F(LogApiTest, RequestLineAndTheElevenHeadersInOrderOnTheWire)
{
    qxtest::raw_http_capture capture("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(capture.start());
    const std::string endpoint = "localhost:" + std::to_string(capture.port());
    log_set_get_time_function(december_time);
    log_buffer* body = make_body(true);

    log_post_result* result =
        log_post_request(endpoint.c_str(), "AKID", "s3cr3t", "TOKEN", "proj", "store", body, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 200);
    const std::string request = capture.wait_for_request(1, 10000);
    ASSERT_FALSE(request.empty());

    const size_t head_end = request.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::vector<std::string> lines = lines_of(request.substr(0, head_end + 2));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "POST /logstores/store/shards/lb HTTP/1.1");

    const std::string md5 = md5_upper_hex(body->data, size_t(body->length));
    const std::string date = "Sun, 06 Dec 2026 07:59:18 GMT";
    const std::string to_sign =
        "POST\n" + md5 + "\napplication/x-protobuf\n" + date +
        "\nx-acs-security-token:TOKEN\nx-log-apiversion:0.6.0\nx-log-bodyrawsize:" + std::to_string(body->raw_length) +
        "\nx-log-compresstype:lz4\nx-log-signaturemethod:hmac-sha1\n/logstores/store/shards/lb";
    // libcurl writes the Host line in its own place, right after the request line; the others follow
    // in the order of our list.
    const std::vector<std::string> expected = {
        "Host:proj." + endpoint,
        "Content-Type:application/x-protobuf",
        "x-log-apiversion:0.6.0",
        "x-log-compresstype:lz4",
        "x-acs-security-token:TOKEN",
        "x-log-signaturemethod:hmac-sha1",
        "Date:" + date,
        "Content-MD5:" + md5,
        "Content-Length:" + std::to_string(body->length),
        "x-log-bodyrawsize:" + std::to_string(body->raw_length),
        "Authorization:LOG AKID:" + qxtest::hmac_sha1_base64("s3cr3t", to_sign),
    };
    // libcurl adds only its own User-Agent and Accept lines; ours come in our order.
    std::vector<std::string> ours;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].rfind("User-Agent:", 0) == 0) {
            EXPECT_EQ(lines[i], "User-Agent: log-producer-lite_0.1.0");
            continue;
        }
        if (lines[i].rfind("Accept:", 0) == 0)
            continue;
        ours.push_back(lines[i]);
    }
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(request.substr(head_end + 4), std::string(reinterpret_cast<const char*>(body->data), body->length));

    log_post_result_free(result);
    log_buffer_free(body);
}

TEST_F(LogApiTest, TimeOffsetMovesTheDateAndRawBodiesGoWithoutTheCompressionHeader)
{
    qxtest::raw_http_capture capture("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(capture.start());
    const std::string endpoint = "localhost:" + std::to_string(capture.port());
    log_set_get_time_function(december_time);
    log_buffer* body = make_body(false);
    log_post_options options{};
    options.compress_type = 0;
    options.ntp_time_offset = 3600 + 61;

    log_post_result_free(
        log_post_request(endpoint.c_str(), "AKID", "s3cr3t", nullptr, "proj", "store", body, &options));
    const std::string request = capture.wait_for_request(1, 10000);
    ASSERT_NE(request.find("\r\nDate:Sun, 06 Dec 2026 09:00:19 GMT\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("x-log-compresstype"), std::string::npos);
    EXPECT_EQ(request.find("x-acs-security-token"), std::string::npos);
    EXPECT_NE(request.find("\r\nx-log-bodyrawsize:" + std::to_string(body->raw_length) + "\r\n"), std::string::npos);
    log_buffer_free(body);
}

// The fake log service rebuilds the string to sign from the request with its own code: every form it
// accepts is signed right.
TEST_F(LogApiTest, AllFourSigningFormsAreAcceptedByTheService)
{
    for (bool lz4 : {true, false}) {
        for (bool token : {false, true}) {
            SCOPED_TRACE(std::string(lz4 ? "lz4" : "raw") + (token ? " with token" : " without token"));
            qxtest::log_service_account account;
            account.security_token = token ? "sts-token-1" : "";
            fake_log_service service(account);
            ASSERT_TRUE(service.start());
            log_buffer* body = make_body(lz4);
            log_post_options options{};
            options.compress_type = lz4 ? 1 : 0;
            log_post_result* result =
                log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(),
                                 account.access_key_secret.c_str(), token ? "sts-token-1" : nullptr,
                                 account.project.c_str(), account.logstore.c_str(), body, &options);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->status, 200) << (result->error_message ? result->error_message : "");
            ASSERT_EQ(service.group_count(), 1u);
            const auto groups = service.groups();
            EXPECT_EQ(groups[0].compressed, lz4);
            ASSERT_EQ(groups[0].group.logs_size(), 2);
            EXPECT_EQ(groups[0].group.logs(1).contents(1).value(), "value 1");
            log_post_result_free(result);

            // The same body signed with a wrong secret is refused.
            result = log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(), "wrong",
                                      token ? "sts-token-1" : nullptr, account.project.c_str(),
                                      account.logstore.c_str(), body, &options);
            EXPECT_EQ(result->status, 401);
            log_post_result_free(result);
            log_buffer_free(body);
        }
    }
}

TEST_F(LogApiTest, ResultRecordForEachKindOfAnswer)
{
    fake_log_service service;
    ASSERT_TRUE(service.start());
    const auto& account = service.account();
    log_buffer* body = make_body(true);
    auto post = [&](const char* endpoint, const log_post_options* options) {
        return log_post_request(endpoint, account.access_key_id.c_str(), account.access_key_secret.c_str(), nullptr,
                                account.project.c_str(), account.logstore.c_str(), body, options);
    };
    const std::string quota_body = R"({"errorCode":"WriteQuotaExceed","errorMessage":"write quota exceeded"})";

    struct row {
        const char* name;
        scripted_response answer;
        int status;
        const char* message;     // null: no message
        const char* request_id;  // null: none; "*": any "x-log-" line
    } rows[] = {
        {"accepted", {}, 200, nullptr, "*"},
        {"403 with a body and a request id",
         {403, quota_body, {{"x-log-requestid", "R1"}}},
         403,
         quota_body.c_str(),
         "x-log-requestid: R1\r\n"},
        // The server writes its headers in name order: x-log-a, x-log-requestid, x-other.
        {"last x-log- line wins",
         {400, "{}", {{"x-other", "not ours"}, {"x-log-requestid", "R2"}, {"x-log-a", "1"}}},
         400,
         "{}",
         "x-log-requestid: R2\r\n"},
        {"500 without body or request id", {500, "", {}}, 500, nullptr, nullptr},
        {"upper-case request id",
         {403, quota_body, {{"X-Log-RequestId", "R3"}}},
         403,
         quota_body.c_str(),
         "X-Log-RequestId: R3\r\n"},
        {"dropped connection", scripted_response::dropped(), -52, "Server returned nothing (no headers, no data)",
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.answer.status != 0 || r.answer.drop)
            service.script(r.answer);
        log_post_result* result = post(service.endpoint().c_str(), nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, r.status);
        if (r.message) {
            ASSERT_NE(result->error_message, nullptr);
            EXPECT_EQ(std::string(result->error_message, log_str_len(result->error_message)), r.message);
        } else {
            EXPECT_EQ(result->error_message, nullptr);
        }
        if (!r.request_id) {
            EXPECT_EQ(result->request_id, nullptr);
        } else {
            ASSERT_NE(result->request_id, nullptr);
            const std::string id = result->request_id;
            if (std::string(r.request_id) == "*")
                EXPECT_EQ(id.rfind("x-log-", 0), 0u) << id;
            else
                EXPECT_EQ(id, r.request_id);
        }
        log_post_result_free(result);
    }

    // A request that outlives its time-out, and one to a port nobody listens on.
    service.script(scripted_response::delayed(5000));
    log_post_options options{};
    options.compress_type = 1;
    options.send_timeout_sec = 1;
    log_post_result* result = post(service.endpoint().c_str(), &options);
    EXPECT_EQ(result->status, -28);
    ASSERT_NE(result->error_message, nullptr);
    EXPECT_STREQ(result->error_message, "Timeout was reached");
    log_post_result_free(result);

    const std::string closed = "localhost:" + std::to_string(service.port());
    service.stop();
    result = post(closed.c_str(), nullptr);
    EXPECT_EQ(result->status, -7);
    EXPECT_STREQ(result->error_message, "Couldn't connect to server");
    EXPECT_EQ(result->request_id, nullptr);
    log_post_result_free(result);
    log_buffer_free(body);
}

// Answers with bodies from empty to a gigabyte: the result keeps the first LOG_RESPONSE_BODY_LIMIT bytes
// (where the service's error code stands), the status still counts, and memory stays bounded: the
// service streams its filler and the engine drops what is beyond the limit.
TEST_F(LogApiTest, AnAnswersBodyIsKeptOnlyUpToItsLimit)
{
    fake_log_service service;
    ASSERT_TRUE(service.start());
    const auto& account = service.account();
    log_buffer* body = make_body(true);
    const std::string expired = R"({"errorCode":"RequestTimeExpired","errorMessage":"too old"})";
    const struct {
        const char* name;
        int status;
        std::string head;
        uint64_t filler;
        size_t kept;
    } rows[] = {
        {"short", 400, expired, 0, expired.size()},
        {"exactly the limit", 400, expired, LOG_RESPONSE_BODY_LIMIT - expired.size(), LOG_RESPONSE_BODY_LIMIT},
        {"one byte more", 400, expired, LOG_RESPONSE_BODY_LIMIT - expired.size() + 1, LOG_RESPONSE_BODY_LIMIT},
        {"a gigabyte after an error code", 400, expired, uint64_t(1) << 30, LOG_RESPONSE_BODY_LIMIT},
        {"a gigabyte with a success", 200, "", uint64_t(1) << 30, LOG_RESPONSE_BODY_LIMIT},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        struct rusage before;
        getrusage(RUSAGE_SELF, &before);
        qxtest::scripted_response answer{r.status, r.head, {{"x-log-requestid", "B"}}};
        answer.filler_bytes = r.filler;
        service.script(answer);
        log_post_options options{};
        options.compress_type = 1;
        options.send_timeout_sec = 300;  // a gigabyte under a sanitizer takes its time
        log_post_result* result = log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(),
                                                   account.access_key_secret.c_str(), nullptr, account.project.c_str(),
                                                   account.logstore.c_str(), body, &options);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->status, r.status);
        ASSERT_NE(result->error_message, nullptr);
        const std::string kept(result->error_message, log_str_len(result->error_message));
        EXPECT_EQ(kept.size(), r.kept);
        EXPECT_EQ(kept.substr(0, r.head.size()), r.head);
        log_post_result_free(result);
        struct rusage after;
        getrusage(RUSAGE_SELF, &after);
        // Peak resident size in KiB: a gigabyte kept would show as a million.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
    }
    log_buffer_free(body);
}

// "x-log-time" re-bases the engine clock only for a plausible time more than 30 seconds away from the
// local clock. Wall clock and tick count are fixed, so the engine clock reads exactly what was learned.
TEST_F(LogApiTest, ServiceTimeHeaderRules)
{
    fake_log_service service;
    ASSERT_TRUE(service.start());
    const auto& account = service.account();
    const int64_t now = freeze_clocks();
    log_buffer* body = make_body(true);

    const struct {
        std::string name;
        std::string header;
        int64_t clock;  // engine clock afterwards
    } rows[] = {
        {"x-log-time", "1500000000", now},              // below the accepted range
        {"x-log-time", std::to_string(now + 20), now},  // near enough
        {"x-log-time", std::to_string(now - 20), now},
        {"x-log-time", std::to_string(now + 30), now},       // exactly 30 s: still near enough
        {"x-log-time", std::to_string(now + 31), now + 31},  // re-based
        {"x-log-time", std::to_string(now - 31), now - 31},
        {"x-log-time", std::to_string(now + 3600), now + 3600},
        {"x-log-time", "4294967295", now},                                        // above the accepted range
        {"x-log-time", "99999999999999999999999999" + std::to_string(now), now},  // does not fit: ignored
        // The name in any letter case, blanks around the value.
        {"X-Log-Time", std::to_string(now + 100), now + 100},
        {"X-LOG-TIME", " " + std::to_string(now - 100) + "  ", now - 100},
        // Only that name: longer names are other headers.
        {"x-log-timezone", std::to_string(now + 100), now},
        {"x-log-times", std::to_string(now + 100), now},
        {"x-log-timestamp", std::to_string(now + 100), now},
        // Only an unsigned decimal number is a time.
        {"x-log-time", "-" + std::to_string(now + 100), now},
        {"x-log-time", "+" + std::to_string(now + 100), now},
        {"x-log-time", "time=" + std::to_string(now + 100) + ";", now},
        {"x-log-time", std::to_string(now + 100) + "s", now},
        {"x-log-time", std::to_string(now + 100) + ".5", now},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name + ": " + r.header);
        // A fresh environment forgets what an earlier row taught the clock.
        log_producer_env_destroy();
        ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
        service.script({403, "{}", {{"x-log-requestid", "R"}, {r.name, r.header}}});
        log_post_result_free(log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(),
                                              account.access_key_secret.c_str(), nullptr, account.project.c_str(),
                                              account.logstore.c_str(), body, nullptr));
        EXPECT_EQ(log_engine_time(), r.clock);
    }
    // A learned time runs on with the tick count.
    service.script({403, "{}", {{"x-log-time", std::to_string(now + 31)}}});
    log_post_result_free(log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(),
                                          account.access_key_secret.c_str(), nullptr, account.project.c_str(),
                                          account.logstore.c_str(), body, nullptr));
    g_tick += 10000;
    EXPECT_EQ(log_engine_time(), now + 41);
    log_buffer_free(body);
}

// One answer an hour ahead moves the engine clock; the next correct answer moves it back, because
// answers are compared with the engine clock and not with the local one. An installed time source does
// not change what is learned.
TEST_F(LogApiTest, ACorrectAnswerUndoesAWrongOne)
{
    fake_log_service service;
    ASSERT_TRUE(service.start());
    const auto& account = service.account();
    const int64_t now = freeze_clocks();
    log_buffer* body = make_body(true);
    auto answer_with_time = [&](int64_t t) {
        service.script({403, "{}", {{"x-log-requestid", "R"}, {"x-log-time", std::to_string(t)}}});
        log_post_result_free(log_post_request(service.endpoint().c_str(), account.access_key_id.c_str(),
                                              account.access_key_secret.c_str(), nullptr, account.project.c_str(),
                                              account.logstore.c_str(), body, nullptr));
    };
    const struct {
        bool time_source;
    } rows[] = {{false}, {true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time_source);
        log_producer_env_destroy();
        ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
        log_set_get_time_function(r.time_source ? december_time : nullptr);
        answer_with_time(now + 3600);
        EXPECT_EQ(log_engine_corrected_time(), now + 3600);
        answer_with_time(now + 1);
        EXPECT_EQ(log_engine_corrected_time(), now + 1);
        answer_with_time(now - 3600);
        EXPECT_EQ(log_engine_corrected_time(), now - 3600);
        answer_with_time(now);
        EXPECT_EQ(log_engine_corrected_time(), now);
        EXPECT_EQ(log_engine_time(), r.time_source ? kDecemberTime : now);
        log_set_get_time_function(nullptr);
    }
    log_buffer_free(body);
}

// The time-sync request is addressed to "<endpoint>.<endpoint>", which only the real service's
// wildcard name answers; here a proxy setting routes it to the fake service.
class TimeSyncTest : public LogApiTest {
protected:
    void SetUp() override
    {
        LogApiTest::SetUp();
        ASSERT_TRUE(service.start());
        const std::string proxy = "http://127.0.0.1:" + std::to_string(service.port());
        setenv("http_proxy", proxy.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("http_proxy");
        service.stop();
        LogApiTest::TearDown();
    }
    fake_log_service service;
};

TEST_F(TimeSyncTest, TheRefusedRequestsServiceTimeRebasesTheClock)
{
    service.set_clock_offset(3600);
    std::thread(log_time_sync_thread, static_cast<void*>(strdup("sync.example"))).detach();
    ASSERT_TRUE(service.wait_for_requests(1, 15000));
    // The answer has been sent; the clock follows once the thread has read its headers.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log_engine_time() < int64_t(time(nullptr)) + 3000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const int64_t ahead = log_engine_time() - int64_t(time(nullptr));
    EXPECT_GE(ahead, 3598);
    EXPECT_LE(ahead, 3602);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_NE(r.target.find("/logstores/wtsbusqrfiavaxttsl/shards/lb"), std::string::npos) << r.target;
    EXPECT_EQ(r.header("host"), "sync.example.sync.example");
    EXPECT_EQ(r.header("authorization").rfind("LOG wtsbusqrfiavaxttsl:", 0), 0u);
    EXPECT_EQ(r.header("x-log-compresstype"), "lz4");
    EXPECT_EQ(r.header("x-log-bodyrawsize"), "2");
    EXPECT_EQ(r.body.size(), 2u);
    EXPECT_FALSE(r.verdict.accepted());
}

TEST_F(TimeSyncTest, ReleasingTheEnvironmentStopsAPendingRequestAndWaitsForIt)
{
    service.script(scripted_response::delayed(60000));
    std::atomic<bool> returned{false};
    std::thread sync([&] {
        log_time_sync_thread(strdup("sync.example"));
        returned = true;
    });
    ASSERT_TRUE(service.wait_for_arrivals(1, 15000));
    EXPECT_FALSE(returned.load());

    const auto start = std::chrono::steady_clock::now();
    log_producer_env_destroy();
    const auto released = std::chrono::steady_clock::now();
    // Far below the minute the service would keep the request waiting (the abort is noticed within
    // about a second).
    EXPECT_LT(released - start, 10s);
    sync.join();
    EXPECT_TRUE(returned.load());
    EXPECT_LT(std::chrono::steady_clock::now() - released, 5s);

    // A new environment is not reached by the old request, even when the service answers now.
    ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
    service.set_clock_offset(3600);
    service.stop();
    EXPECT_LT(log_engine_time(), int64_t(time(nullptr)) + 60);
}

TEST_F(TimeSyncTest, StartedAfterTheReleaseItSendsNothing)
{
    log_producer_env_destroy();
    std::thread(log_time_sync_thread, static_cast<void*>(strdup("sync.example"))).join();
    EXPECT_EQ(service.request_count(), 0u);
    EXPECT_EQ(service.wait_for_arrivals(1, 200), false);
}

}  // namespace
