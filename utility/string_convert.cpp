/*
 * Wraps the platform layer's UTF-8 and wide conversions, giving an empty string on failure, and
 * forms an MD5 digest as hex text with the project's digest routines.
 */
#include "utility/string_convert.h"

#include "digest/hex.h"
#include "digest/md5.h"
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
    unsigned char digest[QX_MD5_DIGEST_LENGTH];
    qx_md5_digest(text.data(), text.size(), digest);
    char hex[2 * QX_MD5_DIGEST_LENGTH];
    qx_hex_encode(digest, sizeof digest, hex, false);
    // The hex buffer has no terminator, so the string is built with an explicit length of 32.
    return std::string(hex, sizeof hex);
}

}  // namespace QX_UTILITY
