/*
 * Checks log_post_event in two set-ups: with no producer client it writes one glog INFO record per
 * event, and with a real client it hands each event to the producer as ordered key/value pairs.
 * LogPostEventTest requires g_producer_client to be null and captures glog around each test.
 * LogPostEventToClientTest builds a producer against the fake service and publishes its client in
 * that global. It clears the global again before destroying the producer. When the engine refuses
 * an event, the record names the error code instead of the null-client text.
 */
#include "log_producer.h"
#include "producer_test_support.h"
#include "support/glog_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every null-client record starts with this text: the capture shows "output_log" directly before
// the formatted message, which begins with the component and function name.
const std::string NULL_CLIENT = "output_logEventLog log_post_event log producer client is null, ";

class LogPostEventTest : public ::testing::Test {
protected:
    // Every test here relies on no client being installed; a global left over from another test
    // would send the events to a producer, and no record would be written.
    void SetUp() override { ASSERT_EQ(g_producer_client, nullptr); }
    qxtest::glog_capture m_log;
};

TEST_F(LogPostEventTest, NullClientLogsOneMessageForEitherForm)
{
    struct Case {
        const char* name;
        void (*post)();
        std::string expected;
    };
    // Each case posts once. The four-argument form logs arg1 and args; the six-argument form
    // leaves arg2 and arg3 out of the text.
    const Case cases[] = {
        {"four arguments", [] { log_post_event("2001", "crashReport", "1.2.3", "line one\nline two"); },
         NULL_CLIENT + "event id=2001 name=crashReport arg1=1.2.3 args=line one\nline two"},
        // arg2 and arg3 are not part of the message.
        {"six arguments", [] { log_post_event("1003", "startDownload", "http://h/p.7z", "ARG2", "ARG3", "silent"); },
         NULL_CLIENT + "event id=1003 name=startDownload arg1=http://h/p.7z args=silent"},
        {"empty strings", [] { log_post_event("", "", "", "", "", ""); }, NULL_CLIENT + "event id= name= arg1= args="},
        // Text is passed through as bytes, format characters included.
        {"bytes as they are", [] { log_post_event("%s%n", "\xD6\xD0", "100%", "a=b"); },
         NULL_CLIENT + "event id=%s%n name=\xD6\xD0 arg1=100% args=a=b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so records from the previous case don't count toward the
        // single-record check.
        m_log.clear();
        c.post();
        const auto records = m_log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].severity, google::GLOG_INFO);
        // The record must come from the implementation file, not from this test.
        EXPECT_EQ(records[0].file, "log_producer.cpp");
        EXPECT_EQ(records[0].text, c.expected);
    }
}

TEST_F(LogPostEventTest, LongArgumentIsCutInTheMessageOnly)
{
    const std::string longArg(3000, 'x');
    log_post_event("1005", "downloadError", longArg, "tail");
    const auto texts = m_log.texts();
    ASSERT_EQ(texts.size(), 1u);
    // Drops the leading "output_log", so only the formatted message is compared; that message is
    // the part the buffer limits.
    const std::string message = texts[0].substr(std::string("output_log").size());
    const std::string full =
        "EventLog log_post_event log producer client is null, event id=1005 name=downloadError arg1=" + longArg +
        " args=tail";
    // The message keeps its first 1023 characters. The prefix before arg1 is under 100 characters,
    // so the cut lands inside the 3000 x's and " args=tail" is lost entirely.
    EXPECT_EQ(message, full.substr(0, 1023));

    // The cut is at the buffer, whatever the message holds.
    m_log.clear();
    // A 1023-character and a 1022-character message both pass whole, so 1023 is the longest
    // message kept whatever the arguments.
    output_log("%s", std::string(1023, 'y').c_str());
    output_log("%s", std::string(1022, 'z').c_str());
    const auto cut = m_log.texts();
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], "output_log" + std::string(1023, 'y'));
    EXPECT_EQ(cut[1], "output_log" + std::string(1022, 'z'));
}

TEST_F(LogPostEventTest, PostingFromManyThreadsKeepsEveryMessageWhole)
{
    const int threads = 4, perThread = 50;
    // Posted and then cleared before the workers start, so the counted records come only from the
    // workers.
    log_post_event("first", "on the main thread", "", "");
    m_log.clear();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each thread posts with its own id and a 500-character name made of its own letter, so a
        // record mixing two threads would match no expected string.
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                log_post_event(std::to_string(t), std::string(500, char('a' + t)), std::to_string(i), "args");
        });
    }
    for (auto& w : workers)
        w.join();
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            expected.insert(NULL_CLIENT + "event id=" + std::to_string(t) + " name=" + std::string(500, char('a' + t)) +
                            " arg1=" + std::to_string(i) + " args=args");
    const auto texts = m_log.texts();
    // The count (4 x 50 = 200) proves that none was lost or duplicated; the set proves that each
    // one is whole and expected.
    EXPECT_EQ(texts.size(), size_t(threads * perThread));
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), expected);
}

// Events handed to a real producer client that sends to the fake log service.
class LogPostEventToClientTest : public qxtest::producer_test {
protected:
    // A producer whose every event is a group of its own, reporting to results.
    void start(uint32_t max_buffer_limit = 67108864)
    {
        log_producer_config* config = qxtest::make_config(service, 1);
        // One log per packet, so each event is closed into a group of its own and reaches the
        // service separately.
        log_producer_config_set_packet_log_count(config, 1);
        log_producer_config_set_max_buffer_limit(config, max_buffer_limit);
        // Send outcomes go to results through the callback; the refusal test waits on them.
        m_producer = create_log_producer(config, qxtest::send_results::callback, &results);
        ASSERT_NE(m_producer, nullptr);
        // Publishing the client in the global is what routes log_post_event to the producer
        // instead of the log.
        g_producer_client = get_log_producer_client(m_producer);
    }
    void TearDown() override
    {
        // Cleared before destroying, so no later post reaches a destroyed client; the base
        // teardown runs last.
        g_producer_client = nullptr;
        destroy_log_producer(m_producer);
        producer_test::TearDown();
    }
    // Flattens a received log into its key/value pairs in order, so a whole event compares with
    // one equality.
    static std::vector<std::pair<std::string, std::string>> pairs(const qxtest::Log& log)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& c : log.contents())
            out.emplace_back(c.key(), c.value());
        return out;
    }

    qxtest::glog_capture m_log;
    log_producer* m_producer = nullptr;
};

TEST_F(LogPostEventToClientTest, EventsArriveWholeAsPairsInOrder)
{
    start();
    const std::string longArg(3000, 'x');
    log_post_event("1102", "crash", "/tmp/crash.log", "");
    log_post_event("1001", "upgrade", "startDownload", "1", std::string("\xD6\xD0"), longArg);
    // Waits up to 20000 ms for both logs. On this path the 3000-character args arrives whole,
    // because no message cut applies.
    ASSERT_TRUE(service.wait_for_logs(2, 20000));
    EXPECT_TRUE(m_log.texts().empty()) << "nothing is logged for an event the engine took";

    std::vector<std::vector<std::pair<std::string, std::string>>> got;
    for (const auto& g : service.groups())
        for (const auto& log : g.group.logs())
            got.push_back(pairs(log));
    using P = std::vector<std::pair<std::string, std::string>>;
    // The four-argument form sends no arg2 or arg3 keys; the six-argument form sends all six.
    const P crash = {{"event_id", "1102"}, {"event_name", "crash"}, {"arg1", "/tmp/crash.log"}, {"args", ""}};
    const P upgrade = {{"event_id", "1001"}, {"event_name", "upgrade"}, {"arg1", "startDownload"},
                       {"arg2", "1"},        {"arg3", "\xD6\xD0"},      {"args", longArg}};
    ASSERT_EQ(got.size(), 2u);
    // One group each, sent by one sender in the order they were closed.
    EXPECT_EQ(got[0], crash);
    EXPECT_EQ(got[1], upgrade);
}

TEST_F(LogPostEventToClientTest, RefusedEventLogsItsCodeForEitherForm)
{
    // The first event's group stays buffered while the service answers 500 (it is retried), which puts
    // the buffered total above a limit of one byte: later events are dropped with code 3.
    service.script({500, "", {}}, 100);
    // With a one-byte limit, any buffered group puts the total over it.
    start(1);
    log_post_event("1001", "upgrade", "diskSpace", "-1", "1.2.3", "");
    // Waiting for the send error makes sure the first group is buffered before more events are
    // posted.
    ASSERT_TRUE(results.wait_for_code(LOG_PRODUCER_ERR_SEND_SERVER, 20000));
    m_log.clear();

    log_post_event("1102", "crash", "/tmp/crash.log", "head of the log");
    log_post_event("1001", "upgrade", "onDownloadError", "28", "1.2.3", "the args");
    const auto texts = m_log.texts();
    ASSERT_EQ(texts.size(), 2u);
    // A refused four-argument event is logged without arg1. The six-argument form includes arg1
    // but never arg2 or arg3.
    EXPECT_EQ(texts[0], "output_logEventLog log_post_event error=3 event id=1102 name=crash args=head of the log");
    EXPECT_EQ(
        texts[1],
        "output_logEventLog log_post_event error=3 event id=1001 name=upgrade arg1=onDownloadError args=the args");
}

}  // namespace
