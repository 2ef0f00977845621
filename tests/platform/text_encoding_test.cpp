#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::wstring wide;  // expected result; unused when invalid
    bool valid;
};

TEST(TextEncodingTest, Utf8ToWideTable)
{
    const Utf8Case cases[] = {
        {"empty", "", L"", true},
        {"ascii", "abc", L"abc", true},
        {"two bytes", "\xC3\xA9", L"\u00E9", true},
        {"three bytes CJK", "\xE6\x8F\x90\xE7\xA4\xBA", L"\u63D0\u793A", true},
        // One element where wide strings hold code points, a surrogate pair where they are UTF-16.
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600", true},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
        {"lone continuation", "\x80", L"", false},
        {"truncated", "\xE6\x8F", L"", false},
        {"overlong slash", "\xC0\xAF", L"", false},
        {"overlong three", "\xE0\x80\xAF", L"", false},
        {"surrogate", "\xED\xA0\x80", L"", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"", false},
        {"invalid lead", "\xFF", L"", false},
        {"bad continuation", "\xC3\x28", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring out = L"stale";
        int n = platform::utf8_to_wide(c.utf8, out);
        EXPECT_EQ(platform::is_valid_utf8(c.utf8), c.valid);
        if (c.valid) {
            EXPECT_EQ(n, int(c.wide.size()));
            EXPECT_EQ(out, c.wide);
            std::string back;
            EXPECT_EQ(platform::wide_to_utf8(out, back), int(c.utf8.size()));
            EXPECT_EQ(back, c.utf8);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(TextEncodingTest, WideToUtf8RefusesInvalidCodePoints)
{
    std::vector<std::wstring> bad = {
        std::wstring(L"ok") + wchar_t(0xD800),                 // lone high surrogate at the end
        std::wstring(1, wchar_t(0xDFFF)) + L"ok",              // lone low surrogate
        std::wstring{wchar_t(0xDC00), wchar_t(0xD800)},        // a pair in the wrong order
        std::wstring{wchar_t(0xD800), L'a', wchar_t(0xDC00)},  // a pair split by a character
    };
#if WCHAR_MAX > 0xFFFF
    bad.push_back(std::wstring(L"ok") + wchar_t(0x110000));  // only wide strings of code points reach it
#endif
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        std::string out = "stale";
        EXPECT_EQ(platform::wide_to_utf8(bad[i], out), -1);
        EXPECT_TRUE(out.empty());
    }
}

// The narrow ("ANSI") code page: UTF-8 here unless this is Windows, where it is the system's.
unsigned narrow_code_page()
{
#ifdef _WIN32
    return GetACP();
#else
    return 65001;
#endif
}

struct NarrowCase {
    unsigned code_page;
    const char* name;
    std::string narrow;
    std::wstring wide;
    bool to_wide_valid;    // narrow -> wide succeeds (and gives wide)
    bool from_wide_valid;  // wide -> narrow succeeds (and gives narrow)
};

TEST(TextEncodingTest, NarrowCodePageTable)
{
    const NarrowCase cases[] = {
        {65001, "UTF-8 CJK", "\xE5\x8F\x96\xE6\xB6\x88", L"\u53D6\u6D88", true, true},
        {65001, "UTF-8 invalid lead", "\xFF", L"", false, false},
        {65001, "UTF-8 overlong", "\xC0\xAF", L"", false, false},
        {65001, "UTF-8 lone surrogate", "", std::wstring(1, wchar_t(0xD800)), false, false},
        // Western European code page: every byte is a character, many characters are not bytes.
        {1252, "1252 accents and euro", "caf\xE9\x80", L"caf\u00E9\u20AC", true, true},
        {1252, "1252 reads the UTF-8 bytes of e acute as two characters", "\xC3\xA9", L"\u00C3\u00A9", true, true},
        {1252, "1252 has no CJK", "", L"\u53D6", false, false},
        {1252, "1252 writes no look-alike for A macron", "", L"A\u0100", false, false},
        {1252, "1252 lone surrogate", "", std::wstring(1, wchar_t(0xD800)), false, false},
        // Simplified Chinese code page: one or two bytes per character.
        {936, "936 CJK", "\xCC\xE1\xCA\xBE", L"\u63D0\u793A", true, true},
        {936, "936 ascii and CJK", "ok \xCC\xE1", L"ok \u63D0", true, true},
        {936, "936 truncated lead byte", "\xCC", L"", false, false},
        {936, "936 has no emoji", "", L"\U0001F600", false, false},
    };
    const unsigned code_page = narrow_code_page();
    // A run meant for one code page must not pass by skipping its cases.
    if (const char* expected = std::getenv("QX_EXPECTED_CODE_PAGE")) {
        ASSERT_EQ(std::to_string(code_page), expected);
    }
    int checked = 0;
    for (const auto& c : cases) {
        if (c.code_page != code_page)
            continue;
        SCOPED_TRACE(c.name);
        ++checked;
        if (!c.narrow.empty() || c.to_wide_valid) {
            std::wstring wide = L"stale";
            const int n = platform::ansi_to_wide(c.narrow, wide);
            if (c.to_wide_valid) {
                EXPECT_EQ(n, int(c.wide.size()));
                EXPECT_EQ(wide, c.wide);
            } else {
                EXPECT_EQ(n, -1);
                EXPECT_TRUE(wide.empty());
            }
        }
        if (!c.wide.empty() || c.from_wide_valid) {
            std::string narrow = "stale";
            const int n = platform::wide_to_ansi(c.wide, narrow);
            if (c.from_wide_valid) {
                EXPECT_EQ(n, int(c.narrow.size()));
                EXPECT_EQ(narrow, c.narrow);
            } else {
                EXPECT_EQ(n, -1);
                EXPECT_TRUE(narrow.empty());
            }
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "no cases for the narrow code page " << code_page;
}

}  // namespace
