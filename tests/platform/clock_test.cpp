/*
 * Tests the platform clock: the millisecond tick count lies between two readings of a monotonic
 * reference, sleep_ms waits at least its time, and injected tick or wall-clock sources replace
 * what get_tick_count and get_system_time return. The sources are global, so each test that
 * injects one sets it back to nullptr before it ends.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The Windows tick count is the system's: its 64-bit sibling, read around it, brackets it.
uint64_t reference_ms() { return GetTickCount64(); }
#else
uint64_t reference_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole seconds plus nanoseconds cut down to milliseconds.
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}
#endif

uint32_t g_fake_tick = 0;
uint32_t fake_tick() { return g_fake_tick; }

TEST(ClockTest, TickCountIsMonotonicMillisecondsModulo32Bits)
{
    const uint64_t before = reference_ms();
    // The tick is read between two reference readings, so its offset from the first can be at most
    // their difference.
    const uint32_t tick = platform::get_tick_count();
    const uint64_t after = reference_ms();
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
    // Adding 0x20 to 0xFFFFFFF0 wraps modulo 2^32 to 0x10, so after is below before while the
    // unsigned difference is still 0x20.
    g_fake_tick += 0x20;  // wraps
    const uint32_t after = platform::get_tick_count();
    EXPECT_EQ(after, 0x10u);
    EXPECT_LT(after, before);
    EXPECT_EQ(uint32_t(after - before), 0x20u);
    // The system's own count is not replaced.
    const uint64_t reference = reference_ms();
    // The system count is read just after the reference, so it must be within a second of it
    // despite the injected source.
    EXPECT_LE(uint32_t(platform::system_tick_count() - uint32_t(reference)), 1000u);
    platform::set_tick_source(nullptr);
    EXPECT_NE(platform::get_tick_count(), 0x10u);
}

int64_t fake_wall_clock() { return 4102444800; }  // 2100-01-01

TEST(ClockTest, SystemTimeIsTheWallClockUnlessReplaced)
{
    const int64_t before = int64_t(time(nullptr));
    const int64_t now = platform::get_system_time();
    // The wall clock is bracketed by time() before and after, both in whole seconds.
    EXPECT_GE(now, before);
    EXPECT_LE(now, int64_t(time(nullptr)));

    platform::set_system_time_source(fake_wall_clock);
    EXPECT_EQ(platform::get_system_time(), 4102444800);
    platform::set_system_time_source(nullptr);
    // Once reset, the real clock is before the injected date.
    EXPECT_LT(platform::get_system_time(), 4102444800);
}

}  // namespace
