/* The log producer engine: producer configuration.
 *
 * A configuration says where logs go (endpoint, project, logstore), with which credentials, what every
 * log group carries (topic, source, tags), how logs are batched and buffered, how many sender threads
 * run, and the network options of each request. Create one with the defaults, fill it with the setters,
 * and hand it to create_log_producer (log_producer_client.h), which checks it and from then on owns
 * it; a refused configuration stays with its creator, who frees it with destroy_log_producer_config.
 *
 * Setters never fail loudly: a null configuration, a null text or a value outside the accepted range
 * leaves the field as it was. Only the credentials may change once a producer owns the configuration,
 * through log_producer_config_reset_security_token, which is safe while senders read them.
 *
 * Defaults: no endpoint, project, logstore, credentials, topic, source, tags or network interface;
 * packet_timeout 3000 ms, packet_log_count 2048, packet_log_bytes 3 MiB, max_buffer_limit 64 MiB,
 * send_thread_count 0 (send on the flusher thread), log_queue_size 0 (derived), connect time-out 10 s,
 * send time-out 15 s, one second each for the flusher and sender drain at shutdown, LZ4 bodies
 * (compress_type 1), ntp_time_offset 0. */
#ifndef LOG_PRODUCER_CONFIG_H
#define LOG_PRODUCER_CONFIG_H

#include "log_define.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct log_producer_config log_producer_config;

/* More sender threads than this are refused by the validity check: each one is a thread with its own
 * stack and connection, and a few already saturate the service's write rate. */
#define LOG_PRODUCER_MAX_SEND_THREADS 64

/* A new configuration with the defaults above, or null when memory is short. */
LOG_EXPORT log_producer_config* create_log_producer_config(void);
/* Frees the configuration with every string and tag it holds; null is ignored. */
LOG_EXPORT void destroy_log_producer_config(log_producer_config* config);

/* Text fields. The endpoint is a host name; a leading "http://" or "https://" (lower case) is removed,
 * since requests always use plain HTTP. */
LOG_EXPORT void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint);
LOG_EXPORT void log_producer_config_set_project(log_producer_config* config, const char* project);
LOG_EXPORT void log_producer_config_set_logstore(log_producer_config* config, const char* logstore);
LOG_EXPORT void log_producer_config_set_access_id(log_producer_config* config, const char* access_id);
LOG_EXPORT void log_producer_config_set_access_key(log_producer_config* config, const char* access_key);
LOG_EXPORT void log_producer_config_set_topic(log_producer_config* config, const char* topic);
LOG_EXPORT void log_producer_config_set_source(log_producer_config* config, const char* source);
LOG_EXPORT void log_producer_config_set_net_interface(log_producer_config* config, const char* net_interface);

/* Batching and buffering; each accepts 0 or more. A group is closed when it reaches packet_log_bytes or
 * packet_log_count logs, or is older than packet_timeout (milliseconds, compared in whole seconds).
 * New logs are refused while more than max_buffer_limit bytes are buffered; a limit above the largest
 * 32-bit signed value is kept as that value. */
LOG_EXPORT void log_producer_config_set_packet_log_bytes(log_producer_config* config, int32_t log_bytes);
LOG_EXPORT void log_producer_config_set_packet_log_count(log_producer_config* config, int32_t log_count);
LOG_EXPORT void log_producer_config_set_packet_timeout(log_producer_config* config, int32_t timeout_ms);
LOG_EXPORT void log_producer_config_set_max_buffer_limit(log_producer_config* config, int64_t max_buffer_bytes);
LOG_EXPORT void log_producer_config_set_send_thread_count(log_producer_config* config, int32_t thread_count);
LOG_EXPORT void log_producer_config_set_log_queue_size(log_producer_config* config, int32_t queue_size);

/* Time limits; each accepts more than 0. */
LOG_EXPORT void log_producer_config_set_connect_timeout_sec(log_producer_config* config, int32_t seconds);
LOG_EXPORT void log_producer_config_set_send_timeout_sec(log_producer_config* config, int32_t seconds);
LOG_EXPORT void log_producer_config_set_destroy_flusher_wait_sec(log_producer_config* config, int32_t seconds);
LOG_EXPORT void log_producer_config_set_destroy_sender_wait_sec(log_producer_config* config, int32_t seconds);

/* 1 sends LZ4 bodies, 0 uncompressed ones; other values are ignored. */
LOG_EXPORT void log_producer_config_set_compress_type(log_producer_config* config, int32_t compress_type);
/* Seconds added to the engine clock for the Date header of each request; any value. */
LOG_EXPORT void log_producer_config_set_ntp_time_offset(log_producer_config* config, int32_t offset_sec);

/* Adds a tag attached to every log group. Tags keep the order in which their keys were first added;
 * adding a key again replaces its value in place. Null arguments are ignored. */
LOG_EXPORT void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value);

/* Replaces the credentials whose argument is not null. Safe while senders read them. Credentials go
 * into request headers: when any given text holds a control character (below 0x20, or 0x7F), nothing
 * is replaced and an ERROR line says so. */
LOG_EXPORT void log_producer_config_reset_security_token(log_producer_config* config, const char* access_id,
                                                         const char* access_secret, const char* security_token);

/* Copies the present credentials into the engine strings whose addresses are given (a null address is
 * skipped; a string that is null is created, otherwise its contents are replaced). Out strings that
 * have no present credential are left untouched. */
LOG_EXPORT void log_producer_config_get_security(log_producer_config* config, char** access_id, char** access_secret,
                                                 char** security_token);

/* 1 when a producer can use the configuration, else 0 after writing the reason to the engine's
 * diagnostic log (standard output) at ERROR level. The rules, first failure wins:
 *   the configuration exists                                "invalid producer config"
 *   endpoint, project and logstore present                  "invalid producer config destination params"
 *   access key id and secret present                        "invalid producer config authority params"
 *   packet timeout, buffer limit, log count and bytes >= 0  "invalid producer config log merge and buffer params"
 *   no control character (below 0x20, or 0x7F) in the texts that go into request headers or the URL:
 *   endpoint, project, logstore, access key id and secret, security token
 *                                                           "invalid producer config control character in params"
 *   the endpoint is a host with an optional port: no scheme left ("://"), no path, query, fragment,
 *   user part or blank ('/', '?', '#', '@', '\', ' ')     "invalid producer config endpoint, host and port only"
 *   send_thread_count at most LOG_PRODUCER_MAX_SEND_THREADS "invalid producer config send thread count" */
LOG_EXPORT int log_producer_config_is_valid(log_producer_config* config);

#ifdef __cplusplus
}
#endif

#endif /* LOG_PRODUCER_CONFIG_H */
