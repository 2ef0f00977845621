/*
 * Converts between UTF-8 and wide strings by hand, treating the narrow code page as UTF-8.
 * decode_one is the shared reader: is_valid_utf8 and utf8_to_wide call it until the input is used
 * up and fail on its first refusal. wide_to_utf8 encodes each element as one code point. Results
 * are built in a local string that is swapped into out only on success, so out stays empty on
 * failure.
 */
#include "platform/text_encoding.h"

#include <cstdint>

namespace platform {

namespace {

// Excludes the surrogate range U+D800 to U+DFFF and everything above U+10FFFF.
bool valid_code_point(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Decodes one UTF-8 sequence starting at s[i]; advances i. Returns false on malformed input.
bool decode_one(const std::string& s, size_t& i, uint32_t& cp)
{
    const unsigned char c0 = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    // The lead byte's high bits give the sequence length and its payload bits; continuation bytes
    // (10xxxxxx) and bytes 0xF8 and above cannot start a sequence.
    if (c0 < 0x80) {
        cp = c0;
        ++i;
        return true;
    } else if ((c0 & 0xE0) == 0xC0) {
        len = 2;
        cp = c0 & 0x1F;
        min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3;
        cp = c0 & 0x0F;
        min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4;
        cp = c0 & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    // Counts the bytes left from i, so a sequence cut off at the end fails instead of reading past
    // it.
    if (s.size() - i < len)
        return false;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it fails.
    if (cp < min || !valid_code_point(cp))
        return false;
    i += len;
    return true;
}

}  // namespace

bool is_valid_utf8(const std::string& text)
{
    uint32_t cp;
    for (size_t i = 0; i < text.size();)
        if (!decode_one(text, i, cp))
            return false;
    return true;
}

int utf8_to_wide(const std::string& in, std::wstring& out)
{
    out.clear();
    std::wstring result;
    result.reserve(in.size());
    uint32_t cp;
    for (size_t i = 0; i < in.size();) {
        if (!decode_one(in, i, cp))
            return -1;
        result.push_back(static_cast<wchar_t>(cp));
    }
    out.swap(result);
    return static_cast<int>(out.size());
}

int wide_to_utf8(const std::wstring& in, std::string& out)
{
    out.clear();
    std::string result;
    result.reserve(in.size());
    for (wchar_t wc : in) {
        // A negative wchar_t becomes a value above 0x10FFFF here and is refused.
        const uint32_t cp = static_cast<uint32_t>(wc);
        if (!valid_code_point(cp))
            return -1;
        if (cp < 0x80) {
            result.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    out.swap(result);
    return static_cast<int>(out.size());
}

// The narrow code page is UTF-8 on this platform.
int ansi_to_wide(const std::string& in, std::wstring& out) { return utf8_to_wide(in, out); }
int wide_to_ansi(const std::wstring& in, std::string& out) { return wide_to_utf8(in, out); }

}  // namespace platform
