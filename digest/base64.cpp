/*
 * Packs each three input bytes into a 24-bit value and writes it as four 6-bit alphabet indices; a
 * one- or two-byte tail is zero-filled and padded with '='.
 */
#include "digest/base64.h"

size_t qx_base64_encode(const void* data, size_t length, char* out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    char* o = out;
    for (; length >= 3; length -= 3, p += 3) {
        const unsigned v = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (length) {
        // With the one byte 0x4D left, v = 0x4D0000, whose indices 19 and 16 give "TQ==".
        const unsigned v = (unsigned(p[0]) << 16) | (length == 2 ? unsigned(p[1]) << 8 : 0u);
        *o++ = alphabet[(v >> 18) & 63];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = length == 2 ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return size_t(o - out);
}
