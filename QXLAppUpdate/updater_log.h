// The program-log record of the window class: glog INFO, attributed to the class's module whichever of
// its source files writes it. The text is the emitting function's qualified name followed by the
// message, without a separator.
#pragma once

#include <glog/logging.h>

#define QXL_LOG google::LogMessage("QXLAppUpdate.cpp", __LINE__).stream()

// The fixed waits (500, 2000 and 3000 ms) use precise timers: a coarse one may fire up to 5 % early or
// late, which would make a 3 s wait anything from 2.85 to 3.15 s.
