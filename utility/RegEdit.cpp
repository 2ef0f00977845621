#include "utility/RegEdit.h"

#include "platform/text_encoding.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace QX_UTILITY {

namespace {

std::string config_home()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/tmp";
    }
    return std::string(home) + "/.config";
}

bool is_ascii_software(const std::string& part)
{
    static const char word[] = "software";
    if (part.size() != sizeof word - 1)
        return false;
    for (size_t i = 0; i < part.size(); ++i)
        if ((part[i] | 0x20) != word[i])
            return false;
    return true;
}

bool valid_name(const std::string& name)
{
    return !name.empty() && name.size() <= 1024 && name.find_first_of("/\\") == std::string::npos &&
           platform::is_valid_utf8(name);
}

bool narrow(const std::wstring& text, std::string& out) { return platform::wide_to_utf8(text, out) >= 0; }

// A regular file of acceptable size that this process may read (and, with write, replace).
bool usable_store(const std::string& path, bool write)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kRegStoreMaxBytes)
        return false;
    return ::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0;
}

// Creates an empty store, as creating a registry key does, synced so that it survives a crash.
bool create_store(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

RegEdit::RegEdit(HKEY root, const std::wstring& subKey) { open(root, subKey, false); }

RegEdit::RegEdit(HKEY root, const std::wstring& subKey, bool create) { open(root, subKey, create); }

RegEdit::~RegEdit() = default;

void RegEdit::open(HKEY root, const std::wstring& subKey, bool create)
{
    std::string key;
    if (root != HKEY_CURRENT_USER || !narrow(subKey, key))
        return;
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '\\' || key[i] == '/') {
            if (part == "." || part == "..")  // a key name never leads out of the configuration folder
                return;
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += key[i];
        }
    }
    if (parts.size() < 3 || !is_ascii_software(parts[0]))
        return;
    const std::string dir = config_home() + "/" + parts[1];
    m_path = dir + "/" + parts[2] + ".conf";
    for (size_t i = 3; i < parts.size(); ++i)
        m_group += (m_group.empty() ? "" : "/") + parts[i];

    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // Each write replaces the file through a temporary file and a lock file beside it.
        if (::access(dir.c_str(), W_OK | X_OK) != 0 || !create_store(m_path) || !usable_store(m_path, true))
            return;
        m_writable = true;
    } else if (!usable_store(m_path, false)) {
        return;
    } else {
        m_writable = ::access(dir.c_str(), W_OK | X_OK) == 0 && ::access(m_path.c_str(), W_OK) == 0;
    }

    auto settings = std::make_unique<QSettings>(QString::fromStdString(m_path), QSettings::IniFormat);
    settings->setAtomicSyncRequired(true);
    if (settings->status() != QSettings::NoError)
        return;
    if (!m_group.empty()) {
        const QString group = QString::fromStdString(m_group);
        if (!create && !settings->childGroups().contains(group.section('/', 0, 0)))
            return;  // a subkey that was never written does not open
        settings->beginGroup(group);
    }
    m_settings = std::move(settings);
}

bool RegEdit::isRegOpenKeySuccessed() const { return m_settings != nullptr; }

std::string RegEdit::getRegString(const std::string& name) const
{
    if (!m_settings || !valid_name(name))
        return {};
    const QVariant value = m_settings->value(QString::fromStdString(name));
    if (value.typeId() != QMetaType::QString)
        return {};
    std::string text = value.toString().toStdString();
    if (text.size() > kRegValueMaxBytes)
        return {};
    return text;
}

std::wstring RegEdit::getRegString(const std::wstring& name) const
{
    std::string n;
    std::wstring out;
    if (narrow(name, n))
        platform::utf8_to_wide(getRegString(n), out);
    return out;
}

bool RegEdit::getRegDWORD(const std::string& name, DWORD& value) const
{
    const std::string text = getRegString(name);
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > 0xFFFFFFFFull)
        return false;
    value = DWORD(v);
    return true;
}

bool RegEdit::getRegDWORD(const std::wstring& name, DWORD& value) const
{
    std::string n;
    return narrow(name, n) && getRegDWORD(n, value);
}

bool RegEdit::write(const std::string& name, const std::string& text)
{
    if (!m_settings || !m_writable || !valid_name(name) || text.size() > kRegValueMaxBytes ||
        !platform::is_valid_utf8(text))
        return false;
    // An integer is kept as its decimal text, as the file stores every value; so a value read back in
    // this process has the type it has when another process reads the file.
    m_settings->setValue(QString::fromStdString(name), QString::fromStdString(text));
    // sync() writes a temporary file, syncs it to disk and renames it over the store (atomic sync is
    // required above), under a lock file, so the value is in the file when this returns.
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

bool RegEdit::setRegString(const std::string& name, const std::string& value) { return write(name, value); }

bool RegEdit::setRegString(const std::wstring& name, const std::wstring& value)
{
    std::string n, v;
    return narrow(name, n) && narrow(value, v) && write(n, v);
}

bool RegEdit::setRegDWORD(const std::string& name, DWORD value) { return write(name, std::to_string(value)); }

bool RegEdit::setRegDWORD(const std::wstring& name, DWORD value)
{
    std::string n;
    return narrow(name, n) && write(n, std::to_string(value));
}

}  // namespace QX_UTILITY
