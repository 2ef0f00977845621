#include "utility/app_data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace QX_UTILITY {

namespace {

std::filesystem::path data_home()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace

std::string GetUserAppDataDir(const std::string& rel, bool create)
{
    std::filesystem::path dir = data_home();
    std::string part;
    for (size_t i = 0; i <= rel.size(); ++i) {
        if (i == rel.size() || rel[i] == '\\' || rel[i] == '/') {
            if (!part.empty())
                dir /= part;
            part.clear();
        } else {
            part += rel[i];
        }
    }
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    return dir.string();
}

}  // namespace QX_UTILITY
