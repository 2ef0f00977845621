/* Base64 (RFC 4648): standard alphabet, "=" padding, no line breaks. */
#ifndef LOG_BASE64_H
#define LOG_BASE64_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters needed for n bytes. */
#define BASE64_ENCODED_LENGTH(n) ((((n) + 2) / 3) * 4)

/* Writes BASE64_ENCODED_LENGTH(length) characters (no terminating zero) and returns their number. */
size_t base64_encode(const void* data, size_t length, char* out);

#ifdef __cplusplus
}
#endif

#endif /* LOG_BASE64_H */
