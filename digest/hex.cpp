/*
 * Splits each byte into its high and low nibble, each of which indexes a digit table: 0xA7 becomes
 * "a7" or "A7".
 */
#include "digest/hex.h"

void qx_hex_encode(const unsigned char* bytes, size_t length, char* out, bool upper)
{
    static const char upper_digits[] = "0123456789ABCDEF";
    static const char lower_digits[] = "0123456789abcdef";
    const char* digits = upper ? upper_digits : lower_digits;
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
}
