// Log groups and their wire format, checked by decoding with the protocol-buffer library (LogGroup
// from tests/proto) and by the byte-exact examples of the format.
#include "log_builder.h"

#include "log_group.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <lz4.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Expected content of one log: the time exactly as passed to add, which may lie below the floor,
// and its pairs in order.
struct LogModel {
    uint32_t time;
    Pairs pairs;
};

// Full expectation for one group. Topic and source are optional so that "not set" differs from
// "set to an empty string". When pack is set, expect_decodes_to expects one more tag after the
// model's own tags: "__pack_id__" with the value prefix, a dash and the index in upper-case hex.
struct GroupModel {
    std::vector<LogModel> logs;
    std::optional<std::string> topic;
    std::optional<std::string> source;
    Pairs tags;
    std::optional<std::pair<std::string, uint32_t>> pack;  // prefix, index
};

// Lets a builder be released through log_group_destroy even when a failing ASSERT returns early
// from a test.
struct BuilderDeleter {
    void operator()(log_group_builder* b) const { log_group_destroy(b); }
};
using builder_ptr = std::unique_ptr<log_group_builder, BuilderDeleter>;
struct BufferDeleter {
    void operator()(log_buffer* b) const { log_buffer_free(b); }
};
using buffer_ptr = std::unique_ptr<log_buffer, BufferDeleter>;

// Flattens the pairs into the four parallel arrays log_group_add_log takes. The pointers point
// into the strings held by pairs, so they are valid only during this call. Lengths are passed
// explicitly, so embedded NUL bytes reach the builder intact. Returns the builder's result: 0 when
// the log is accepted, -1 when it is refused.
int add(log_group_builder* b, uint32_t time, const Pairs& pairs)
{
    std::vector<const char*> keys, values;
    std::vector<size_t> key_lens, value_lens;
    for (const auto& p : pairs) {
        keys.push_back(p.first.data());
        key_lens.push_back(p.first.size());
        values.push_back(p.second.data());
        value_lens.push_back(p.second.size());
    }
    return log_group_add_log(b, time, int32_t(pairs.size()), keys.data(), key_lens.data(), values.data(),
                             value_lens.data());
}

// Builds a group the way the flusher completes one: logs, tags, topic, source, pack id.
builder_ptr build(const GroupModel& model)
{
    builder_ptr b(log_group_create());
    for (const auto& log : model.logs) {
        EXPECT_EQ(add(b.get(), log.time, log.pairs), 0);
    }
    for (const auto& tag : model.tags) {
        EXPECT_EQ(log_group_add_tag(b.get(), tag.first.data(), tag.first.size(), tag.second.data(), tag.second.size()),
                  0);
    }
    if (model.topic)
        log_group_set_topic(b.get(), model.topic->data(), model.topic->size());
    if (model.source)
        log_group_set_source(b.get(), model.source->data(), model.source->size());
    // The pack id is added last, so its tag follows the model's tags, which is the order
    // expect_decodes_to expects.
    if (model.pack) {
        EXPECT_EQ(log_group_add_pack_id(b.get(), model.pack->first.c_str(), model.pack->second), 0);
    }
    return b;
}

// The buffer's bytes as they are. For an LZ4 buffer these are the compressed bytes, not the
// message.
std::string body(const log_buffer* buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->data), buffer->length);
}

std::string decompress(const log_buffer* buffer)
{
    // The output is sized from raw_length. The returned count must equal it, so both a short
    // result and the negative result of corrupt input fail the check.
    std::string raw(buffer->raw_length, '\0');
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(buffer->data), raw.data(), int(buffer->length),
                                      int(raw.size()));
    EXPECT_EQ(n, int(buffer->raw_length));
    return raw;
}

// Decodes with the protocol-buffer library and compares every field. Times are expected raised to
// LOG_TIME_FLOOR: a log added with time 0 decodes with LOG_TIME_FLOOR. Topic and source must be
// present exactly when the model sets them.
void expect_decodes_to(const std::string& message, const GroupModel& model)
{
    qxtest::LogGroup group;
    ASSERT_TRUE(group.ParseFromString(message));
    ASSERT_EQ(group.logs_size(), int(model.logs.size()));
    for (size_t i = 0; i < model.logs.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& log = group.logs(int(i));
        EXPECT_EQ(log.time(), std::max(model.logs[i].time, LOG_TIME_FLOOR));
        ASSERT_EQ(log.contents_size(), int(model.logs[i].pairs.size()));
        for (size_t j = 0; j < model.logs[i].pairs.size(); ++j) {
            EXPECT_EQ(log.contents(int(j)).key(), model.logs[i].pairs[j].first);
            EXPECT_EQ(log.contents(int(j)).value(), model.logs[i].pairs[j].second);
        }
    }
    EXPECT_EQ(group.has_topic(), model.topic.has_value());
    if (model.topic) {
        EXPECT_EQ(group.topic(), *model.topic);
    }
    EXPECT_EQ(group.has_source(), model.source.has_value());
    if (model.source) {
        EXPECT_EQ(group.source(), *model.source);
    }
    Pairs tags = model.tags;
    if (model.pack) {
        // Sixteen bytes hold the at most eight hex digits of a 32-bit index and the terminating
        // NUL. For example, 4096 gives "1000".
        char hexdigits[16];
        snprintf(hexdigits, sizeof hexdigits, "%X", model.pack->second);
        tags.emplace_back("__pack_id__", model.pack->first + "-" + hexdigits);
    }
    ASSERT_EQ(group.logtags_size(), int(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(group.logtags(int(i)).key(), tags[i].first);
        EXPECT_EQ(group.logtags(int(i)).value(), tags[i].second);
    }
}

// A fixed seed makes the group the same on every run: 500 logs with 0 to 7 pairs each. Keys are 1
// to 20 arbitrary bytes, NUL included, and values are 0 to 299 lower-case letters. One more log is
// then added, so the group has 501 logs and, with the pack id, 3 tags; the restamp test on a
// decompressed body counts on both numbers.
GroupModel many_logs()
{
    std::mt19937 rng(42);
    GroupModel model;
    for (int i = 0; i < 500; ++i) {
        LogModel log{uint32_t(1700000000 + i), {}};
        const int pairs = int(rng() % 8);
        for (int j = 0; j < pairs; ++j) {
            std::string key(1 + rng() % 20, '\0'), value(rng() % 300, '\0');
            for (char& c : key)
                c = char(rng());
            for (char& c : value)
                c = char('a' + rng() % 26);
            log.pairs.emplace_back(key, value);
        }
        model.logs.push_back(log);
    }
    // A value of 20000 bytes is at least 16384, so its length varint needs three bytes.
    model.logs.push_back({1700000999, {{"big", std::string(20000, 'v')}}});  // a 3-byte length
    model.source = "undefined";
    model.tags = {{"app_key", "61830475"}, {"uid", ""}};
    model.pack = std::make_pair("0123456789ABCDEF", 4096u);
    return model;
}

TEST(LogGroupWireTest, RawAndLz4DecodeToEveryField)
{
    const struct {
        const char* name;
        GroupModel model;
    } cases[] = {
        {"one log", {{{1700000000, {{"a", "b"}}}}, {}, {}, {}, {}}},
        {"binary keys and values",
         {{{1700000001, {{std::string("k\0ey", 4), std::string("\0\0v\0", 4)}, {std::string(128, 'K'), "v128"}}},
           {1700000002, {{"empty value", ""}, {"", "empty key"}}},
           {1700000003, {}},            // a log with no pairs
           {0, {{"time", "floored"}}},  // written with the time floor
           {0xFFFFFFFFu, {{"time", "largest"}}}},
          {},
          {},
          {},
          {}}},
        {"all group fields",
         {{{1700000004, {{"event_id", "1001"}, {"event_name", "startDownload"}}}},
          std::string("the topic"),
          std::string("zozeririz"),
          {{"app_key", "61830475"}, {"app_ver", "1.2.3"}, {std::string("b\0in", 4), std::string("\0", 1)}},
          std::make_pair(std::string("ABCDEF0123456789"), 10u)}},
        {"empty topic and source are written", {{{1700000005, {{"k", "v"}}}}, std::string(), std::string(), {}, {}}},
        {"many logs", many_logs()},
    };
    // Each case is serialized raw and then as LZ4 from the same builder, so serializing must leave
    // the builder usable for the second call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        builder_ptr b = build(c.model);
        EXPECT_EQ(b->group->log_count, c.model.logs.size());

        buffer_ptr raw(log_group_serialize_raw(b.get()));
        ASSERT_TRUE(raw);
        // A raw body is not compressed, so its stored length and its raw length must agree.
        EXPECT_EQ(raw->length, raw->raw_length);
        expect_decodes_to(body(raw.get()), c.model);
        // The running size is exact: the base size plus the whole message.
        EXPECT_EQ(b->size, LOG_GROUP_BASE_SIZE + raw->raw_length);

        buffer_ptr lz4(log_group_serialize_lz4(b.get()));
        ASSERT_TRUE(lz4);
        EXPECT_EQ(lz4->raw_length, raw->raw_length);
        const std::string unpacked = decompress(lz4.get());
        EXPECT_EQ(unpacked, body(raw.get()));
        expect_decodes_to(unpacked, c.model);
    }
}

// Values above 127 become negative chars, but the byte stored is still the intended one.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

TEST(LogGroupWireTest, ByteExactExamples)
{
    // One pair "a" = "b": 16 bytes, and the size grows by 16.
    builder_ptr b(log_group_create());
    // A fresh builder already counts 104 bytes. Each added log then adds exactly its encoded
    // length, here 16 bytes.
    ASSERT_EQ(b->size, 104u);
    ASSERT_EQ(add(b.get(), 0, {{"a", "b"}}), 0);
    EXPECT_EQ(b->size, 120u);
    // Log tag 0x0A, length 14, time tag 0x08, then time 0 raised to LOG_TIME_FLOOR in five bytes.
    // After that come the Content tag 0x12 with length 6, the key tag with length 1 and "a", and
    // the value tag with length 1 and "b". That makes 2 + 5 + 1 + 2 + 6 = 16 bytes.
    const std::string log =
        bytes({0x0A, 0x0E, 0x08, 0x83, 0xE6, 0xC1, 0xDA, 0x04, 0x12, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62});
    buffer_ptr raw(log_group_serialize_raw(b.get()));
    EXPECT_EQ(body(raw.get()), log);

    // Source "undefined" and the pack id tag follow the log.
    log_group_set_source(b.get(), "undefined", 9);
    ASSERT_EQ(log_group_add_pack_id(b.get(), "0123456789ABCDEF", 0), 0);
    raw.reset(log_group_serialize_raw(b.get()));
    const std::string pack_value = "0123456789ABCDEF-0";
    // Tag field 0x32 with length 0x21 = 33, made of 2 + 11 bytes for the key and 2 + 18 bytes for
    // "0123456789ABCDEF-0".
    const std::string tag = bytes({0x32, 0x21, 0x0A, 0x0B}) + "__pack_id__" + bytes({0x12, 0x12}) + pack_value;
    // Source is field 0x22 with length 9. It is written after the log and before the tag, although
    // it was set after the log was added.
    EXPECT_EQ(body(raw.get()), log + bytes({0x22, 0x09}) + "undefined" + tag);
    // The running size also covers the source and the tag, not just the logs.
    EXPECT_EQ(b->size, 104u + raw->length);

    // A key of 128 bytes takes a two-byte length.
    builder_ptr k(log_group_create());
    ASSERT_EQ(add(k.get(), 1700000000, {{std::string(128, 'k'), "v"}}), 0);
    raw.reset(log_group_serialize_raw(k.get()));
    const std::string m = body(raw.get());
    // Log key, Log length (2 bytes: 6 + 1 + 2 + 134), time, Content key, Content length 134 (2 bytes),
    // Key key, then the key's length.
    ASSERT_GT(m.size(), 14u);
    // 0x8F 0x01 is 15 + 128 = 143, the log's length. The content is 1 + 2 + 128 bytes for the key
    // and 1 + 1 + 1 for the value, 134 in all.
    EXPECT_EQ(m.substr(0, 3), bytes({0x0A, 0x8F, 0x01}));
    // Offset 9 is 3 header bytes plus 6 bytes of time. 0x86 0x01 is 134. 0x80 is the first byte of
    // the key length 128, and its second byte, 0x01, is checked next.
    EXPECT_EQ(m.substr(9, 5), bytes({0x12, 0x86, 0x01, 0x0A, 0x80}));
    EXPECT_EQ(m[14], char(0x01));
}

// Without logs, source and pack id alone make no message. The raw buffer is returned but empty,
// and LZ4 serialization returns null.
TEST(LogGroupWireTest, GroupWithoutLogsHasNothingToSend)
{
    builder_ptr b(log_group_create());
    log_group_set_source(b.get(), "undefined", 9);
    ASSERT_EQ(log_group_add_pack_id(b.get(), "P", 1), 0);
    buffer_ptr raw(log_group_serialize_raw(b.get()));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->length, 0u);
    EXPECT_EQ(raw->raw_length, 0u);
    EXPECT_EQ(log_group_serialize_lz4(b.get()), nullptr);
}

// Three refused calls: a null key pointer with a nonzero length, a key length of 2^33, and null
// arrays with a count of 2. Each must return -1 without adding a log or changing the running size.
TEST(LogGroupWireTest, RefusedLogsLeaveTheGroupUnchanged)
{
    builder_ptr b(log_group_create());
    ASSERT_EQ(add(b.get(), 1700000000, {{"k", "v"}}), 0);
    const uint64_t size = b->size;
    const char* keys[] = {nullptr};
    const char* values[] = {"v"};
    size_t key_lens[] = {3};
    size_t value_lens[] = {1};
    EXPECT_EQ(log_group_add_log(b.get(), 1700000000, 1, keys, key_lens, values, value_lens), -1);
    const char* big_keys[] = {"k"};
    size_t huge[] = {size_t(1) << 33};  // beyond the format's 32-bit lengths
    EXPECT_EQ(log_group_add_log(b.get(), 1700000000, 1, big_keys, huge, values, value_lens), -1);
    EXPECT_EQ(log_group_add_log(b.get(), 1700000000, 2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(b->group->log_count, 1u);
    EXPECT_EQ(b->size, size);
    // A negative pair count adds a log without pairs.
    EXPECT_EQ(log_group_add_log(b.get(), 1700000000, -3, nullptr, nullptr, nullptr, nullptr), 0);
    buffer_ptr raw(log_group_serialize_raw(b.get()));
    expect_decodes_to(body(raw.get()), {{{1700000000, {{"k", "v"}}}, {1700000000, {}}}, {}, {}, {}, {}});
}

// The log area grows as follows: 16-byte logs make the first allocation 64 bytes, four of them
// fill it exactly, and the fifth doubles it to 128. The 1000-byte log needs 1018 bytes, so used
// would become 80 + 1018 = 1098, beyond the doubled 256. In that case the capacity becomes exactly
// used.
TEST(LogGroupWireTest, AreaGrowsFourTimesTheFirstLogThenDoubles)
{
    builder_ptr b(log_group_create());
    // No area is allocated before the first log.
    EXPECT_EQ(b->group->logs.start, nullptr);
    ASSERT_EQ(add(b.get(), 1700000000, {{"a", "b"}}), 0);  // 16 bytes
    EXPECT_EQ(b->group->logs.capacity, 64u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(add(b.get(), 1700000000, {{"a", "b"}}), 0);
    EXPECT_EQ(b->group->logs.used, 64u);
    EXPECT_EQ(b->group->logs.capacity, 64u);
    ASSERT_EQ(add(b.get(), 1700000000, {{"a", "b"}}), 0);
    EXPECT_EQ(b->group->logs.capacity, 128u);
    // A log larger than the doubled area: used + its size.
    ASSERT_EQ(add(b.get(), 1700000000, {{"k", std::string(1000, 'v')}}), 0);
    EXPECT_EQ(b->group->logs.capacity, b->group->logs.used);
}

// The index is written in upper-case hex without leading zeros. Each group has only the pack tag,
// so it is tag 0.
TEST(LogGroupWireTest, PackIdsAreUpperCaseHexadecimalIndexes)
{
    const std::pair<uint32_t, const char*> cases[] = {{0, "PFX-0"},       {9, "PFX-9"},
                                                      {10, "PFX-A"},      {255, "PFX-FF"},
                                                      {4096, "PFX-1000"}, {0xFFFFFFFFu, "PFX-FFFFFFFF"}};
    for (const auto& c : cases) {
        builder_ptr b = build({{{1700000000, {}}}, {}, {}, {}, std::make_pair(std::string("PFX"), c.first)});
        buffer_ptr raw(log_group_serialize_raw(b.get()));
        qxtest::LogGroup group;
        ASSERT_TRUE(group.ParseFromString(body(raw.get())));
        ASSERT_EQ(group.logtags_size(), 1);
        EXPECT_EQ(group.logtags(0).key(), "__pack_id__");
        EXPECT_EQ(group.logtags(0).value(), c.second);
    }
    // The value is cut at 127 characters.
    const std::string long_prefix(200, 'p');
    // A 200-character prefix plus "-1" is cut to its first 127 characters, all of them 'p'.
    builder_ptr b = build({{{1700000000, {}}}, {}, {}, {}, std::make_pair(long_prefix, 1u)});
    buffer_ptr raw(log_group_serialize_raw(b.get()));
    qxtest::LogGroup group;
    ASSERT_TRUE(group.ParseFromString(body(raw.get())));
    EXPECT_EQ(group.logtags(0).value(), std::string(127, 'p'));
}

TEST(LogGroupWireTest, PackPrefixIsSixteenUpperCaseHexDigits)
{
    for (const char* source : {"undefined", "zozeririz", ""}) {
        // The prefix comes back as a length-carrying string, which must be released with
        // log_str_free. The empty source must work too.
        log_str prefix = make_pack_prefix("vantel-evt-logstore-pclive", source);
        ASSERT_NE(prefix, nullptr);
        const std::string p(prefix, log_str_len(prefix));
        EXPECT_EQ(p.size(), 16u);
        EXPECT_EQ(p.find_first_not_of("0123456789ABCDEF"), std::string::npos) << p;
        log_str_free(prefix);
    }
}

// Checks exact encodings first. It then compares with the protocol-buffer library's own encoder on
// 2000 values shifted right by a random amount, so every encoded length from one to five bytes
// occurs. varint_size must also agree with the byte count varint_encode returns.
TEST(VarintTest, AgreesWithTheProtocolBufferLibrary)
{
    const std::pair<uint32_t, std::string> exact[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {16383, bytes({0xFF, 0x7F})},
        {16384, bytes({0x80, 0x80, 0x01})},
        {LOG_TIME_FLOOR, bytes({0x83, 0xE6, 0xC1, 0xDA, 0x04})},
        {0xFFFFFFFFu, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : exact) {
        unsigned char out[5];
        const int n = varint_encode(c.first, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.second) << c.first;
    }
    std::mt19937 rng(1);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t v = rng() >> (rng() % 32);
        unsigned char mine[5], theirs[5];
        const int n = varint_encode(v, mine);
        const uint8_t* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(v, theirs);
        ASSERT_EQ(n, int(end - theirs)) << v;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(mine), size_t(n)),
                  std::string(reinterpret_cast<char*>(theirs), size_t(n)));
        EXPECT_EQ(varint_size(v), n);
    }
    // Time values from the floor on always take five bytes.
    EXPECT_EQ(varint_size(LOG_TIME_FLOOR), 5);
    EXPECT_GE(LOG_TIME_FLOOR, 1u << 28);
}

// --- restamping ------------------------------------------------------------------------------------

std::string three_log_message()
{
    // Three logs: the second has no pairs and the third has a 300-byte value with a two-byte
    // length. The group also has a topic, a source, one tag and the pack tag, so restamping must
    // pass over group fields as well as logs.
    builder_ptr b =
        build({{{1700000000, {{"a", "1"}}}, {1700000001, {}}, {1700000002, {{"key", std::string(300, 'v')}}}},
               std::string("topic"),
               std::string("undefined"),
               {{"uid", "7"}},
               std::make_pair(std::string("PREFIX"), 3u)});
    buffer_ptr raw(log_group_serialize_raw(b.get()));
    return body(raw.get());
}

void restamp(std::string& message, uint32_t time)
{
    log_buffer_restamp_time(reinterpret_cast<unsigned char*>(message.data()), message.size(), time);
}

// Only the three five-byte time fields may change, and all their bytes do: 3 × 5 = 15.
TEST(RestampTest, ThreeLogsChangeExactlyFifteenBytes)
{
    const std::string before = three_log_message();
    std::string after = before;
    const uint32_t now = 0x7FFFFFFFu;  // differs from the old times in all five bytes
    restamp(after, now);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != after[i];
    EXPECT_EQ(changed, 15u);

    qxtest::LogGroup group;
    ASSERT_TRUE(group.ParseFromString(after));
    ASSERT_EQ(group.logs_size(), 3);
    for (const auto& log : group.logs())
        EXPECT_EQ(log.time(), now);
    EXPECT_EQ(group.logs(2).contents(0).value(), std::string(300, 'v'));
    EXPECT_EQ(group.topic(), "topic");
    // Tag 1 is the pack tag, because it follows the model's "uid" tag.
    EXPECT_EQ(group.logtags(1).value(), "PREFIX-3");
}

// Each input must come back byte for byte unchanged. These include a time below the floor, a
// one-byte field placed before the first log, lengths that run past the end or never end, a time
// varint of only two bytes (0x96 0x01), a log shorter than its five-byte time, and a log whose
// first field is a Content.
TEST(RestampTest, LeavesMessagesItMustNotTouch)
{
    const std::string message = three_log_message();
    const struct {
        const char* name;
        std::string input;
        uint32_t time;
    } cases[] = {
        {"time below the floor", message, LOG_TIME_FLOOR - 1},
        {"empty", std::string(), 1800000000u},
        {"first field not a log", "\x1A\x01t" + message, 1800000000u},
        {"only a log key", std::string("\x0A"), 1800000000u},
        {"length runs past the end", bytes({0x0A, 0x10, 0x08, 0x83, 0xE6, 0xC1, 0xDA, 0x04}), 1800000000u},
        {"unterminated length", bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1800000000u},
        {"time shorter than five bytes", bytes({0x0A, 0x03, 0x08, 0x96, 0x01}), 1800000000u},
        {"log too short for its time", bytes({0x0A, 0x04, 0x08, 0x83, 0xE6, 0xC1, 0xDA, 0x04}), 1800000000u},
        {"first log field not a time", bytes({0x0A, 0x06, 0x12, 0x83, 0xE6, 0xC1, 0xDA, 0x04}), 1800000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string copy = c.input;
        restamp(copy, c.time);
        EXPECT_EQ(copy, c.input);
    }
    // A null message with a nonzero length must return without touching memory.
    log_buffer_restamp_time(nullptr, 10, 1800000000u);
}

TEST(RestampTest, CutMessageRestampsTheLogsThatFitAndNothingElse)
{
    const std::string message = three_log_message();
    qxtest::LogGroup whole;
    ASSERT_TRUE(whole.ParseFromString(message));
    // Each of the first two logs is under 128 bytes, so each adds its key byte and a one-byte
    // length, hence + 2.
    const size_t first_two = whole.logs(0).ByteSizeLong() + 2 + whole.logs(1).ByteSizeLong() + 2;
    // Cut inside the third log: an exact-size heap copy lets the address sanitizer see any overrun.
    const size_t cut = first_two + 20;
    std::unique_ptr<unsigned char[]> part(new unsigned char[cut]);
    memcpy(part.get(), message.data(), cut);
    // The third log's length claims more bytes than remain after the cut. Its time must therefore
    // stay as it was, while both complete logs before it are restamped.
    log_buffer_restamp_time(part.get(), cut, 1900000000u);
    qxtest::LogGroup two;
    ASSERT_TRUE(two.ParseFromArray(part.get(), int(first_two)));
    ASSERT_EQ(two.logs_size(), 2);
    EXPECT_EQ(two.logs(0).time(), 1900000000u);
    EXPECT_EQ(two.logs(1).time(), 1900000000u);
    EXPECT_EQ(memcmp(part.get() + first_two, message.data() + first_two, cut - first_two), 0);
}

TEST(RestampTest, DecompressedLz4BodyIsRestamped)
{
    // The resend path decompresses a body before it rewrites the times.
    builder_ptr b = build(many_logs());
    buffer_ptr lz4(log_group_serialize_lz4(b.get()));
    ASSERT_TRUE(lz4);
    std::string raw = decompress(lz4.get());
    restamp(raw, 1900000123u);
    qxtest::LogGroup group;
    ASSERT_TRUE(group.ParseFromString(raw));
    // 500 generated logs plus the big one; the 3 tags are app_key, uid and the pack tag.
    ASSERT_EQ(group.logs_size(), 501);
    for (const auto& log : group.logs())
        EXPECT_EQ(log.time(), 1900000123u);
    EXPECT_EQ(group.logtags_size(), 3);
}

}  // namespace
