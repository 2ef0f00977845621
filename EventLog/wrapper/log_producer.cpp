#include "log_producer.h"

#include "log_producer_client.h"

#include <cstdarg>
#include <cstdio>
#include <glog/logging.h>

log_producer_client* g_producer_client = nullptr;

namespace {

const size_t LOG_MESSAGE_BUFFER_SIZE = 1024;

// Both forms report a lost event the same way: arg2 and arg3 are not part of the message.
bool client_missing(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args)
{
    if (g_producer_client)
        return false;
    output_log("EventLog log_post_event log producer client is null, event id=%s name=%s arg1=%s args=%s",
               event_id.c_str(), event_name.c_str(), arg1.c_str(), args.c_str());
    return true;
}

}  // namespace

void output_log(const char* format, ...)
{
    char buffer[LOG_MESSAGE_BUFFER_SIZE] = {0};
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    google::LogMessage(__FILE__, __LINE__).stream() << "output_log" << buffer;
}

// The engine copies the strings into its open log group before it returns; it refuses a log only when
// the client is unusable (1) or its buffer is full (3), and the event is then lost.
void log_post_event(const std::string& event_id, const std::string& event_name, const std::string& arg1,
                    const std::string& args)
{
    if (client_missing(event_id, event_name, arg1, args))
        return;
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
    const log_producer_result result = log_producer_client_add_log(
        g_producer_client, 12, "event_id", event_id.c_str(), "event_name", event_name.c_str(), "arg1", arg1.c_str(),
        "arg2", arg2.c_str(), "arg3", arg3.c_str(), "args", args.c_str());
    if (result != LOG_PRODUCER_OK)
        output_log("EventLog log_post_event error=%d event id=%s name=%s arg1=%s args=%s", result,
                   event_id.c_str(), event_name.c_str(), arg1.c_str(), args.c_str());
}
