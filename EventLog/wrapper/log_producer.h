// Event posting of the updater and its binding to the log producer engine with the updater's fixed
// log-service account.
//
// Every step of an upgrade, and the crash-log upload, becomes one analytics event: a log record of
// fixed keys handed to the log producer client.
//
//   four-argument form: "event_id", "event_name", "arg1", "args"
//   six-argument form:  "event_id", "event_name", "arg1", "arg2", "arg3", "args"
//
// Strings pass through unchanged in whatever encoding the caller holds them; empty strings are sent
// as empty values. Posting never blocks on the network and never fails towards its caller: an event
// that cannot be handed over is lost and written to the program log ("output_log" records).
//
// Any thread may post. g_producer and g_producer_client are written on the main thread only, before
// the event loop starts and after it has ended.
//
// The program's order (main):
//     log_producer_env_init();                 // before the program log is set up
//     log_set_params(params);                  // what identifies this installation and run
//     g_producer = log_producer_setup();       // null when the engine refused the configuration
//     g_producer_client = get_log_producer_client(g_producer);
//     ... the event loop: log_post_event from anywhere, log_send_callback on the engine's threads ...
//     destroy_log_producer(g_producer);        // drains for up to about 2 s
//     log_producer_env_destroy();
#ifndef LOG_PRODUCER_H
#define LOG_PRODUCER_H

#include "log_define.h"

#include <stddef.h>
#include <string>

typedef struct log_producer log_producer;
typedef struct log_producer_client log_producer_client;

// The values that identify this installation and run, by position. Every log group carries them as
// its source and tags.
struct log_report_params {
    std::string source;   // 1: the log source of every group (the application name)
    std::string app_key;  // 2: tag "app_key"
    std::string app_ver;  // 3: tag "app_ver"
    std::string sys_ver;  // 4: tag "sys_ver"
    std::string unused;   // 5: not sent
    std::string roomid;   // 6: tag "roomid"
    std::string uid;      // 7: tag "uid"
    std::string utdid;    // 8: tag "utdid"
};

// The producer and its client; null while none exists (then every event is logged as not sent).
extern log_producer* g_producer;
extern log_producer_client* g_producer_client;

// Keeps a copy of params for log_producer_setup. Until it is called the copy holds the application
// key "61830475" and the version "1.0.0.1", everything else empty.
void log_set_params(const log_report_params& params);

// Builds the configuration for the fixed account (endpoint: see log_endpoint.h) with the source and
// the six tags "app_key", "app_ver", "sys_ver", "roomid", "uid", "utdid" of the copy, starts the
// time-sync request (a thread nobody joins; the engine's environment release ends it), writes one
// "EventLog tags[i].key=value" line per tag (cut at 127 characters) and returns the producer, or null
// when the engine refused the configuration.
log_producer* log_producer_setup();

// The send-result callback of the producer: silent for a success, otherwise one "EventLog send fail
// result=..." line with the lengths, the request id, the error message and the body as text (up to its
// first zero byte, never beyond compressed_bytes); absent texts show as "(null)". Any thread.
void log_send_callback(const char* config_name, log_producer_result result, size_t log_bytes, size_t compressed_bytes,
                       const char* req_id, const char* error_message, const unsigned char* raw_buffer,
                       void* user_param);

void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args);
void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& arg2, const std::string& arg3, const std::string& args);

// Writes one INFO record "output_log" + the printf-style message to the program log. The message is
// formatted into a buffer of 1024 bytes: text beyond 1023 characters is cut. A null format writes
// nothing.
void output_log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif /* LOG_PRODUCER_H */
