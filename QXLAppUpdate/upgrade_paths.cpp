/*
 * Checks and shapes text from launch parameters and the registry before it becomes part of a path
 * or a comparison. Each function works on bytes alone and touches no file.
 */
#include "upgrade_paths.h"

#include <QUrl>
#include <cctype>

namespace upgrade_paths {

namespace {

bool hasControl(const std::string& text)
{
    // Bytes 0x00 to 0x1F and 0x7F count as control characters; bytes of 0x80 and above, as in
    // UTF-8, pass.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

}  // namespace

bool isPlainName(const std::string& text)
{
    if (text.empty() || text.size() > MAX_VERSION_NAME || text == "." || text == ".." || hasControl(text))
        return false;
    return text.find_first_of("/\\:") == std::string::npos;
}

bool isUpgradeDir(const std::string& dir)
{
    if (dir.empty() || dir[0] != '/' || hasControl(dir))
        return false;
    std::string last;
    size_t start = 0;
    // The <= also checks the text after the last slash; for "/a/silent/" the final part is empty,
    // so last stays "silent".
    while (start <= dir.size()) {
        size_t end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        const std::string part = dir.substr(start, end - start);
        if (part == "." || part == "..")
            return false;
        // Empty parts from doubled or trailing slashes are skipped, so "/a//silent" passes.
        if (!part.empty())
            last = part;
        start = end + 1;
    }
    return last == "silent";
}

std::string urlExtension(const QString& url)
{
    // Encoded form: the path keeps its percent escapes, so no separator or control byte appears from them.
    const std::string path = QUrl(url).path(QUrl::FullyEncoded).toStdString();
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // For the path "/dl/app.tar.7z" this gives ".7z"; for "/dl/app" it gives an empty string.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string withTrailingSeparator(const std::string& dir)
{
    if (dir.empty() || dir.back() == '/')
        return dir;
    return dir + '/';
}

bool isSha256Text(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c))
            return false;
    return true;
}

}  // namespace upgrade_paths
