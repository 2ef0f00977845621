/* log_str: the engine's length-prefixed dynamic string.
 *
 * A log_str value is the address of the first byte of a heap block laid out as
 *     uint32 length | uint32 free | bytes[length + free] | terminating zero
 * so it can be handed wherever a zero-terminated string is expected, while its length comes from the
 * header and it may hold zero bytes (binary response bodies).
 *
 * Every operation that may move the block returns the new value, which replaces the argument. When
 * memory runs out the string is freed and null is returned; callers treat a null string as absent.
 * The owner frees it with log_str_free. A log_str has no lock: one thread owns it at a time. */
#ifndef LOG_STR_H
#define LOG_STR_H

#include <stddef.h>
#include <stdint.h>

typedef char* log_str;

/* Copy of a zero-terminated text; a null text gives an empty string (not null). */
log_str log_str_new(const char* text);
/* Exactly n bytes copied from bytes; null bytes gives n zero bytes. */
log_str log_str_new_len(const void* bytes, size_t n);
/* Empty string with n free bytes. */
log_str log_str_new_capacity(size_t n);
/* Stored length (0 for null). */
size_t log_str_len(const log_str s);
/* Free bytes behind the contents (0 for null). */
size_t log_str_avail(const log_str s);
/* Makes room for n more bytes: for a required total L the block is reallocated to hold 2 * L bytes
 * below 1 MiB, L + 1 MiB from there on. No change when n bytes are already free. */
log_str log_str_grow(log_str s, size_t n);
/* Appends n bytes. */
log_str log_str_cat_len(log_str s, const void* bytes, size_t n);
/* Appends a zero-terminated text; a null string or a null text leaves the string unchanged. */
log_str log_str_cat(log_str s, const char* text);
/* Replaces the contents with n bytes. */
log_str log_str_copy_len(log_str s, const void* bytes, size_t n);
/* Replaces the contents with a zero-terminated text. */
log_str log_str_copy(log_str s, const char* text);
/* Formats with printf rules and appends the result; a format that cannot be expanded leaves the
 * string unchanged. */
log_str log_str_cat_printf(log_str s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Frees the block; null is ignored. */
void log_str_free(log_str s);

#endif /* LOG_STR_H */
