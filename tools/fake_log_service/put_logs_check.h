// The checks the log service applies to a PutLogs request, as one pure function: request in, verdict
// out (status, error code and message, and on success the decoded LogGroup). Written with OpenSSL,
// liblz4 and libprotobuf only, independently of the log engine's own encoder, digests and signer.
#pragma once

#include "log_group.pb.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qxtest {

// The one account the service knows. The defaults are the updater's fixed account.
struct log_service_account {
    std::string access_key_id = "APMW3vLkWu3JtG1yVf0xQm9o";
    std::string access_key_secret = "Tq7vR2mXo9LwZc4NbHs8YpKd3FgJe1";
    std::string project = "vantel-evt-project-pclive";
    std::string logstore = "vantel-evt-logstore-pclive";
    // Security token the requests must carry in "x-acs-security-token"; empty: requests must carry none.
    std::string security_token;
};

// Header names in lower case; a name may occur more than once.
using header_map = std::multimap<std::string, std::string>;

struct put_logs_request {
    std::string method;
    std::string target;  // request target as sent on the request line
    header_map headers;
    std::string body;
};

struct put_logs_verdict {
    int status = 200;           // 200, or the 4xx of the first check that failed
    std::string error_code;     // empty when every check passed, else e.g. "SignatureNotMatch"
    std::string error_message;  // what failed, for people
    std::string project;        // from the Host header (empty when it has none)
    std::string logstore;       // from the request target
    bool compressed = false;    // the body was LZ4
    std::string raw;            // the uncompressed LogGroup message
    LogGroup group;             // decoded when accepted
    bool accepted() const { return error_code.empty(); }
};

// Bodies whose raw size is above this are refused without being decompressed.
constexpr std::size_t max_raw_body_size = 64u << 20;

// Checks one request against the account. service_time is the service's clock (seconds since the
// epoch); a Date header further than time_window seconds from it is refused as expired. The checks, in
// the order they run, and their refusals:
//   method POST                                           405 MethodNotAllowed
//   one Host "<project>.<endpoint>"                       400 InvalidHost
//   the account's project                                 404 ProjectNotExist
//   target "/logstores/<logstore>/shards/lb"              404 InvalidRequestURI
//   the account's logstore                                404 LogStoreNotExist
//   Content-Type, x-log-apiversion, x-log-signaturemethod, Date, Content-MD5, Content-Length and
//   x-log-bodyrawsize each once, with the fixed values where they have one; x-log-compresstype
//   absent or "lz4"                                       400 ParameterInvalid
//   Authorization "LOG <access key id>:<signature>", the account's key id, the security token
//   present exactly when the account has one and equal to it                  401 Unauthorized
//   the signature                                         401 SignatureNotMatch
//   Date an RFC 1123 date                                 400 ParameterInvalid
//   Date within the window                                400 RequestTimeExpired
//   Content-Length the body's size                        400 ParameterInvalid
//   Content-MD5 the body's MD5 in upper-case hex          400 ContentMD5Mismatch
//   x-log-bodyrawsize a decimal number                    400 ParameterInvalid
//   ... at most max_raw_body_size                         400 PostBodyTooLarge
//   the LZ4 body decompresses to exactly that many bytes, or the raw body has that many bytes, and
//   they are a complete LogGroup                          400 PostBodyInvalid
put_logs_verdict check_put_logs(const put_logs_request& request, const log_service_account& account,
                                std::int64_t service_time, std::int64_t time_window);

// The string the client signs, rebuilt from the request as the service does: method, Content-MD5,
// Content-Type, Date, then every "x-log-" and "x-acs-" header as "name:value" sorted by name, then the
// resource, each line ended by a line feed except the last.
std::string put_logs_string_to_sign(const put_logs_request& request);

// Base64 of the HMAC-SHA1 of message keyed with key.
std::string hmac_sha1_base64(const std::string& key, const std::string& message);

// Parses an RFC 1123 date ("Sun, 06 Dec 2026 07:59:18 GMT", exactly 29 characters, day name matching
// the date). Returns false when the text is not such a date.
bool parse_http_date(const std::string& text, std::int64_t* seconds);

}  // namespace qxtest
