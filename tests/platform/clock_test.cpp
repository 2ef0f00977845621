#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

uint32_t g_fake_tick = 0;
uint32_t fake_tick() { return g_fake_tick; }

TEST(ClockTest, TickCountIsMonotonicMillisecondsModulo32Bits)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t before = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    const uint32_t tick = platform::get_tick_count();
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t after = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    // Differences in 32-bit arithmetic stay right across a wrap.
    EXPECT_LE(uint32_t(tick - uint32_t(before)), uint32_t(after - before));
}

TEST(ClockTest, SleepWaitsAtLeastTheTime)
{
    const uint32_t start = platform::get_tick_count();
    platform::sleep_ms(30);
    EXPECT_GE(uint32_t(platform::get_tick_count() - start), 30u);
}

TEST(ClockTest, InjectedSourceReachesTheWrap)
{
    platform::set_tick_source(fake_tick);
    g_fake_tick = 0xFFFFFFF0u;
    const uint32_t before = platform::get_tick_count();
    g_fake_tick += 0x20;  // wraps
    const uint32_t after = platform::get_tick_count();
    EXPECT_EQ(after, 0x10u);
    EXPECT_LT(after, before);
    EXPECT_EQ(uint32_t(after - before), 0x20u);
    platform::set_tick_source(nullptr);
    EXPECT_NE(platform::get_tick_count(), 0x10u);
}

}  // namespace
