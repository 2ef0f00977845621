/* The sender and its send-result policy.
 *
 * Each serialized group travels as one send record from the flusher to a sender (a pool thread, or the
 * flusher itself without a pool), which posts it until the service accepts it, the error is one that
 * retrying cannot cure, the record has failed for more than a day, or the producer shuts down:
 *
 *     status 2xx                                 0  LOG_PRODUCER_OK                    done
 *     status <= 0 (transfer failed)              4  LOG_PRODUCER_ERR_SEND_NETWORK      retry
 *     < 500 with request id, 403                 5  LOG_PRODUCER_ERR_SEND_QUOTA        retry
 *     < 500 with request id, 401 or 404          6  LOG_PRODUCER_ERR_SEND_UNAUTHORIZED discard
 *     < 500 with request id, "RequestTimeExpired" 9 LOG_PRODUCER_ERR_SEND_TIME         rebuild, retry
 *     < 500 with request id, anything else       8  LOG_PRODUCER_ERR_SEND_DISCARD      discard
 *     otherwise (500 and up, or no request id)   7  LOG_PRODUCER_ERR_SEND_SERVER       retry
 *
 * Retries wait 500, 1000, 2000, 2000 ... ms (a change of kind starts again at 500) for up to a day from
 * the first error of a run; "RequestTimeExpired" retries every 500 ms with the log times rewritten to
 * the engine clock. The send-result callback hears every attempt, and a discard a second time with
 * LOG_PRODUCER_ERR_DROP; a record ended by shutdown is reported with
 * LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED. */
#ifndef LOG_PRODUCER_SENDER_H
#define LOG_PRODUCER_SENDER_H

#include "log_api.h"
#include "log_builder.h"
#include "log_producer_manager.h"

#include <stdint.h>

#define LOG_SEND_PARAM_MAGIC 0x1B35487Au

/* One group on its way to the service; freed by the sender when done. */
typedef struct log_send_param {
    log_producer_config* config;
    log_producer_manager* manager;
    log_buffer* buffer; /* owned */
    uint32_t magic;     /* LOG_SEND_PARAM_MAGIC */
    int32_t stamp;      /* seconds: when the body's log times were last set */
} log_send_param;

/* Kinds of error a sender remembers between attempts. */
#define LOG_SEND_OK 0
#define LOG_SEND_NETWORK_ERROR 1
#define LOG_SEND_QUOTA_EXCEED 2
#define LOG_SEND_UNAUTHORIZED 3
#define LOG_SEND_SERVER_ERROR 4
#define LOG_SEND_DISCARD_ERROR 5
#define LOG_SEND_TIME_ERROR 6

/* Kept by one sender for one record across its attempts; starts all zero. */
typedef struct log_send_error_state {
    int32_t last_send_error;  /* 0 none, 1 network or server, 2 quota, 6 time expired */
    int32_t last_sleep_ms;    /* current back-off */
    int32_t first_error_time; /* system time in seconds when the current run of errors began */
} log_send_error_state;

/* A run of network, server or quota errors is given up after this many seconds. */
#define LOG_SEND_MAX_ERROR_SECONDS 86400

/* A record owning buffer, or null when memory is short (the buffer is then left to the caller). */
log_send_param* create_log_producer_send_param(log_producer_config* config, log_producer_manager* manager,
                                               log_buffer* buffer, int32_t stamp);

/* Sends one record to its end and frees it (a record whose magic is wrong is reported with
 * LOG_PRODUCER_ERR_INVALID and left alone). */
void log_producer_send_fun(log_send_param* param);

/* Classifies one result, reports it to the callback and returns the milliseconds to wait before the
 * next attempt, or 0 when the record is finished (sent or discarded: the total is then reduced). */
int32_t log_producer_on_send_done(log_send_param* param, log_post_result* result, log_send_error_state* state);

/* Body of each pool thread: sends records taken from the sender queue until shutdown. */
void log_producer_send_thread(log_producer_manager* manager);

#endif /* LOG_PRODUCER_SENDER_H */
