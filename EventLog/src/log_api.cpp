#include "log_api.h"

#include "engine_log.h"
#include "log_engine_clock.h"
#include "digest/hmac_sha1.h"
#include "digest/md5.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <inttypes.h>
#include <mutex>
#include <new>
#include <vector>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Time-sync requests alive while the environment is up. Never destroyed: a time-sync thread may still
// be returning from its last notification when everything else has ended.
struct api_state {
    std::mutex lock;
    std::condition_variable ended;
    bool open = false;        // between log_api_init and log_api_cleanup
    int live_time_syncs = 0;  // registered time-sync requests that have not ended
    bool abort = false;       // asks them to stop (read by their progress hook under the lock)
};

api_state& the_api()
{
    static api_state* state = new api_state;
    return *state;
}

// RFC 1123 date of exactly 29 characters, English names, UTC.
void format_date(uint32_t seconds, char date[64])
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = time_t(seconds);
    struct tm tm;
    gmtime_r(&t, &tm);
    snprintf(date, 64, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
             tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// HTTP header names are case-insensitive: compares the first n bytes of line with a lower-case name
// in ASCII, whatever the locale.
bool has_prefix_any_case(const char* line, size_t n, const char* lower_name)
{
    const size_t length = strlen(lower_name);
    if (n < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower_name[i])
            return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The service's time from a line "x-log-time:" + blanks + digits + blanks, the name in any letter case.
// Only an unsigned decimal number is a time: a sign, other characters, or a longer name such as
// "x-log-timezone" give false. At most 60 digits are read; a value that does not fit 64 bits
// saturates, and so falls outside the accepted range.
bool read_service_time(const char* line, size_t n, uint64_t* value)
{
    static const char kName[] = "x-log-time:";
    if (!has_prefix_any_case(line, n, kName))
        return false;
    size_t i = sizeof kName - 1;
    while (i < n && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= n || line[i] < '0' || line[i] > '9')
        return false;
    uint64_t v = 0;
    for (int digits = 0; i < n && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
        if (digits == 60)
            return false;
        const uint64_t d = uint64_t(line[i] - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    for (; i < n; ++i)
        if (!is_blank(line[i]))
            return false;
    *value = v;
    return true;
}

// Progress hook of the time-sync request: a non-zero return makes libcurl abort the transfer.
int time_sync_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    api_state& api = the_api();
    std::lock_guard<std::mutex> hold(api.lock);
    return api.abort ? 1 : 0;
}

CURLcode perform_cancellable(CURL* curl, log_post_canceller* canceller);

#define LOG_CONTENT_TYPE "application/x-protobuf"
const char kContentType[] = LOG_CONTENT_TYPE;
const char kContentTypeHeader[] = "Content-Type:" LOG_CONTENT_TYPE;
const char kApiVersionHeader[] = "x-log-apiversion:0.6.0";
const char kCompressTypeHeader[] = "x-log-compresstype:lz4";
const char kSignatureMethodHeader[] = "x-log-signaturemethod:hmac-sha1";

log_post_result* post_request(const char* endpoint, const char* access_key_id, const char* access_key_secret,
                              const char* security_token, const char* project, const char* logstore,
                              const log_buffer* buffer, const log_post_options* options, bool cancellable,
                              log_post_canceller* canceller = nullptr)
{
    log_post_result* result = static_cast<log_post_result*>(calloc(1, sizeof(log_post_result)));
    if (!result)
        return nullptr;
    CURL* curl = curl_easy_init();
    if (!curl)
        return result;

    log_str url = log_str_new("http://");
    url = log_str_cat(url, project);
    url = log_str_cat(url, ".");
    url = log_str_cat(url, endpoint);
    url = log_str_cat(url, "/logstores/");
    url = log_str_cat(url, logstore);
    url = log_str_cat(url, "/shards/lb");
    curl_easy_setopt(curl, CURLOPT_URL, url);

    uint32_t now = uint32_t(log_engine_time());
    if (options && options->ntp_time_offset != 0)
        now += uint32_t(options->ntp_time_offset);
    char date[64];
    format_date(now, date);

    char md5[QX_MD5_HEX_LENGTH + 1];
    qx_md5_hex_upper(buffer->data, uint32_t(buffer->length), md5);

    const bool compressed = !options || options->compress_type == 1;
    // libcurl drops a header whose value is empty, so an empty token is no token.
    const bool has_token = security_token && security_token[0];

    log_str header_date = log_str_new("Date:");
    header_date = log_str_cat(header_date, date);
    log_str header_md5 = log_str_new("Content-MD5:");
    header_md5 = log_str_cat(header_md5, md5);
    log_str header_length = log_str_cat_printf(log_str_new(nullptr), "Content-Length:%" PRIu64, buffer->length);
    log_str header_raw_size =
        log_str_cat_printf(log_str_new(nullptr), "x-log-bodyrawsize:%" PRIu64, buffer->raw_length);
    log_str header_host = log_str_cat_printf(log_str_new(nullptr), "Host:%s.%s", project, endpoint);
    log_str header_token = nullptr;
    if (has_token) {
        header_token = log_str_new("x-acs-security-token:");
        header_token = log_str_cat(header_token, security_token);
    }

    // The headers the signature covers, in name order, which is the order the string to sign lists
    // them in.
    const char* signed_headers[5];
    size_t signed_count = 0;
    if (has_token)
        signed_headers[signed_count++] = header_token;
    signed_headers[signed_count++] = kApiVersionHeader;
    signed_headers[signed_count++] = header_raw_size;
    if (compressed)
        signed_headers[signed_count++] = kCompressTypeHeader;
    signed_headers[signed_count++] = kSignatureMethodHeader;
    log_str sign = log_str_cat_printf(log_str_new(nullptr), "POST\n%s\n%s\n%s\n", md5, kContentType, date);
    for (size_t i = 0; i < signed_count; ++i) {
        sign = log_str_cat(sign, signed_headers[i]);
        sign = log_str_cat(sign, "\n");
    }
    sign = log_str_cat_printf(sign, "/logstores/%s/shards/lb", logstore);

    char signature[65] = {0};
    qx_hmac_sha1_base64(sign, log_str_len(sign), access_key_secret, strlen(access_key_secret), signature);
    log_str header_authorization =
        log_str_cat_printf(log_str_new(nullptr), "Authorization:LOG %s:%s", access_key_id, signature);

    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, kContentTypeHeader);
    headers = curl_slist_append(headers, kApiVersionHeader);
    if (compressed)
        headers = curl_slist_append(headers, kCompressTypeHeader);
    if (has_token)
        headers = curl_slist_append(headers, header_token);
    headers = curl_slist_append(headers, kSignatureMethodHeader);
    headers = curl_slist_append(headers, header_date);
    headers = curl_slist_append(headers, header_md5);
    headers = curl_slist_append(headers, header_length);
    headers = curl_slist_append(headers, header_raw_size);
    headers = curl_slist_append(headers, header_host);
    headers = curl_slist_append(headers, header_authorization);

    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, buffer->data);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(buffer->length));
    curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "log-producer-lite_0.1.0");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
    if (options) {
        if (options->net_interface)
            curl_easy_setopt(curl, CURLOPT_INTERFACE, options->net_interface);
        if (options->send_timeout_sec > 0)
            curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(options->send_timeout_sec));
        if (options->connect_timeout_sec > 0)
            curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(options->connect_timeout_sec));
    }
    if (cancellable) {
        // The environment's release stops the request through this hook rather than waiting out
        // its time-out.
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, time_sync_progress);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    log_str header = log_str_new_capacity(64);
    log_str body = nullptr;
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, log_header_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, log_body_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);

    const CURLcode code = canceller ? perform_cancellable(curl, canceller) : curl_easy_perform(curl);
    if (code != CURLE_OK) {
        const char* text = curl_easy_strerror(code);
        body = body ? log_str_copy(body, text) : log_str_new(text);
        result->status = -int32_t(code);
    } else {
        long status = 0;
        const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (info != CURLE_OK) {
            printf("get info result : %s \n", curl_easy_strerror(info));
            result->status = -2;
        } else {
            result->status = int32_t(status);
        }
    }

    if (header && log_str_len(header) > 0) {
        result->request_id = header;
    } else {
        log_str_free(header);
    }
    result->error_message = body;

    curl_slist_free_all(headers);
    log_str_free(url);
    log_str_free(header_date);
    log_str_free(header_md5);
    log_str_free(header_length);
    log_str_free(header_raw_size);
    log_str_free(header_host);
    log_str_free(header_token);
    log_str_free(sign);
    log_str_free(header_authorization);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace

// Requests running under one canceller, each with the multi handle whose wait it can interrupt.
struct log_post_canceller {
    std::mutex lock;
    std::atomic<bool> cancelled{false};
    std::vector<CURLM*> running;
};

namespace {

// Runs the transfer on a multi handle of its own, so that log_post_canceller_cancel can wake its wait
// at once instead of leaving it until data or the time-out arrives.
CURLcode perform_cancellable(CURL* curl, log_post_canceller* canceller)
{
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    {
        std::lock_guard<std::mutex> hold(canceller->lock);
        if (canceller->cancelled.load()) {
            curl_multi_cleanup(multi);
            return CURLE_ABORTED_BY_CALLBACK;
        }
        canceller->running.push_back(multi);
    }
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
    } else {
        for (;;) {
            int still_running = 0;
            if (curl_multi_perform(multi, &still_running) != CURLM_OK) {
                code = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (!still_running) {
                int left = 0;
                code = CURLE_GOT_NOTHING;
                while (CURLMsg* message = curl_multi_info_read(multi, &left))
                    if (message->msg == CURLMSG_DONE)
                        code = message->data.result;
                break;
            }
            if (canceller->cancelled.load()) {
                code = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Time-outs are libcurl's; this only bounds one wait, which a cancel interrupts.
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                code = CURLE_OUT_OF_MEMORY;
                break;
            }
        }
        curl_multi_remove_handle(multi, curl);
    }
    {
        std::lock_guard<std::mutex> hold(canceller->lock);
        canceller->running.erase(std::find(canceller->running.begin(), canceller->running.end(), multi));
    }
    curl_multi_cleanup(multi);
    return code;
}

}  // namespace

log_post_canceller* log_post_canceller_create(void) { return new (std::nothrow) log_post_canceller; }

void log_post_canceller_destroy(log_post_canceller* canceller) { delete canceller; }

void log_post_canceller_cancel(log_post_canceller* canceller)
{
    if (!canceller)
        return;
    std::lock_guard<std::mutex> hold(canceller->lock);
    canceller->cancelled.store(true);
    for (CURLM* multi : canceller->running)
        curl_multi_wakeup(multi);
}

log_post_result* log_post_request_cancellable(const char* endpoint, const char* access_key_id,
                                              const char* access_key_secret, const char* security_token,
                                              const char* project, const char* logstore, const log_buffer* buffer,
                                              const log_post_options* options, log_post_canceller* canceller)
{
    return post_request(endpoint, access_key_id, access_key_secret, security_token, project, logstore, buffer, options,
                        false, canceller);
}

int log_api_init(void)
{
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    {
        api_state& api = the_api();
        std::lock_guard<std::mutex> hold(api.lock);
        api.open = true;
    }
    if (code != CURLE_OK) {
        engine_error_log("curl_global_init failure, code:%d %s.\n", int(code), curl_easy_strerror(code));
        return -1;
    }
    return 0;
}

void log_api_cleanup(void)
{
    api_state& api = the_api();
    {
        std::unique_lock<std::mutex> hold(api.lock);
        api.open = false;
        api.abort = true;
        api.ended.wait(hold, [&api] { return api.live_time_syncs == 0; });
        api.abort = false;
    }
    curl_global_cleanup();
}

log_post_result* log_post_request(const char* endpoint, const char* access_key_id, const char* access_key_secret,
                                  const char* security_token, const char* project, const char* logstore,
                                  const log_buffer* buffer, const log_post_options* options)
{
    return post_request(endpoint, access_key_id, access_key_secret, security_token, project, logstore, buffer, options,
                        false);
}

void log_post_result_free(log_post_result* result)
{
    if (!result)
        return;
    log_str_free(result->error_message);
    log_str_free(result->request_id);
    free(result);
}

size_t log_header_callback(char* line, size_t size, size_t count, void* user_data)
{
    const size_t n = size * count;
    log_str* header = static_cast<log_str*>(user_data);
    if (n > 6 && has_prefix_any_case(line, n, "x-log-"))
        *header = *header ? log_str_copy_len(*header, line, n) : log_str_new_len(line, n);
    uint64_t service_time = 0;
    if (read_service_time(line, n, &service_time) && service_time >= 1500000001u && service_time <= 4294967294u) {
        // Compared with the engine's own corrected clock, not the local one: after one wrong answer has
        // moved the engine clock, the next correct answer moves it back.
        const uint32_t now = uint32_t(log_engine_corrected_time());
        // More than 30 seconds either way, in 32-bit arithmetic.
        if (uint32_t(uint32_t(service_time) - now + 30u) > 60u)
            log_engine_sync_time(uint32_t(service_time));
    }
    return n;
}

size_t log_body_callback(char* piece, size_t size, size_t count, void* user_data)
{
    const size_t n = size * count;
    log_str* body = static_cast<log_str*>(user_data);
    if (!*body)
        *body = log_str_new_capacity(256);
    const size_t kept = *body ? log_str_len(*body) : 0;
    if (kept < LOG_RESPONSE_BODY_LIMIT) {
        const size_t room = LOG_RESPONSE_BODY_LIMIT - kept;
        *body = log_str_cat_len(*body, piece, n < room ? n : room);
    }
    return n;
}

void* log_time_sync_thread(void* endpoint)
{
    char* copy = static_cast<char*>(endpoint);
    api_state& api = the_api();
    {
        std::lock_guard<std::mutex> hold(api.lock);
        if (!api.open || !copy) {
            free(copy);
            return nullptr;
        }
        ++api.live_time_syncs;
    }
    // The request is expected to be refused: only the answer's "x-log-time" header matters.
    log_buffer* body = log_buffer_create("ts", 2, 2);
    // The host is "<endpoint>.<endpoint>"; of an endpoint with a port only the host name goes first,
    // or the URL would carry the port twice.
    log_str project = log_str_new_len(copy, strcspn(copy, ":"));
    if (body && project) {
        log_post_result* result = post_request(copy, LOG_TIME_SYNC_NAME, LOG_TIME_SYNC_NAME, nullptr, project,
                                               LOG_TIME_SYNC_NAME, body, nullptr, true);
        log_post_result_free(result);
    }
    log_str_free(project);
    log_buffer_free(body);
    free(copy);
    {
        std::lock_guard<std::mutex> hold(api.lock);
        --api.live_time_syncs;
    }
    api.ended.notify_all();
    return nullptr;
}
