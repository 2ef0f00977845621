// Tick count, wall-clock time and sleeps. The tick count is the system's: on Windows its own tick
// count, elsewhere milliseconds of the monotonic clock truncated to 32 bits, so that it wraps about
// every 49.7 days in both. Tests may install their own tick source to reach the wrap, and their own
// wall clock.
#pragma once

#include <cstdint>

namespace platform {

using tick_source_fn = uint32_t (*)();

using system_time_source_fn = int64_t (*)();

// Milliseconds since an arbitrary start, modulo 2^32.
uint32_t get_tick_count();

// The system's own tick count, which no installed source replaces (one implementation per system).
uint32_t system_tick_count();

// Installs a replacement tick source for tests; nullptr restores the monotonic clock.
void set_tick_source(tick_source_fn source);

// Wall-clock time in whole seconds since the Unix epoch (UTC), as the runtime's time function gives it.
int64_t get_system_time();

// Installs a replacement wall clock for tests (to reach limits of hours or days without waiting for
// them); nullptr restores the system clock.
void set_system_time_source(system_time_source_fn source);

// Blocks the calling thread for ms milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace platform
