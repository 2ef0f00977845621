// Text conversions and the digest name the updater uses.
#pragma once

#include <string>

namespace QX_UTILITY {

// UTF-8 to a wide string (one code point per element) and back, on the platform layer's conversion.
// Invalid input (malformed UTF-8, surrogates, code points above U+10FFFF) gives an empty string, as
// the Windows conversions that these stand for give nothing.
std::wstring UTF8ToUnicode(const std::string& text);
std::string UnicodeToUTF8(const std::wstring& text);

// The MD5 digest of the bytes of text as 32 lower-case hexadecimal characters (usable as a file name
// on every platform), on the project's own MD5. get_string_md5("") is
// "d41d8cd98f00b204e9800998ecf8427e".
std::string get_string_md5(const std::string& text);

}  // namespace QX_UTILITY
