#include "platform/text_encoding.h"

#include <gtest/gtest.h>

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
        {"four bytes", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600)), true},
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
    for (wchar_t bad : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000)}) {
        std::string out = "stale";
        EXPECT_EQ(platform::wide_to_utf8(std::wstring(L"ok") + bad, out), -1);
        EXPECT_TRUE(out.empty());
    }
}

TEST(TextEncodingTest, NarrowCodePageIsUtf8)
{
    std::wstring wide;
    ASSERT_EQ(platform::ansi_to_wide("\xE5\x8F\x96\xE6\xB6\x88", wide), 2);
    EXPECT_EQ(wide, L"\u53D6\u6D88");
    std::string narrow;
    ASSERT_EQ(platform::wide_to_ansi(wide, narrow), 6);
    EXPECT_EQ(narrow, "\xE5\x8F\x96\xE6\xB6\x88");
    EXPECT_EQ(platform::ansi_to_wide("\xFF", wide), -1);
}

}  // namespace
