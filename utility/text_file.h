// The head of a text file up to a blank line: what a crash report carries.
#pragma once

#include <cstddef>
#include <string>

namespace QX_UTILITY {

// An excerpt never exceeds this many bytes (an analytics event must stay small, and a crash log
// without blank lines can be huge).
constexpr std::size_t kContentExcerptMaxBytes = 4096;

// The leading text of the file at path (a narrow UTF-8 path): its first `blocks` blocks, a block
// being a run of lines ended by a blank line or by the end of the file. A blank line is empty or
// holds only spaces, tabs or a carriage return (CRLF files therefore work as LF files). Blank lines
// before the first block are skipped; the blocks are joined with one empty line; lines end with "\n"
// and carry no "\r"; the last line of the excerpt has no line feed. With blocks = 3 (the updater's
// value) a crash log gives its first three paragraphs, for example its header, the exception and the
// first stack.
//
// The result is cut to kContentExcerptMaxBytes at a UTF-8 character boundary; the file is read no
// further than needed for that. Empty when the file cannot be read, is empty or blank, or blocks is
// below 1.
std::string getContentBeforeBlankLineFromFile(const std::string& path, int blocks);

}  // namespace QX_UTILITY
