// The shared folders with their overrides, and the desktop entry that stands for the all-users
// shortcut repointed at a new program.
#include "utility/shell_folders.h"
#include "utility/string_convert.h"

#include "support/child_process.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace QX_UTILITY;

namespace {

// Sets an environment variable for the life of the object, then puts the old value back.
class scoped_env {
public:
    // Remembers whether the variable existed and what it held before changing it; a null value
    // unsets the variable, while an empty string leaves it set but empty.
    scoped_env(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_old = old ? old : "";
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the exact earlier state, the old value or no variable at all, so settings do not
    // leak from one test into the next.
    ~scoped_env()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Copying is disabled, since each copy would restore the variable again when destroyed.
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    // Holds the caller's pointer, so the name must outlive the object; the string literals used
    // here do.
    const char* m_name;
    std::string m_old;
    bool m_had;
};

TEST(ShellFoldersTest, OverridesAndDefaults)
{
    qxtest::temp_dir tmp;
    {
        // With both overrides set, the folders come from them with any trailing separator dropped;
        // the public folder is created only when the second argument is true, with the backslashes
        // of the subfolder turned into separators.
        scoped_env desktop("QX_COMMON_DESKTOP_DIR", (tmp.path() + "/公共桌面/").c_str());
        scoped_env pub("QX_PUBLIC_DIR", (tmp.path() + "/public").c_str());
        EXPECT_EQ(GetCommonDesktopDir(), UTF8ToUnicode(tmp.path() + "/公共桌面"));
        EXPECT_EQ(GetUsersPublicDir(L"", false), UTF8ToUnicode(tmp.path() + "/public"));
        EXPECT_FALSE(fs::exists(tmp.path() + "/public"));
        EXPECT_EQ(GetUsersPublicDir(L"Documents\\varava", true),
                  UTF8ToUnicode(tmp.path() + "/public/Documents/varava"));
        EXPECT_TRUE(fs::is_directory(tmp.path() + "/public/Documents/varava"));
        // The subfolder stays below the public folder.
        EXPECT_EQ(GetUsersPublicDir(L"../../etc", false), UTF8ToUnicode(tmp.path() + "/public/etc"));
    }
    // Without overrides (or with empty ones): the platform's locations below the home folder.
    scoped_env home("HOME", tmp.path().c_str());
    // An empty value counts as no override, as does the variable unset on the next line; HOME is
    // pointed at the temporary folder so the defaults land inside it.
    scoped_env desktop("QX_COMMON_DESKTOP_DIR", "");
    scoped_env pub("QX_PUBLIC_DIR", nullptr);
    const std::string d = UnicodeToUTF8(GetCommonDesktopDir());
    const std::string p = UnicodeToUTF8(GetUsersPublicDir(L"", false));
    EXPECT_FALSE(d.empty());
    EXPECT_FALSE(p.empty());
    // rfind from position 0 can only match at the start, so a result of 0 means the path begins
    // with the temporary home folder.
    EXPECT_EQ(d.rfind(tmp.path(), 0), 0u) << d;
    EXPECT_EQ(p.rfind(tmp.path(), 0), 0u) << p;
    // No trailing separator, as in the override case above.
    EXPECT_NE(d.back(), '/');
}

// The program named by a desktop entry's Exec value, decoded as a reader of such entries does: string
// escapes first, then the quoting of the first argument.
std::string exec_program(const std::string& value)
{
    std::string s;
    // First pass undoes the entry file's string escapes: \s, \n, \t and \r become their
    // characters, and any other escaped character stands for itself, so a doubled backslash
    // becomes one.
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char c = value[++i];
            s += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
            s += value[i];
        }
    }
    std::string program;
    // A leading quote means the program runs up to the closing quote, with a backslash taking the
    // next character literally; e.g. the escaped reserved-characters row becomes
    // "/opt/a\$b\"c'd\`e;f/x.exe" %U after the first pass and /opt/a$b"c'd`e;f/x.exe here.
    // Unquoted, the program is everything before the first space.
    if (!s.empty() && s[0] == '"') {
        for (size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
            if (s[i] == '\\' && i + 1 < s.size())
                ++i;
            program += s[i];
        }
    } else {
        program = s.substr(0, s.find(' '));
    }
    std::string unpercent;
    // Finally "%%" collapses to one "%", so "/opt/100%%/x.exe" yields "/opt/100%/x.exe".
    for (size_t i = 0; i < program.size(); ++i) {
        unpercent += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%')
            ++i;
    }
    return unpercent;
}

std::string value_of(const std::string& text, const std::string& key)
{
    // A newline is put in front of both the text and the key, so a key on the first line is found
    // and "Exec" does not match inside "TryExec"; the first match in the whole text wins, and the
    // key must be followed directly by "=".
    const std::string prefix = "\n" + key + "=";
    const size_t at = ("\n" + text).find(prefix);
    if (at == std::string::npos)
        return "<none>";
    // The newline put in front shifts every index by one, hence the minus one: for "Exec=/a\n",
    // the match is at 0, and start is 0 + 6 - 1 = 5, the "/" in the original text.
    const size_t start = at + prefix.size() - 1;
    return text.substr(start, text.find('\n', start) - start);
}

// A typical entry: Exec with a field code after the program, TryExec, other keys, a comment, and
// an action group whose Exec must not change.
const char kEntry[] =
    "[Desktop Entry]\n"
    "# the client\n"
    "Type=Application\n"
    "Name=Vantel直播助手\n"
    "Exec=/opt/vantel/1.0/bin/32bit/varava.exe %U\n"
    "TryExec=/opt/vantel/1.0/bin/32bit/varava.exe\n"
    "Icon=/opt/vantel/1.0/icon.png\n"
    "\n"
    "[Desktop Action safe]\n"
    "Exec=/opt/vantel/1.0/bin/32bit/varava.exe --safe\n";

TEST(UpdateShortcutPathTest, EntriesRepointed)
{
    struct row {
        const char* what;
        std::string entry;
        std::string target;
        std::string exec;     // expected Exec= line value in [Desktop Entry]
        std::string tryExec;  // expected TryExec= value, "<none>" when absent
    };
    // kEntry with its TryExec line cut out, for the row where none exists.
    const std::string noTry =
        std::string(kEntry).replace(std::string(kEntry).find("TryExec="),
                                    std::string("TryExec=/opt/vantel/1.0/bin/32bit/varava.exe\n").size(), "");
    // update_shortcut_path takes the ".lnk" path and rewrites the ".desktop" file of the same name
    // beside it. The program in Exec is replaced and its arguments kept, Exec is added when
    // missing, TryExec is replaced only when present, and blanks around "=" are dropped. A leading
    // blank forces quotes in Exec and becomes \s in TryExec, which has no quotes.
    const row rows[] = {
        {"plain", kEntry, "/opt/vantel/2.0/bin/32bit/varava.exe", "/opt/vantel/2.0/bin/32bit/varava.exe %U",
         "/opt/vantel/2.0/bin/32bit/varava.exe"},
        {"blanks", kEntry, "/opt/Vantel Live/2.0/varava.exe", "\"/opt/Vantel Live/2.0/varava.exe\" %U",
         "/opt/Vantel Live/2.0/varava.exe"},
        {"reserved characters", kEntry, "/opt/a$b\"c'd`e;f/x.exe", "\"/opt/a\\\\$b\\\\\"c'd\\\\`e;f/x.exe\" %U",
         "/opt/a$b\"c'd`e;f/x.exe"},
        // "\" separates parts in the paths given, as everywhere in the utility functions.
        {"backslash", kEntry, "/opt\\vantel\\x.exe", "/opt/vantel/x.exe %U", "/opt/vantel/x.exe"},
        {"percent", kEntry, "/opt/100%/x.exe", "/opt/100%%/x.exe %U", "/opt/100%/x.exe"},
        {"no TryExec", noTry, "/new/varava.exe", "/new/varava.exe %U", "<none>"},
        {"quoted old program", "[Desktop Entry]\nExec=\"/old path/app\" --min\n", "/new/app", "/new/app --min",
         "<none>"},
        {"no Exec", "[Desktop Entry]\nName=x\n", "/new/app", "/new/app", "<none>"},
        {"blank around =", "[Desktop Entry]\nExec = /old/app\nTryExec =/old/app\n", "/new/app", "/new/app", "/new/app"},
        {"leading blank", kEntry, " /lead/app", "\" /lead/app\" %U", "\\s/lead/app"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        qxtest::temp_dir tmp;
        const std::string desktop = tmp.path() + "/Vantel直播助手.desktop";
        ASSERT_TRUE(qxtest::write_file(desktop, r.entry));
        ::chmod(desktop.c_str(), 0755);
        // The entry was given mode 0755 just above, so the check further down can show that the
        // rewrite keeps the mode.
        EXPECT_TRUE(update_shortcut_path(UTF8ToUnicode(tmp.path() + "/Vantel直播助手.lnk"), UTF8ToUnicode(r.target)));
        const std::string text = qxtest::read_file(desktop);
        EXPECT_EQ(value_of(text, "Exec"), r.exec);
        // Backslashes in the target become "/", so the program decoded from Exec is compared with
        // that form.
        std::string native = r.target;
        std::replace(native.begin(), native.end(), '\\', '/');
        // Decoding Exec as a reader would must give back the target exactly, whatever quoting and
        // escaping the writer applied.
        EXPECT_EQ(exec_program(value_of(text, "Exec")), native);
        EXPECT_EQ(value_of(text, "TryExec"), r.tryExec);
        // Every other line is kept as it was, in its place.
        auto strip = [](const std::string& t) {
            std::string out;
            bool main = false;
            size_t start = 0;
            while (start < t.size()) {
                size_t end = t.find('\n', start);
                if (end == std::string::npos)
                    end = t.size();
                const std::string line = t.substr(start, end - start);
                // A group header switches the mode: only lines starting with Exec or TryExec
                // inside [Desktop Entry] are dropped, so the action group's Exec line must match
                // unchanged.
                if (!line.empty() && line[0] == '[')
                    main = line == "[Desktop Entry]";
                const bool replaced = main && (line.rfind("Exec", 0) == 0 || line.rfind("TryExec", 0) == 0);
                if (!replaced)
                    out += line + "\n";
                start = end + 1;
            }
            return out;
        };
        EXPECT_EQ(strip(text), strip(r.entry));
        EXPECT_EQ(text.back(), '\n');
        struct stat st;
        ASSERT_EQ(::stat(desktop.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        // Nothing else is left in the folder (no temporary file).
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

TEST(UpdateShortcutPathTest, ActionsAndLineEndingsStay)
{
    qxtest::temp_dir tmp;
    const std::string desktop = tmp.path() + "/s.desktop";
    ASSERT_TRUE(
        qxtest::write_file(desktop,
                           "[Desktop Entry]\r\nExec=/old\r\nName=n\r\n[Desktop Action a]\r\nExec=/old --a\r\n"));
    // With CRLF endings, each line keeps its "\r", and only the main group's Exec changes; the
    // action's Exec stays old.
    EXPECT_TRUE(update_shortcut_path(UTF8ToUnicode(tmp.path() + "/s.lnk"), L"/new"));
    EXPECT_EQ(qxtest::read_file(desktop),
              "[Desktop Entry]\r\nExec=/new\r\nName=n\r\n[Desktop Action a]\r\nExec=/old --a\r\n");
    // A name given with ".desktop" is used as it is.
    EXPECT_TRUE(update_shortcut_path(UTF8ToUnicode(desktop), L"/newer"));
    // value_of stops at "\n", so the "\r" kept from the CRLF ending is part of the value.
    EXPECT_EQ(value_of(qxtest::read_file(desktop), "Exec"), "/newer\r");
}

TEST(UpdateShortcutPathTest, FailuresLeaveTheEntryAlone)
{
    qxtest::temp_dir tmp;
    const std::string desktop = tmp.path() + "/s.desktop";
    const std::wstring lnk = UTF8ToUnicode(tmp.path() + "/s.lnk");
    EXPECT_FALSE(update_shortcut_path(lnk, L"/new"));  // missing entry
    EXPECT_FALSE(fs::exists(desktop));

    // Keys before any group header mean there is no [Desktop Entry] group, so the update is
    // refused and the file stays byte for byte.
    ASSERT_TRUE(qxtest::write_file(desktop, "Name=no group\nExec=/old\n"));
    EXPECT_FALSE(update_shortcut_path(lnk, L"/new"));
    EXPECT_EQ(qxtest::read_file(desktop), "Name=no group\nExec=/old\n");

    ASSERT_TRUE(qxtest::write_file(desktop, kEntry));
    EXPECT_FALSE(update_shortcut_path(lnk, L"/new\nExec=/evil"));  // a line break would add a line
    // An empty target, and one that cannot be converted from the wide string, are both refused;
    // the read below shows none of the three calls touched the file.
    EXPECT_FALSE(update_shortcut_path(lnk, L""));
    EXPECT_FALSE(update_shortcut_path(lnk, std::wstring(1, wchar_t(0xD800))));
    EXPECT_EQ(qxtest::read_file(desktop), kEntry);

    // The filler alone is 1u << 20 = 1048576 bytes, so with the two lines in front the file is
    // larger than that.
    ASSERT_TRUE(qxtest::write_file(desktop, "[Desktop Entry]\nExec=/old\n" + std::string(1u << 20, '#')));
    EXPECT_FALSE(update_shortcut_path(lnk, L"/new"));  // beyond the size bound

    // A folder that has the entry's name is not a file to rewrite.
    fs::create_directories(tmp.path() + "/folder.desktop");
    EXPECT_FALSE(update_shortcut_path(UTF8ToUnicode(tmp.path() + "/folder.lnk"), L"/new"));
}

TEST(UpdateShortcutPathTest, ReadOnlyFolderFails)
{
    // The superuser ignores mode bits, so the read-only folder would not stop the rewrite.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    qxtest::temp_dir tmp;
    const std::string dir = tmp.path() + "/desktop";
    fs::create_directories(dir);
    ASSERT_TRUE(qxtest::write_file(dir + "/s.desktop", kEntry));
    ::chmod(dir.c_str(), 0555);
    // Folder mode 0555 forbids creating, removing or renaming entries in it, so the call must fail
    // and the original must stay; the mode is set back afterwards so the folder can be cleaned up.
    EXPECT_FALSE(update_shortcut_path(UTF8ToUnicode(dir + "/s.lnk"), L"/new"));
    EXPECT_EQ(qxtest::read_file(dir + "/s.desktop"), kEntry);
    ::chmod(dir.c_str(), 0755);
}

}  // namespace
