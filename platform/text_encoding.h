// Conversions between UTF-8, the locale's narrow code page and wide strings, standing in for the
// Windows code-page conversions. Wide strings hold one code point per element. The narrow ("ANSI")
// code page of this platform is UTF-8. Invalid input fails as a whole: nothing is replaced.
#pragma once

#include <string>

namespace platform {

// Each returns the number of characters written to out, or -1 when the input is not valid (malformed
// or overlong UTF-8, surrogates, code points above U+10FFFF); out is then left empty.
int utf8_to_wide(const std::string& in, std::wstring& out);
int wide_to_utf8(const std::wstring& in, std::string& out);
int ansi_to_wide(const std::string& in, std::wstring& out);
int wide_to_ansi(const std::wstring& in, std::string& out);

// True when text is well-formed UTF-8.
bool is_valid_utf8(const std::string& text);

}  // namespace platform
