// Where the updater's events go: the log service's regional endpoint, "host" or "host:port" without a
// scheme. The build fixes a default (QX_LOG_ENDPOINT, a placeholder unless the build sets the real
// one); QXL_LOG_ENDPOINT overrides it at run time, so that tests and the demo send to a log service on
// loopback ("localhost:PORT" reaches "<project>.localhost:PORT").
#pragma once

#include <string>

// True for "host" or "host:port": a host of at most 253 characters made of dot-separated labels of
// letters, digits and hyphens (1 to 63 each, no hyphen first or last), and a port of 1 to 65535 in at
// most five digits.
bool is_log_endpoint(const std::string& endpoint);

// QXL_LOG_ENDPOINT when it is set, not empty and an endpoint as above; the compiled-in endpoint
// otherwise. A value that is set but malformed is written to the program log (without its text) and
// not used.
std::string log_service_endpoint();
