// The temporary directory and executable directory of tests/support on Windows, for the shared
// platform tests of the cross build (the child process there is POSIX; see process.h here).
#include "support/child_process.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <windows.h>

namespace qxtest {

std::string executable_dir()
{
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(sizeof buf / sizeof buf[0]));
    if (n == 0 || n >= sizeof buf / sizeof buf[0])
        return std::string();
    return std::filesystem::path(std::wstring(buf, n)).parent_path().string();
}

temp_dir::temp_dir()
{
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            base / ("qxtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(dir, ec)) {
            m_path = dir.string();
            return;
        }
    }
}

temp_dir::~temp_dir()
{
    if (m_path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace qxtest
