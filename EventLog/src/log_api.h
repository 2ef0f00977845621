/* The PutLogs request: the engine's only contact with the network.
 *
 * log_post_request posts one serialized log group (a log_buffer) to
 *     http://<project>.<endpoint>/logstores/<logstore>/shards/lb
 * signed with the access key, and reads the answer into a log_post_result that the sender classifies.
 * It blocks for the whole transfer; every call has its own libcurl handle, so senders post in parallel
 * without locks. Every answer's "x-log-time" header keeps the engine clock within 30 seconds of the
 * service's clock; compared with the engine clock itself, so one wrong answer is undone by the next.
 *
 * libcurl's global set-up and clean-up are log_api_init and log_api_cleanup, called by the engine
 * environment (log_producer_env_init, log_producer_env_destroy). The time-sync request
 * (log_time_sync_thread) runs on a thread nobody joins: it registers with this module while the
 * environment is up, and log_api_cleanup stops it and waits for it before libcurl's global clean-up, so
 * it never touches the environment or libcurl afterwards. */
#ifndef LOG_API_H
#define LOG_API_H

#include <stddef.h>
#include <stdint.h>

#include "log_builder.h"
#include "log_str.h"

/* Network options of one request, copied by the sender from the configuration. */
typedef struct log_post_options {
    char* net_interface;         /* outgoing interface or local address, or null */
    int32_t connect_timeout_sec; /* used when more than 0 */
    int32_t send_timeout_sec;    /* used when more than 0 */
    int32_t compress_type;       /* 1: the body is LZ4 */
    int32_t ntp_time_offset;     /* seconds added to the engine clock for the Date header */
} log_post_options;

/* What one request returned; the caller frees it with log_post_result_free. */
typedef struct log_post_result {
    /* HTTP status; or the negated libcurl error code when the transfer failed; -2 when the status could
     * not be read; 0 when no transfer was attempted. */
    int32_t status;
    /* The answer's body as received (any status; its first LOG_RESPONSE_BODY_LIMIT bytes), or libcurl's
     * text for a failed transfer; or null. */
    log_str error_message;
    /* The last answer header line whose name begins with "x-log-", exactly as received (line end
     * included); null when there was none. */
    log_str request_id;
} log_post_result;

/* libcurl's global initialisation (CURL_GLOBAL_ALL). 0 on success; -1 after writing an ERROR line. */
int log_api_init(void);
/* Stops running time-sync requests, waits until they have ended, then libcurl's global clean-up. */
void log_api_cleanup(void);

/* Posts buffer (length = body bytes, raw_length = uncompressed size) and returns a new result (null
 * only when memory is short). security_token and options may be null; without options the body counts
 * as LZ4 and the fixed time-outs apply. */
log_post_result* log_post_request(const char* endpoint, const char* access_key_id, const char* access_key_secret,
                                  const char* security_token, const char* project, const char* logstore,
                                  const log_buffer* buffer, const log_post_options* options);
void log_post_result_free(log_post_result* result);

/* Lets one thread abort the requests that others have in flight, so that shutdown does not wait out a
 * request's time-out. A request given a canceller registers with it while it runs; cancelling aborts
 * every registered request at once and every later one before it starts. Such a request ends with
 * status LOG_POST_STATUS_CANCELLED and libcurl's text for it. The canceller must outlive the requests
 * given to it. */
typedef struct log_post_canceller log_post_canceller;
/* -CURLE_ABORTED_BY_CALLBACK: the status of a request stopped by its canceller. */
#define LOG_POST_STATUS_CANCELLED (-42)
log_post_canceller* log_post_canceller_create(void);
void log_post_canceller_destroy(log_post_canceller* canceller);
void log_post_canceller_cancel(log_post_canceller* canceller);
/* log_post_request that the canceller can stop (null: the same as log_post_request). */
log_post_result* log_post_request_cancellable(const char* endpoint, const char* access_key_id,
                                              const char* access_key_secret, const char* security_token,
                                              const char* project, const char* logstore, const log_buffer* buffer,
                                              const log_post_options* options, log_post_canceller* canceller);

/* libcurl's header hook: keeps the last line whose name begins with "x-log-" (in any letter case) in
 * *(log_str*)user_data, and re-bases the engine clock from an "x-log-time" header (exactly that name, in
 * any letter case, then the colon; an unsigned decimal value between 1500000001 and 4294967294) that is
 * more than 30 seconds away from the engine's current corrected clock. Returns size * count. */
size_t log_header_callback(char* line, size_t size, size_t count, void* user_data);
/* An answer's body is kept up to this many bytes: enough for the service's error code and message,
 * which is all the sender reads; the rest is received and dropped, so that a hostile answer cannot
 * make each sender hold gigabytes. */
#define LOG_RESPONSE_BODY_LIMIT 16384
/* libcurl's body hook: appends the piece to *(log_str*)user_data, created on the first piece, up to
 * LOG_RESPONSE_BODY_LIMIT bytes in all. */
size_t log_body_callback(char* piece, size_t size, size_t count, void* user_data);

/* Thread body of the time-sync request: posts a small request that the service refuses, only for the
 * "x-log-time" header of its answer. endpoint is a copy made with malloc (for example strdup), owned
 * and freed by the thread. Started while the environment is up and never joined; when the environment
 * is already released it does nothing but free the copy. Returns null. */
void* log_time_sync_thread(void* endpoint);

/* Fixed credentials, project and logstore of the time-sync request. */
#define LOG_TIME_SYNC_NAME "wtsbusqrfiavaxttsl"

#endif /* LOG_API_H */
