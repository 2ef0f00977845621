/* Base64 (RFC 4648): standard alphabet, "=" padding, no line breaks. */
#ifndef QX_DIGEST_BASE64_H
#define QX_DIGEST_BASE64_H

#include <stddef.h>

/* Characters needed for n bytes. */
#define QX_BASE64_ENCODED_LENGTH(n) ((((n) + 2) / 3) * 4)

/* Writes QX_BASE64_ENCODED_LENGTH(length) characters (no terminating zero) and returns their number. */
size_t qx_base64_encode(const void* data, size_t length, char* out);

#endif /* QX_DIGEST_BASE64_H */
