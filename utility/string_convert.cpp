#include "utility/string_convert.h"

#include "log_md5.h"
#include "platform/text_encoding.h"

namespace QX_UTILITY {

std::wstring UTF8ToUnicode(const std::string& text)
{
    std::wstring out;
    platform::utf8_to_wide(text, out);  // out stays empty on invalid input
    return out;
}

std::string UnicodeToUTF8(const std::wstring& text)
{
    std::string out;
    platform::wide_to_utf8(text, out);
    return out;
}

std::string get_string_md5(const std::string& text)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    md5_digest(text.data(), text.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * MD5_DIGEST_LENGTH);
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace QX_UTILITY
