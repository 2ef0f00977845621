/*
 * Resolves the shared folders. Each comes from its environment variable when set, else Qt's
 * writable location, else the home folder. The narrow result loses trailing slashes and is
 * converted to a wide string. GetUsersPublicDir can append a subfolder through append_parts and
 * optionally create it.
 */
#include "utility/shell_folders.h"

#include "utility/path_text.h"
#include "utility/string_convert.h"

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <filesystem>

namespace QX_UTILITY {

namespace {

std::wstring from_env_or(const char* name, QStandardPaths::StandardLocation location)
{
    const char* value = std::getenv(name);
    std::string dir;
    if (value && *value)
        dir = detail::native_path(value);
    else
        dir = QStandardPaths::writableLocation(location).toStdString();
    if (dir.empty())
        dir = QDir::homePath().toStdString();
    // Trailing slashes are dropped but a lone "/" is kept: "/srv/pub//" gives "/srv/pub".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return UTF8ToUnicode(dir);
}

}  // namespace

std::wstring GetCommonDesktopDir() { return from_env_or("QX_COMMON_DESKTOP_DIR", QStandardPaths::DesktopLocation); }

std::wstring GetUsersPublicDir(const std::wstring& sub, bool create)
{
    std::wstring dir = from_env_or("QX_PUBLIC_DIR", QStandardPaths::PublicShareLocation);
    std::string rel;
    // When sub is not valid text, the base folder is returned and nothing is created.
    if (!detail::native_path(sub, rel))
        return dir;
    const std::string native = detail::append_parts(UnicodeToUTF8(dir), rel);
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(native, ec);
    }
    return UTF8ToUnicode(native);
}

}  // namespace QX_UTILITY
