/*
 * Maps a producer result to 1 only when it is LOG_PRODUCER_OK, and to 0 otherwise.
 */
#include "log_define.h"

extern "C" int is_log_producer_result_ok(log_producer_result result) { return result == LOG_PRODUCER_OK ? 1 : 0; }
