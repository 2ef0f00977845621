#include "utility/path_text.h"

#include "platform/text_encoding.h"

#include <unistd.h>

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

std::string append_parts(std::string base, const std::string& rel)
{
    std::string part;
    for (size_t i = 0; i <= rel.size(); ++i) {
        if (i == rel.size() || rel[i] == '\\' || rel[i] == '/') {
            if (!part.empty() && part != "." && part != "..")
                base += (base.empty() || base.back() == '/' ? "" : "/") + part;
            part.clear();
        } else {
            part += rel[i];
        }
    }
    return base;
}

std::string join(const std::vector<std::string>& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

bool link_stays_inside(std::vector<std::string> dir, const std::string& target, const std::set<std::string>* links)
{
    if (target.empty() || target[0] == '/' || target[0] == '\\')
        return false;
    std::string part;
    for (size_t i = 0; i <= target.size(); ++i) {
        if (i == target.size() || target[i] == '/' || target[i] == '\\') {
            if (part == "..") {
                if (dir.empty())
                    return false;
                dir.pop_back();
            } else if (!part.empty() && part != ".") {
                dir.push_back(part);
                if (links && i < target.size() && links->count(join(dir, dir.size())))
                    return false;
            }
            part.clear();
        } else {
            part += target[i];
        }
    }
    return true;
}

void unique_fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

}  // namespace detail
}  // namespace QX_UTILITY
