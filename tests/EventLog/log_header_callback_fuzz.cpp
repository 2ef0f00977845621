// Arbitrary answer header lines into the response-header hook, which reads what the network sends:
// it must keep an "x-log-" line whole, never read outside the line (an exact-size heap block), and
// accept as service time only a plausible one.
#include "log_api.h"
#include "log_engine_clock.h"
#include "log_str.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool clock_open = [] {
        log_engine_clock_init();
        return true;
    }();
    (void)clock_open;

    char* line = static_cast<char*>(malloc(size ? size : 1));
    if (size)
        memcpy(line, data, size);
    log_str header = log_str_new_capacity(64);
    if (log_header_callback(line, 1, size, &header) != size)
        abort();
    // Header names count in any letter case.
    const bool keeps = size > 6 && strncasecmp(line, "x-log-", 6) == 0;
    if (keeps && (log_str_len(header) != size || memcmp(header, line, size) != 0))
        abort();
    if (!keeps && log_str_len(header) != 0)
        abort();
    // Whatever was learned lies within the accepted range.
    const int64_t clock = log_engine_time();
    if (clock != int64_t(time(nullptr)) && (clock < 1500000001 || clock > 4294967294 + 3600))
        abort();
    log_str_free(header);
    free(line);
    return 0;
}
