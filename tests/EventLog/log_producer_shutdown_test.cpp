// The producer's release against the fake log service: bounded in time when every request hangs, and
// accounting for every accepted log: each one is delivered or reported with its bytes, also when adds
// race the release.
#include "log_producer_client.h"
#include "producer_test_support.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qxtest::fake_log_service;
using qxtest::scripted_response;

// Every ending report (the shutdown's code or a discard) with the "seq" values of the logs it carried,
// decoded from its bytes with liblz4 and libprotobuf.
class ending_reports {
public:
    static void callback(const char*, log_producer_result code, size_t raw_length, size_t length, const char*,
                         const char*, const unsigned char* bytes, void* user)
    {
        auto* self = static_cast<ending_reports*>(user);
        std::lock_guard<std::mutex> hold(self->m_mutex);
        self->m_codes.push_back(code);
        if (code != LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED && code != LOG_PRODUCER_ERR_DROP)
            return;
        if (!bytes) {
            ++self->m_without_bytes;
            return;
        }
        std::string raw(raw_length, '\0');
        const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(bytes), &raw[0], int(length), int(raw_length));
        qxtest::LogGroup group;
        if (n != int(raw_length) || !group.ParseFromString(raw)) {
            ++self->m_undecodable;
            return;
        }
        for (const auto& log : group.logs())
            self->m_seqs.push_back(qxtest::content_value(log, "seq"));
    }

    std::vector<std::string> seqs() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_seqs;
    }
    std::vector<int> codes() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_codes;
    }
    int without_bytes() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_without_bytes;
    }
    int undecodable() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_undecodable;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_seqs;
    std::vector<int> m_codes;
    int m_without_bytes = 0;
    int m_undecodable = 0;
};

std::vector<std::string> delivered_seqs(const fake_log_service& service)
{
    std::vector<std::string> out;
    for (const auto& g : service.groups())
        for (const auto& log : g.group.logs())
            out.push_back(qxtest::content_value(log, "seq"));
    return out;
}

// Checks that delivered and reported together hold every accepted log exactly once.
void expect_accounted(const std::set<std::string>& accepted, const std::vector<std::string>& delivered,
                      const std::vector<std::string>& reported)
{
    std::multiset<std::string> seen(delivered.begin(), delivered.end());
    seen.insert(reported.begin(), reported.end());
    EXPECT_EQ(seen.size(), accepted.size()) << "delivered " << delivered.size() << ", reported " << reported.size();
    size_t missing = 0, twice = 0;
    for (const auto& seq : accepted) {
        const size_t n = seen.count(seq);
        missing += n == 0 ? 1 : 0;
        twice += n > 1 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(twice, 0u);
}

class ShutdownTest : public qxtest::producer_test {
protected:
    void SetUp() override
    {
        producer_test::SetUp();
        // One request through the service before the concurrent ones: the HTTP server library, built
        // without the thread sanitizer, fills lazy caches on its first request, which the sanitizer
        // would report if several requests did it at once.
        log_producer* producer = create_log_producer(qxtest::make_config(service, 1), nullptr, nullptr);
        ASSERT_NE(producer, nullptr);
        ASSERT_EQ(qxtest::add_pairs(get_log_producer_client(producer), {"seq", "warm-up"}, 1), LOG_PRODUCER_OK);
        ASSERT_TRUE(service.wait_for_groups(1, 20000));
        destroy_log_producer(producer);
        service.clear_records();
    }
};

// How the service behaves while the producer is released.
enum class service_mode { healthy, refused, holding };

struct accounting_case {
    const char* name;
    int send_threads;
    service_mode mode;
    int logs;
    int packet_log_count;
    bool all_delivered;  // else none
};

const accounting_case kAccountingCases[] = {
    // A healthy backlog drains within the drain time, with the pool or on the flusher alone.
    {"healthy backlog, three senders", 3, service_mode::healthy, 6000, 200, true},
    {"healthy backlog, no sender threads", 0, service_mode::healthy, 6000, 200, true},
    // An outage: nothing can be delivered, everything accepted is reported at the release, from the
    // senders, the ring, the closed-group queue and the open group.
    {"refused connections, three senders", 3, service_mode::refused, 6000, 50, false},
    {"refused connections, no sender threads", 0, service_mode::refused, 6000, 50, false},
    {"every request held, three senders", 3, service_mode::holding, 3000, 50, false},
    {"every request held, no sender threads", 0, service_mode::holding, 3000, 50, false},
};

TEST_F(ShutdownTest, EveryAcceptedLogIsDeliveredOrReportedAtTheRelease)
{
    for (const auto& c : kAccountingCases) {
        SCOPED_TRACE(c.name);
        service.clear_records();
        service.clear_script();
        fake_log_service gone;
        log_producer_config* config = qxtest::make_config(service, c.send_threads);
        if (c.mode == service_mode::refused) {
            ASSERT_TRUE(gone.start());
            log_producer_config_set_endpoint(config, gone.endpoint().c_str());
            gone.stop();
        } else if (c.mode == service_mode::holding) {
            service.script(scripted_response::delayed(120000), 100000);
        }
        log_producer_config_set_packet_log_count(config, c.packet_log_count);
        log_producer_config_set_packet_timeout(config, 600000);  // the last group stays open
        log_producer_config_set_send_timeout_sec(config, 60);
        if (c.all_delivered) {
            // Time enough for the whole backlog on a loaded machine.
            log_producer_config_set_destroy_flusher_wait_sec(config, 10);
            log_producer_config_set_destroy_sender_wait_sec(config, 10);
        }
        ending_reports reports;
        log_producer* producer = create_log_producer(config, ending_reports::callback, &reports);
        ASSERT_NE(producer, nullptr);
        log_producer_client* client = get_log_producer_client(producer);

        std::set<std::string> accepted;
        for (int i = 0; i < c.logs; ++i) {
            const std::string seq = std::to_string(i);
            const log_producer_result r = qxtest::add_pairs(client, {"seq", seq, "pad", "0123456789abcdef"});
            if (r == LOG_PRODUCER_OK)
                accepted.insert(seq);
            else
                EXPECT_EQ(r, LOG_PRODUCER_ERR_DROP);
        }
        ASSERT_FALSE(accepted.empty());
        const auto start = std::chrono::steady_clock::now();
        destroy_log_producer(producer);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!c.all_delivered) {
            EXPECT_LT(took, 2000ms + 1500ms);  // the drain time and a margin; nothing waits out a time-out
        }
        service.clear_script();

        const auto delivered = delivered_seqs(service);
        const auto reported = reports.seqs();
        EXPECT_EQ(reports.without_bytes(), 0);
        EXPECT_EQ(reports.undecodable(), 0);
        expect_accounted(accepted, delivered, reported);
        if (c.all_delivered) {
            EXPECT_EQ(delivered.size(), accepted.size());
            EXPECT_EQ(accepted.size(), size_t(c.logs));
        } else {
            EXPECT_TRUE(delivered.empty());
        }
    }
}

// Adders on many threads race one release, again and again: every add either was accepted and its log
// is then delivered or reported, or was refused with LOG_PRODUCER_ERR_INVALID (or LOG_PRODUCER_ERR_DROP
// when the buffer was full). The thread-sanitizer build runs this too.
TEST_F(ShutdownTest, AddsRacingTheReleaseAreNeverAcceptedAndLost)
{
    const int kAdders = 4;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        service.clear_records();
        log_producer_config* config = qxtest::make_config(service, round % 2 == 0 ? 2 : 0);
        log_producer_config_set_packet_log_count(config, 64);
        log_producer_config_set_destroy_flusher_wait_sec(config, 10);
        log_producer_config_set_destroy_sender_wait_sec(config, 10);
        ending_reports reports;
        log_producer* producer = create_log_producer(config, ending_reports::callback, &reports);
        ASSERT_NE(producer, nullptr);
        log_producer_client* client = get_log_producer_client(producer);

        std::atomic<int> accepted_so_far{0};
        std::vector<std::vector<std::string>> accepted(kAdders);
        std::vector<int> wrong_codes(kAdders, 0);
        std::vector<std::thread> adders;
        for (int t = 0; t < kAdders; ++t)
            adders.emplace_back([&, t] {
                for (int i = 0;; ++i) {
                    const std::string seq = std::to_string(t) + "-" + std::to_string(i);
                    const log_producer_result r = qxtest::add_pairs(client, {"seq", seq});
                    if (r == LOG_PRODUCER_OK) {
                        accepted[size_t(t)].push_back(seq);
                        accepted_so_far.fetch_add(1);
                    } else if (r == LOG_PRODUCER_ERR_INVALID) {
                        // The release has begun; the client refuses from now on (it is kept, invalid).
                        if (qxtest::add_pairs(client, {"seq", "after"}) != LOG_PRODUCER_ERR_INVALID)
                            ++wrong_codes[size_t(t)];
                        return;
                    } else if (r != LOG_PRODUCER_ERR_DROP) {
                        ++wrong_codes[size_t(t)];
                    }
                    if (i % 64 == 0)
                        std::this_thread::yield();
                }
            });
        ASSERT_TRUE(qxtest::wait_until([&] { return accepted_so_far.load() >= 2000; }, 60000));
        destroy_log_producer(producer);
        for (auto& a : adders)
            a.join();

        std::set<std::string> all;
        for (int t = 0; t < kAdders; ++t) {
            EXPECT_EQ(wrong_codes[size_t(t)], 0) << t;
            all.insert(accepted[size_t(t)].begin(), accepted[size_t(t)].end());
        }
        EXPECT_EQ(reports.without_bytes(), 0);
        expect_accounted(all, delivered_seqs(service), reports.seqs());
    }
}

}  // namespace
