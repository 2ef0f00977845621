/* Log groups and their wire format.
 *
 * Logs are collected into a log group and sent as one LogGroup protocol-buffer message. Each log is
 * encoded once, when it is appended, into a growing byte area; closing a group only appends the topic,
 * the source and the already encoded tags behind the logs:
 *
 *     LogGroup: Logs (1, 0x0A) repeated, Topic (3, 0x1A), Source (4, 0x22), LogTags (6, 0x32) repeated
 *     Log:      Time (1, 0x08, always 5 varint bytes), Contents (2, 0x12) repeated
 *     Content and LogTag: Key (1, 0x0A), Value (2, 0x12)
 *
 * Every log time is at least LOG_TIME_FLOOR, which is at least 2^28 and so always takes exactly five
 * varint bytes: log_buffer_restamp_time can then rewrite the times of a serialized message in place.
 *
 * A builder's size is a running estimate, kept exact on every append, that the batching thresholds
 * read for free: it starts at 104 and grows by the encoded size of each log, tag, topic and source. */
#ifndef LOG_BUILDER_H
#define LOG_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include "log_str.h"

/* 2010-01-15 00:58:43 UTC: earliest time written into a log. */
#define LOG_TIME_FLOOR 1263563523u
/* Size of an empty builder. */
#define LOG_GROUP_BASE_SIZE 104u
/* Length of a pack prefix. */
#define LOG_PACK_PREFIX_LENGTH 16

/* A growable byte area: to make room for n more bytes it starts with 4 * n, then grows to the larger of
 * twice its capacity and used + n. */
typedef struct log_byte_area {
    unsigned char* start;
    uint32_t capacity;
    uint32_t used;
} log_byte_area;

typedef struct log_group {
    log_str source;     /* null when not set */
    log_str topic;      /* null when not set */
    log_byte_area tags; /* encoded LogTag fields, in the order added */
    log_byte_area logs; /* encoded Log fields, in the order added */
    uint64_t log_count;
} log_group;

typedef struct log_group_builder {
    log_group* group;
    uint64_t size;   /* running size estimate in bytes */
    int32_t created; /* system time in seconds when the group was created */
} log_group_builder;

/* One serialized group, ready to send: a single heap block (free it with log_buffer_free). */
typedef struct log_buffer {
    uint64_t length;     /* body bytes that follow (the compressed size when compressed) */
    uint64_t raw_length; /* size of the uncompressed LogGroup message */
    unsigned char* data; /* the body, inside the same block */
} log_buffer;

/* A new empty builder, or null when memory is short. */
log_group_builder* log_group_create(void);
/* Frees both areas, topic, source and the builder; null is ignored. */
void log_group_destroy(log_group_builder* builder);

/* Appends one log of pair_count pairs; keys and values are byte ranges (zero bytes allowed). The time
 * written is at least LOG_TIME_FLOOR. Returns 0, or -1 (nothing appended) when memory is short, a range
 * is null with a non-zero length, or the encoded log would not fit the 32-bit lengths of the format. */
int log_group_add_log(log_group_builder* builder, uint32_t time_sec, int32_t pair_count, const char* const* keys,
                      const size_t* key_lens, const char* const* values, const size_t* value_lens);
/* Appends one LogTag. Returns 0 or -1 as log_group_add_log does. */
int log_group_add_tag(log_group_builder* builder, const char* key, size_t key_len, const char* value, size_t value_len);
/* Store a copy of the topic or source (a later call replaces it). */
void log_group_set_topic(log_group_builder* builder, const char* topic, size_t length);
void log_group_set_source(log_group_builder* builder, const char* source, size_t length);
/* Appends the tag "__pack_id__" with the value "<prefix>-<index in upper-case hexadecimal>", cut at
 * 127 characters. Returns 0 or -1. */
int log_group_add_pack_id(log_group_builder* builder, const char* prefix, uint32_t index);

/* The 16 upper-case hexadecimal characters that mark the groups of one producer: the first 8 bytes of
 * the MD5 of the logstore name, the source, and a zero-terminated text made of the low 32 bits of the
 * time of day (least significant byte first) and four rand() % 128 values. Null when memory is short. */
log_str make_pack_prefix(const char* logstore, const char* source);

/* The message with an LZ4 body, or null when the group has no logs, memory is short or compression
 * fails. */
log_buffer* log_group_serialize_lz4(log_group_builder* builder);
/* The uncompressed message (length == raw_length); a group without logs gives a buffer of length 0.
 * Null only when memory is short. */
log_buffer* log_group_serialize_raw(log_group_builder* builder);

/* A buffer holding a copy of length bytes (null bytes: zeros), with the given raw length. */
log_buffer* log_buffer_create(const void* bytes, size_t length, size_t raw_length);
void log_buffer_free(log_buffer* buffer);

/* Rewrites, in place, the time of every log of an uncompressed LogGroup message to new_time. Does
 * nothing when the message is null or empty, new_time is below LOG_TIME_FLOOR or the first byte is not
 * a Log field; stops at the first field that is not a Log. Whatever the bytes, it never reads or writes
 * outside [message, message + length): every varint and length is bounded, a Log that does not fit is
 * left alone, and a time is only overwritten where it already takes exactly five bytes inside its Log. */
void log_buffer_restamp_time(unsigned char* message, size_t length, uint32_t new_time);

/* Writes value as a base-128 varint (1 to 5 bytes) and returns the number of bytes written. */
int varint_encode(uint32_t value, unsigned char* out);
/* Bytes that varint_encode writes for value. */
int varint_size(uint64_t value);

#endif /* LOG_BUILDER_H */
