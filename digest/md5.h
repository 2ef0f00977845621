/* MD5 message digest (RFC 1321).
 *
 * One implementation serves the whole code base: the log engine signs request bodies and derives pack
 * ids with it, and the sticker SDK names files after it. It lives in the digest library (qx_digest),
 * which each deliverable compiles in.
 *
 * Streaming use:  qx_md5_init(&ctx); qx_md5_update(&ctx, p, n) ...; qx_md5_final(&ctx, digest);
 * One call:       qx_md5_digest(p, n, digest);  qx_md5_hex_upper(p, n, hex);
 *
 * No state is kept between calls; every function works on the caller's memory only. */
#ifndef QX_DIGEST_MD5_H
#define QX_DIGEST_MD5_H

#include <stddef.h>
#include <stdint.h>

#define QX_MD5_DIGEST_LENGTH 16
#define QX_MD5_HEX_LENGTH 32

typedef struct qx_md5_context {
    uint32_t state[4];       /* chaining words A, B, C, D */
    uint64_t count;          /* bytes processed so far */
    unsigned char block[64]; /* pending input of an incomplete block */
} qx_md5_context;

void qx_md5_init(qx_md5_context* ctx);
void qx_md5_update(qx_md5_context* ctx, const void* data, size_t length);
/* Writes the 16-byte digest and clears the context. */
void qx_md5_final(qx_md5_context* ctx, unsigned char digest[QX_MD5_DIGEST_LENGTH]);

/* Digest of length bytes at data. Returns 0 on success, -1 when data is null and length is not 0
 * (digest is then left alone). The working state is cleared before returning either way. */
int qx_md5_digest(const void* data, uint64_t length, unsigned char digest[QX_MD5_DIGEST_LENGTH]);

/* Writes the digest as 32 upper-case hexadecimal characters followed by a terminating zero
 * (hex needs 33 bytes). */
void qx_md5_hex_upper(const void* data, uint32_t length, char hex[QX_MD5_HEX_LENGTH + 1]);

/* Writes 16 digest bytes as 32 upper-case hexadecimal characters plus a terminating zero. */
void qx_md5_to_hex_upper(const unsigned char digest[QX_MD5_DIGEST_LENGTH], char hex[QX_MD5_HEX_LENGTH + 1]);

#endif /* QX_DIGEST_MD5_H */
