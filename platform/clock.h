// Tick count and sleeps. The tick count is milliseconds of the monotonic clock truncated to 32 bits,
// so it wraps about every 49.7 days as the Windows tick count does. Tests may install their own tick
// source to reach the wrap.
#pragma once

#include <cstdint>

namespace platform {

using tick_source_fn = uint32_t (*)();

// Milliseconds since an arbitrary start, modulo 2^32.
uint32_t get_tick_count();

// Installs a replacement tick source for tests; nullptr restores the monotonic clock.
void set_tick_source(tick_source_fn source);

// Blocks the calling thread for ms milliseconds.
void sleep_ms(uint32_t ms);

}  // namespace platform
