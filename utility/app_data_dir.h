// The user's application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share.
#pragma once

#include <string>

namespace QX_UTILITY {

// The directory for rel under the user's application data, as a narrow path without a trailing
// separator. rel may use "\" or "/" between its parts. With create set, the directory and its missing
// parents are created; a failure to create leaves the path returned as it is.
std::string GetUserAppDataDir(const std::string& rel, bool create);

}  // namespace QX_UTILITY
