#include "log_engine_clock.h"

#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <time.h>

namespace {

struct engine_clock {
    std::mutex lock;
    bool active = false;        // between log_engine_clock_init and log_engine_clock_release
    uint32_t service_time = 0;  // last time learned from the service, 0 if none
    uint32_t tick_at_sync = 0;  // tick count (milliseconds) when it was learned
};

// Never destroyed: the time-sync request is not joined and may answer after everything else ended.
engine_clock& the_clock()
{
    static engine_clock* clock = new engine_clock;
    return *clock;
}

std::atomic<log_get_time_function> g_time_source{nullptr};

}  // namespace

void log_set_get_time_function(log_get_time_function function)
{
    g_time_source.store(function, std::memory_order_release);
}

void log_engine_clock_init(void)
{
    engine_clock& c = the_clock();
    std::lock_guard<std::mutex> hold(c.lock);
    c.active = true;
}

void log_engine_clock_release(void)
{
    engine_clock& c = the_clock();
    std::lock_guard<std::mutex> hold(c.lock);
    c.active = false;
    c.service_time = 0;
    c.tick_at_sync = 0;
}

int64_t log_engine_time(void)
{
    if (log_get_time_function source = g_time_source.load(std::memory_order_acquire))
        return source();
    return log_engine_corrected_time();
}

int64_t log_engine_corrected_time(void)
{
    engine_clock& c = the_clock();
    uint32_t service_time, tick_at_sync;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        service_time = c.service_time;
        tick_at_sync = c.tick_at_sync;
    }
    if (service_time == 0)
        return platform::get_system_time();
    // The difference of two 32-bit tick counts is the time elapsed even when the count has wrapped in
    // between, so the clock runs on smoothly across the wrap.
    const uint32_t elapsed_ms = platform::get_tick_count() - tick_at_sync;
    return int64_t(service_time) + elapsed_ms / 1000u;
}

void log_engine_sync_time(uint32_t service_time)
{
    engine_clock& c = the_clock();
    const uint32_t tick = platform::get_tick_count();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.active)
        return;
    c.service_time = service_time;
    c.tick_at_sync = tick;
}
