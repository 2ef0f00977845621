/*
 * Decides whether a PutLogs HTTP request would be accepted by a log service with a single account,
 * and decodes its body when it is. check_put_logs runs its checks in a fixed order and returns at
 * the first failure through refuse, which writes the status, code and message into the verdict
 * being built. Fields filled before that point, such as project or logstore, stay in the returned
 * verdict. The check rebuilds the signature with put_logs_string_to_sign and hmac_sha1_base64 and
 * reads the Date with parse_http_date. OpenSSL computes the digests, liblz4 decompresses the body
 * and protobuf decodes the LogGroup.
 */
#include "put_logs_check.h"

#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

namespace qxtest {

namespace {

// The target must be exactly this prefix, the logstore name, then the suffix.
const char resource_prefix[] = "/logstores/";
const char resource_suffix[] = "/shards/lb";

// Returns v by reference, so each check can end with "return refuse(...)", and the partly filled
// verdict is copied out.
put_logs_verdict& refuse(put_logs_verdict& v, int status, const char* code, std::string message)
{
    v.status = status;
    v.error_code = code;
    v.error_message = std::move(message);
    return v;
}

// The value of a header that must occur exactly once; false when it is missing or repeated.
bool single_header(const header_map& headers, const std::string& name, std::string* value)
{
    auto range = headers.equal_range(name);
    // An empty range means the header is missing; a second element means it is repeated, for
    // example two Host headers.
    if (range.first == range.second || std::next(range.first) != range.second)
        return false;
    *value = range.first->second;
    return true;
}

std::string header_or_empty(const header_map& headers, const std::string& name)
{
    auto it = headers.find(name);
    // Gives the first value when a name is repeated, and an empty line's worth of text when it is
    // absent.
    return it == headers.end() ? std::string() : it->second;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool ends_with(const std::string& s, const char* suffix)
{
    std::size_t n = std::strlen(suffix);
    // The size test comes first so that s.size() - n cannot wrap around for a short s.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A decimal number without sign or blanks, below 2^63.
bool parse_decimal(const std::string& text, std::uint64_t* value)
{
    // At most 18 digits stays below 10^18, under 2^63, so v cannot overflow. A longer value is
    // refused even when it would fit, and leading zeros are accepted ("007" gives 7).
    if (text.empty() || text.size() > 18)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    *value = v;
    return true;
}

std::string md5_hex_upper(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, in upper case: byte 0x3A gives "3A", so a 16-byte MD5 becomes 32
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

int two_digits(const std::string& s, std::size_t at)
{
    // Callers pass positions inside a text whose size has already been checked. The -1 for a
    // non-digit fails their range tests.
    if (s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9')
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

std::string hmac_sha1_base64(const std::string& key, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), digest, &length))
        return std::string();
    // Base64 of n bytes takes 4*ceil(n/3) characters, plus the NUL that EVP_EncodeBlock writes; a
    // 20-byte SHA-1 gives 28 characters.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(text, digest, int(length));
    return std::string(reinterpret_cast<const char*>(text), std::size_t(n));
}

bool parse_http_date(const std::string& text, std::int64_t* seconds)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Fixed layout: day name at 0-2, ", " at 3-4, day at 5-6, month at 8-10, year at 12-15, time
    // at 17-24 with colons at 19 and 22, " GMT" at 25-28.
    if (text.size() != 29 || text.compare(3, 2, ", ") != 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return false;
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (text.compare(8, 3, months[i]) == 0)
            month = i;
    int day = two_digits(text, 5), hour = two_digits(text, 17), minute = two_digits(text, 20),
        second = two_digits(text, 23), century = two_digits(text, 12), year = two_digits(text, 14);
    // The upper bound of the day is not tested here, and a leap second of 60 is refused.
    if (month < 0 || day < 1 || century < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    std::tm tm{};
    // tm_year counts from 1900; century 20 and year 26 give 126.
    tm.tm_year = century * 100 + year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm normalises out-of-range fields, so 31 Feb in a common year becomes 3 Mar. The round
    // trip through gmtime_r catches that, and it also yields the weekday that the day name must
    // match.
    std::time_t t = timegm(&tm);
    std::tm back{};
    if (!gmtime_r(&t, &back) || back.tm_mday != day || back.tm_mon != month ||
        text.compare(0, 3, days[back.tm_wday]) != 0)
        return false;  // no such day (31 Feb), or the day name does not match the date
    *seconds = std::int64_t(t);
    return true;
}

std::string put_logs_string_to_sign(const put_logs_request& request)
{
    const header_map& h = request.headers;
    // A missing header still adds its line feed, so the line count stays fixed.
    std::string s = request.method + "\n" + header_or_empty(h, "content-md5") + "\n" +
                    header_or_empty(h, "content-type") + "\n" + header_or_empty(h, "date") + "\n";
    // Keys are in lower case and the multimap keeps them ordered; a repeated x-log- header adds
    // one line per value, in insertion order.
    for (const auto& [name, value] : h)  // the map keeps names sorted
        if (starts_with(name, "x-log-") || starts_with(name, "x-acs-"))
            s += name + ":" + value + "\n";
    // The target goes in as sent, query string included, with no line feed after it.
    return s + request.target;
}

put_logs_verdict check_put_logs(const put_logs_request& request, const log_service_account& account,
                                std::int64_t service_time, std::int64_t time_window)
{
    put_logs_verdict v;
    const header_map& h = request.headers;
    if (request.method != "POST")
        return refuse(v, 405, "MethodNotAllowed", "method " + request.method + " is not allowed");

    std::string host;
    if (!single_header(h, "host", &host))
        return refuse(v, 400, "InvalidHost", "the request needs exactly one Host header");
    std::size_t dot = host.find('.');
    // Refuses a Host with no dot, with an empty project (".x") and with an empty endpoint
    // ("proj.").
    if (dot == 0 || dot == std::string::npos || dot + 1 == host.size())
        return refuse(v, 400, "InvalidHost", "Host is not <project>.<endpoint>");
    v.project = host.substr(0, dot);
    if (v.project != account.project)
        return refuse(v, 404, "ProjectNotExist", "project does not exist");

    const std::string& t = request.target;
    // sizeof counts the NUL terminator, so this gives 11 and 10.
    std::size_t prefix = sizeof resource_prefix - 1, suffix = sizeof resource_suffix - 1;
    // The size test requires a non-empty logstore; a target of exactly "/logstores/shards/lb" is
    // 20 characters, below 21, so it is refused.
    if (!starts_with(t, resource_prefix) || !ends_with(t, resource_suffix) || t.size() <= prefix + suffix)
        return refuse(v, 404, "InvalidRequestURI", "no such resource");
    v.logstore = t.substr(prefix, t.size() - prefix - suffix);
    // For example "/logstores/a/b/shards/lb" yields "a/b", which this test refuses.
    if (v.logstore.find_first_of("/?#%") != std::string::npos)
        return refuse(v, 404, "InvalidRequestURI", "no such resource");
    if (v.logstore != account.logstore)
        return refuse(v, 404, "LogStoreNotExist", "logstore does not exist");

    std::string content_type, api_version, signature_method, date, content_md5, content_length, raw_size, authorization;
    const std::pair<const char*, std::string*> required[] = {{"content-type", &content_type},
                                                             {"x-log-apiversion", &api_version},
                                                             {"x-log-signaturemethod", &signature_method},
                                                             {"date", &date},
                                                             {"content-md5", &content_md5},
                                                             {"content-length", &content_length},
                                                             {"x-log-bodyrawsize", &raw_size},
                                                             {"authorization", &authorization}};
    for (const auto& [name, value] : required)
        if (!single_header(h, name, value))
            return refuse(v, 400, "ParameterInvalid", std::string("header ") + name + " missing or repeated");
    // These two headers may be absent but not repeated, so the finds below see their only value.
    for (const char* name : {"x-log-compresstype", "x-acs-security-token"})
        if (h.count(name) > 1)
            return refuse(v, 400, "ParameterInvalid", std::string("header ") + name + " repeated");
    if (content_type != "application/x-protobuf")
        return refuse(v, 400, "ParameterInvalid", "Content-Type must be application/x-protobuf");
    if (api_version != "0.6.0")
        return refuse(v, 400, "ParameterInvalid", "unsupported x-log-apiversion");
    if (signature_method != "hmac-sha1")
        return refuse(v, 400, "ParameterInvalid", "unsupported x-log-signaturemethod");
    auto compress = h.find("x-log-compresstype");
    if (compress != h.end() && compress->second != "lz4")
        return refuse(v, 400, "ParameterInvalid", "unsupported x-log-compresstype");
    v.compressed = compress != h.end();

    const std::string scheme = "LOG ";
    std::size_t colon = authorization.find(':');
    if (!starts_with(authorization, scheme.c_str()) || colon == std::string::npos)
        return refuse(v, 401, "Unauthorized", "Authorization is not LOG <access key id>:<signature>");
    // The key id is the text between "LOG " and the first colon; the signature is everything after
    // that colon.
    if (authorization.substr(scheme.size(), colon - scheme.size()) != account.access_key_id)
        return refuse(v, 401, "Unauthorized", "access key id does not exist");
    auto token = h.find("x-acs-security-token");
    // Without an account token, any token header is refused; with one, the header must be present
    // and equal to it.
    if (account.security_token.empty() ? token != h.end() : token == h.end() || token->second != account.security_token)
        return refuse(v, 401, "Unauthorized", "security token invalid");
    // The signature is checked before the Date is parsed, so a malformed but correctly signed Date
    // is refused as ParameterInvalid, not as SignatureNotMatch.
    if (authorization.substr(colon + 1) !=
        hmac_sha1_base64(account.access_key_secret, put_logs_string_to_sign(request)))
        return refuse(v, 401, "SignatureNotMatch", "signature does not match");

    std::int64_t date_seconds = 0;
    if (!parse_http_date(date, &date_seconds))
        return refuse(v, 400, "ParameterInvalid", "Date is not an RFC 1123 date");
    // Both ends are inclusive: with service_time 1000 and window 900, Dates from 100 to 1900 pass.
    if (date_seconds > service_time + time_window || date_seconds < service_time - time_window)
        return refuse(v, 400, "RequestTimeExpired",
                      "Date " + date + " is too far from the service time " + std::to_string(service_time));

    std::uint64_t length = 0;
    // Compared with the body as received, which is the compressed size when the body is LZ4.
    if (!parse_decimal(content_length, &length) || length != request.body.size())
        return refuse(v, 400, "ParameterInvalid", "Content-Length does not match the body");
    // The comparison is exact, so a digest written in lower-case hex is refused.
    if (content_md5 != md5_hex_upper(request.body))
        return refuse(v, 400, "ContentMD5Mismatch", "Content-MD5 does not match the body");

    std::uint64_t raw_length = 0;
    if (!parse_decimal(raw_size, &raw_length))
        return refuse(v, 400, "ParameterInvalid", "x-log-bodyrawsize is not a number");
    // The limit is 64 << 20, that is 67,108,864 bytes, checked before anything is allocated.
    if (raw_length > max_raw_body_size)
        return refuse(v, 400, "PostBodyTooLarge", "raw body larger than " + std::to_string(max_raw_body_size));
    if (v.compressed) {
        // LZ4 cannot expand a byte into more than 255: a larger claim is refused without allocating.
        if (raw_length > std::uint64_t(request.body.size()) * 255 + 16)
            return refuse(v, 400, "PostBodyInvalid", "x-log-bodyrawsize impossible for this LZ4 body");
        v.raw.resize(raw_length);
        // Both sizes are passed as capacities, so LZ4_decompress_safe does not write beyond v.raw.
        // It returns a negative value for malformed input.
        int n = LZ4_decompress_safe(request.body.data(), v.raw.data(), int(request.body.size()), int(raw_length));
        // The output must be exactly the claimed size; a shorter output is refused as well.
        if (n < 0 || std::uint64_t(n) != raw_length)
            return refuse(v, 400, "PostBodyInvalid", "the LZ4 body does not decompress to x-log-bodyrawsize bytes");
    } else {
        if (raw_length != request.body.size())
            return refuse(v, 400, "PostBodyInvalid", "x-log-bodyrawsize differs from the body size");
        v.raw = request.body;
    }
    // Parsed in part first so that a Log without its Time is refused here rather than logged by the library.
    if (!v.group.ParsePartialFromString(v.raw) || !v.group.IsInitialized())
        return refuse(v, 400, "PostBodyInvalid", "the body is not a LogGroup");
    // An accepted verdict keeps the defaults: status 200 and an empty error code.
    return v;
}

}  // namespace qxtest
