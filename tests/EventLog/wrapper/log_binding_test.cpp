// The reporter binding against the fake log service: the configuration for the fixed account with the
// source and six tags, the tag lines, the time-sync request and the engine clock, the send-result
// lines, the endpoint override and a refused configuration.
#include "engine_fault_seam.h"
#include "log_endpoint.h"
#include "log_engine_clock.h"
#include "log_producer.h"
#include "producer_test_support.h"
#include "support/glog_capture.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using tag_list = std::vector<std::pair<std::string, std::string>>;
using steady = std::chrono::steady_clock;

const std::string TIME_SYNC_TARGET = "/logstores/wtsbusqrfiavaxttsl/shards/lb";

// The configured tags of a group, without the pack id that the engine adds to every group.
tag_list tags_of(const qxtest::LogGroup& group)
{
    tag_list out;
    for (const auto& tag : group.logtags())
        if (tag.key() != "__pack_id__")
            out.emplace_back(tag.key(), tag.value());
    return out;
}

std::vector<std::string> tag_lines(const log_report_params& p)
{
    const tag_list tags = {{"app_key", p.app_key}, {"app_ver", p.app_ver}, {"sys_ver", p.sys_ver},
                           {"roomid", p.roomid},   {"uid", p.uid},         {"utdid", p.utdid}};
    std::vector<std::string> lines;
    for (size_t i = 0; i < tags.size(); ++i) {
        const std::string line = "EventLog tags[" + std::to_string(i) + "]." + tags[i].first + "=" + tags[i].second;
        lines.push_back("output_log" + line.substr(0, 127));
    }
    return lines;
}

// The line log_send_callback writes, built piece by piece: the body as text up to its first zero byte,
// the whole cut to the 1023 characters of its buffer.
std::string send_fail_line(int code, size_t raw, size_t length, const std::string& request_id,
                           const std::string& message, const std::string& body)
{
    const std::string text = "EventLog send fail result=" + std::to_string(code) +
                             ", log bytes=" + std::to_string(raw) + ", compressed bytes=" + std::to_string(length) +
                             ", request id=" + request_id + ", error message=" + message +
                             ", raw_buffer=" + body.substr(0, body.find('\0'));
    return "output_log" + text.substr(0, 1023);
}

std::vector<std::string> send_fail_lines(const qxtest::glog_capture& log)
{
    std::vector<std::string> out;
    for (const std::string& text : log.texts())
        if (text.rfind("output_logEventLog send fail", 0) == 0)
            out.push_back(text);
    return out;
}

class ReporterBindingTest : public qxtest::producer_test {
protected:
    void SetUp() override
    {
        producer_test::SetUp();
        ::setenv("QXL_LOG_ENDPOINT", service.endpoint().c_str(), 1);
    }
    void TearDown() override
    {
        g_producer_client = nullptr;
        destroy_log_producer(m_producer);
        producer_test::TearDown();  // the environment's release ends the time-sync request
        ::unsetenv("QXL_LOG_ENDPOINT");
        ::unsetenv(QX_TEST_ENGINE_FAULT_VARIABLE);
    }

    void setup(const log_report_params& params)
    {
        log_set_params(params);
        m_producer = log_producer_setup();
        ASSERT_NE(m_producer, nullptr);
        g_producer_client = get_log_producer_client(m_producer);
    }
    // Releases the producer, which sends what it holds before it returns.
    void finish()
    {
        g_producer_client = nullptr;
        destroy_log_producer(m_producer);
        m_producer = nullptr;
    }
    // The requests that were not the time-sync request.
    std::vector<qxtest::received_request> put_logs_requests() const
    {
        std::vector<qxtest::received_request> out;
        for (const auto& r : service.requests())
            if (r.target != TIME_SYNC_TARGET)
                out.push_back(r);
        return out;
    }
    bool wait_for_time_sync(int timeout_ms) const
    {
        return qxtest::wait_until(
            [this] {
                for (const auto& r : service.requests())
                    if (r.target.find(TIME_SYNC_TARGET) != std::string::npos)
                        return true;
                return false;
            },
            timeout_ms);
    }

    static log_report_params params()
    {
        log_report_params p;
        p.source = "zozeririz";
        p.app_key = "61830475";
        p.app_ver = "2.0.1";
        p.sys_ver = "Linux 6.1.0";
        p.unused = "never sent";
        p.roomid = "room 42";
        p.uid = "\xD6\xD0u";
        p.utdid = "";
        return p;
    }

    qxtest::glog_capture m_log;
    log_producer* m_producer = nullptr;
};

TEST_F(ReporterBindingTest, EventsCarryTheSourceAndTheSixTagsInOrderForTheFixedAccount)
{
    const log_report_params p = params();
    setup(p);
    EXPECT_EQ(m_log.texts(), tag_lines(p));
    // The tag line of index 5 ends with the equals sign when the value is empty.
    EXPECT_EQ(m_log.texts().back(), "output_logEventLog tags[5].utdid=");

    log_post_event("1102", "crash", "/tmp/crash.log", "head");
    finish();
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    const auto groups = service.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].project, "vantel-evt-project-pclive");
    EXPECT_EQ(groups[0].logstore, "vantel-evt-logstore-pclive");
    EXPECT_EQ(groups[0].group.source(), "zozeririz");
    EXPECT_EQ(groups[0].group.topic(), "");
    EXPECT_EQ(tags_of(groups[0].group), (tag_list{{"app_key", "61830475"},
                                                  {"app_ver", "2.0.1"},
                                                  {"sys_ver", "Linux 6.1.0"},
                                                  {"roomid", "room 42"},
                                                  {"uid", "\xD6\xD0u"},
                                                  {"utdid", ""}}));
    ASSERT_EQ(groups[0].group.logs_size(), 1);
    EXPECT_EQ(qxtest::content_value(groups[0].group.logs(0), "event_id"), "1102");
    // The service checked the signature with the account's secret and the LZ4 body.
    EXPECT_TRUE(groups[0].compressed);
    EXPECT_EQ(send_fail_lines(m_log), std::vector<std::string>{}) << "a success writes nothing";
}

// The time-sync request goes to "<endpoint>.<endpoint>", with a port given once. Endpoints that do not
// resolve here reach the service through it acting as the HTTP proxy (libcurl's http_proxy), which
// receives the request as it was addressed.
TEST_F(ReporterBindingTest, TimeSyncRequestGoesToTheEndpointTwiceWithItsPortOnce)
{
    struct Case {
        std::string endpoint;
        bool through_proxy;
        std::string host;
    };
    const std::string port = std::to_string(service.port());
    const Case cases[] = {
        {service.endpoint(), false, "localhost.localhost:" + port},
        {"region.log.example", true, "region.log.example.region.log.example"},
        {"region.log.example:8080", true, "region.log.example.region.log.example:8080"},
    };
    const char* const no_proxy = std::getenv("no_proxy");
    const std::string saved_no_proxy = no_proxy ? no_proxy : "";
    ::unsetenv("no_proxy");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        service.clear_records();
        ::setenv("QXL_LOG_ENDPOINT", c.endpoint.c_str(), 1);
        if (c.through_proxy)
            ::setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
        setup(params());
        ASSERT_TRUE(wait_for_time_sync(20000));
        finish();
        // The environment's release waits for the time-sync thread, which reads the environment
        // variables through libcurl: only then are they changed again.
        log_producer_env_destroy();
        ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
        ::unsetenv("http_proxy");

        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        const qxtest::received_request& r = requests[0];
        EXPECT_EQ(r.header("host"), c.host);
        EXPECT_EQ(r.target, (c.through_proxy ? "http://" + c.host : std::string()) + TIME_SYNC_TARGET);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("authorization").rfind("LOG wtsbusqrfiavaxttsl:", 0), 0u);
        EXPECT_EQ(r.body.size(), 2u);
    }
    if (no_proxy)
        ::setenv("no_proxy", saved_no_proxy.c_str(), 1);
}

TEST_F(ReporterBindingTest, LongTagLineIsCutInTheLogWhileTheTagArrivesWhole)
{
    log_report_params p = params();
    p.utdid = std::string(100, 'd') + "-" + std::string(100, 'e');
    setup(p);
    const auto texts = m_log.texts();
    ASSERT_EQ(texts.size(), 6u);
    const std::string cut = "EventLog tags[5].utdid=" + p.utdid;
    EXPECT_EQ(texts[5], "output_log" + cut.substr(0, 127));
    EXPECT_EQ(texts[5].size(), std::string("output_log").size() + 127);

    log_post_event("1001", "upgrade", "startDownload", "", "", "");
    finish();
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    EXPECT_EQ(qxtest::tag_value(service.groups()[0].group, "utdid"), p.utdid);
}

TEST_F(ReporterBindingTest, ServiceClockAnHourAheadRebasesTheEngineClockAtStartUp)
{
    const int64_t hour = 3600;
    service.set_clock_offset(hour);
    setup(params());
    // Only the time-sync answer can move the clock: no log has been sent yet.
    ASSERT_TRUE(qxtest::wait_until([] { return log_engine_time() - int64_t(std::time(nullptr)) > hour - 60; }, 20000));
    EXPECT_LT(log_engine_time() - int64_t(std::time(nullptr)), hour + 60);

    log_post_event("1001", "upgrade", "startDownload", "", "", "");
    finish();
    ASSERT_TRUE(service.wait_for_groups(1, 20000));
    // The first request already carried a Date the service accepts: none was refused as expired.
    const auto requests = put_logs_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    const uint32_t log_time = service.groups()[0].group.logs(0).time();
    EXPECT_LT(std::llabs(int64_t(log_time) - service.service_time()), 60);
}

TEST_F(ReporterBindingTest, TimeSyncRequestNeverTouchesTheEngineAfterTheEnvironmentIsReleased)
{
    // The service holds the time-sync answer for a minute and then would re-base the clock by an hour.
    service.set_clock_offset(3600);
    service.script(qxtest::scripted_response::delayed(60000));
    setup(params());
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));
    finish();

    const auto start = steady::now();
    log_producer_env_destroy();
    // The release stopped the request instead of waiting for its answer or its 15 s time-out.
    EXPECT_LT(qxtest::ms_between(start, steady::now()), 10000);

    // A new environment, and the held answer goes out now: nothing is left to take it in.
    ASSERT_EQ(log_producer_env_init(), LOG_PRODUCER_OK);
    service.stop();
    EXPECT_LT(std::llabs(log_engine_time() - int64_t(std::time(nullptr))), 60);
}

TEST_F(ReporterBindingTest, ReleaseEndsWithinAboutTwoSecondsWhileTheServiceHangs)
{
    // Every request, the time-sync request included, is held for a minute.
    service.script(qxtest::scripted_response::delayed(60000), 100);
    setup(params());
    log_post_event("1001", "upgrade", "startDownload", "", "", "");
    log_post_event("1102", "crash", "/tmp/crash.log", "head");
    ASSERT_TRUE(service.wait_for_arrivals(1, 20000));

    // The teardown of main: the producer (one second each for the flusher's and the senders' drain),
    // then the environment.
    const auto start = steady::now();
    finish();
    log_producer_env_destroy();
    EXPECT_LT(qxtest::ms_between(start, steady::now()), 3000);
    // The held groups were reported as ended by the shutdown.
    const auto lines = send_fail_lines(m_log);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("output_logEventLog send fail result=10,", 0) == 0;
    }));
}

// The callback as the engine calls it, for results that a real exchange leads to.
class SendCallbackTest : public qxtest::producer_test {
protected:
    void start()
    {
        log_producer_config* config = qxtest::make_config(service, 1);
        log_producer_config_set_packet_log_count(config, 1);
        m_producer = create_log_producer(config, log_send_callback, nullptr);
        ASSERT_NE(m_producer, nullptr);
    }
    void TearDown() override
    {
        destroy_log_producer(m_producer);
        producer_test::TearDown();
    }
    void add_event()
    {
        ASSERT_EQ(log_producer_client_add_log(get_log_producer_client(m_producer), 4, "event_id", "1001", "args", "x"),
                  LOG_PRODUCER_OK);
    }
    bool wait_for_lines(size_t n, int timeout_ms) const
    {
        return qxtest::wait_until([&] { return send_fail_lines(m_log).size() >= n; }, timeout_ms);
    }

    qxtest::glog_capture m_log;
    log_producer* m_producer = nullptr;
};

TEST_F(SendCallbackTest, ThreeNetworkFailuresThenSuccessWriteThreeLinesWithResultFour)
{
    service.script(qxtest::scripted_response::dropped(), 3);
    start();
    add_event();
    ASSERT_TRUE(service.wait_for_groups(1, 30000));
    // The success is reported after the service recorded the group; nothing more may follow it.
    destroy_log_producer(m_producer);
    m_producer = nullptr;

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    const qxtest::received_group group = service.groups()[0];
    const std::string line = send_fail_line(4, group.raw.size(), group.body.size(), "(null)",
                                            curl_easy_strerror(CURLE_GOT_NOTHING), group.body);
    EXPECT_EQ(send_fail_lines(m_log), std::vector<std::string>(3, line));
}

TEST_F(SendCallbackTest, UnauthorizedWritesResultSixThenThree)
{
    const std::string body = R"({"errorCode":"Unauthorized","errorMessage":"access key disabled"})";
    service.script({401, body, {{"x-log-requestid", "R-401"}}});
    start();
    add_event();
    ASSERT_TRUE(wait_for_lines(2, 30000));
    destroy_log_producer(m_producer);
    m_producer = nullptr;

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u) << "a refused group is not sent again";
    const std::string sent = requests[0].body;
    const size_t raw = std::stoul(requests[0].header("x-log-bodyrawsize"));
    // The request id is the answer's header line as received, line end included.
    const std::string request_id = "x-log-requestid: R-401\r\n";
    EXPECT_EQ(send_fail_lines(m_log),
              (std::vector<std::string>{send_fail_line(6, raw, sent.size(), request_id, body, sent),
                                        send_fail_line(3, raw, sent.size(), request_id, body, sent)}));
}

TEST(SendCallbackLineTest, TextsBuffersAndLimits)
{
    qxtest::glog_capture log;
    // A body exactly as long as its length field, with no zero byte after it.
    std::unique_ptr<unsigned char[]> four(new unsigned char[4]{'a', 'b', 'c', 'd'});
    const unsigned char zero_inside[] = {'l', 'z', 0, '4', 0};
    const std::string long_message(2000, 'm');
    struct Case {
        const char* name;
        int code;
        const char* request_id;
        const char* message;
        const unsigned char* body;
        size_t length;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"success is silent", LOG_PRODUCER_OK, "x-log-requestid: R\r\n", "", four.get(), 4, {}},
        {"absent texts",
         LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED,
         nullptr,
         nullptr,
         nullptr,
         0,
         {"output_logEventLog send fail result=10, log bytes=7, compressed bytes=0, request id=(null), "
          "error message=(null), raw_buffer=(null)"}},
        {"body up to its first zero byte",
         LOG_PRODUCER_ERR_SEND_SERVER,
         "R",
         "busy",
         zero_inside,
         5,
         {"output_logEventLog send fail result=7, log bytes=7, compressed bytes=5, request id=R, "
          "error message=busy, raw_buffer=lz"}},
        {"body never beyond its length",
         LOG_PRODUCER_ERR_SEND_NETWORK,
         "R",
         "t",
         four.get(),
         4,
         {"output_logEventLog send fail result=4, log bytes=7, compressed bytes=4, request id=R, "
          "error message=t, raw_buffer=abcd"}},
        {"body of length zero",
         LOG_PRODUCER_ERR_DROP,
         "R",
         "t",
         four.get(),
         0,
         {"output_logEventLog send fail result=3, log bytes=7, compressed bytes=0, request id=R, "
          "error message=t, raw_buffer="}},
        {"cut at 1023 characters",
         LOG_PRODUCER_ERR_SEND_DISCARD,
         "R",
         long_message.c_str(),
         four.get(),
         4,
         {send_fail_line(8, 7, 4, "R", long_message, "abcd")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        log_send_callback("vantel-evt-logstore-pclive", c.code, 7, c.length, c.request_id, c.message, c.body, nullptr);
        EXPECT_EQ(log.texts(), c.expected);
        for (const auto& r : log.records())
            EXPECT_EQ(r.file, "log_producer.cpp");
    }
}

TEST_F(ReporterBindingTest, RefusedConfigurationGivesNoProducer)
{
    ::setenv(QX_TEST_ENGINE_FAULT_VARIABLE, "refuse-configuration", 1);
    const log_report_params p = params();
    log_set_params(p);
    // The configuration goes back to the binding, which frees it (the sanitizer builds check that).
    EXPECT_EQ(log_producer_setup(), nullptr);
    EXPECT_EQ(m_log.texts(), tag_lines(p));
}

TEST(LogEndpointTest, HostWithAnOptionalPort)
{
    struct Case {
        std::string endpoint;
        bool valid;
    };
    const Case cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"cn-region.log.example.com", true},
        {"a.b-c.d:1", true},
        {"h:65535", true},
        {std::string(63, 'a') + "." + std::string(63, 'b'), true},
        {"", false},
        {"http://localhost", false},
        {"localhost:", false},
        {"localhost:0", false},
        {"localhost:65536", false},
        {"localhost:080808", false},
        {"localhost:80:81", false},
        {"localhost:-1", false},
        {"local host", false},
        {"localhost/path", false},
        {"localhost\r\nHost: evil", false},
        {"user@localhost", false},
        {".localhost", false},
        {"localhost.", false},
        {"a..b", false},
        {"-a.b", false},
        {"a-.b", false},
        {std::string(64, 'a') + ".b", false},
        {std::string(254, 'a'), false},
        {"[::1]:80", false},
        {"h\xC3\xA9te", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(is_log_endpoint(c.endpoint), c.valid);
    }
}

TEST(LogEndpointTest, OverrideWinsOnlyWhenWellFormed)
{
    qxtest::glog_capture log;
    ::unsetenv("QXL_LOG_ENDPOINT");
    const std::string built_in = log_service_endpoint();
    EXPECT_TRUE(is_log_endpoint(built_in));
    EXPECT_TRUE(log.texts().empty());

    struct Case {
        const char* value;
        std::string expected;
        bool logged;
    };
    const Case cases[] = {
        {"localhost:4321", "localhost:4321", false},
        {"", built_in, false},
        {"https://localhost:4321", built_in, true},
        {"localhost:4321\nforged line", built_in, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        log.clear();
        ::setenv("QXL_LOG_ENDPOINT", c.value, 1);
        EXPECT_EQ(log_service_endpoint(), c.expected);
        const auto texts = log.texts();
        if (c.logged) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0],
                      "output_logEventLog QXL_LOG_ENDPOINT is not host[:port], the built-in endpoint is used");
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
    ::unsetenv("QXL_LOG_ENDPOINT");
}

}  // namespace
