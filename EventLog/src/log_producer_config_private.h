/* The fields of a log_producer_config, for the engine's own modules (the public header keeps the
 * record opaque). Strings are log_str values owned by the configuration; null means absent. */
#ifndef LOG_PRODUCER_CONFIG_PRIVATE_H
#define LOG_PRODUCER_CONFIG_PRIVATE_H

#include "log_producer_config.h"
#include "log_str.h"

#include <mutex>

typedef std::mutex log_config_lock;

typedef struct log_producer_config_tag {
    log_str key;
    log_str value;
} log_producer_config_tag;

struct log_producer_config {
    log_str endpoint; /* host name, stored without a scheme */
    log_str project;
    log_str logstore;
    log_str access_key_id;
    log_str access_key_secret;
    log_str security_token;
    log_str topic;
    log_str source;
    /* Guards the three credentials against a reset while senders read them. Created with the
     * configuration, so that readers never race with the creation of the lock. */
    log_config_lock* security_lock;
    log_producer_config_tag* tags; /* in the order their keys were first added */
    int32_t tag_capacity;
    int32_t tag_count;
    int32_t send_thread_count;
    int32_t packet_timeout; /* milliseconds */
    int32_t packet_log_count;
    int32_t packet_log_bytes;
    int32_t max_buffer_limit;
    int32_t log_queue_size;
    log_str net_interface;
    int32_t connect_timeout_sec;
    int32_t send_timeout_sec;
    int32_t destroy_flusher_wait_sec;
    int32_t destroy_sender_wait_sec;
    int32_t compress_type;   /* 1 = LZ4 body, 0 = uncompressed */
    int32_t ntp_time_offset; /* seconds added to the clock for the Date header */
};

#endif /* LOG_PRODUCER_CONFIG_PRIVATE_H */
