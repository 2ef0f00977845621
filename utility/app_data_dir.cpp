/*
 * Finds the user's data directory from XDG_DATA_HOME, then HOME, then the password entry, and
 * joins rel onto it through detail::append_parts, creating it on request.
 */
#include "utility/app_data_dir.h"

#include "utility/path_text.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace QX_UTILITY {

namespace {

std::filesystem::path data_home()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME is ignored.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = ::getpwuid(::getuid());
        // With neither HOME nor a password entry, the base becomes /tmp/.local/share.
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace

std::string GetUserAppDataDir(const std::string& rel, bool create)
{
    const std::filesystem::path dir = detail::append_parts(data_home().string(), rel);
    if (create) {
        std::error_code ec;
        // Errors go into ec, so the path is returned even when creation fails.
        std::filesystem::create_directories(dir, ec);
    }
    return dir.string();
}

}  // namespace QX_UTILITY
