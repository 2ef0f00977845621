// update_shortcut_path: the desktop entry that stands for a Windows shortcut, repointed.
#include "utility/shell_folders.h"

#include "utility/path_text.h"
#include "utility/string_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <string>
#include <vector>

namespace QX_UTILITY {

namespace {

// read_file fails both when fstat reports more than this and when the bytes actually read pass it,
// so a file that grows while it is read is refused too.
constexpr size_t kEntryMaxBytes = 1024 * 1024;

// The Desktop Entry escapes of a string value: backslash and control characters.
std::string escape_string(const std::string& text)
{
    std::string out;
    // Other bytes, including those of UTF-8 sequences, pass through unchanged; for example "a\b"
    // becomes "a\\b".
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    if (!out.empty() && out[0] == ' ')  // a leading blank would be trimmed by readers
        out.replace(0, 1, "\\s");
    return out;
}

// Reverses escape_string: "\s", "\n", "\t", "\r" and "\\" become their characters, any other
// escape is kept as a backslash plus its character, and a lone final backslash is kept. "a\\sb"
// gives "a\sb", because the escaped pair is consumed before the s is seen.
std::string unescape_string(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // The pre-increment consumes the escaped character, so the loop's ++i then moves past it.
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// The program of an Exec line, quoted when it holds a reserved character; "%" doubled (field codes).
std::string exec_program(const std::string& path)
{
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = path.find_first_of(reserved) != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : path) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
        if (c == '%')
            out += '%';
    }
    if (quote)
        out += '"';
    return out;
}

// What follows the program in an unescaped Exec value (its arguments, with their leading blank).
std::string exec_arguments(const std::string& exec)
{
    size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
        ++i;
    // For a quoted program the walk goes to the closing quote, stepping over each
    // backslash-escaped character so that \" does not end it. The result is what follows that
    // quote, or empty when no quote closes.
    if (i < exec.size() && exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i)
            if (exec[i] == '\\')
                ++i;
        return i < exec.size() ? exec.substr(i + 1) : std::string();
    }
    // An unquoted program ends at its first blank, and the result keeps that blank: "app --x %U"
    // gives " --x %U".
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')
        ++i;
    return exec.substr(i);
}

// Only spaces and tabs are trimmed; an all-blank string gives an empty one.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// On success text holds the whole file (it is appended to, so the caller passes it empty) and st
// its status. The caller later uses st's mode for the replacement. Files that are not regular,
// such as directories or pipes, are refused.
bool read_file(const std::string& path, std::string& text, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kEntryMaxBytes;
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // An interrupted read is retried; any other error ends the loop with false.
            ok = errno == EINTR;
            continue;
        }
        text.append(buffer, size_t(n));
        ok = text.size() <= kEntryMaxBytes;
    }
    ::close(fd);
    return ok;
}

// Writes text to a temporary file beside path, syncs it and renames it over path.
bool replace_file(const std::string& path, const std::string& text, mode_t mode)
{
    // mkostemp replaces the six X's in place with a unique suffix. The temporary stays in path's
    // directory, so the rename stays on one file system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only the permission bits of the old mode are applied.
    bool ok = ::fchmod(fd, mode & 07777) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released; a close
    // error also counts as failure.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    // On any failure the temporary is removed and the original file is left as it was.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool update_shortcut_path(const std::wstring& lnk, const std::wstring& target)
{
    std::string entry, program;
    // A target that cannot be converted, is empty, or holds CR or LF is refused before any file is
    // touched.
    if (!detail::native_path(lnk, entry) || !detail::native_path(target, program) || program.empty() ||
        program.find_first_of("\n\r") != std::string::npos)
        return false;
    // ".lnk" is matched ignoring case and ".desktop" exactly: "Foo.LNK" maps to "Foo.desktop", and
    // "Foo.DESKTOP" maps to "Foo.DESKTOP.desktop".
    const std::string lnkTail = ".lnk";
    if (entry.size() >= lnkTail.size() &&
        strncasecmp(entry.c_str() + entry.size() - lnkTail.size(), lnkTail.c_str(), lnkTail.size()) == 0)
        entry.resize(entry.size() - lnkTail.size());
    const std::string desktopTail = ".desktop";
    if (entry.size() < desktopTail.size() ||
        entry.compare(entry.size() - desktopTail.size(), desktopTail.size(), desktopTail) != 0)
        entry += desktopTail;

    std::string text;
    struct stat st;
    if (!read_file(entry, text, st))
        return false;

    std::vector<std::string> lines;
    // Lines are split on "\n" only. A final newline yields no empty last line, and an empty file
    // yields no lines, so sawMain stays false.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    bool inMain = false, sawMain = false, sawExec = false;
    size_t mainHeader = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // The CR is kept aside so that each rewritten line keeps its CRLF ending.
        const bool crlf = !line.empty() && line.back() == '\r';
        const std::string body = crlf ? line.substr(0, line.size() - 1) : line;
        if (!body.empty() && body[0] == '[') {
            // Only a header equal to "[Desktop Entry]" after trimming opens the main group, and
            // any other header closes it. The first such header is remembered as the place to
            // insert a missing Exec.
            inMain = trim(body) == "[Desktop Entry]";
            if (inMain && !sawMain) {
                sawMain = true;
                mainHeader = i;
            }
            continue;
        }
        const size_t eq = body.find('=');
        // Lines outside the main group, lines without "=", and comment lines are left as they are.
        // eq being found means body is not empty here.
        if (!inMain || eq == std::string::npos || body[0] == '#')
            continue;
        const std::string key = trim(body.substr(0, eq));
        const std::string value = body.substr(eq + 1);
        if (key == "Exec") {
            // The old value is trimmed and unescaped, its program is dropped and its arguments are
            // kept. With target /opt/My App/run, "Exec=old --x %U" becomes Exec="/opt/My App/run"
            // --x %U. Every Exec line in every main group is rewritten.
            const std::string args = exec_arguments(unescape_string(trim(value)));
            line = "Exec=" + escape_string(exec_program(program) + args) + (crlf ? "\r" : "");
            sawExec = true;
        } else if (key == "TryExec") {
            line = "TryExec=" + escape_string(program) + (crlf ? "\r" : "");
        }
    }
    if (!sawMain)
        return false;
    // The added line goes right after the first main header and has no CR.
    if (!sawExec)
        lines.insert(lines.begin() + long(mainHeader) + 1, "Exec=" + escape_string(exec_program(program)));

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        // Every line but the last gets "\n"; the last gets one only when the original text ended
        // with one.
        if (i + 1 < lines.size() || (!text.empty() && text.back() == '\n'))
            out += '\n';
    }
    return replace_file(entry, out, st.st_mode);
}

}  // namespace QX_UTILITY
