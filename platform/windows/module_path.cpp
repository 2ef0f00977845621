#include "platform/module_path.h"

#include <windows.h>

namespace platform {

std::string module_file_name()
{
    // Longer than MAX_PATH is possible with long paths enabled; the call truncates silently then.
    constexpr size_t longest = 32768;
    std::string buf(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, &buf[0], DWORD(buf.size()));
        if (n == 0)
            return std::string();
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= longest)
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace platform
