// The head of a crash log: blocks up to a blank line, blank lines of every kind, and the size bound.
#include "utility/text_file.h"

#include "platform/text_encoding.h"
#include "qxm_test_tools.h"
#include "support/child_process.h"

#include <gtest/gtest.h>

#include <string>

using QX_UTILITY::getContentBeforeBlankLineFromFile;
using QX_UTILITY::kContentExcerptMaxBytes;

namespace {

// Each row writes its content to one file and compares the excerpt for the given block count. The
// rows expect lines to be joined with "\n", each run of blank or whitespace-only lines to collapse
// into one empty line, and leading blank lines to be dropped. For example, "a\nb\n\nc\n\nd\n\ne\n"
// with 3 blocks keeps "a\nb", "c" and "d" and drops "e".
TEST(ContentBeforeBlankLineTest, BlocksUpToABlankLine)
{
    qxtest::temp_dir tmp;
    struct row {
        const char* what;
        std::string content;
        int blocks;
        std::string excerpt;
    };
    const row rows[] = {
        {"three blocks of four", "a\nb\n\nc\n\nd\n\ne\n", 3, "a\nb\n\nc\n\nd"},
        {"one block", "head 1\nhead 2\n\nbody\n", 1, "head 1\nhead 2"},
        {"CRLF", "a\r\nb\r\n\r\nc\r\n\r\nd\r\n\r\ne", 3, "a\nb\n\nc\n\nd"},
        {"whitespace-only lines", "a\n \t \nb\n\t\r\nc\n   \nd", 3, "a\n\nb\n\nc"},
        {"runs of blank lines count once", "a\n\n\n\nb\n \n\nc\n\n\nd", 3, "a\n\nb\n\nc"},
        {"leading blank lines skipped", "\n\n  \r\nfirst\nsecond\n\nthird", 1, "first\nsecond"},
        {"fewer blocks than asked", "a\n\nb\n", 3, "a\n\nb"},
        {"no blank line", "x\ny\nz", 3, "x\ny\nz"},
        {"no final line feed", "only", 3, "only"},
        {"blank only", "\n \n\t\n", 3, ""},
        {"empty", "", 3, ""},
        {"zero blocks", "a\n\nb", 0, ""},
        {"negative blocks", "a\n\nb", -2, ""},
        {"carriage return inside a line kept", "a\rb\n\nc", 1, "a\rb"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row reuses the same path and writes its own content before the call.
        const std::string file = tmp.path() + "/crash.log";
        ASSERT_TRUE(qxmtest::write_file(file, r.content));
        EXPECT_EQ(getContentBeforeBlankLineFromFile(file, r.blocks), r.excerpt);
    }
    // A missing file and a directory are both expected to give an empty excerpt rather than a
    // failure.
    EXPECT_EQ(getContentBeforeBlankLineFromFile(tmp.path() + "/missing.log", 3), "");
    EXPECT_EQ(getContentBeforeBlankLineFromFile(tmp.path(), 3), "");  // a folder
}

TEST(ContentBeforeBlankLineTest, ExcerptIsCapped)
{
    qxtest::temp_dir tmp;
    const std::string file = tmp.path() + "/crash.log";

    // Many lines without a blank one: the head of the file, cut at the bound.
    std::string lines;
    // This builds at least 4u << 20 = 4194304 bytes of lines with no blank line between them. The
    // excerpt is expected to be exactly the first kContentExcerptMaxBytes bytes, even when the cut
    // falls inside a line.
    for (int i = 0; lines.size() < (4u << 20); ++i)
        lines += "frame " + std::to_string(i) + " in module at 0x7ff6\n";
    ASSERT_TRUE(qxmtest::write_file(file, lines));
    std::string excerpt = getContentBeforeBlankLineFromFile(file, 3);
    EXPECT_EQ(excerpt.size(), kContentExcerptMaxBytes);
    EXPECT_EQ(excerpt, lines.substr(0, kContentExcerptMaxBytes));

    // One huge line.
    ASSERT_TRUE(qxmtest::write_file(file, std::string(3u << 20, 'x') + "\n\nnext"));
    EXPECT_EQ(getContentBeforeBlankLineFromFile(file, 3), std::string(kContentExcerptMaxBytes, 'x'));

    // A cut never splits a character: three-byte characters from an offset that does not divide.
    const std::string wide = "a" + [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "字";
        return s;
    }();
    ASSERT_TRUE(qxmtest::write_file(file, wide));
    excerpt = getContentBeforeBlankLineFromFile(file, 1);
    EXPECT_LE(excerpt.size(), kContentExcerptMaxBytes);
    // A cut that backs off to a character boundary drops at most two bytes, so the size must be
    // above the bound minus three.
    EXPECT_GT(excerpt.size(), kContentExcerptMaxBytes - 3);
    EXPECT_TRUE(platform::is_valid_utf8(excerpt));
    EXPECT_EQ(excerpt, wide.substr(0, excerpt.size()));
}

}  // namespace
