/* SHA-1 message digest (FIPS 180), on bit lengths.
 *
 * The streaming form works on whole bytes and may end with a partial byte; qx_sha1_digest takes a bit
 * count, of which the bits of a last partial byte are its most significant ones. No state is kept
 * between calls; every function works on the caller's memory only. */
#ifndef QX_DIGEST_SHA1_H
#define QX_DIGEST_SHA1_H

#include <stddef.h>
#include <stdint.h>

#define QX_SHA1_DIGEST_LENGTH 20
#define QX_SHA1_BLOCK_LENGTH 64

typedef struct qx_sha1_context {
    uint32_t state[5];
    uint64_t bit_count;      /* message bits processed so far */
    unsigned char block[64]; /* pending input of an incomplete block */
} qx_sha1_context;

void qx_sha1_init(qx_sha1_context* ctx);
/* Appends whole bytes. */
void qx_sha1_update(qx_sha1_context* ctx, const void* data, size_t length);
/* Appends the trailing_bits (0 to 7) most significant bits of trailing_byte, pads, writes the 20-byte
 * digest and clears the context. */
void qx_sha1_final_bits(qx_sha1_context* ctx, unsigned char trailing_byte, unsigned trailing_bits,
                        unsigned char digest[QX_SHA1_DIGEST_LENGTH]);

/* Digest of the first bit_length bits at data. */
void qx_sha1_digest(const void* data, uint32_t bit_length, unsigned char digest[QX_SHA1_DIGEST_LENGTH]);

#endif /* QX_DIGEST_SHA1_H */
