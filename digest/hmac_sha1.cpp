/*
 * Computes HMAC-SHA1 over keys and messages whose lengths are counted in bits. Both public entry
 * points go through hmac_bits, which drives the sha1 context through init, update and final_bits.
 * The Base64 form encodes hmac_bits' 20-byte result, and the key pad and inner digest are cleared
 * before hmac_bits returns.
 */
#include "digest/hmac_sha1.h"

#include "digest/base64.h"

#include <string.h>

#include "digest/bits.h"

namespace {

using qx_digest::secure_zero;

// SHA-1 of bits bits at data, on 64-bit counts.
void digest_bits(const unsigned char* data, uint64_t bits, unsigned char digest[QX_SHA1_DIGEST_LENGTH])
{
    qx_sha1_context ctx;
    qx_sha1_init(&ctx);
    qx_sha1_update(&ctx, data, size_t(bits / 8));
    // The partial last byte is passed only when bits is not a multiple of 8: 13 bits hash data[0]
    // whole, then data[1] with a count of 5.
    qx_sha1_final_bits(&ctx, bits % 8 ? data[bits / 8] : 0, unsigned(bits % 8), digest);
}

// HMAC-SHA1 on bit lengths of any size.
void hmac_bits(const unsigned char* key, uint64_t key_bits, const unsigned char* message, uint64_t message_bits,
               unsigned char digest[QX_SHA1_DIGEST_LENGTH])
{
    unsigned char pad[QX_SHA1_BLOCK_LENGTH] = {0};
    // A key over 512 bits is replaced by its 20-byte digest, which leaves the other 44 pad bytes
    // zero.
    if (key_bits > 8 * QX_SHA1_BLOCK_LENGTH) {
        digest_bits(key, key_bits, pad);
    } else {
        const size_t whole = size_t(key_bits / 8);
        const unsigned rest = unsigned(key_bits % 8);
        memcpy(pad, key, whole);
        // Keeps only the first rest bits of the partial byte: a rest of 3 gives 0xFF00 >> 3 =
        // 0x1FE0, whose low byte 0xE0 is the mask.
        if (rest)
            pad[whole] = (unsigned char)(key[whole] & (0xFF00u >> rest));
    }
    for (unsigned char& b : pad)
        b ^= 0x36;

    qx_sha1_context ctx;
    unsigned char inner[QX_SHA1_DIGEST_LENGTH];
    qx_sha1_init(&ctx);
    qx_sha1_update(&ctx, pad, sizeof pad);
    qx_sha1_update(&ctx, message, size_t(message_bits / 8));
    qx_sha1_final_bits(&ctx, message_bits % 8 ? message[message_bits / 8] : 0, unsigned(message_bits % 8), inner);

    // 0x36 ^ 0x6A == 0x5C: the same pad serves the outer hash.
    for (unsigned char& b : pad)
        b ^= 0x6A;
    qx_sha1_init(&ctx);
    qx_sha1_update(&ctx, pad, sizeof pad);
    qx_sha1_update(&ctx, inner, sizeof inner);
    qx_sha1_final_bits(&ctx, 0, 0, digest);
    secure_zero(pad, sizeof pad);
    secure_zero(inner, sizeof inner);
}

}  // namespace

void qx_hmac_sha1(const void* key, uint16_t key_bits, const void* message, uint32_t message_bits,
                  unsigned char digest[QX_SHA1_DIGEST_LENGTH])
{
    hmac_bits(static_cast<const unsigned char*>(key), key_bits, static_cast<const unsigned char*>(message),
              message_bits, digest);
}

int qx_hmac_sha1_base64(const void* message, size_t message_length, const void* key, size_t key_length,
                        char signature[QX_HMAC_SHA1_BASE64_LENGTH])
{
    unsigned char digest[QX_SHA1_DIGEST_LENGTH];
    // Byte lengths become bit counts on 64 bits, so the multiplication by 8 does not wrap around
    // the way it could in a 32-bit size_t.
    hmac_bits(static_cast<const unsigned char*>(key), uint64_t(key_length) * 8,
              static_cast<const unsigned char*>(message), uint64_t(message_length) * 8, digest);
    // The 20 digest bytes make six full groups plus a two-byte tail, so the result is 28
    // characters ending in a single '='.
    return int(qx_base64_encode(digest, sizeof digest, signature));
}
