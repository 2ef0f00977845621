#include "platform/clock.h"

#include <windows.h>

namespace platform {

// GetTickCount already counts milliseconds in 32 bits.
uint32_t system_tick_count() { return uint32_t(GetTickCount()); }

}  // namespace platform
