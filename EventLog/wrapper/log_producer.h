// Event posting of the updater. Every step of an upgrade, and the crash-log upload, becomes one
// analytics event: a log record of fixed keys handed to the log producer client.
//
//   four-argument form: "event_id", "event_name", "arg1", "args"
//   six-argument form:  "event_id", "event_name", "arg1", "arg2", "arg3", "args"
//
// Strings pass through unchanged in whatever encoding the caller holds them; empty strings are sent
// as empty values. Posting never blocks on the network and never fails towards its caller: an event
// that cannot be handed over is lost and written to the program log ("output_log" records).
//
// Any thread may post. g_producer_client is written on the main thread only, before the event loop
// starts and after it has ended.
#ifndef LOG_PRODUCER_H
#define LOG_PRODUCER_H

#include <string>

typedef struct log_producer_client log_producer_client;

// The producer client events go to; null while no producer exists (then every event is logged as
// not sent).
extern log_producer_client* g_producer_client;

void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args);
void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& arg2, const std::string& arg3, const std::string& args);

// Writes one INFO record "output_log" + the printf-style message to the program log. The message is
// formatted into a buffer of 1024 bytes: text beyond 1023 characters is cut.
void output_log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif /* LOG_PRODUCER_H */
