#include "utility/text_file.h"

#include "utility/path_text.h"

#include <cstdio>
#include <memory>

namespace QX_UTILITY {

namespace {

bool is_blank(const std::string& line)
{
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            return false;
    return true;
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void cut_at_boundary(std::string& text, size_t max)
{
    if (text.size() <= max)
        return;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

}  // namespace

std::string getContentBeforeBlankLineFromFile(const std::string& path, int blocks)
{
    if (blocks < 1)
        return {};
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(detail::native_path(path).c_str(), "rb"), &std::fclose);
    if (!file)
        return {};

    // Enough to fill the excerpt and see one more byte, so that a cut is known to be needed.
    const size_t keep = kContentExcerptMaxBytes + 4;
    std::string out;
    std::string line;
    int done = 0;
    bool inBlock = false;
    bool lineTooLong = false;
    auto endLine = [&]() {
        if (is_blank(line)) {
            if (inBlock && ++done == blocks)
                return false;
            inBlock = false;
        } else {
            if (line.back() == '\r')
                line.pop_back();
            if (!out.empty())
                out += inBlock ? "\n" : "\n\n";
            out += line;
            inBlock = true;
        }
        line.clear();
        lineTooLong = false;
        return out.size() < keep;
    };

    char buffer[8192];
    size_t n;
    bool more = true;
    while (more && (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        for (size_t i = 0; i < n && more; ++i) {
            if (buffer[i] == '\n') {
                more = endLine();
            } else if (!lineTooLong) {
                line += buffer[i];
                // A line longer than the excerpt cannot all be kept; its end is not needed.
                if (line.size() > keep)
                    lineTooLong = true;
            }
        }
    }
    if (more && !line.empty())
        endLine();
    cut_at_boundary(out, kContentExcerptMaxBytes);
    return out;
}

}  // namespace QX_UTILITY
