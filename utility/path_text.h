// Path texts and descriptors as the utility functions use them: "\" and "/" both separate parts;
// wide paths are converted to UTF-8. Internal to the utility library.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace QX_UTILITY {
namespace detail {

// The narrow path with every "\" turned into "/".
std::string native_path(std::string path);
// The same for a wide path; false when it is not valid text.
bool native_path(const std::wstring& path, std::string& out);

// base followed by the parts of rel ("\" or "/" between them); empty, "." and ".." parts are dropped
// so that the result stays below base.
std::string append_parts(std::string base, const std::string& rel);

// The first count parts joined by "/".
std::string join(const std::vector<std::string>& parts, size_t count);

// True when a link in folder dir (parts below a top folder) pointing at target stays below the top
// by its text: relative, never climbing above the top, and (with links given: paths of other links
// below the top) never passing through one of those links, whose own target the text does not show.
// "\" separates parts of target like "/".
bool link_stays_inside(std::vector<std::string> dir, const std::string& target,
                       const std::set<std::string>* links = nullptr);

// Closes a descriptor on every path out of a function.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : m_fd(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1);
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

}  // namespace detail
}  // namespace QX_UTILITY
