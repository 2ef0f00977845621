/*
 * Implements log_str by placing an eight-byte header of length and free count directly before the
 * returned pointer. header_of steps back to that header, so every function that frees or
 * reallocates works on the header address, never on the string pointer. Appends and copies go
 * through log_str_grow, which keeps spare bytes in free so that later appends skip realloc. When a
 * reallocation or a formatting buffer cannot be had, the old block is freed and null is returned,
 * which is why callers must always store the result.
 */
#include "log_str.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct log_str_header {
    uint32_t length;
    uint32_t free;
};

const size_t kOneMiB = 1048576;
// The 32-bit header bounds every string.
const size_t kMaxLength = 0xFFFFFFFFu;

inline log_str_header* header_of(log_str s) { return reinterpret_cast<log_str_header*>(s) - 1; }

log_str allocate(size_t length, size_t free)
{
    // This rejects any length or combined size that would not fit the 32-bit header fields; the
    // second test is written as a subtraction so that it cannot overflow itself. The +1 below
    // leaves room for the terminating zero.
    if (length > kMaxLength || free > kMaxLength - length)
        return nullptr;
    log_str_header* h = static_cast<log_str_header*>(malloc(sizeof(log_str_header) + length + free + 1));
    if (!h)
        return nullptr;
    h->length = uint32_t(length);
    h->free = uint32_t(free);
    log_str s = reinterpret_cast<log_str>(h + 1);
    s[length] = '\0';
    return s;
}

}  // namespace

log_str log_str_new_len(const void* bytes, size_t n)
{
    log_str s = allocate(n, 0);
    if (!s)
        return nullptr;
    if (bytes)
        memcpy(s, bytes, n);
    else
        memset(s, 0, n);
    return s;
}

log_str log_str_new(const char* text) { return log_str_new_len(text ? text : "", text ? strlen(text) : 0); }

log_str log_str_new_capacity(size_t n) { return allocate(0, n); }

size_t log_str_len(const log_str s) { return s ? header_of(s)->length : 0; }

size_t log_str_avail(const log_str s) { return s ? header_of(s)->free : 0; }

log_str log_str_grow(log_str s, size_t n)
{
    if (!s)
        return nullptr;
    log_str_header* h = header_of(s);
    if (h->free >= n)
        return s;
    const size_t length = h->length;
    if (n > kMaxLength - length) {
        free(h);
        return nullptr;
    }
    const size_t required = length + n;
    // Example: length 100 with 10 free and n 50 gives required 150 and capacity 300, so free
    // becomes 200. At a required 2 MiB the capacity becomes 3 MiB.
    size_t capacity = required < kOneMiB ? 2 * required : required + kOneMiB;
    if (capacity > kMaxLength)
        capacity = kMaxLength;
    log_str_header* grown = static_cast<log_str_header*>(realloc(h, sizeof(log_str_header) + capacity + 1));
    if (!grown) {
        free(h);
        return nullptr;
    }
    grown->free = uint32_t(capacity - length);
    return reinterpret_cast<log_str>(grown + 1);
}

log_str log_str_cat_len(log_str s, const void* bytes, size_t n)
{
    s = log_str_grow(s, n);
    if (!s)
        return nullptr;
    log_str_header* h = header_of(s);
    if (n)
        memcpy(s + h->length, bytes, n);
    h->length += uint32_t(n);
    h->free -= uint32_t(n);
    s[h->length] = '\0';
    return s;
}

log_str log_str_cat(log_str s, const char* text)
{
    if (!s || !text)
        return s;
    return log_str_cat_len(s, text, strlen(text));
}

log_str log_str_copy_len(log_str s, const void* bytes, size_t n)
{
    if (!s)
        return nullptr;
    log_str_header* h = header_of(s);
    const size_t total = size_t(h->length) + h->free;
    // The string grows only when length plus free cannot hold n; growing by n - length makes the
    // total at least n.
    if (total < n) {
        s = log_str_grow(s, n - h->length);
        if (!s)
            return nullptr;
        h = header_of(s);
    }
    if (n)
        memmove(s, bytes, n);
    h->free = uint32_t(size_t(h->length) + h->free - n);
    h->length = uint32_t(n);
    s[n] = '\0';
    return s;
}

log_str log_str_copy(log_str s, const char* text)
{
    return log_str_copy_len(s, text ? text : "", text ? strlen(text) : 0);
}

log_str log_str_cat_printf(log_str s, const char* format, ...)
{
    if (!s || !format)
        return s;
    char scratch[1024];
    const size_t format_length = strlen(format);
    // A format of up to 512 characters starts in the 1024-byte stack area. Longer ones start at
    // twice the format length, so a 600-character format starts with 1200 heap bytes.
    size_t size = 2 * format_length <= 1025 ? sizeof scratch : 2 * format_length;
    char* buffer = size == sizeof scratch ? scratch : static_cast<char*>(malloc(size));
    int n = -1;
    while (buffer) {
        va_list args;
        va_start(args, format);
        n = vsnprintf(buffer, size, format, args);
        va_end(args);
        if (n < 0 || size_t(n) < size)
            break;
        // The text was cut: double the area and format again.
        if (buffer != scratch)
            free(buffer);
        size *= 2;
        buffer = static_cast<char*>(malloc(size));
    }
    if (!buffer) {
        free(header_of(s));
        return nullptr;
    }
    if (n >= 0)
        s = log_str_cat_len(s, buffer, size_t(n));
    if (buffer != scratch)
        free(buffer);
    return s;
}

void log_str_free(log_str s)
{
    if (s)
        free(header_of(s));
}
