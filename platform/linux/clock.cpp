/*
 * Builds the tick count from CLOCK_MONOTONIC milliseconds.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

uint32_t system_tick_count()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Only the low 32 bits are kept, so 4294967296 ms becomes 0.
    return uint32_t(ms);
}

}  // namespace platform
