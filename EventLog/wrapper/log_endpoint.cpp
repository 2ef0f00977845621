/*
 * Validates a "host" or "host:port" text and chooses between the environment override and the
 * compiled-in endpoint. Validation splits the host at dots and checks every label, then checks the
 * port's digits and range.
 */
#include "log_endpoint.h"

#include "log_producer.h"

#include <cstdlib>

#ifndef QX_LOG_ENDPOINT
#error "QX_LOG_ENDPOINT (the log service's endpoint) is set by the build"
#endif

namespace {

const size_t MAX_HOST_LENGTH = 253;
const size_t MAX_LABEL_LENGTH = 63;

bool is_label_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_host(const std::string& host)
{
    if (host.empty() || host.size() > MAX_HOST_LENGTH)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        const size_t end = dot == std::string::npos ? host.size() : dot;
        const size_t length = end - start;
        // An empty label rejects a leading, trailing or doubled dot, as in "a..b".
        if (length == 0 || length > MAX_LABEL_LENGTH || host[start] == '-' || host[end - 1] == '-')
            return false;
        for (size_t i = start; i < end; ++i)
            if (!is_label_char(host[i]))
                return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

bool is_port(const std::string& port)
{
    // Allowing at most five digits keeps value far from overflowing long; "0" and "65536" still
    // fail the range test.
    if (port.empty() || port.size() > 5)
        return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

bool is_log_endpoint(const std::string& endpoint)
{
    // The text is split at the first colon, so "h:1:2" gives the port "1:2", which fails.
    const size_t colon = endpoint.find(':');
    if (colon == std::string::npos)
        return is_host(endpoint);
    return is_host(endpoint.substr(0, colon)) && is_port(endpoint.substr(colon + 1));
}

std::string log_service_endpoint()
{
    const char* value = std::getenv("QXL_LOG_ENDPOINT");
    // An unset or empty variable falls back silently; only a malformed value is logged.
    if (!value || !*value)
        return QX_LOG_ENDPOINT;
    const std::string endpoint(value);
    if (is_log_endpoint(endpoint))
        return endpoint;
    // The text itself stays out of the log: it may hold anything, line breaks included.
    output_log("EventLog QXL_LOG_ENDPOINT is not host[:port], the built-in endpoint is used");
    return QX_LOG_ENDPOINT;
}
