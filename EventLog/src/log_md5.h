/* MD5 message digest (RFC 1321).
 *
 * One implementation serves the whole code base: the log engine signs request bodies and derives pack
 * ids with it, and the sticker SDK names files after it. It is a static library of its own (qx_md5)
 * so that each deliverable compiles in its own copy.
 *
 * Streaming use:  md5_init(&ctx); md5_update(&ctx, p, n) ...; md5_final(&ctx, digest);
 * One call:       md5_digest(p, n, digest);  md5_hex_upper(p, n, hex);
 *
 * No state is kept between calls; every function works on the caller's memory only. */
#ifndef LOG_MD5_H
#define LOG_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MD5_DIGEST_LENGTH 16
#define MD5_HEX_LENGTH 32

typedef struct md5_context {
    uint32_t state[4];      /* chaining words A, B, C, D */
    uint64_t count;         /* bytes processed so far */
    unsigned char block[64];/* pending input of an incomplete block */
} md5_context;

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const void* data, size_t length);
/* Writes the 16-byte digest and clears the context. */
void md5_final(md5_context* ctx, unsigned char digest[MD5_DIGEST_LENGTH]);

/* Digest of length bytes at data. Returns 0 on success, -1 when data is null and length is not 0
 * (digest is then left alone). The working state is cleared before returning either way. */
int md5_digest(const void* data, uint64_t length, unsigned char digest[MD5_DIGEST_LENGTH]);

/* Writes the digest as 32 upper-case hexadecimal characters followed by a terminating zero
 * (hex needs 33 bytes). */
void md5_hex_upper(const void* data, uint32_t length, char hex[MD5_HEX_LENGTH + 1]);

/* Writes 16 digest bytes as 32 upper-case hexadecimal characters plus a terminating zero. */
void md5_to_hex_upper(const unsigned char digest[MD5_DIGEST_LENGTH], char hex[MD5_HEX_LENGTH + 1]);

#ifdef __cplusplus
}
#endif

#endif /* LOG_MD5_H */
