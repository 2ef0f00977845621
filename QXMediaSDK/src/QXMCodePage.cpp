/*
 * Converts UTF-8 to wide strings and wide strings to the ANSI code page, returning 0 or -1. Empty
 * input clears the output, and output is only replaced on success.
 */
#include "QXMCodePage.h"

#include "platform/text_encoding.h"

int utf8ToWide(const std::string& in, std::wstring& out)
{
    if (in.empty()) {
        out.clear();
        return 0;
    }
    std::wstring converted;
    if (platform::utf8_to_wide(in, converted) < 1)
        return -1;
    // Text after an embedded NUL is dropped, so the result matches its C-string reading.
    const size_t nul = converted.find(L'\0');
    if (nul != std::wstring::npos)
        converted.resize(nul);
    out.swap(converted);
    return 0;
}

int wideToAnsi(const std::wstring& in, std::string& out)
{
    if (in.empty()) {
        out.clear();
        return 0;
    }
    std::string converted;
    if (platform::wide_to_ansi(in, converted) < 1)
        return -1;
    const size_t nul = converted.find('\0');
    if (nul != std::string::npos)
        converted.resize(nul);
    out.swap(converted);
    return 0;
}
