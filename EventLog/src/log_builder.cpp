/*
 * Builds LogGroup protocol-buffer messages one piece at a time. Each appended log or tag is
 * encoded at once into a growable byte area sized by make_room, and the builder's running size
 * grows by exactly the bytes encoded. Serializing calls finish_message, which writes topic, source
 * and the tag bytes behind the logs without advancing the logs' used count. The result is then
 * copied, or LZ4-compressed, into a single-block log_buffer. log_buffer_restamp_time walks a
 * finished uncompressed message with bounded varint reads to overwrite five-byte times in place.
 */
#include "log_builder.h"

#include "digest/hex.h"
#include "digest/md5.h"
#include "platform/clock.h"

#include <lz4.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

const unsigned char kLogField = 0x0A;      // LogGroup.Logs
const unsigned char kTopicField = 0x1A;    // LogGroup.Topic
const unsigned char kSourceField = 0x22;   // LogGroup.Source
const unsigned char kTagField = 0x32;      // LogGroup.LogTags
const unsigned char kTimeField = 0x08;     // Log.Time
const unsigned char kContentField = 0x12;  // Log.Contents
const unsigned char kKeyField = 0x0A;      // Content.Key, LogTag.Key
const unsigned char kValueField = 0x12;    // Content.Value, LogTag.Value

// Every length written is a 32-bit varint, so areas, field lengths and message sizes are all
// capped here; going past it makes the add fail instead of wrapping.
const uint64_t kMaxField = 0xFFFFFFFFu;  // lengths of the format are 32-bit

// Makes room for n more bytes.
bool make_room(log_byte_area* area, uint64_t n)
{
    // An existing block with enough free space needs no reallocation.
    if (area->start && area->capacity - area->used >= n)
        return true;
    // Refuses growth past the 32-bit cap; written as a subtraction so that used + n cannot
    // overflow.
    if (n > kMaxField - area->used)
        return false;
    // For example, an empty area asked for 10 bytes gets 40; with 38 used and 10 more needed it
    // gets 80, twice 40.
    uint64_t capacity = area->start ? 2 * uint64_t(area->capacity) : 4 * n;
    if (capacity < area->used + n)
        capacity = area->used + n;
    // Clamping is enough, because the check above guarantees that used + n still fits under the
    // cap.
    if (capacity > kMaxField)
        capacity = kMaxField;
    unsigned char* grown = static_cast<unsigned char*>(realloc(area->start, size_t(capacity)));
    // On failure the old block stays with the area, unchanged.
    if (!grown)
        return false;
    area->start = grown;
    area->capacity = uint32_t(capacity);
    return true;
}

// Encoded size of a key/value message (Content or LogTag) without its own key byte and length.
uint64_t pair_size(uint64_t key_len, uint64_t value_len)
{
    // A key byte, a length varint and the bytes, for each of key and value; a 3-byte key and a
    // 5-byte value give 1+1+3+1+1+5 = 12.
    return 1 + varint_size(key_len) + key_len + 1 + varint_size(value_len) + value_len;
}

// The caller must have made room for field_size(n) bytes; returns the position behind what was
// written.
unsigned char* write_bytes(unsigned char* p, unsigned char field, const void* bytes, size_t n)
{
    *p++ = field;
    p += varint_encode(uint32_t(n), p);
    if (n)
        memcpy(p, bytes, n);
    return p + n;
}

// size must equal pair_size(key_len, value_len), because it becomes the length prefix of the
// nested message.
unsigned char* write_pair(unsigned char* p, unsigned char field, uint32_t size, const char* key, size_t key_len,
                          const char* value, size_t value_len)
{
    *p++ = field;
    p += varint_encode(size, p);
    p = write_bytes(p, kKeyField, key, key_len);
    return write_bytes(p, kValueField, value, value_len);
}

// Size of a length-delimited field of n bytes, with its key byte.
uint64_t field_size(uint64_t n) { return 1 + varint_size(n) + n; }

void set_text(log_group_builder* builder, log_str* field, const char* text, size_t length)
{
    // A null builder, or a null text with a non-zero length, leaves the field unchanged.
    if (!builder || (!text && length))
        return;
    log_str copy = log_str_new_len(text, length);
    if (!copy)
        return;
    // The old value is freed only after the copy succeeds, so a failed allocation keeps the
    // previous text.
    log_str_free(*field);
    *field = copy;
    builder->size += field_size(length);
}

// Writes the group-wide fields behind the encoded logs; returns the message length, or 0 when memory
// is short. The logs area's used length stays as it is, so a group can be serialized again.
uint64_t finish_message(log_group_builder* builder)
{
    log_group* group = builder->group;
    // Tags are already encoded, so their bytes count as they are.
    uint64_t tail = group->tags.used;
    if (group->topic)
        tail += field_size(log_str_len(group->topic));
    if (group->source)
        tail += field_size(log_str_len(group->source));
    // The room is taken beyond used, so the logs stay untouched; a later log_group_add_log writes
    // over this tail.
    if (!make_room(&group->logs, tail))
        return 0;
    unsigned char* p = group->logs.start + group->logs.used;
    if (group->topic)
        p = write_bytes(p, kTopicField, group->topic, log_str_len(group->topic));
    if (group->source)
        p = write_bytes(p, kSourceField, group->source, log_str_len(group->source));
    if (group->tags.used) {
        memcpy(p, group->tags.start, group->tags.used);
        p += group->tags.used;
    }
    // Logs plus tail, measured from the block's start.
    return uint64_t(p - group->logs.start);
}

log_buffer* allocate_buffer(size_t capacity)
{
    log_buffer* buffer = static_cast<log_buffer*>(malloc(sizeof(log_buffer) + capacity));
    if (!buffer)
        return nullptr;
    // The body lives right behind the header in the same allocation, so log_buffer_free releases
    // both with one free.
    buffer->data = reinterpret_cast<unsigned char*>(buffer + 1);
    return buffer;
}

// Reads a varint of at most 5 bytes that ends before end. Returns the position behind it, or null.
const unsigned char* read_varint(const unsigned char* p, const unsigned char* end, uint64_t* value)
{
    uint64_t v = 0;
    // Five bytes is the widest 32-bit varint, and the limit stops a run of continuation bytes from
    // reading further; the bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
    for (int i = 0; i < 5 && p < end; ++i) {
        const unsigned char b = *p++;
        v |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            *value = v;
            return p;
        }
    }
    return nullptr;
}

}  // namespace

// For example 127 takes 1 byte and 300 takes 2, since one shift by 7 leaves 2.
int varint_size(uint64_t value)
{
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

int varint_encode(uint32_t value, unsigned char* out)
{
    int n = 0;
    // Low seven bits first, with the high bit set on every byte but the last; 300 is written as
    // 0xAC 0x02.
    while (value >= 0x80) {
        out[n++] = (unsigned char)(value | 0x80);
        value >>= 7;
    }
    out[n++] = (unsigned char)value;
    return n;
}

log_group_builder* log_group_create(void)
{
    // calloc leaves both areas empty with a null start, the count at zero, and topic and source
    // null.
    log_group_builder* builder = static_cast<log_group_builder*>(calloc(1, sizeof(log_group_builder)));
    if (!builder)
        return nullptr;
    builder->group = static_cast<log_group*>(calloc(1, sizeof(log_group)));
    if (!builder->group) {
        free(builder);
        return nullptr;
    }
    builder->size = LOG_GROUP_BASE_SIZE;
    // System time in seconds, narrowed to 32 bits.
    builder->created = int32_t(platform::get_system_time());
    return builder;
}

void log_group_destroy(log_group_builder* builder)
{
    if (!builder)
        return;
    log_group* group = builder->group;
    free(group->tags.start);
    free(group->logs.start);
    log_str_free(group->topic);
    log_str_free(group->source);
    free(group);
    free(builder);
}

int log_group_add_log(log_group_builder* builder, uint32_t time_sec, int32_t pair_count, const char* const* keys,
                      const size_t* key_lens, const char* const* values, const size_t* value_lens)
{
    if (!builder)
        return -1;
    // A negative count gives a log that holds only its time.
    if (pair_count < 0)
        pair_count = 0;
    if (pair_count > 0 && (!keys || !key_lens || !values || !value_lens))
        return -1;
    // Sizes first, so that one room check serves the whole log.
    uint64_t log_size = 6;  // Time: one key byte and always five varint bytes
    for (int32_t i = 0; i < pair_count; ++i) {
        // Every range is checked before anything is written, so a rejected log leaves the area as
        // it was.
        if (key_lens[i] > kMaxField || value_lens[i] > kMaxField || (!keys[i] && key_lens[i]) ||
            (!values[i] && value_lens[i]))
            return -1;
        const uint64_t s = pair_size(key_lens[i], value_lens[i]);
        // Each Content adds its key byte, length varint and body; one pair with a 3-byte key and a
        // 5-byte value gives s = 12 and log_size = 6 + 1 + 1 + 12 = 20.
        log_size += 1 + varint_size(s) + s;
        if (log_size > kMaxField)
            return -1;
    }
    // Continuing the example: 1 + 1 + 20 = 22 bytes in the area.
    const uint64_t total = 1 + varint_size(log_size) + log_size;
    if (!make_room(&builder->group->logs, total))
        return -1;

    // Clamped after sizing, which stays exact: the floor keeps the time at five varint bytes, the
    // most a 32-bit value takes.
    if (time_sec < LOG_TIME_FLOOR)
        time_sec = LOG_TIME_FLOOR;
    unsigned char* p = builder->group->logs.start + builder->group->logs.used;
    *p++ = kLogField;
    p += varint_encode(uint32_t(log_size), p);
    *p++ = kTimeField;
    p += varint_encode(time_sec, p);
    for (int32_t i = 0; i < pair_count; ++i)
        p = write_pair(p, kContentField, uint32_t(pair_size(key_lens[i], value_lens[i])), keys[i], key_lens[i],
                       values[i], value_lens[i]);

    // The used count, the log count and the size change only after everything has been written.
    builder->group->logs.used += uint32_t(total);
    builder->group->log_count += 1;
    builder->size += total;
    return 0;
}

int log_group_add_tag(log_group_builder* builder, const char* key, size_t key_len, const char* value, size_t value_len)
{
    // The same range rules as log_group_add_log, applied to one pair.
    if (!builder || key_len > kMaxField || value_len > kMaxField || (!key && key_len) || (!value && value_len))
        return -1;
    const uint64_t s = pair_size(key_len, value_len);
    if (s > kMaxField)
        return -1;
    const uint64_t total = 1 + varint_size(s) + s;
    if (!make_room(&builder->group->tags, total))
        return -1;
    // Tags go to their own area and join the message only when it is serialized, so they may be
    // added before or after logs.
    write_pair(builder->group->tags.start + builder->group->tags.used, kTagField, uint32_t(s), key, key_len, value,
               value_len);
    builder->group->tags.used += uint32_t(total);
    builder->size += total;
    return 0;
}

void log_group_set_topic(log_group_builder* builder, const char* topic, size_t length)
{
    if (builder)
        set_text(builder, &builder->group->topic, topic, length);
}

void log_group_set_source(log_group_builder* builder, const char* source, size_t length)
{
    if (builder)
        set_text(builder, &builder->group->source, source, length);
}

int log_group_add_pack_id(log_group_builder* builder, const char* prefix, uint32_t index)
{
    char value[128];
    // snprintf returns the full length it wanted, so a long result is cut below; prefix "AB" with
    // index 255 gives "AB-FF" and n = 5.
    int n = snprintf(value, sizeof value, "%s-%X", prefix ? prefix : "", index);
    if (n < 0)
        return -1;
    if (n > int(sizeof value) - 1)
        n = int(sizeof value) - 1;
    // 11 is the length of "__pack_id__".
    return log_group_add_tag(builder, "__pack_id__", 11, value, size_t(n));
}

log_str make_pack_prefix(const char* logstore, const char* source)
{
    log_str seed = log_str_new(logstore);
    seed = log_str_cat(seed, source);
    // Catches failure of either the creation or the append.
    if (!seed)
        return nullptr;
    const uint32_t now = uint32_t(platform::get_system_time());
    char salt[9];
    // The time bytes go least significant first; a zero byte among them ends the text early, as
    // noted below.
    for (int i = 0; i < 4; ++i)
        salt[i] = char((now >> (8 * i)) & 0xFF);
    for (int i = 4; i < 8; ++i)
        salt[i] = char(rand() % 128);
    salt[8] = '\0';
    // Appended as text: it ends at its first zero byte.
    seed = log_str_cat(seed, salt);
    if (!seed)
        return nullptr;
    unsigned char digest[QX_MD5_DIGEST_LENGTH];
    qx_md5_digest(seed, log_str_len(seed), digest);
    log_str_free(seed);

    char prefix[LOG_PACK_PREFIX_LENGTH];
    // Only the first half of the digest is encoded, two hex characters per byte; the array has no
    // terminating zero, so the copy passes its length.
    qx_hex_encode(digest, LOG_PACK_PREFIX_LENGTH / 2, prefix, true);
    return log_str_new_len(prefix, sizeof prefix);
}

log_buffer* log_buffer_create(const void* bytes, size_t length, size_t raw_length)
{
    log_buffer* buffer = allocate_buffer(length);
    if (!buffer)
        return nullptr;
    buffer->length = length;
    buffer->raw_length = raw_length;
    // Without bytes the body is zero-filled, so its contents are defined.
    if (length) {
        if (bytes)
            memcpy(buffer->data, bytes, length);
        else
            memset(buffer->data, 0, length);
    }
    return buffer;
}

void log_buffer_free(log_buffer* buffer) { free(buffer); }

log_buffer* log_group_serialize_raw(log_group_builder* builder)
{
    if (!builder)
        return nullptr;
    // A group without logs serializes to an empty buffer even when topic, source or tags are set.
    if (!builder->group->logs.start)
        return log_buffer_create(nullptr, 0, 0);
    // Here 0 means only that memory is short, because a non-null logs area holds at least one log.
    const uint64_t length = finish_message(builder);
    if (!length)
        return nullptr;
    return log_buffer_create(builder->group->logs.start, size_t(length), size_t(length));
}

log_buffer* log_group_serialize_lz4(log_group_builder* builder)
{
    if (!builder || !builder->group->logs.start)
        return nullptr;
    const uint64_t length = finish_message(builder);
    // LZ4 takes int lengths, so a message above its input limit is refused.
    if (!length || length > uint64_t(LZ4_MAX_INPUT_SIZE))
        return nullptr;
    const int bound = LZ4_compressBound(int(length));
    if (bound <= 0)
        return nullptr;
    // Compressed straight into the buffer's block, which is then shrunk to what was used.
    log_buffer* buffer = allocate_buffer(size_t(bound));
    if (!buffer)
        return nullptr;
    const int compressed = LZ4_compress_default(reinterpret_cast<const char*>(builder->group->logs.start),
                                                reinterpret_cast<char*>(buffer->data), int(length), bound);
    if (compressed <= 0) {
        free(buffer);
        return nullptr;
    }
    // A failed shrink keeps the larger block, which is still valid.
    if (log_buffer* shrunk = static_cast<log_buffer*>(realloc(buffer, sizeof(log_buffer) + size_t(compressed))))
        buffer = shrunk;
    // Set again because realloc may have moved the block.
    buffer->data = reinterpret_cast<unsigned char*>(buffer + 1);
    buffer->length = uint64_t(compressed);
    // raw_length keeps the uncompressed size for the request.
    buffer->raw_length = length;
    return buffer;
}

void log_buffer_restamp_time(unsigned char* message, size_t length, uint32_t new_time)
{
    if (!message || length == 0 || new_time < LOG_TIME_FLOOR || message[0] != kLogField)
        return;
    unsigned char stamp[5];
    // The floor check above makes varint_encode write exactly five bytes here.
    varint_encode(new_time, stamp);  // five bytes: new_time is at least 2^28

    const unsigned char* const end = message + length;
    unsigned char* p = message;
    // Stops at the first byte that is not a Log key, such as the topic field that finish_message
    // writes behind the logs.
    while (p < end && *p == kLogField) {
        uint64_t log_size = 0;
        const unsigned char* body = read_varint(p + 1, end, &log_size);
        if (!body || log_size > uint64_t(end - body))
            return;  // a Log that does not fit the message: nothing behind it can be trusted
        // Turns the read-only position back into a writable pointer into the same message.
        unsigned char* log = message + (body - message);
        // Only a time of exactly five bytes, inside its Log, is overwritten: a shorter one would leave
        // the bytes behind it corrupted.
        if (log_size >= 6 && log[0] == kTimeField && (log[1] & log[2] & log[3] & log[4] & 0x80) && !(log[5] & 0x80))
            memcpy(log + 1, stamp, sizeof stamp);
        // Moves on to the next Log whether or not its time was rewritten.
        p = log + log_size;
    }
}
