// The code-page helpers of the library's file names.
#include <gtest/gtest.h>

#include <string>

#include "QXMCodePage.h"

namespace {

using namespace std::string_literals;

// Every row starts out with "previous", so one table checks both results: a success replaces the
// output outright, and a failure returns -1 and leaves the output exactly as it was.
TEST(CodePage, Utf8ToWide)
{
    const struct {
        const char* name;
        std::string in;
        int result;
        std::wstring out;  // expected out; for a failure, out keeps what it held
    } cases[] = {
        {"empty input gives empty output", "", 0, L""},
        {"ASCII", "cat.zip", 0, L"cat.zip"},
        {"two, three and four byte sequences", "\xC3\xA9\xE8\xB4\xB4\xF0\x9F\x98\x80", 0, L"\u00E9\u8D34\U0001F600"},
        {"text ends at the first NUL", "ca\0t.zip"s, 0, L"ca"},
        {"a lone NUL converts to nothing", "\0"s, 0, L""},
        {"invalid byte fails and leaves out untouched", "a\xFF", -1, L"previous"},
        {"truncated sequence fails", "\xE8\xB4", -1, L"previous"},
        {"overlong encoding fails", "\xC0\xAF", -1, L"previous"},
        {"encoded surrogate fails", "\xED\xA0\x80", -1, L"previous"},
    };
    // SCOPED_TRACE tags each failure with the row's name, because all rows share the two
    // assertions below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This seed is what lets a failure row prove that nothing was written, and a success row
        // prove that the output is replaced rather than appended to.
        std::wstring out = L"previous";
        EXPECT_EQ(utf8ToWide(c.in, out), c.result);
        EXPECT_EQ(out, c.out);
    }
}

// Uses the same table shape as the UTF-8 direction: 0 with the encoded bytes on success, or -1
// with the output still "previous" when a wide code unit has no encoding.
TEST(CodePage, WideToAnsi)
{
    // The process code page of this platform is UTF-8.
    const struct {
        const char* name;
        std::wstring in;
        int result;
        std::string out;
    } cases[] = {
        {"empty input gives empty output", L"", 0, ""},
        {"ASCII", L"cat.zip", 0, "cat.zip"},
        {"characters outside ASCII", L"\u00E9\u8D34\U0001F600", 0, "\xC3\xA9\xE8\xB4\xB4\xF0\x9F\x98\x80"},
        {"text ends at the first NUL", L"ca\0t"s, 0, "ca"},
        {"a surrogate cannot be converted", std::wstring(1, wchar_t(0xD800)), -1, "previous"},
        {"beyond the last code point", std::wstring(1, wchar_t(0x110000)), -1, "previous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "previous";
        EXPECT_EQ(wideToAnsi(c.in, out), c.result);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
