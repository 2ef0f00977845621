// Bytes as hexadecimal text, two characters per byte, most significant digit first.
#pragma once

#include <stddef.h>

// Writes 2 * length characters (no terminating zero), upper case or lower case.
void qx_hex_encode(const unsigned char* bytes, size_t length, char* out, bool upper);
