/*
 * Builds, fills and checks the configuration a producer is created from.
 * create_log_producer_config returns a zeroed record with its credential lock and defaults, and
 * destroy_log_producer_config frees every string, tag and the lock. The setters silently ignore
 * null or out-of-range input, so an earlier value stays. Credentials can be replaced and copied
 * out under the security lock while senders run. log_producer_config_is_valid is the gate
 * create_log_producer passes: it refuses missing destination or credentials, negative sizes,
 * control characters, an endpoint that is more than a host and port, and too many send threads.
 */
#include "log_producer_config_private.h"

#include "engine_log.h"

#include <limits.h>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Creates the field's string on first use, else replaces its contents.
void set_string(log_str* field, const char* text) { *field = *field ? log_str_copy(*field, text) : log_str_new(text); }

// Copies a present credential into an out string (created when it is null).
void copy_out(log_str* out, const log_str field)
{
    // A null out pointer or an absent field leaves *out untouched; an existing out string is
    // overwritten with the field's bytes and length.
    if (!out || !field)
        return;
    *out = *out ? log_str_copy_len(*out, field, log_str_len(field)) : log_str_new_len(field, log_str_len(field));
}

// Request headers and the URL end at a line break; a control character in a text that goes there could
// split a header or forge another.
bool has_control_character(const char* text, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Space (0x20) and every byte from 0x80 up pass, so multi-byte UTF-8 text is accepted.
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// An absent (null) string has no control character, so an unset optional security_token passes the
// validity check.
bool has_control_character(const log_str s) { return s && has_control_character(s, log_str_len(s)); }

// The endpoint becomes the host of the URL and of the Host header: a host name with an optional port.
bool is_host_and_port(const log_str endpoint)
{
    const std::string text(endpoint, log_str_len(endpoint));
    return text.find("://") == std::string::npos && text.find_first_of("/?#@\\ ") == std::string::npos;
}

// Only strlen(prefix) bytes are compared; a shorter text differs at its terminating zero, so it
// never matches.
bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

log_producer_config* create_log_producer_config(void)
{
    // calloc leaves every string and tag pointer null and every count zero, so send_thread_count 0
    // (no sender pool) and log_queue_size 0 (size derived by the manager) are the defaults.
    log_producer_config* config = static_cast<log_producer_config*>(calloc(1, sizeof(log_producer_config)));
    if (!config)
        return nullptr;
    config->security_lock = new (std::nothrow) log_config_lock;
    if (!config->security_lock) {
        free(config);
        return nullptr;
    }
    // Milliseconds, but the manager compares packet_timeout / 1000 with whole seconds: 3000 gives
    // 3 seconds, and anything under 1000 gives 0.
    config->packet_timeout = 3000;
    config->packet_log_count = 2048;
    config->packet_log_bytes = 3 * 1024 * 1024;
    // With the default 3 MiB packets the manager's derived queue size is 67108864 / 3145729 + 10 =
    // 21 + 10 = 31 groups, before clamping.
    config->max_buffer_limit = 64 * 1024 * 1024;
    config->connect_timeout_sec = 10;
    config->send_timeout_sec = 15;
    config->destroy_flusher_wait_sec = 1;
    config->destroy_sender_wait_sec = 1;
    config->compress_type = 1;
    return config;
}

void destroy_log_producer_config(log_producer_config* config)
{
    if (!config)
        return;
    log_str_free(config->endpoint);
    log_str_free(config->project);
    log_str_free(config->logstore);
    log_str_free(config->access_key_id);
    log_str_free(config->access_key_secret);
    log_str_free(config->security_token);
    log_str_free(config->topic);
    log_str_free(config->source);
    log_str_free(config->net_interface);
    // destroy_log_producer calls this only after the manager and its senders are gone, so no
    // reader can still hold the lock.
    delete config->security_lock;
    for (int32_t i = 0; i < config->tag_count; ++i) {
        log_str_free(config->tags[i].key);
        log_str_free(config->tags[i].value);
    }
    free(config->tags);
    free(config);
}

void log_producer_config_set_endpoint(log_producer_config* config, const char* endpoint)
{
    if (!config || !endpoint)
        return;
    // Requests always use plain HTTP, so a scheme given here is dropped.
    if (starts_with(endpoint, "http://"))
        endpoint += 7;
    else if (starts_with(endpoint, "https://"))
        endpoint += 8;
    set_string(&config->endpoint, endpoint);
}

// No range or character check happens here; such text is refused only when
// log_producer_config_is_valid runs.
#define STRING_SETTER(name, field)                                                     \
    void log_producer_config_set_##name(log_producer_config* config, const char* text) \
    {                                                                                  \
        if (config && text)                                                            \
            set_string(&config->field, text);                                          \
    }

STRING_SETTER(project, project)
STRING_SETTER(logstore, logstore)
STRING_SETTER(access_id, access_key_id)
STRING_SETTER(access_key, access_key_secret)
STRING_SETTER(topic, topic)
STRING_SETTER(source, source)
STRING_SETTER(net_interface, net_interface)

#undef STRING_SETTER

#define NUMBER_SETTER(name, field, accepted)                                        \
    void log_producer_config_set_##name(log_producer_config* config, int32_t value) \
    {                                                                               \
        if (config && (accepted))                                                   \
            config->field = value;                                                  \
    }

NUMBER_SETTER(packet_log_bytes, packet_log_bytes, value >= 0)
NUMBER_SETTER(packet_log_count, packet_log_count, value >= 0)
NUMBER_SETTER(packet_timeout, packet_timeout, value >= 0)
NUMBER_SETTER(send_thread_count, send_thread_count, value >= 0)
NUMBER_SETTER(log_queue_size, log_queue_size, value >= 0)
NUMBER_SETTER(connect_timeout_sec, connect_timeout_sec, value > 0)
NUMBER_SETTER(send_timeout_sec, send_timeout_sec, value > 0)
NUMBER_SETTER(destroy_flusher_wait_sec, destroy_flusher_wait_sec, value > 0)
NUMBER_SETTER(destroy_sender_wait_sec, destroy_sender_wait_sec, value > 0)
NUMBER_SETTER(compress_type, compress_type, uint32_t(value) <= 1u)
NUMBER_SETTER(ntp_time_offset, ntp_time_offset, true)

#undef NUMBER_SETTER

void log_producer_config_set_max_buffer_limit(log_producer_config* config, int64_t max_buffer_bytes)
{
    // A negative limit is ignored and the previous one stays.
    if (!config || max_buffer_bytes < 0)
        return;
    // The field is 32-bit: a larger limit is kept as the largest one it can hold rather than wrapped
    // into a small or negative number.
    config->max_buffer_limit = max_buffer_bytes > INT32_MAX ? INT32_MAX : int32_t(max_buffer_bytes);
}

void log_producer_config_add_tag(log_producer_config* config, const char* key, const char* value)
{
    if (!config || !key || !value)
        return;
    // A key already present keeps its slot, and so its order; only the value changes, and if the
    // new string cannot be made the old value stays.
    for (int32_t i = 0; i < config->tag_count; ++i) {
        log_producer_config_tag& tag = config->tags[i];
        if (strcmp(tag.key, key) != 0)
            continue;
        if (strcmp(tag.value, value) != 0) {
            log_str replaced = log_str_new(value);
            if (replaced) {
                log_str_free(tag.value);
                tag.value = replaced;
            }
        }
        return;
    }
    // Capacity grows 0, 4, 8, 16 and so on; when the larger array cannot be allocated, the tag is
    // dropped and the old array is kept.
    if (config->tag_count == config->tag_capacity) {
        const int32_t capacity = config->tag_capacity == 0 ? 4 : config->tag_capacity * 2;
        log_producer_config_tag* tags =
            static_cast<log_producer_config_tag*>(malloc(sizeof(log_producer_config_tag) * size_t(capacity)));
        if (!tags)
            return;
        // Only the log_str handles move; the new array takes over their ownership, so the old
        // array is freed without freeing the strings.
        if (config->tag_count)
            memcpy(tags, config->tags, sizeof(log_producer_config_tag) * size_t(config->tag_count));
        free(config->tags);
        config->tags = tags;
        config->tag_capacity = capacity;
    }
    log_str k = log_str_new(key);
    log_str v = log_str_new(value);
    // If either string cannot be made, the tag is not added and tag_count is unchanged.
    if (!k || !v) {
        log_str_free(k);
        log_str_free(v);
        return;
    }
    config->tags[config->tag_count].key = k;
    config->tags[config->tag_count].value = v;
    ++config->tag_count;
}

void log_producer_config_reset_security_token(log_producer_config* config, const char* access_id,
                                              const char* access_secret, const char* security_token)
{
    if (!config)
        return;
    // All three texts are checked before anything is changed, so a refused reset leaves every
    // credential as it was.
    for (const char* text : {access_id, access_secret, security_token}) {
        if (text && has_control_character(text, strlen(text))) {
            engine_error_log("reset security token refused, control character in params");
            return;
        }
    }
    // Under the lock, a sender reading through log_producer_config_get_security sees all three
    // values from one reset or none of them.
    std::lock_guard<log_config_lock> hold(*config->security_lock);
    if (access_id)
        set_string(&config->access_key_id, access_id);
    if (access_secret)
        set_string(&config->access_key_secret, access_secret);
    if (security_token)
        set_string(&config->security_token, security_token);
}

void log_producer_config_get_security(log_producer_config* config, char** access_id, char** access_secret,
                                      char** security_token)
{
    if (!config)
        return;
    // The copies are taken under the lock, so a concurrent reset cannot replace a string while it
    // is being copied.
    std::lock_guard<log_config_lock> hold(*config->security_lock);
    copy_out(access_id, config->access_key_id);
    copy_out(access_secret, config->access_key_secret);
    copy_out(security_token, config->security_token);
}

int log_producer_config_is_valid(log_producer_config* config)
{
    if (!config) {
        engine_error_log("invalid producer config");
        return 0;
    }
    // topic, source, security_token and net_interface are optional.
    if (!config->endpoint || !config->project || !config->logstore) {
        engine_error_log("invalid producer config destination params");
        return 0;
    }
    if (!config->access_key_secret || !config->access_key_id) {
        engine_error_log("invalid producer config authority params");
        return 0;
    }
    if (config->packet_timeout < 0 || config->max_buffer_limit < 0 || config->packet_log_count < 0 ||
        config->packet_log_bytes < 0) {
        engine_error_log("invalid producer config log merge and buffer params");
        return 0;
    }
    if (has_control_character(config->endpoint) || has_control_character(config->project) ||
        has_control_character(config->logstore) || has_control_character(config->access_key_id) ||
        has_control_character(config->access_key_secret) || has_control_character(config->security_token)) {
        engine_error_log("invalid producer config control character in params");
        return 0;
    }
    // This runs after the control-character test, so a line break in the endpoint is reported as a
    // control character first.
    if (!is_host_and_port(config->endpoint)) {
        engine_error_log("invalid producer config endpoint, host and port only");
        return 0;
    }
    // The setter already refuses negative counts; 0 means records are sent by the flusher thread
    // instead of a sender pool.
    if (config->send_thread_count > LOG_PRODUCER_MAX_SEND_THREADS) {
        engine_error_log("invalid producer config send thread count");
        return 0;
    }
    return 1;
}
