// Arbitrary text through the sticker list parser. Besides the sanitizers' own checks, every input is
// compared with a plain RapidJSON parse of the same text: the same verdict and error code, one item
// per array element, file names that are valid text, and no violated RapidJSON precondition.
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QXM2DStickerResouceListParser.h"
#include "QXMJsonPrecondition.h"
#include "platform/text_encoding.h"

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "parser fuzz check failed: %s\n", what);
        std::abort();
    }
}

bool isUpperHexDigest(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// The reference parser recurses once per nesting level; keep it to texts its stack can take.
bool shallowEnough(const std::string& text)
{
    size_t openings = 0;
    for (char c : text)
        openings += (c == '[' || c == '{');
    return openings <= 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One parser for all inputs, as the manager keeps one for its whole life.
    static QXM2DStickerResouceListParser parser;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t errorBefore = parser.lastParseError;

    QXM2DStickerResList* list = parser.parseWithString(text, nullptr);

    rapidjson::Document reference;
    const bool compare = shallowEnough(text);
    if (compare)
        reference.Parse(text.c_str());

    if (!list) {
        check(parser.lastParseError > 0, "a failed parse sets an error code");
        if (compare) {
            check(reference.HasParseError(), "only invalid JSON fails");
            check(parser.lastParseError == reference.GetParseError(), "error code as RapidJSON's");
        }
    } else {
        check(parser.lastParseError == errorBefore, "a successful parse keeps the last error");
        if (compare) {
            check(!reference.HasParseError(), "valid JSON parses");
            const size_t elements = reference.IsArray() ? reference.Size() : 0;
            check(list->items.size() == elements, "one item per array element");
        }
        for (const QXM2DStickerResItem* item : list->items) {
            check(item->status == 0 && item->timeout == 0 && item->listener == nullptr, "fresh item");
            check(item->fileName.find('\0') == std::string::npos, "no NUL in a file name");
            check(platform::is_valid_utf8(item->fileName), "file name in the code page");
            check(item->folderName.empty() || isUpperHexDigest(item->folderName) || item->unzipType == 1,
                  "folder name rule");
        }
        deleteStickerResList(list);
    }
    check(qxmJsonPreconditionFailures() == 0, "no RapidJSON precondition violated");
    return 0;
}
