/*
 * Checks the engine's diagnostic log formatter and the log_str string helper. Formatter tests
 * capture standard output around one call and compare exact bytes: a "[LEVEL] [file:line] "
 * prefix, the message with its trailing line feeds stripped, one line feed, then the empty line
 * from puts. The log_str tests check creation, the length and free-room bookkeeping, the growth
 * policy, and appending, replacing and printf-style appending. A call that may grow a log_str can
 * return a new block, so every test reassigns the result and frees only the latest pointer.
 */
#include "capture_stdout.h"
#include "engine_log.h"
#include "log_str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using qxtest::capture_stdout;

struct FormatCase {
    const char* name;
    int level;
    std::string message;
    std::string expected;  // everything written, including the empty line that puts adds
};

TEST(EngineLogFormatTest, PrefixLevelNamesAndOneLineFeed)
{
    // Levels without a name (0, 8 and ENGINE_LOG_OFF) all print NONE. For "send failed\n\n\n", all
    // three trailing line feeds are dropped and one is written, and puts then adds the empty line.
    // An inner line feed stays.
    const FormatCase cases[] = {
        {"error", ENGINE_LOG_ERROR, "invalid producer config",
         "[ERROR] [log_producer_config.cpp:42] invalid producer config\n\n"},
        {"trailing line feeds", ENGINE_LOG_WARN, "send failed\n\n\n",
         "[WARN] [log_producer_config.cpp:42] send failed\n\n"},
        {"only line feeds", ENGINE_LOG_WARN, "\n\n", "[WARN] [log_producer_config.cpp:42] \n\n"},
        {"inner line feed kept", ENGINE_LOG_INFO, "a\nb\n", "[INFO] [log_producer_config.cpp:42] a\nb\n\n"},
        {"fatal", ENGINE_LOG_FATAL, "x", "[FATAL] [log_producer_config.cpp:42] x\n\n"},
        {"debug", ENGINE_LOG_DEBUG, "x", "[DEBUG] [log_producer_config.cpp:42] x\n\n"},
        {"trace", ENGINE_LOG_TRACE, "x", "[TRACE] [log_producer_config.cpp:42] x\n\n"},
        {"off", ENGINE_LOG_OFF, "x", "[NONE] [log_producer_config.cpp:42] x\n\n"},
        {"zero", 0, "x", "[NONE] [log_producer_config.cpp:42] x\n\n"},
        {"eight", 8, "x", "[NONE] [log_producer_config.cpp:42] x\n\n"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the case's name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const std::string out =
            capture_stdout([&] { engine_log_format(c.level, "log_producer_config.cpp", 42, "%s", c.message.c_str()); });
        EXPECT_EQ(out, c.expected);
    }
}

TEST(EngineLogFormatTest, ArgumentsAreFormattedWithPrintfRules)
{
    const std::string out = capture_stdout([] {
        engine_log_format(ENGINE_LOG_WARN, "log_producer_sender.cpp", 7, "code : %d, len : %u, msg : %s", -28, 5u, "x");
    });
    EXPECT_EQ(out, "[WARN] [log_producer_sender.cpp:7] code : -28, len : 5, msg : x\n\n");
}

// The prefix "[ERROR] [f.cpp:1] " is 18 bytes, so 1002 of the 3000 x's fit in the 1020-byte
// buffer. The line feed is still written after the cut, and puts adds one more, for 1022 bytes in
// all.
TEST(EngineLogFormatTest, LongMessageIsCutAt1020BytesAndKeepsItsLineFeed)
{
    const std::string text(3000, 'x');
    const std::string out =
        capture_stdout([&] { engine_log_format(ENGINE_LOG_ERROR, "f.cpp", 1, "%s", text.c_str()); });
    const std::string prefix = "[ERROR] [f.cpp:1] ";
    ASSERT_EQ(out.size(), 1020u + 2u);
    EXPECT_EQ(out.substr(0, prefix.size()), prefix);
    EXPECT_EQ(out.substr(prefix.size(), 1020 - prefix.size()), std::string(1020 - prefix.size(), 'x'));
    EXPECT_EQ(out.substr(1020), "\n\n");
}

// 18 prefix bytes plus 1002 message bytes fill the 1020-byte buffer exactly, so nothing is
// dropped.
TEST(EngineLogFormatTest, MessageThatFillsTheBufferExactlyIsNotCut)
{
    const std::string prefix = "[ERROR] [f.cpp:1] ";
    const std::string text(1020 - prefix.size(), 'y');
    const std::string out =
        capture_stdout([&] { engine_log_format(ENGINE_LOG_ERROR, "f.cpp", 1, "%s", text.c_str()); });
    EXPECT_EQ(out, prefix + text + "\n\n");
}

TEST(EngineLogFormatTest, UnformattableMessageOrPrefixPrintsTheFixedErrorLine)
{
    // A wide character that the "C" locale cannot represent makes the text fail to expand.
    const wchar_t wide[] = {wchar_t(0x20AC), 0};
    std::string out = capture_stdout([&] { engine_log_format(ENGINE_LOG_ERROR, "f.cpp", 1, "%ls", wide); });
    EXPECT_EQ(out, "[engine_log_format] error log fmt\n\n");

    // A 1100-byte file name makes the prefix alone longer than the buffer, so the prefix fails to
    // format and takes the same fixed line.
    const std::string long_file(1100, 'f');
    out = capture_stdout([&] { engine_log_format(ENGINE_LOG_ERROR, long_file.c_str(), 1, "x"); });
    EXPECT_EQ(out, "[engine_log_format] error log fmt\n\n");
}

TEST(EngineLogFormatTest, LevelThresholdIsWarn)
{
    // The global threshold is WARN, so the debug and info calls below write nothing.
    EXPECT_EQ(engine_log_level, ENGINE_LOG_WARN);
    int line = 0;
    const std::string out = capture_stdout([&] {
        engine_debug_log("per-group progress %d", 1);
        engine_info_log("thread started");
        // The log macro stamps the line of the warn call itself, which is the next line. The
        // expected prefix holds only the file's name.
        line = __LINE__ + 1;
        engine_warn_log("send network error, code : %d", 4);
    });
    EXPECT_EQ(out, "[WARN] [engine_log_test.cpp:" + std::to_string(line) + "] send network error, code : 4\n\n");
}

// --- log_str -------------------------------------------------------------------------------------

TEST(LogStrTest, CreationForms)
{
    // A null source still yields a non-null, empty, terminated string.
    log_str empty = log_str_new(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(log_str_len(empty), 0u);
    EXPECT_STREQ(empty, "");

    log_str text = log_str_new("engine");
    EXPECT_EQ(log_str_len(text), 6u);
    EXPECT_STREQ(text, "engine");
    // Creating from text reserves no free room beyond the text.
    EXPECT_EQ(log_str_avail(text), 0u);

    log_str zeros = log_str_new_len(nullptr, 3);
    ASSERT_EQ(log_str_len(zeros), 3u);
    // A null source with a length gives that many zero bytes plus the terminator, which is why
    // four bytes are compared.
    EXPECT_EQ(std::string(zeros, 4), std::string(4, '\0'));

    const char binary[] = {'a', 0, 'b'};
    // The length is explicit, so the embedded zero byte is copied and does not end the string.
    log_str bin = log_str_new_len(binary, 3);
    EXPECT_EQ(std::string(bin, log_str_len(bin)), std::string(binary, 3));
    EXPECT_EQ(bin[3], '\0');

    log_str room = log_str_new_capacity(100);
    EXPECT_EQ(log_str_len(room), 0u);
    EXPECT_EQ(log_str_avail(room), 100u);
    room = log_str_cat(room, "abc");
    // The append used the reserved room: 100 - 3 = 97.
    EXPECT_EQ(log_str_avail(room), 97u);

    for (log_str s : {empty, text, zeros, bin, room})
        log_str_free(s);
    // Freeing null is allowed and does nothing.
    log_str_free(nullptr);
}

struct GrowthCase {
    size_t length;  // full string without free room
    size_t append;
    size_t expected_avail;
};

// Let L be the new length. Below 1 MiB the free room becomes L, which doubles the block. From 1
// MiB up it becomes a flat 1 MiB. For example, 10 + 1 gives L = 11 and 11 bytes free.
TEST(LogStrTest, GrowthDoublesBelowOneMiBThenAddsOneMiB)
{
    const size_t mib = 1048576;
    const GrowthCase cases[] = {
        {10, 1, 11},            // 2 * 11 bytes, 11 used
        {0, 5, 5},              // 2 * 5
        {100, 100, 200},        // 2 * 200
        {mib - 2, 1, mib - 1},  // L = 1 MiB - 1: still doubled
        {mib - 1, 1, mib},      // L = 1 MiB: L + 1 MiB
        {2 * mib, 10, mib},     // L + 1 MiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        log_str s = log_str_new_len(nullptr, c.length);
        // log_str_new_len leaves no free room, so every append below must grow.
        ASSERT_EQ(log_str_avail(s), 0u);
        const std::string tail(c.append, 'z');
        s = log_str_cat_len(s, tail.data(), tail.size());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(log_str_len(s), c.length + c.append);
        EXPECT_EQ(log_str_avail(s), c.expected_avail);
        EXPECT_EQ(s[c.length + c.append], '\0');
        EXPECT_EQ(std::string(s + c.length, c.append), tail);
        log_str_free(s);
    }
}

TEST(LogStrTest, GrowKeepsTheBlockWhenRoomIsFree)
{
    log_str s = log_str_new_capacity(16);
    // 16 free bytes already cover the request, so the same block comes back.
    log_str same = log_str_grow(s, 16);
    EXPECT_EQ(same, s);
    EXPECT_EQ(log_str_avail(same), 16u);
    same = log_str_grow(same, 17);
    // 17 does not fit. With length 0 the needed size is 17, doubled to 34 free.
    EXPECT_EQ(log_str_avail(same), 34u);
    log_str_free(same);
}

TEST(LogStrTest, CatAndCopy)
{
    log_str s = log_str_new("key");
    log_str before = s;
    // Appending null returns the string untouched, and appending to a null string yields null.
    s = log_str_cat(s, nullptr);
    EXPECT_EQ(s, before);
    EXPECT_EQ(log_str_cat(nullptr, "x"), nullptr);
    s = log_str_cat(s, "=value");
    EXPECT_STREQ(s, "key=value");
    // The explicit length 5 keeps the leading zero byte: 9 + 5 = 14.
    s = log_str_cat_len(s, "\0tail", 5);
    EXPECT_EQ(log_str_len(s), 14u);
    EXPECT_EQ(std::string(s, 14), std::string("key=value\0tail", 14));

    s = log_str_copy(s, "new");
    EXPECT_EQ(log_str_len(s), 3u);
    EXPECT_STREQ(s, "new");
    // Replacing keeps the block's room: length plus free stays.
    const size_t total = log_str_len(s) + log_str_avail(s);
    // A shorter replacement reuses the block, so length plus free room is unchanged.
    s = log_str_copy_len(s, "ab", 2);
    EXPECT_EQ(log_str_len(s) + log_str_avail(s), total);
    const std::string longer(200, 'q');
    // A longer replacement grows the block and re-terminates it at the new length.
    s = log_str_copy_len(s, longer.data(), longer.size());
    EXPECT_EQ(std::string(s, log_str_len(s)), longer);
    EXPECT_EQ(s[200], '\0');
    log_str_free(s);
}

TEST(LogStrTest, CatPrintfAppendsShortAndLongResults)
{
    log_str s = log_str_new("x-log-");
    s = log_str_cat_printf(s, "bodyrawsize:%d", 1234);
    EXPECT_STREQ(s, "x-log-bodyrawsize:1234");

    // Longer than the first scratch area: formatted again in a doubled area.
    const std::string big(5000, 'b');
    s = log_str_cat_printf(s, "[%s]", big.c_str());
    EXPECT_EQ(std::string(s, log_str_len(s)), "x-log-bodyrawsize:1234[" + big + "]");

    // A format longer than half the scratch area starts on the heap.
    const std::string long_format = std::string(600, '-') + "%d";
    // The long format is also tried on an empty string, so only the formatted text ends up in the
    // result.
    log_str t = log_str_new(nullptr);
    t = log_str_cat_printf(t, long_format.c_str(), 7);
    EXPECT_EQ(std::string(t, log_str_len(t)), std::string(600, '-') + "7");
    log_str_free(s);
    log_str_free(t);
}

}  // namespace
