/*
 * Turns path text into the form the POSIX calls take: every backslash becomes a slash, and wide
 * paths are first converted to UTF-8 by the platform layer.
 */
#include "utility/path_text.h"

#include "platform/text_encoding.h"

namespace QX_UTILITY {
namespace detail {

std::string native_path(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

bool native_path(const std::wstring& path, std::string& out)
{
    if (platform::wide_to_utf8(path, out) < 0)
        return false;
    out = native_path(std::move(out));
    return true;
}

}  // namespace detail
}  // namespace QX_UTILITY
