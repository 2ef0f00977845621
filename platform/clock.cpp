/*
 * Routes tick and wall-clock reads through test sources that may be installed in atomic pointers,
 * and falls back to the system tick count and std::time when none is installed.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {
std::atomic<tick_source_fn> g_tick_source{nullptr};
std::atomic<system_time_source_fn> g_system_time_source{nullptr};
}  // namespace

uint32_t get_tick_count()
{
    // The acquire pairs with the release in the setters, so a source installed on another thread
    // is seen here.
    if (tick_source_fn source = g_tick_source.load(std::memory_order_acquire))
        return source();
    return system_tick_count();
}

void set_tick_source(tick_source_fn source) { g_tick_source.store(source, std::memory_order_release); }

int64_t get_system_time()
{
    if (system_time_source_fn source = g_system_time_source.load(std::memory_order_acquire))
        return source();
    // std::time returns -1 when the time is unavailable.
    return int64_t(std::time(nullptr));
}

void set_system_time_source(system_time_source_fn source)
{
    g_system_time_source.store(source, std::memory_order_release);
}

void sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
