/*
 * Binds the updater's event posting to the log producer engine. Setup reads the parameter copy
 * kept by log_set_params and fills one engine configuration with the fixed project, store,
 * account, batching limits and tags. It then starts the detached time-sync thread and hands the
 * configuration to create_log_producer. Posting turns each call into key/value pairs for the
 * global client. A missing client, a log refused by the engine and a failed send reported through
 * log_send_callback each end in one output_log line.
 */
#include "log_producer.h"

#include "log_api.h"
#include "log_endpoint.h"
#include "log_producer_client.h"
#include "log_producer_config.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glog/logging.h>
#include <thread>

log_producer* g_producer = nullptr;
log_producer_client* g_producer_client = nullptr;

namespace {

const size_t LOG_MESSAGE_BUFFER_SIZE = 1024;
const size_t TAG_LINE_BUFFER_SIZE = 128;

// The updater's fixed account and batching settings.
const char* const LOG_PROJECT = "vantel-evt-project-pclive";
const char* const LOG_LOGSTORE = "vantel-evt-logstore-pclive";
const char* const LOG_ACCESS_KEY_ID = "APNG2bBgCx4LsA0nPi6uVj0s";
const char* const LOG_ACCESS_KEY_SECRET = "Tq7vR2mXo9LwZc4NbHs8YpKd3FgJe1";
const int32_t LOG_PACKET_LOG_BYTES = 4194304;
const int32_t LOG_PACKET_LOG_COUNT = 4096;
const int32_t LOG_PACKET_TIMEOUT_MS = 5000;
const int64_t LOG_MAX_BUFFER_LIMIT = 67108864;
const int32_t LOG_SEND_THREAD_COUNT = 3;

log_report_params initial_params()
{
    log_report_params params;
    params.app_key = "61830475";
    params.app_ver = "1.0.0.1";
    return params;
}

// This is initialised before main runs, so a setup without log_set_params still sends these two
// tag values.
log_report_params g_params = initial_params();

// Both forms report a lost event the same way: arg2 and arg3 are not part of the message.
bool client_missing(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args)
{
    // A live client writes nothing here. Otherwise the event's fields are logged and the caller
    // returns without posting.
    if (g_producer_client)
        return false;
    output_log("EventLog log_post_event log producer client is null, event id=%s name=%s arg1=%s args=%s",
               event_id.c_str(), event_name.c_str(), arg1.c_str(), args.c_str());
    return true;
}

}  // namespace

void output_log(const char* format, ...)
{
    if (!format)
        return;
    // The buffer is zeroed and bounded by vsnprintf, so a longer message is cut to 1023 characters
    // and is always terminated.
    char buffer[LOG_MESSAGE_BUFFER_SIZE] = {0};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // No separator is written between the "output_log" marker and the message.
    google::LogMessage(__FILE__, __LINE__).stream() << "output_log" << buffer;
}

// The engine copies the strings into its open log group before it returns; it refuses a log only when
// the client is unusable (1) or its buffer is full (3), and the event is then lost.
void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args)
{
    if (client_missing(event_id, event_name, arg1, args))
        return;
    // The count 8 is the number of strings that follow: four key/value pairs.
    const log_producer_result result =
        log_producer_client_add_log(g_producer_client, 8, "event_id", event_id.c_str(), "event_name",
                                    event_name.c_str(), "arg1", arg1.c_str(), "args", args.c_str());
    if (result != LOG_PRODUCER_OK)
        output_log("EventLog log_post_event error=%d event id=%s name=%s args=%s", result, event_id.c_str(),
                   event_name.c_str(), args.c_str());
}

void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& arg2, const std::string& arg3, const std::string& args)
{
    if (client_missing(event_id, event_name, arg1, args))
        return;
    const log_producer_result result =
        log_producer_client_add_log(g_producer_client, 12, "event_id", event_id.c_str(), "event_name",
                                    event_name.c_str(), "arg1", arg1.c_str(), "arg2", arg2.c_str(), "arg3",
                                    arg3.c_str(), "args", args.c_str());
    if (result != LOG_PRODUCER_OK)
        output_log("EventLog log_post_event error=%d event id=%s name=%s arg1=%s args=%s", result, event_id.c_str(),
                   event_name.c_str(), arg1.c_str(), args.c_str());
}

void log_set_params(const log_report_params& params)
{
    // The assignment is skipped when the caller passes g_params itself.
    if (&params != &g_params)
        g_params = params;
}

log_producer* log_producer_setup()
{
    // The configuration is filled step by step and handed over only at create_log_producer; until
    // then this function is its only holder.
    log_producer_config* config = create_log_producer_config();
    const std::string endpoint = log_service_endpoint();
    log_producer_config_set_endpoint(config, endpoint.c_str());
    log_producer_config_set_project(config, LOG_PROJECT);
    log_producer_config_set_logstore(config, LOG_LOGSTORE);
    log_producer_config_set_access_id(config, LOG_ACCESS_KEY_ID);
    log_producer_config_set_access_key(config, LOG_ACCESS_KEY_SECRET);
    log_producer_config_set_source(config, g_params.source.c_str());

    // The pairs point into g_params, so each tag carries the value held when setup runs; a later
    // log_set_params does not change this configuration.
    const std::pair<const char*, const std::string*> tags[] = {
        {"app_key", &g_params.app_key}, {"app_ver", &g_params.app_ver}, {"sys_ver", &g_params.sys_ver},
        {"roomid", &g_params.roomid},   {"uid", &g_params.uid},         {"utdid", &g_params.utdid},
    };
    // Each of the six tags is added even when its value is an empty string.
    for (const auto& tag : tags)
        log_producer_config_add_tag(config, tag.first, tag.second->c_str());

    log_producer_config_set_packet_log_bytes(config, LOG_PACKET_LOG_BYTES);
    log_producer_config_set_packet_log_count(config, LOG_PACKET_LOG_COUNT);
    log_producer_config_set_packet_timeout(config, LOG_PACKET_TIMEOUT_MS);
    log_producer_config_set_max_buffer_limit(config, LOG_MAX_BUFFER_LIMIT);
    log_producer_config_set_send_thread_count(config, LOG_SEND_THREAD_COUNT);

    // Not joined: the engine environment's release stops the request and waits for its end, so the
    // thread never touches the engine afterwards. It owns its copy of the endpoint.
    std::thread(log_time_sync_thread, static_cast<void*>(strdup(endpoint.c_str()))).detach();

    int index = 0;
    for (const auto& tag : tags) {
        char line[TAG_LINE_BUFFER_SIZE] = {0};
        // A tag line longer than 127 characters is cut by snprintf before it reaches output_log.
        std::snprintf(line, sizeof line, "EventLog tags[%d].%s=%s", index++, tag.first, tag.second->c_str());
        output_log("%s", line);
    }

    log_producer* producer = create_log_producer(config, log_send_callback, nullptr);
    if (!producer) {
        // A refused configuration stays with its creator.
        destroy_log_producer_config(config);
    }
    return producer;
}

void log_send_callback(const char* /*config_name*/, log_producer_result result, size_t log_bytes,
                       size_t compressed_bytes, const char* req_id, const char* error_message,
                       const unsigned char* raw_buffer, void* /*user_param*/)
{
    if (result == LOG_PRODUCER_OK)
        return;
    // The body is binary: as text it ends at its first zero byte, and never runs past its length.
    const char* body = raw_buffer ? reinterpret_cast<const char*>(raw_buffer) : "(null)";
    // For a present body, the %.*s precision counts the bytes before its first zero, but no more
    // than compressed_bytes and no more than 1024. For example, a 300-byte body with a zero at
    // offset 40 prints 40 bytes.
    const size_t body_length =
        raw_buffer ? strnlen(body, std::min(compressed_bytes, LOG_MESSAGE_BUFFER_SIZE)) : std::strlen(body);
    // Each absent text prints as "(null)", and output_log cuts the whole line to 1023 characters.
    output_log(
        "EventLog send fail result=%d, log bytes=%d, compressed bytes=%d, request id=%s, error message=%s, "
        "raw_buffer=%.*s",
        result, int(log_bytes), int(compressed_bytes), req_id ? req_id : "(null)",
        error_message ? error_message : "(null)", int(body_length), body);
}
