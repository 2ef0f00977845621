/* The log producer engine: environment, producer and client.
 *
 * Once per process, before any producer:   log_producer_env_init();
 * Per producer:                           producer = create_log_producer(config, callback, user_param);
 *                                         client = get_log_producer_client(producer);
 *                                         log_producer_client_add_log(client, 4, "k1", "v1", "k2", "v2");
 *                                         destroy_log_producer(producer);
 * After every producer is gone:           log_producer_env_destroy();
 *
 * Add operations may be called from any thread while the producer lives; they copy what they need
 * before returning and never wait for the network. Logs travel in batches from background threads; the
 * send-result callback learns how each batch ended. */
#ifndef LOG_PRODUCER_CLIENT_H
#define LOG_PRODUCER_CLIENT_H

#include <stddef.h>

#include "log_define.h"
#include "log_producer_config.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct log_producer log_producer;
typedef struct log_producer_client log_producer_client;

/* Called on a flusher or sender thread for every attempt to send a batch and for every batch that is
 * dropped: the logstore name, the result code (log_define.h), the uncompressed and the body size in
 * bytes, the request id header line of the answer (or null), the answer's body or the transfer error
 * text (or null), the body bytes (or null), and the user_param given to create_log_producer. */
typedef void (*on_log_producer_send_done_function)(const char* config_name, log_producer_result result,
                                                   size_t log_bytes, size_t compressed_bytes, const char* req_id,
                                                   const char* error_message, const unsigned char* raw_buffer,
                                                   void* user_param);

/* Initialises the HTTP library and the engine clock. The first call's result (LOG_PRODUCER_OK or
 * LOG_PRODUCER_ERR_INVALID) is kept and returned by every later call. */
LOG_EXPORT log_producer_result log_producer_env_init(void);
/* Releases what log_producer_env_init set up; call it after every producer has been destroyed. */
LOG_EXPORT void log_producer_env_destroy(void);

/* Checks the configuration and starts a producer that owns it from then on. Returns null, leaving the
 * configuration with the caller, when it is not valid or when memory or a thread cannot be had (what
 * was made is stopped and freed first). callback may be null. */
LOG_EXPORT log_producer* create_log_producer(log_producer_config* config, on_log_producer_send_done_function callback,
                                             void* user_param);
/* Sends what is buffered within the configured drain time (destroy_flusher_wait_sec +
 * destroy_sender_wait_sec), aborts the requests still running at its end, stops the producer's threads
 * and frees the producer with its configuration; it returns within the drain time plus a few tens of
 * milliseconds, whatever the network does. Every batch not delivered by then reaches the callback with
 * LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED, its lengths and its bytes: a log whose add returned
 * LOG_PRODUCER_OK is delivered or reported. Adds on its client return LOG_PRODUCER_ERR_INVALID from the
 * start of the call, also adds racing it from other threads and adds after it (the client record is
 * kept, invalid, for that). Null is ignored. */
LOG_EXPORT void destroy_log_producer(log_producer* producer);
/* The producer's client, or null for null. */
LOG_EXPORT log_producer_client* get_log_producer_client(log_producer* producer);

/* Adds one log of kv_count / 2 pairs: kv_count zero-terminated strings follow, alternately key and
 * value. Returns LOG_PRODUCER_OK, LOG_PRODUCER_ERR_DROP (buffer full) or LOG_PRODUCER_ERR_INVALID (no
 * usable client). */
LOG_EXPORT log_producer_result log_producer_client_add_log(log_producer_client* client, int32_t kv_count, ...);
/* The same with explicit lengths (keys and values may hold zero bytes); flush closes the group at once. */
LOG_EXPORT log_producer_result log_producer_client_add_log_with_len(log_producer_client* client, int32_t pair_count,
                                                                    char** keys, size_t* key_lens, char** values,
                                                                    size_t* value_lens, int flush);
/* The same with an explicit log time in seconds since the Unix epoch. */
LOG_EXPORT log_producer_result log_producer_client_add_log_with_len_time(log_producer_client* client, uint32_t time_sec,
                                                                         int32_t pair_count, char** keys,
                                                                         size_t* key_lens, char** values,
                                                                         size_t* value_lens, int flush);
/* Submits an already serialized and compressed log group body. */
LOG_EXPORT log_producer_result log_producer_client_add_raw_log_buffer(log_producer_client* client, size_t log_bytes,
                                                                      size_t compressed_bytes,
                                                                      const unsigned char* raw_buffer);
/* Tells the senders that the network is back: every sender waiting to retry a failed batch (each
 * pool thread, or the flusher without a pool) starts its next attempt at once, and a sender whose
 * attempt is running now skips the wait after it. Batches that are not waiting are not affected. Null,
 * or a client whose release has begun, is ignored. */
LOG_EXPORT void log_producer_client_network_recover(log_producer_client* client);

#ifdef __cplusplus
}
#endif

#endif /* LOG_PRODUCER_CLIENT_H */
