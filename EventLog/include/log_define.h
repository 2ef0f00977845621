/* The log producer engine: result codes, the exported-function marker and the engine clock's time
 * source.
 *
 * Every engine operation that can fail returns one of the result codes below; the send-result callback
 * (log_producer_client.h) receives them as well. The numbers are fixed: code 2 is not assigned. */
#ifndef LOG_DEFINE_H
#define LOG_DEFINE_H

#include <stdint.h>

/* The engine's public functions are exported by the executable that links the engine in (which
 * defines QX_LOG_ENGINE_BUILD) and imported by whatever else uses this header. */
#if defined(_WIN32)
#if defined(QX_LOG_ENGINE_BUILD)
#define LOG_EXPORT __declspec(dllexport)
#else
#define LOG_EXPORT __declspec(dllimport)
#endif
#else
#define LOG_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_PRODUCER_OK 0
/* No usable client, environment initialisation failed, or a corrupted send record. */
#define LOG_PRODUCER_ERR_INVALID 1
/* The log or group was dropped: buffer limit exceeded, queue full, serialization failed, or data
 * discarded after a failed send. */
#define LOG_PRODUCER_ERR_DROP 3
/* Codes 4 to 9 reach only the send-result callback. */
#define LOG_PRODUCER_ERR_SEND_NETWORK 4      /* the transfer failed (no HTTP status) */
#define LOG_PRODUCER_ERR_SEND_QUOTA 5        /* refused with 403 */
#define LOG_PRODUCER_ERR_SEND_UNAUTHORIZED 6 /* refused with 401 or 404 */
#define LOG_PRODUCER_ERR_SEND_SERVER 7       /* 500 or more, or an answer without a request id */
#define LOG_PRODUCER_ERR_SEND_DISCARD 8      /* refused with another client error */
#define LOG_PRODUCER_ERR_SEND_TIME 9         /* refused as "RequestTimeExpired" */
/* A buffered group was not sent because the producer was being destroyed. */
#define LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED 10

typedef int log_producer_result;

/* 1 when result is LOG_PRODUCER_OK, else 0. */
LOG_EXPORT int is_log_producer_result_ok(log_producer_result result);

/* An external clock: seconds since the Unix epoch (UTC). */
typedef int64_t (*log_get_time_function)(void);

/* Installs an external clock that the engine uses for log times and request dates instead of its own
 * service-corrected clock; a null function removes it again. May be called at any time. */
LOG_EXPORT void log_set_get_time_function(log_get_time_function function);

#ifdef __cplusplus
}
#endif

#endif /* LOG_DEFINE_H */
