#include "platform/text_encoding.h"

#include <climits>
#include <windows.h>

namespace platform {

namespace {

int to_wide(UINT code_page, const std::string& in, std::wstring& out)
{
    out.clear();
    if (in.empty())
        return 0;
    if (in.size() > size_t(INT_MAX))
        return -1;
    const int len = int(in.size());
    const int n = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), len, nullptr, 0);
    if (n <= 0)
        return -1;
    std::wstring result(size_t(n), L'\0');
    if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in.data(), len, &result[0], n) != n)
        return -1;
    out.swap(result);
    return n;
}

int from_wide(UINT code_page, const std::wstring& in, std::string& out)
{
    out.clear();
    if (in.empty())
        return 0;
    if (in.size() > size_t(INT_MAX))
        return -1;
    const int len = int(in.size());
    // UTF-8 refuses lone surrogates; a legacy code page would otherwise write its default character
    // or a look-alike for what it cannot represent, so that is refused as well.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used_default_ptr = utf8 ? nullptr : &used_default;
    const int n = WideCharToMultiByte(code_page, flags, in.data(), len, nullptr, 0, nullptr, used_default_ptr);
    if (n <= 0 || used_default)
        return -1;
    std::string result(size_t(n), '\0');
    if (WideCharToMultiByte(code_page, flags, in.data(), len, &result[0], n, nullptr, used_default_ptr) != n ||
        used_default)
        return -1;
    out.swap(result);
    return n;
}

// The system's ANSI code page; a system set to UTF-8 takes the UTF-8 path, whose checks differ.
UINT ansi_code_page()
{
    const UINT acp = GetACP();
    return acp == CP_UTF8 ? UINT(CP_UTF8) : UINT(CP_ACP);
}

}  // namespace

bool is_valid_utf8(const std::string& text)
{
    std::wstring ignored;
    return to_wide(CP_UTF8, text, ignored) >= 0;
}

int utf8_to_wide(const std::string& in, std::wstring& out) { return to_wide(CP_UTF8, in, out); }
int wide_to_utf8(const std::wstring& in, std::string& out) { return from_wide(CP_UTF8, in, out); }
int ansi_to_wide(const std::string& in, std::wstring& out) { return to_wide(ansi_code_page(), in, out); }
int wide_to_ansi(const std::wstring& in, std::string& out) { return from_wide(ansi_code_page(), in, out); }

}  // namespace platform
