// Arbitrary bytes into log_buffer_restamp_time: it must never read or write outside the message. The
// first four bytes choose the new time; the rest is the message, in an exact-size heap block so that
// the address sanitizer sees any access beyond it.
#include "log_builder.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t new_time;
    memcpy(&new_time, data, 4);
    // Mostly times the rewrite accepts, sometimes one below the floor.
    if (new_time & 1)
        new_time |= 0x60000000u;
    const size_t length = size - 4;
    unsigned char* message = static_cast<unsigned char*>(malloc(length ? length : 1));
    if (length)
        memcpy(message, data + 4, length);

    log_buffer_restamp_time(message, length, new_time);

    // Only whole five-byte times change, so a second rewrite with the same time changes nothing more.
    unsigned char* again = static_cast<unsigned char*>(malloc(length ? length : 1));
    if (length)
        memcpy(again, message, length);
    log_buffer_restamp_time(again, length, new_time);
    if (length && memcmp(again, message, length) != 0)
        abort();

    // Every byte that changed lies inside a five-byte time field now holding the new time's encoding.
    unsigned char stamp[5];
    varint_encode(new_time, stamp);
    for (size_t i = 0; i < length; ++i) {
        if (message[i] == data[4 + i])
            continue;
        bool inside = false;
        for (size_t k = 0; k < 5 && k <= i; ++k)
            if (i - k + 5 <= length && memcmp(message + i - k, stamp, 5) == 0)
                inside = true;
        if (!inside)
            abort();
    }
    free(again);
    free(message);
    return 0;
}
