/*
 * Computes SHA-1 over whole bytes plus an optional partial last byte. qx_sha1_init loads the
 * starting state, and qx_sha1_update adds to the bit count and passes input to the shared absorb
 * helper, which sends complete 64-byte blocks to sha1_blocks and keeps any remainder in the
 * context's block. qx_sha1_final_bits appends the trailing bits, the 1 bit, zero padding and the
 * big-endian bit count, then writes the digest and wipes the context. qx_sha1_digest runs these
 * three in order on one stack context.
 */
#include "digest/sha1.h"

#include <string.h>

#include "digest/bits.h"

namespace {

using qx_digest::load_be32;
using qx_digest::rotl32;
using qx_digest::secure_zero;
using qx_digest::store_be32;

// Compresses each 64-byte block into state: its 16 big-endian words are expanded to 80, then run
// through four 20-round stages, each with its own mixing function and constant.
void sha1_blocks(uint32_t state[5], const unsigned char* p, size_t blocks)
{
    for (; blocks > 0; --blocks, p += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = load_be32(p + 4 * i);
        for (int i = 16; i < 80; ++i)
            w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (d & (b | c));
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl32(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = t;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

}  // namespace

void qx_sha1_init(qx_sha1_context* ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->bit_count = 0;
}

void qx_sha1_update(qx_sha1_context* ctx, const void* data, size_t length)
{
    // The byte offset inside the pending block, taken before the count grows; for example, 70
    // bytes so far give an offset of 6.
    const size_t used = size_t((ctx->bit_count >> 3) & 63);
    ctx->bit_count += uint64_t(length) << 3;
    qx_digest::absorb(ctx->block, used, static_cast<const unsigned char*>(data), length,
                      [ctx](const unsigned char* p, size_t blocks) { sha1_blocks(ctx->state, p, blocks); });
}

void qx_sha1_final_bits(qx_sha1_context* ctx, unsigned char trailing_byte, unsigned trailing_bits,
                        unsigned char digest[QX_SHA1_DIGEST_LENGTH])
{
    // Only counts 0 to 7 mean anything, so higher counts wrap: 9 becomes 1.
    trailing_bits &= 7;
    size_t used = size_t((ctx->bit_count >> 3) & 63);
    const uint64_t bits = ctx->bit_count + trailing_bits;
    // The message's last bits, then the single 1 bit right behind them.
    const unsigned char keep = (unsigned char)(0xFF00u >> trailing_bits);
    // With trailing_bits 3 and trailing_byte 0xFF, keep is 0xE0 and the marker is 0x10, so 0xF0 is
    // stored; with 0 bits only the marker 0x80 is stored.
    ctx->block[used++] = (unsigned char)((trailing_byte & keep) | (0x80u >> trailing_bits));
    // The 64-bit bit count must fit behind the padding; else it takes a block of its own.
    if (used > 56) {
        memset(ctx->block + used, 0, 64 - used);
        sha1_blocks(ctx->state, ctx->block, 1);
        used = 0;
    }
    // At this point used is at most 56, so the zeros end exactly where the count begins.
    memset(ctx->block + used, 0, 56 - used);
    store_be32(ctx->block + 56, uint32_t(bits >> 32));
    store_be32(ctx->block + 60, uint32_t(bits));
    sha1_blocks(ctx->state, ctx->block, 1);
    for (int i = 0; i < 5; ++i)
        store_be32(digest + 4 * i, ctx->state[i]);
    secure_zero(ctx, sizeof *ctx);
}

void qx_sha1_digest(const void* data, uint32_t bit_length, unsigned char digest[QX_SHA1_DIGEST_LENGTH])
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // A bit_length of 21 gives 2 whole bytes plus 5 bits taken from the top of the third byte;
    // when rest is 0, no byte past the data is read.
    const size_t whole = bit_length / 8;
    const unsigned rest = bit_length % 8;
    qx_sha1_context ctx;
    qx_sha1_init(&ctx);
    qx_sha1_update(&ctx, p, whole);
    qx_sha1_final_bits(&ctx, rest ? p[whole] : 0, rest, digest);
}
