// The program-log record of the window class: glog INFO, attributed to the class's module whichever of
// its source files writes it. The text is the emitting function's qualified name followed by the
// message, without a separator.
#pragma once

#include <glog/logging.h>

#define QXL_LOG google::LogMessage("QXLAppUpdate.cpp", __LINE__).stream()
