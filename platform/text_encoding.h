// Conversions between UTF-8, the narrow ("ANSI") code page and wide strings. On Windows they are the
// system's code-page conversions: wide strings are UTF-16 (a character above U+FFFF takes two
// elements) and the narrow code page is the system's ANSI code page. Elsewhere wide strings hold one
// code point per element and the narrow code page is UTF-8. Invalid input fails as a whole: nothing
// is replaced, and a character the narrow code page cannot represent is invalid there.
#pragma once

#include <string>

namespace platform {

// Each returns the number of elements written to out, or -1 when the input is not valid (malformed
// or overlong UTF-8, lone surrogates, code points above U+10FFFF, bytes or characters outside the
// narrow code page); out is then left empty.
int utf8_to_wide(const std::string& in, std::wstring& out);
int wide_to_utf8(const std::wstring& in, std::string& out);
int ansi_to_wide(const std::string& in, std::wstring& out);
int wide_to_ansi(const std::wstring& in, std::string& out);

// True when text is well-formed UTF-8.
bool is_valid_utf8(const std::string& text);

}  // namespace platform
