// Download of one file over HTTP(S) into a local path, on a thread of the client, with progress and a
// single end notice. Built on libcurl.
//
// The transfer:
//   - DownloadFile_GetProgress returns at once; the transfer runs on the client's own thread, and both
//     callbacks run there. progress(total, now, 0, 0, user) is called as bytes arrive: once the response
//     is accepted, then after each MiB or 100 ms, whichever comes first, and once more at the end of a
//     complete file (now == total). total is 0 while the size is unknown; both count the whole file,
//     bytes resumed from disk included; now only rises, except that it falls back to 0 when the file
//     has to start over. finish(code, text, user) is called exactly once per call, after the last
//     progress call; text is HttpClientCodeText(code), with the network's own words after ": " when
//     there are any.
//   - The body is written to "<destination>.part" beside the destination and renamed to the destination
//     only when it is complete, flushed to disk, and the final status was 2xx; the destination never
//     holds a partial file or an error page, and a failure leaves whatever was at the destination
//     untouched. The partial file is locked while a transfer writes it; a second transfer to the same
//     destination fails with kHttpErrFile instead of mixing bytes into it.
//   - SetTimeout(s) is the connect time-out and the stall limit: a transfer that receives no byte for s
//     seconds is cut. It is not a cap on the length of a download.
//   - After a cut or a stall the client tries again, at most kHttpMaxAttempts times in all: from the bytes
//     it already has when the resource can be resumed (see below), otherwise from zero. A refused
//     connection, an error status or a stop is not tried again.
//   - Resume: a transfer resumes from "<destination>.part" only when the server announced byte ranges
//     ("Accept-Ranges: bytes") and a strong validator for the file: a strong ETag, else a Last-Modified
//     date at least a second older than the response's Date. The range request carries that validator
//     in If-Range; a server that answers with the whole file (the resource changed) restarts the file
//     from zero. The validator and the URL are kept in "<destination>.part.meta" beside the partial
//     file, so that a later call for the same URL and destination (by this or another client, in this
//     or a later process) resumes what an interrupted run left; a leftover for another URL, without a
//     validator or with a damaged record is discarded.
//   - Bounds on what the network sends: http and https only (redirects included), at most
//     kHttpMaxRedirects redirects, header lines of at most kHttpMaxHeaderLine bytes and at most
//     kHttpMaxHeaderBytes of headers per response, validators of at most 512 printable characters, no
//     more body than announced. HTTPS peers are verified against the system's trusted authorities.
//   - setStopDownload(true) ends a running transfer within a fraction of a second (finish gets
//     kHttpErrStopped). Destroying the client stops a running transfer and joins its thread; no callback
//     runs after the destructor has returned.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace QX_UTILITY {

// Codes given to finish (and returned by DownloadFile_GetProgress when it refuses to start).
enum HttpClientCode : int {
    kHttpOk = 0,                   // the complete file is at the destination; the final status was 2xx
    kHttpErrInvalidRequest = 1,    // empty URL or path, a scheme other than http/https, a malformed URL
    kHttpErrBusy = 2,              // this client is already running a transfer
    kHttpErrConnect = 3,           // the host could not be resolved or reached (connect time-out included)
    kHttpErrStalled = 4,           // no byte arrived within the stall limit (on the last attempt)
    kHttpErrTruncated = 5,         // the body ended before its announced length (on the last attempt)
    kHttpErrStopped = 6,           // setStopDownload(true) or destruction of the client
    kHttpErrUnexpectedStatus = 7,  // a final status that is neither 2xx nor 400 and above (1xx, 3xx with no
                                   // usable Location, 206 to a request for the whole file...)
    kHttpErrTooManyRedirects = 8,  // more than kHttpMaxRedirects redirects, or one to a scheme but http(s)
    kHttpErrHeaderTooLarge = 9,    // a header line or the headers of one response over their bound
    kHttpErrFile = 10,             // the partial file could not be created, written or renamed, or another
                                   // transfer is writing it
    kHttpErrTransfer = 11,         // any other network or protocol failure (TLS, a malformed response, more
                                   // body than announced...)
    // An HTTP status of 400 or more is itself the code (404, 500, ...); it never collides with the
    // codes above.
};

constexpr int kHttpDefaultTimeoutSeconds = 30;
constexpr int kHttpMaxAttempts = 4;
constexpr int kHttpMaxRedirects = 10;
constexpr size_t kHttpMaxHeaderLine = 16 * 1024;
constexpr size_t kHttpMaxHeaderBytes = 64 * 1024;

// The text given to finish for a code ("complete", "stopped", "HTTP 404", ...).
std::string HttpClientCodeText(int code);

class CHttpClient {
public:
    using ProgressCallback = std::function<void(long long, long long, long long, long long, void*)>;
    using FinishCallback = std::function<void(int, const std::string&, void*)>;

    CHttpClient();
    // Stops a running transfer and joins it; no callback runs after this returns.
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Connect time-out and stall limit in seconds for the transfers started after the call; 0 or less
    // restores the default of kHttpDefaultTimeoutSeconds.
    void SetTimeout(int seconds);

    // Starts downloading url into path (both UTF-8) and returns at once with kHttpOk; the callbacks run on
    // the client's thread with userData as their last argument. keepPartial: true keeps "<path>.part"
    // with its validator after a failure or a stop and resumes a matching leftover, as described above;
    // false discards any leftover, starts from zero and removes the partial file on failure or stop
    // (within the call, a cut is still resumed). A call while a transfer runs, or with an invalid request,
    // starts nothing and returns the code (kHttpErrBusy, kHttpErrInvalidRequest) after calling finish
    // with it on the caller's thread, so that finish is still called once per call. A new transfer may
    // be started as soon as the previous finish has been called, from any thread but the one running
    // that finish (such a call is refused as busy). The client must not be destroyed from its own
    // callbacks.
    int DownloadFile_GetProgress(const std::string& url, const std::string& path, void* userData,
                                 ProgressCallback progress, FinishCallback finish, bool keepPartial);

    // true: stops the running transfer, if any (finish gets kHttpErrStopped). false: no effect on a
    // running transfer; each new transfer starts unstopped anyway.
    void setStopDownload(bool stop);

    // Whether a transfer is running (its finish has not been called yet).
    bool isDownloading() const;

private:
    struct Transfer;
    void run(Transfer* transfer);
    void joinFinished();

    std::atomic<int> m_timeoutSeconds{kHttpDefaultTimeoutSeconds};
    mutable std::mutex m_mutex;
    std::thread m_thread;
    Transfer* m_current = nullptr;  // guarded by m_mutex; owned by the thread while it runs
    bool m_running = false;         // guarded by m_mutex
};

}  // namespace QX_UTILITY
