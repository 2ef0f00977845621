/*
 * Tests the result-code helper and the engine clock, with a fake millisecond tick count injected
 * through platform::set_tick_source. Until log_engine_sync_time supplies a service time,
 * log_engine_time returns the system time. After a sync it returns the service time plus the whole
 * seconds elapsed since that sync, measured in ticks. A time function installed with
 * log_set_get_time_function overrides both. log_engine_clock_release discards the service time and
 * ignores later syncs until the clock is initialised again. Each test installs the tick source
 * before log_engine_clock_init and undoes all three settings in TearDown.
 */
#include "log_define.h"
#include "log_engine_clock.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Atomic because reader threads call fake_tick while the main thread runs. Tests move it by hand:
// 10000 ticks are 10 seconds.
std::atomic<uint32_t> g_tick{0};
uint32_t fake_tick() { return g_tick.load(); }

int64_t fixed_time() { return 1700000000; }

// Drives the engine clock with an injected tick count inside an initialised environment.
class EngineClockTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::set_tick_source(fake_tick);
        log_engine_clock_init();
    }
    void TearDown() override
    {
        // The time function is removed before release, so fixed_time cannot carry over into the
        // next test.
        log_set_get_time_function(nullptr);
        log_engine_clock_release();
        platform::set_tick_source(nullptr);
    }
};

TEST(ResultCodeTest, OnlyOkIsOk)
{
    const struct {
        int code;
        int ok;
    } cases[] = {{LOG_PRODUCER_OK, 1},
                 {LOG_PRODUCER_ERR_INVALID, 0},
                 {2, 0},
                 {LOG_PRODUCER_ERR_DROP, 0},
                 {LOG_PRODUCER_ERR_SEND_TIME, 0},
                 {LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED, 0},
                 {-1, 0}};
    // Only LOG_PRODUCER_OK is OK. The unnamed codes 2 and -1 are not.
    for (const auto& c : cases)
        EXPECT_EQ(is_log_producer_result_ok(c.code), c.ok) << c.code;
    // The numbers are fixed: callers and the send-result callback compare against them.
    EXPECT_EQ(LOG_PRODUCER_ERR_DROP, 3);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_NETWORK, 4);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_QUOTA, 5);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_UNAUTHORIZED, 6);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_SERVER, 7);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_DISCARD, 8);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_TIME, 9);
    EXPECT_EQ(LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED, 10);
}

TEST_F(EngineClockTest, WithoutServiceTimeTheClockIsTheSystemTime)
{
    const int64_t before = int64_t(time(nullptr));
    const int64_t now = log_engine_time();
    const int64_t after = int64_t(time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(EngineClockTest, ServiceTimePlusElapsedTicksWhateverTheSystemTime)
{
    const uint32_t service = 2000000000u;  // far from the system time
    g_tick = 123456789u;
    log_engine_sync_time(service);
    EXPECT_EQ(log_engine_time(), int64_t(service));
    g_tick += 10000;
    EXPECT_EQ(log_engine_time(), int64_t(service) + 10);
    // 10999 ms are still 10 whole seconds, because partial seconds are dropped.
    g_tick += 999;  // whole seconds only
    EXPECT_EQ(log_engine_time(), int64_t(service) + 10);
    g_tick += 1;
    EXPECT_EQ(log_engine_time(), int64_t(service) + 11);

    // A later sync re-bases the clock.
    log_engine_sync_time(1600000000u);
    g_tick += 3000;
    EXPECT_EQ(log_engine_time(), 1600000003);
}

TEST_F(EngineClockTest, ClockRunsOnAcrossTheTickCountWrap)
{
    const uint32_t service = 1800000000u;
    g_tick = 0xFFFFFFFFu - 4999u;  // 5 seconds before the wrap
    log_engine_sync_time(service);
    g_tick += 4000;
    EXPECT_EQ(log_engine_time(), int64_t(service) + 4);
    // The tick is now 19000. Elapsed time must be taken modulo 2^32: 19000 − (2^32 − 5000) wraps
    // to 24000 ms, which is 24 s.
    g_tick += 20000;  // wraps
    ASSERT_LT(g_tick.load(), 20000u);
    EXPECT_EQ(log_engine_time(), int64_t(service) + 24);
}

TEST_F(EngineClockTest, InstalledTimeSourceWinsAndItsRemovalRestoresTheCorrectedClock)
{
    g_tick = 5000;
    log_engine_sync_time(2100000000u);
    log_set_get_time_function(fixed_time);
    EXPECT_EQ(log_engine_time(), 1700000000);
    g_tick += 7000;
    EXPECT_EQ(log_engine_time(), 1700000000);
    log_set_get_time_function(nullptr);
    // Service time 2100000000 plus 7000 ticks, that is 7 seconds, still counted from the sync made
    // before the override.
    EXPECT_EQ(log_engine_time(), 2100000007);
}

TEST_F(EngineClockTest, ReleaseForgetsTheServiceTimeAndLateSyncsAreIgnored)
{
    g_tick = 1000;
    log_engine_sync_time(2100000000u);
    EXPECT_EQ(log_engine_time(), 2100000000);
    log_engine_clock_release();
    // After the environment is gone a sync (for instance from a request still running) changes nothing.
    log_engine_sync_time(2200000000u);
    const int64_t now = log_engine_time();
    // After release the clock is back on the system time, which is well below the old service
    // time.
    EXPECT_LT(now, 2100000000);
    EXPECT_LE(now, int64_t(time(nullptr)));
    log_engine_clock_init();
    EXPECT_LE(log_engine_time(), int64_t(time(nullptr)));
    log_engine_sync_time(2200000000u);
    EXPECT_EQ(log_engine_time(), 2200000000);
}

TEST_F(EngineClockTest, ReadersAndSyncsFromManyThreads)
{
    // The tick count stands still, so every reading must be exactly one of the recorded times.
    g_tick = 1000;
    log_engine_sync_time(1900000000u);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                const int64_t t = log_engine_time();
                if (t != 1900000000 && t != 1950000000)
                    bad++;
            }
        });
    // Alternating syncs between the two times. A reading that mixes the state of two syncs would
    // give some other value and be counted as bad.
    for (int i = 0; i < 2000; ++i)
        log_engine_sync_time(i % 2 ? 1900000000u : 1950000000u);
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
