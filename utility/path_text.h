// Path texts as the utility functions take them: "\" and "/" both separate parts; wide paths are
// converted to UTF-8. Internal to the utility library.
#pragma once

#include <string>

namespace QX_UTILITY {
namespace detail {

// The narrow path with every "\" turned into "/".
std::string native_path(std::string path);
// The same for a wide path; false when it is not valid text.
bool native_path(const std::wstring& path, std::string& out);

}  // namespace detail
}  // namespace QX_UTILITY
