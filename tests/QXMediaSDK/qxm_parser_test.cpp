// The sticker list parser: JSON texts and the items they give, error codes of invalid texts, and the
// two log messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "QXM2DStickerResouceListParser.h"
#include "QXMJsonPrecondition.h"
#include "QXMediaSDK/QXMLog.h"

namespace {

using namespace std::string_literals;

// Upper-case MD5 digests of urls, computed with an independent tool.
const std::string kMd5Empty = "D41D8CD98F00B204E9800998ECF8427E";   // ""
// The tests compare these texts byte for byte with the folderName and fileName the parser derives,
// so the parser must produce its digests in upper-case hex.
const std::string kMd5U = "7B774EFFE4A349C6DD82AD4F4F21D34C";       // "u"
const std::string kMd5CatUrl = "A63B178A97541AB7436B069D80661181";  // "http://cdn.example/stickers/cat.zip"
const std::string kMd5XY = "9FF807FF60FF8480D170B6D5E0977C69";      // "http://x/y"

// The tests need only an address to compare with each item's listener pointer, so every notice
// does nothing.
class NullListener : public QXM2DStickerDownloadListener {
public:
    void onStickerDownloadProgress(QXM2DStickerResItem*) override {}
    void onStickerDownloadSuccess(std::string) override {}
    void onStickerDownloadFailed(std::string, int) override {}
};

// The parser's messages, as the client callback receives them.
struct Message {
    // The level as the callback received it; messages() puts it first, which is where the 3 and
    // the 6 in the expected strings come from.
    int level;
    std::string tag;
    std::string text;  // without the "[function:line] " site
};
// collect, messages and clearMessages all take this lock before they touch g_messages.
std::mutex g_messagesMutex;
std::vector<Message> g_messages;

// SetUp registers this as the log callback. The regex removes the
// "[QXMStickerResouceListParser::parseWithString:N] " prefix, so the expectations do not depend on
// the number after the colon. A message that does not come from that function is still stored,
// under an "unexpected site: " prefix, so it makes the comparison fail instead of being dropped.
void collect(int level, const char* tag, const char* message, const char* key)
{
    // It is compiled once and shared by every call. regex_match must match the whole message, so
    // group 1 is everything after the site prefix.
    static const std::regex site(R"(\[QXM2DStickerResouceListParser::parseWithString:[0-9]+\] (.*))");
    std::cmatch match;
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    // No test here sets a unique key, so every message must arrive with a null key.
    EXPECT_EQ(key, nullptr);
    if (std::regex_match(message, match, site))
        g_messages.push_back({level, tag, match[1].str()});
    else
        g_messages.push_back({level, tag, "unexpected site: "s + message});
}

// Turns each stored message into one string; for example level 3, tag "[QXM]" and text "sticker's
// items num=1" become "3 [QXM] sticker's items num=1".
std::vector<std::string> messages()
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    std::vector<std::string> texts;
    for (const Message& m : g_messages)
        texts.push_back(std::to_string(m.level) + " " + m.tag + " " + m.text);
    return texts;
}

// Parsed lists go back through deleteStickerResList. ListPtr does this even when an ASSERT ends a
// case early.
struct ListDeleter {
    void operator()(QXM2DStickerResList* list) const { deleteStickerResList(list); }
};
using ListPtr = std::unique_ptr<QXM2DStickerResList, ListDeleter>;

class StickerListParser : public ::testing::Test {
protected:
    // The order matters. Logging is enabled, any callback from an earlier test is released,
    // collect is registered and the level is set. Only then are old messages cleared. The
    // precondition counter is a running total for the whole process, so it is recorded here and
    // TearDown compares against it instead of expecting zero.
    void SetUp() override
    {
        QXMEnableLog();
        QXMReleaseLogBaseManager();
        QXMRegisterLogBaseManager(collect);
        QXMSetLogLevel(1);
        clearMessages();
        m_preconditionFailures = qxmJsonPreconditionFailures();
    }
    // Releasing the callback first means collect is not called after the fixture is gone. The
    // counter check then covers every parse this test made.
    void TearDown() override
    {
        QXMReleaseLogBaseManager();
        EXPECT_EQ(qxmJsonPreconditionFailures(), m_preconditionFailures) << "a RapidJSON precondition was violated";
    }
    static void clearMessages()
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.clear();
    }

    unsigned long m_preconditionFailures = 0;
};

// One expected item. Only these five fields vary between cases; the loop below checks the
// remaining fields against their constructor values.
struct Expected {
    std::string resId;
    std::string url;
    std::string folderName;
    std::string fileName;
    int32_t unzipType;
};

// An item of a list element without "resId", "url" and "name": named after the MD5 of "".
const Expected kBlank = {"", "", kMd5Empty, kMd5Empty, 2};

// Used for the resId cases, where every other field is that of an element with no usable keys.
Expected blankWithId(const std::string& resId)
{
    Expected e = kBlank;
    e.resId = resId;
    return e;
}

// A named input text and the items it must give, in order.
struct ValidCase {
    std::string name;
    std::string json;
    std::vector<Expected> items;
    bool array;  // the root is an array: the item count is logged
};

// An outer array with one element nested depth levels deep. For example, nested(2) is "[[[]]]":
// one element, which is an array and not an object, so it gives a single kBlank item.
std::string nested(size_t depth) { return "[" + std::string(depth, '[') + std::string(depth, ']') + "]"; }

TEST_F(StickerListParser, TextsGiveTheirItems)
{
    // The "s" suffix on "[{}]\0garbage"s keeps the NUL and the bytes after it in the std::string;
    // the parser must stop at the NUL and still succeed.
    const ValidCase cases[] = {
        {"empty array", "[]", {}, true},
        {"the text ends at its first NUL", "[{}]\0garbage"s, {kBlank}, true},
        {"object root", "{}", {}, false},
        {"object root with a sticker", R"( {"resId": 1, "name": "x"} )", {}, false},
        {"number root", "5", {}, false},
        {"string root", R"("text")", {}, false},
        {"null root", "null", {}, false},
        {"true root", "true", {}, false},

        {"a complete sticker of unzip type 1",
         R"([{"resId": "r1", "url": "http://cdn.example/stickers/cat.zip", "name": "cat", "unzip_type": 1,
              "ext": ".zip"}])",
         {{"r1", "http://cdn.example/stickers/cat.zip", "cat", "cat.zip", 1}},
         true},
        {"unzip type 0 names the folder after the url",
         R"([{"name": "cat", "unzip_type": 0, "url": "u"}])",
         {{"", "u", kMd5U, "cat", 0}},
         true},
        {"unzip type 3 has no folder", R"([{"name": "cat", "unzip_type": 3}])", {{"", "", "", "cat", 3}}, true},
        {"other unzip types have no folder either",
         R"([{"name": "a", "unzip_type": 2}, {"name": "b", "unzip_type": -1},
             {"name": "c", "unzip_type": 2147483647}, {"name": "d", "unzip_type": -2147483648}])",
         {{"", "", "", "a", 2}, {"", "", "", "b", -1}, {"", "", "", "c", 2147483647}, {"", "", "", "d", INT32_MIN}},
         true},
        {"no name and no unzip type: named after the url, type 2",
         R"([{"url": "http://x/y", "ext": ".zip"}])",
         {{"", "http://x/y", kMd5XY, kMd5XY + ".zip", 2}},
         true},
        {"an empty name counts as none, whatever the type",
         R"([{"name": "", "unzip_type": 1, "url": "u", "ext": ".png"}])",
         {{"", "u", kMd5U, kMd5U + ".png", 1}},
         true},
        {"no url: the digest of the empty text", R"([{}])", {kBlank}, true},
        {"the extension is appended as it is",
         R"([{"name": "a", "ext": "贴"}, {"name": "b", "ext": ""}, {"name": "c", "ext": "..zip"}])",
         {{"", "", "", "a贴", 2}, {"", "", "", "b", 2}, {"", "", "", "c..zip", 2}},
         true},
        {"items keep the order of the list",
         R"([{"resId": "1", "name": "first"}, {"resId": "2", "url": "http://cdn.example/stickers/cat.zip"},
             {"resId": "3", "name": "third", "unzip_type": 1}])",
         {{"1", "", "", "first", 2},
          {"2", "http://cdn.example/stickers/cat.zip", kMd5CatUrl, kMd5CatUrl, 2},
          {"3", "", "third", "third", 1}},
         true},

        {"integer resIds in decimal",
         R"([{"resId": 42}, {"resId": -7}, {"resId": 0}, {"resId": -0}, {"resId": 9223372036854775807},
             {"resId": -9223372036854775808}, {"resId": "abc"}, {"resId": ""}, {"resId": "007"}])",
         {blankWithId("42"), blankWithId("-7"), blankWithId("0"), blankWithId("0"), blankWithId("9223372036854775807"),
          blankWithId("-9223372036854775808"), blankWithId("abc"), blankWithId(""), blankWithId("007")},
         true},

        // Values of other JSON types than the format's count as missing.
        {"resIds that are no string and no 64-bit integer",
         R"([{"resId": 1.5}, {"resId": 1e3}, {"resId": 9223372036854775808}, {"resId": 18446744073709551615},
             {"resId": -9223372036854775809}, {"resId": true}, {"resId": null}, {"resId": [1]},
             {"resId": {"a": 1}}])",
         std::vector<Expected>(9, kBlank), true},
        {"a url that is no string",
         R"([{"url": 5, "name": "n", "unzip_type": 0}, {"url": ["u"]}])",
         {{"", "", kMd5Empty, "n", 0}, kBlank},
         true},
        {"a name that is no string",
         R"([{"url": "u", "name": 5, "unzip_type": 1}, {"name": ["n"], "url": "u"}, {"name": {"x": "n"}},
             {"name": null, "url": "u"}])",
         {{"", "u", kMd5U, kMd5U, 1}, {"", "u", kMd5U, kMd5U, 2}, kBlank, {"", "u", kMd5U, kMd5U, 2}},
         true},
        {"an ext that is no string",
         R"([{"name": "n", "ext": 5}, {"name": "n", "ext": null}, {"name": "n", "ext": [".zip"]}])",
         {{"", "", "", "n", 2}, {"", "", "", "n", 2}, {"", "", "", "n", 2}},
         true},
        {"an unzip type that is no 32-bit integer",
         R"([{"name": "n", "unzip_type": "1"}, {"name": "n", "unzip_type": 1.0},
             {"name": "n", "unzip_type": 2147483648}, {"name": "n", "unzip_type": -2147483649},
             {"name": "n", "unzip_type": true}, {"name": "n", "unzip_type": null}])",
         std::vector<Expected>(6, {"", "", "", "n", 2}), true},
        {"elements that are no objects still give an item each",
         R"([5, "s", null, [], true, {"name": "a"}, [{"name": "inner"}]])",
         {kBlank, kBlank, kBlank, kBlank, kBlank, {"", "", "", "a", 2}, kBlank},
         true},
        {"an element nested 100000 deep", nested(100000), {kBlank}, true},

        {"with duplicate keys the first counts",
         R"([{"name": "first", "name": "second", "url": "a", "url": "b", "unzip_type": 1, "unzip_type": 0,
              "resId": "one", "resId": "two", "ext": ".x", "ext": ".y"}])",
         {{"one", "a", "first", "first.x", 1}},
         true},
        {"a first duplicate of the wrong type hides a later good one",
         R"([{"name": 5, "name": "x", "url": "u"}])",
         {{"", "u", kMd5U, kMd5U, 2}},
         true},
        {"keys are matched exactly, other keys ignored",
         R"([{"URL": "a", "Name": "n", "resid": "1", "unzip_Type": 1, "extra": {"deep": [1, 2]}, "ext ": "x"}])",
         {kBlank},
         true},

        {"a UTF-8 name outside ASCII",
         R"([{"name": "贴纸é", "unzip_type": 1, "ext": ".zip"}])",
         {{"", "", "贴纸é", "贴纸é.zip", 1}},
         true},
        {"escaped characters give the same UTF-8",
         R"([{"name": "\u8d34\u7eb8\u00e9", "unzip_type": 1, "ext": ".zip"}, {"name": "\ud83d\ude00", "ext": ".png"}])",
         {{"", "", "贴纸é", "贴纸é.zip", 1}, {"", "", "", "😀.png", 2}},
         true},
        {"a name that is not UTF-8 gives no file name but keeps its folder bytes",
         "[{\"name\": \"ca\xFFt\", \"unzip_type\": 1, \"ext\": \".zip\"}]",
         {{"", "", "ca\xFFt", "", 1}},
         true},
        {"a NUL in the name ends the file name",
         R"([{"name": "ca\u0000t", "unzip_type": 1, "ext": ".zip"}])",
         {{"", "", "ca\0t"s, "ca", 1}},
         true},
    };

    // A single listener serves every case; its address must reach each item.
    NullListener listener;
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearMessages();
        // A fresh parser for each case, so lastParseError starts at 0 and a success must leave it
        // there.
        QXM2DStickerResouceListParser parser;
        ListPtr list(parser.parseWithString(c.json, &listener));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(parser.lastParseError, 0);
        ASSERT_EQ(list->items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            const QXM2DStickerResItem& item = *list->items[i];
            const Expected& e = c.items[i];
            EXPECT_EQ(item.resId, e.resId);
            EXPECT_EQ(item.url, e.url);
            EXPECT_EQ(item.folderName, e.folderName);
            EXPECT_EQ(item.fileName, e.fileName);
            EXPECT_EQ(item.unzipType, e.unzipType);
            // The listener given to parseWithString is stored in every item, including items from
            // elements that are not objects.
            EXPECT_EQ(item.listener, &listener);
            EXPECT_EQ(item.status, 0);
            EXPECT_EQ(item.timeout, 0);
            // The parser sets nothing beyond the five derived fields and the listener; every other
            // field keeps its constructor value.
            EXPECT_EQ(item.reservedText, "");
            EXPECT_FALSE(item.reservedFlag);
            EXPECT_EQ(item.reservedInt, 0);
            EXPECT_EQ(item.reservedValue1, 0);
            EXPECT_EQ(item.reservedValue2, 0);
            EXPECT_EQ(item.downloadedBytes, 0.0);
            EXPECT_EQ(item.totalBytes, 0.0);
        }
        std::vector<std::string> expectedMessages;
        // Only an array root logs the item count, at level 3. An object or scalar root gives an
        // empty list with no message at all.
        if (c.array)
            expectedMessages.push_back("3 [QXM] sticker's items num=" + std::to_string(c.items.size()));
        EXPECT_EQ(messages(), expectedMessages);
    }
}

// Every invalid text must return null, set lastParseError to the listed code and log exactly one
// level-6 message that carries the same code.
TEST_F(StickerListParser, InvalidTextsGiveNullAndTheirErrorCode)
{
    // Codes are RapidJSON's ParseErrorCode numbers.
    const struct {
        std::string name;
        std::string json;
        int32_t error;
    } cases[] = {
        {"empty text", "", 1},
        {"white space only", " \n\t\r ", 1},
        {"a second root", "[] x", 2},
        {"a second closing bracket", "[]]", 2},
        {"trailing text after a string root", R"(["a"]garbage)", 2},
        {"an unfinished array", "[1,", 3},
        {"a trailing comma", R"([{"name": "a"},])", 3},
        {"a stray closing bracket", "]", 3},
        {"a stray closing brace", "}", 3},
        {"a stray colon", ":", 3},
        {"a stray comma", ",", 3},
        {"a misspelt literal", "[tru]", 3},
        {"a byte order mark", "\xEF\xBB\xBF[]", 3},
        {"single quotes", "['a']", 3},
        {"a comment", "[] // list", 2},
        {"an object without a name", "{", 4},
        {"an unquoted name", "[{name: 1}]", 4},
        {"a name without a colon", R"({"a" 1})", 5},
        {"an object without its brace", R"({"a": 1)", 6},
        {"an array without a comma", "[1 2]", 7},
        {"a bad hex escape", R"(["\u12"])", 8},
        {"a lone surrogate", R"(["\ud800"])", 9},
        {"a bad escape", R"(["\x"])", 10},
        {"an unterminated string", R"("abc)", 11},
        {"a number too big", "[1e999]", 13},
        {"a number without its fraction", "[1.]", 14},
        {"a number without its exponent", "[1e]", 15},
        {"a million opening brackets", std::string(1000000, '['), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearMessages();
        QXM2DStickerResouceListParser parser;
        // The listener is null here; a failed parse creates no items that could hold it.
        EXPECT_EQ(parser.parseWithString(c.json, nullptr), nullptr);
        EXPECT_EQ(parser.lastParseError, c.error);
        const std::vector<std::string> expected = {"6 [QXM] sticker's resource json parse error=" +
                                                   std::to_string(c.error)};
        EXPECT_EQ(messages(), expected);
    }
}

// Trace: a new parser has 0. "[1," fails with 3. "[]" and "{}" both succeed and leave 3 in place.
// "" fails and replaces it with 1. A successful parse never resets the code.
TEST_F(StickerListParser, LastErrorIsKeptUntilTheNextFailure)
{
    QXM2DStickerResouceListParser parser;
    EXPECT_EQ(parser.lastParseError, 0);
    EXPECT_EQ(parser.parseWithString("[1,", nullptr), nullptr);
    EXPECT_EQ(parser.lastParseError, 3);
    ListPtr empty(parser.parseWithString("[]", nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(parser.lastParseError, 3);
    ListPtr object(parser.parseWithString("{}", nullptr));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(parser.lastParseError, 3);
    EXPECT_EQ(parser.parseWithString("", nullptr), nullptr);
    EXPECT_EQ(parser.lastParseError, 1);
}

// With logging disabled, even an array root must log nothing.
TEST_F(StickerListParser, NullListenerAndLoggingOff)
{
    QXMDisableLog();
    QXM2DStickerResouceListParser parser;
    ListPtr list(parser.parseWithString(R"([{"name": "a"}, {"name": "b"}])", nullptr));
    // Logging is turned back on before any assertion, so an ASSERT that ends the test early cannot
    // leave it off for later tests.
    QXMEnableLog();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 2u);
    // A null listener is stored as given in every item.
    EXPECT_EQ(list->items[0]->listener, nullptr);
    EXPECT_EQ(list->items[1]->listener, nullptr);
    EXPECT_TRUE(messages().empty());
}

}  // namespace
