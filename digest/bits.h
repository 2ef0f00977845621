// Helpers the digests share: word rotation, byte order, hexadecimal text and clearing of secrets.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace qx_digest {

inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store_le32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

inline uint32_t load_be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Feeds length bytes at p to a digest that works on 64-byte blocks, of which used bytes wait in block:
// the waiting block is completed first, whole blocks are then taken straight from p, and what is left
// waits in block. compress(blocks_start, block_count) runs the digest's compression function.
template <class Compress>
inline void absorb(unsigned char block[64], size_t used, const unsigned char* p, size_t length, Compress compress)
{
    if (used) {
        const size_t take = 64 - used;
        if (length < take) {
            memcpy(block + used, p, length);
            return;
        }
        memcpy(block + used, p, take);
        compress(block, 1);
        p += take;
        length -= take;
    }
    if (length >= 64) {
        compress(p, length / 64);
        p += length & ~size_t(63);
        length &= 63;
    }
    if (length)
        memcpy(block, p, length);
}

// Clears memory in a way the optimiser cannot drop.
inline void secure_zero(void* p, size_t n)
{
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

}  // namespace qx_digest
