/* HMAC-SHA1 (RFC 2104) and the request signature built from it. No state is kept between calls. */
#ifndef QX_DIGEST_HMAC_SHA1_H
#define QX_DIGEST_HMAC_SHA1_H

#include <stddef.h>
#include <stdint.h>

#include "digest/sha1.h"

/* Length of a signature: the 20 digest bytes in Base64. */
#define QX_HMAC_SHA1_BASE64_LENGTH 28

/* HMAC-SHA1 of the first message_bits bits of message, keyed with the first key_bits bits of key
 * (byte length * 8 for whole bytes). A key longer than 512 bits is replaced by its SHA-1 digest. */
void qx_hmac_sha1(const void* key, uint16_t key_bits, const void* message, uint32_t message_bits,
                  unsigned char digest[QX_SHA1_DIGEST_LENGTH]);

/* Writes the HMAC-SHA1 of message keyed with key as 28 Base64 characters ending in one "=", without
 * a terminating zero (the caller adds it), and returns 28. Lengths are in bytes and unlimited. */
int qx_hmac_sha1_base64(const void* message, size_t message_length, const void* key, size_t key_length,
                        char signature[QX_HMAC_SHA1_BASE64_LENGTH]);

#endif /* QX_DIGEST_HMAC_SHA1_H */
