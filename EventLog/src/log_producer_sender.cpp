/*
 * Sends serialized log records to the service and decides, from each answer, whether to retry,
 * give up or finish. log_producer_send_thread pops records from the sender queue and hands each to
 * log_producer_send_fun. That function loops: it re-stamps the body when the record is old or the
 * service refused its time, posts it with freshly read credentials, and passes the result to
 * log_producer_on_send_done. On_send_done reports every answer through the producer's callback and
 * returns either a wait in milliseconds for a retryable error or 0 once the record is finished and
 * its bytes are released. A record ends with free_param and a rise of records_ended; at shutdown
 * it is reported as LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED instead.
 */
#include "log_producer_sender.h"

#include "engine_log.h"
#include "log_engine_clock.h"
#include "platform/clock.h"

#include <lz4.h>

#include <chrono>
#include <mutex>
#include <stdlib.h>
#include <string.h>

namespace {

// Sent with the report of a record that the shutdown ends before it could be delivered.
const char* const kShutdownMessage = "producer is being destroyed, producer has no time to send this buffer out";

// Calls the producer's send-result callback, if any, with the record's lengths.
void report(const log_send_param* param, log_producer_result code, const char* request_id, const char* message,
            const unsigned char* bytes)
{
    log_producer_manager* manager = param->manager;
    if (!manager->send_done_function)
        return;
    // A record without a buffer is reported with both lengths zero.
    const log_buffer* buffer = param->buffer;
    manager->send_done_function(param->config->logstore, code, buffer ? size_t(buffer->raw_length) : 0,
                                buffer ? size_t(buffer->length) : 0, request_id, message, bytes, manager->user_param);
}

void free_param(log_send_param* param)
{
    log_buffer_free(param->buffer);
    free(param);
}

// Rewrites the log times of an uncompressed message copy and returns it as a new buffer, or null.
log_buffer* restamped_raw(const unsigned char* message, uint64_t length)
{
    // The copy's raw length equals its length because the body is not compressed; only the copy is
    // re-stamped, so the record's own body stays as it was for later attempts.
    log_buffer* copy = log_buffer_create(message, size_t(length), size_t(length));
    if (copy)
        log_buffer_restamp_time(copy->data, size_t(copy->length), uint32_t(log_engine_time()));
    return copy;
}

// The body of an LZ4 record with its log times set to the engine clock, or null when it cannot be
// decompressed or compressed again.
log_buffer* restamped_lz4(const log_buffer* body)
{
    // LZ4 takes int sizes, so both lengths must fit its input limit; a zero raw length is refused
    // as well.
    if (body->raw_length == 0 || body->raw_length > uint64_t(LZ4_MAX_INPUT_SIZE) ||
        body->length > uint64_t(LZ4_MAX_INPUT_SIZE)) {
        engine_fatal_log("LZ4_decompress_safe error");
        return nullptr;
    }
    const int raw_length = int(body->raw_length);
    char* raw = static_cast<char*>(malloc(size_t(raw_length)));
    // A failed malloc yields -1, which can never equal raw_length, so it takes the error path
    // below.
    const int decompressed =
        raw ? LZ4_decompress_safe(reinterpret_cast<const char*>(body->data), raw, int(body->length), raw_length) : -1;
    // Anything other than exactly raw_length bytes means the body does not match its recorded
    // size.
    if (decompressed != raw_length) {
        engine_fatal_log("LZ4_decompress_safe error");
        free(raw);
        return nullptr;
    }
    log_buffer_restamp_time(reinterpret_cast<unsigned char*>(raw), size_t(raw_length), uint32_t(log_engine_time()));
    // The bound is LZ4's worst case, so compression into scratch cannot run out of room.
    const int bound = LZ4_compressBound(raw_length);
    char* scratch = static_cast<char*>(malloc(size_t(bound)));
    const int compressed = scratch ? LZ4_compress_default(raw, scratch, raw_length, bound) : 0;
    log_buffer* rebuilt = nullptr;
    if (compressed <= 0)
        engine_fatal_log("LZ4_compress_default error");
    else
        rebuilt = log_buffer_create(scratch, size_t(compressed), size_t(raw_length));
    free(scratch);
    free(raw);
    return rebuilt;
}

// Before a late attempt, or after "RequestTimeExpired", the logs are re-stamped so that the service
// does not refuse them as too old. Returns the body for this attempt only, or null for the record's own.
log_buffer* _rebuild_time(log_send_param* param, const log_send_error_state* state)
{
    const int64_t now = log_engine_time();
    const int64_t drift = now - int64_t(param->stamp);
    // Example: a record stamped at 1000 and tried at 1700 has drift 700 and is rebuilt, while at
    // 1500 (drift 500) it is sent as is unless the last answer was a time error. A clock that
    // moved back more than 600 seconds also triggers a rebuild.
    if (drift <= 600 && drift >= -600 && state->last_send_error != LOG_SEND_TIME_ERROR)
        return nullptr;
    engine_debug_log("rebuild log.");
    // An uncompressed body (compress_type 0) is re-stamped as it is; LZ4 bodies go through their raw form.
    log_buffer* rebuilt = param->config->compress_type == 1 ? restamped_lz4(param->buffer)
                                                            : restamped_raw(param->buffer->data, param->buffer->length);
    // The new stamp resets the drift even when rebuilding failed and null makes the attempt send
    // the original body; the caller frees any rebuilt body after each attempt.
    param->stamp = int32_t(now);
    return rebuilt;
}

}  // namespace

log_send_param* create_log_producer_send_param(log_producer_config* config, log_producer_manager* manager,
                                               log_buffer* buffer, int32_t stamp)
{
    // The record takes over the buffer, and free_param frees both; the magic lets
    // log_producer_send_fun refuse a pointer that is not a record.
    log_send_param* param = static_cast<log_send_param*>(malloc(sizeof(log_send_param)));
    if (!param)
        return nullptr;
    param->config = config;
    param->manager = manager;
    param->buffer = buffer;
    param->magic = LOG_SEND_PARAM_MAGIC;
    param->stamp = stamp;
    return param;
}

int32_t log_producer_on_send_done(log_send_param* param, log_post_result* result, log_send_error_state* state)
{
    log_producer_manager* manager = param->manager;
    log_producer_config* config = param->config;
    // A missing result is treated as status 0, which counts as a network error.
    const int32_t status = result ? result->status : 0;
    const char* request_id = result ? result->request_id : nullptr;
    const char* message = result ? result->error_message : nullptr;

    int32_t kind;
    log_producer_result code;
    // 2xx is success and status 0 or below a network error; a 4xx that carries a request id is
    // classified further, and anything else, 5xx or a 4xx without a request id, counts as a server
    // error.
    if (status >= 200 && status < 300) {
        kind = LOG_SEND_OK;
        code = LOG_PRODUCER_OK;
    } else if (status <= 0) {
        kind = LOG_SEND_NETWORK_ERROR;
        code = LOG_PRODUCER_ERR_SEND_NETWORK;
    } else if (status < 500 && request_id) {
        if (status == 403) {
            kind = LOG_SEND_QUOTA_EXCEED;
            code = LOG_PRODUCER_ERR_SEND_QUOTA;
        } else if (status == 401 || status == 404) {
            kind = LOG_SEND_UNAUTHORIZED;
            code = LOG_PRODUCER_ERR_SEND_UNAUTHORIZED;
        } else if (message && strstr(message, "RequestTimeExpired")) {
            kind = LOG_SEND_TIME_ERROR;
            code = LOG_PRODUCER_ERR_SEND_TIME;
        } else {
            kind = LOG_SEND_DISCARD_ERROR;
            code = LOG_PRODUCER_ERR_SEND_DISCARD;
        }
    } else {
        kind = LOG_SEND_SERVER_ERROR;
        code = LOG_PRODUCER_ERR_SEND_SERVER;
    }

    const log_buffer* buffer = param->buffer;
    // Every attempt is reported with its classified code before the retry decision, so a retried
    // record can be reported many times.
    report(param, code, request_id, message, buffer->data);

    if (kind == LOG_SEND_NETWORK_ERROR || kind == LOG_SEND_SERVER_ERROR || kind == LOG_SEND_QUOTA_EXCEED) {
        // Network and server errors share one run, so alternating between them keeps the backoff
        // growing; quota errors run on their own.
        const int32_t run = kind == LOG_SEND_QUOTA_EXCEED ? LOG_SEND_QUOTA_EXCEED : LOG_SEND_NETWORK_ERROR;
        const int32_t now = int32_t(platform::get_system_time());
        bool give_up = false;
        if (state->last_send_error == run) {
            // The wait runs 500, 1000, 2000 ms and then stays at 2000, because doubling stops once
            // it reaches 2000.
            if (state->last_sleep_ms < 2000)
                state->last_sleep_ms *= 2;
            // Once more than LOG_SEND_MAX_ERROR_SECONDS have passed since the run's first error,
            // the record falls through to be released and dropped.
            give_up = now - state->first_error_time > LOG_SEND_MAX_ERROR_SECONDS;
        } else {
            state->last_send_error = run;
            state->last_sleep_ms = 500;
            state->first_error_time = now;
        }
        if (!give_up) {
            if (run == LOG_SEND_NETWORK_ERROR)
                engine_warn_log(
                    "send network error, project : %s, logstore : %s, buffer len : %d, raw len : %d, "
                    "code : %d, error msg : %s",
                    config->project, config->logstore, int(buffer->length), int(buffer->raw_length), int(status),
                    message ? message : "");
            else
                engine_warn_log(
                    "send quota error, project : %s, logstore : %s, buffer len : %d, raw len : %d, "
                    "code : %d, error msg : %s",
                    config->project, config->logstore, int(buffer->length), int(buffer->raw_length), int(status),
                    message ? message : "");
            return state->last_sleep_ms;
        }
    } else if (kind == LOG_SEND_TIME_ERROR) {
        // A time error has no give-up limit of its own; the next attempt rebuilds the times
        // because last_send_error now marks it, and a later network error starts a fresh run.
        state->last_send_error = LOG_SEND_TIME_ERROR;
        state->last_sleep_ms = 500;
        return 500;
    }

    // Reached only when the record is finished: sent, refused for good, or out of retry time, so
    // its bytes leave the buffered total exactly once.
    const uint32_t total = log_producer_manager_release_bytes(manager, buffer->length);
    if (kind == LOG_SEND_OK) {
        engine_debug_log(
            "send success, project : %s, logstore : %s, buffer len : %d, raw len : %d, "
            "total buffer : %d,code : %d, error msg : %s",
            config->project, config->logstore, int(buffer->length), int(buffer->raw_length), int(total), int(status),
            message ? message : "");
    } else {
        engine_warn_log(
            "send fail, discard data, project : %s, logstore : %s, buffer len : %d, raw len : %d, "
            "total buffer : %d,code : %d, error msg : %s",
            config->project, config->logstore, int(buffer->length), int(buffer->raw_length), int(total), int(status),
            message ? message : "");
        // A discarded record gets this second report after the one carrying the service's code.
        report(param, LOG_PRODUCER_ERR_DROP, request_id, message, buffer->data);
    }
    return 0;
}

void log_producer_send_fun(log_send_param* param)
{
    if (!param)
        return;
    // A pointer without the magic is reported as invalid and otherwise left as it is.
    if (param->magic != LOG_SEND_PARAM_MAGIC) {
        engine_fatal_log("invalid send param, magic num not found, num 0x%x", param->magic);
        report(param, LOG_PRODUCER_ERR_INVALID, nullptr, "invalid send param, magic num not found",
               param->buffer ? param->buffer->data : nullptr);
        return;
    }
    log_producer_manager* manager = param->manager;
    log_producer_config* config = param->config;

    // The error state lives for this record alone, so each record starts its backoff afresh.
    log_send_error_state state = {0, 0, 0};
    while (!manager->shutdown.load()) {
        // A recovery reported from now on cuts the wait after this attempt short.
        const uint32_t recover_seen = manager->network_recover.load();
        log_buffer* rebuilt = _rebuild_time(param, &state);
        const log_buffer* body = rebuilt ? rebuilt : param->buffer;

        log_post_options options;
        options.net_interface = config->net_interface;
        options.connect_timeout_sec = config->connect_timeout_sec;
        options.send_timeout_sec = config->send_timeout_sec;
        options.compress_type = config->compress_type;
        options.ntp_time_offset = config->ntp_time_offset;
        char* access_key_id = nullptr;
        char* access_key_secret = nullptr;
        char* security_token = nullptr;
        // Credentials are read again for each attempt, so an update reaches the retries; the
        // strings are this call's to free right after the post.
        log_producer_config_get_security(config, &access_key_id, &access_key_secret, &security_token);

        log_post_result* result =
            log_post_request_cancellable(config->endpoint, access_key_id ? access_key_id : "",
                                         access_key_secret ? access_key_secret : "", security_token, config->project,
                                         config->logstore, body, &options, manager->canceller);
        log_str_free(access_key_id);
        log_str_free(access_key_secret);
        log_str_free(security_token);

        // A request aborted by the shutdown is no answer of the service: the record ends with the
        // shutdown's report alone.
        if (result && result->status == LOG_POST_STATUS_CANCELLED && manager->shutdown.load()) {
            log_post_result_free(result);
            log_buffer_free(rebuilt);
            break;
        }
        const int32_t wait_ms = log_producer_on_send_done(param, result, &state);
        log_post_result_free(result);
        log_buffer_free(rebuilt);
        // A wait of 0 means the record is finished: it is freed here and counted, and nothing
        // after the count may touch it.
        if (wait_ms < 1) {
            free_param(param);
            manager->records_ended.fetch_add(1);  // the last touch of the manager
            return;
        }

        // The wait ends early at shutdown or when a recovery is reported after this attempt began;
        // the loop condition then decides whether to try again.
        std::unique_lock<std::mutex> hold(manager->wake_lock);
        manager->wake.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] {
            return manager->shutdown.load() != 0 || manager->network_recover.load() != recover_seen;
        });
    }
    // Reached at shutdown, either between attempts or after a request the shutdown aborted.
    engine_info_log("send fail but shutdown signal received, force exit");
    report(param, LOG_PRODUCER_ERR_SEND_EXIT_BUFFERED, nullptr, kShutdownMessage, param->buffer->data);
    free_param(param);
    manager->records_ended.fetch_add(1);  // the last touch of the manager
}

void log_producer_send_thread(log_producer_manager* manager)
{
    // Without a pool there is no queue to serve, so the thread ends at once.
    if (!manager->sender_queue)
        return;
    while (!manager->shutdown.load()) {
        // The timed pop lets an idle sender check the shutdown flag between waits instead of
        // blocking forever.
        void* param = log_queue_pop_wait(manager->sender_queue, 30);
        if (param)
            log_producer_send_fun(static_cast<log_send_param*>(param));
    }
}
