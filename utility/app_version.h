// Version texts that the updater reports.
#pragma once

#include <string>

namespace QX_UTILITY {

// The client's version, the one this build ships with (for example "1.0.0").
std::string getAppClientVersion();

// The operating system's name and release (for example "Linux 6.1.0-13-amd64"); "unknown" when the
// system does not tell.
std::string getOSVersion();

}  // namespace QX_UTILITY
