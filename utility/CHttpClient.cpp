#include "utility/CHttpClient.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QX_UTILITY {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBufferSize = 512 * 1024;  // curl's largest receive buffer: fewer, larger writes
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr long long kProgressStep = 1024 * 1024;           // or sooner, after this many bytes
constexpr auto kPollCap = std::chrono::milliseconds(250);  // a wake-up to check the stall limit
constexpr size_t kMaxMetaBytes = 64 * 1024;
constexpr size_t kMaxValidator = 512;
constexpr char kMetaMagic[] = "QXPART1";

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A decimal without sign or overflow; -1 when it is not one.
long long parseSize(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return -1;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Only http and https URLs with a host are accepted.
bool isHttpUrl(const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle)
        return false;
    bool ok = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        ok = (::strcasecmp(scheme, "http") == 0 || ::strcasecmp(scheme, "https") == 0) && host[0] != '\0';
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(handle);
    return ok;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool readSmallFile(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || content.size() + size_t(got) > kMaxMetaBytes) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, size_t(got));
    }
    ::close(fd);
    return ok;
}

// A validator goes back to the server in a header and is kept on disk: only short printable text.
bool isValidatorText(const std::string& text)
{
    return !text.empty() && text.size() <= kMaxValidator &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// What a partial file needs to be resumed: the URL it came from and the validator of its resource.
struct PartMeta {
    std::string url;
    std::string validator;
};

bool readMeta(const std::string& path, PartMeta& meta)
{
    std::string content;
    if (!readSmallFile(path, content))
        return false;
    std::string_view rest(content);
    std::string_view lines[3];
    for (std::string_view& line : lines) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return false;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    if (lines[0] != kMetaMagic || lines[1].empty() || !isValidatorText(std::string(lines[2])))
        return false;
    meta.url = std::string(lines[1]);
    meta.validator = std::string(lines[2]);
    return true;
}

// Written beside and renamed over, so that a crash leaves the old record or the new one.
bool writeMeta(const std::string& path, const PartMeta& meta)
{
    if (meta.url.find('\n') != std::string::npos || !isValidatorText(meta.validator))
        return false;
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::string content = std::string(kMetaMagic) + "\n" + meta.url + "\n" + meta.validator + "\n";
    const bool written = writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string HttpClientCodeText(int code)
{
    switch (code) {
    case kHttpOk:
        return "complete";
    case kHttpErrInvalidRequest:
        return "invalid request";
    case kHttpErrBusy:
        return "a transfer is already running";
    case kHttpErrConnect:
        return "cannot connect";
    case kHttpErrStalled:
        return "transfer stalled";
    case kHttpErrTruncated:
        return "body shorter than announced";
    case kHttpErrStopped:
        return "stopped";
    case kHttpErrUnexpectedStatus:
        return "unexpected status";
    case kHttpErrTooManyRedirects:
        return "too many or refused redirects";
    case kHttpErrHeaderTooLarge:
        return "response headers too large";
    case kHttpErrFile:
        return "cannot write the file";
    case kHttpErrTransfer:
        return "transfer failed";
    default:
        break;
    }
    if (code >= 400)
        return "HTTP " + std::to_string(code);
    return "error " + std::to_string(code);
}

// One call of DownloadFile_GetProgress, from its start to its finish.
struct CHttpClient::Transfer {
    std::string url;
    std::string path;
    std::string partPath;
    std::string metaPath;
    void* userData = nullptr;
    ProgressCallback progress;
    FinishCallback finish;
    bool keepPartial = true;
    std::chrono::seconds timeout{kHttpDefaultTimeoutSeconds};

    std::atomic<bool> stop{false};
    CURLM* multi = nullptr;

    // The partial file.
    int fd = -1;
    long long have = 0;   // bytes in the partial file
    long long total = 0;  // size of the whole file; 0 while unknown

    // One attempt.
    CURL* easy = nullptr;
    long long offset = 0;      // first byte asked for
    std::string validator;     // sent in If-Range when offset > 0
    bool resumable = false;    // the server allows resuming this resource (ranges and a validator)
    bool bodyStarted = false;  // the final response's status has been checked
    int abortCode = kHttpOk;   // why a callback ended the attempt
    Clock::time_point lastActivity;
    Clock::time_point lastProgress;
    long long reported = -1;  // `have` at the last progress call
    char errorText[CURL_ERROR_SIZE] = {};

    // Headers of the response being received.
    size_t headerBytes = 0;
    std::string etag;
    std::string lastModified;
    std::string date;
    bool acceptRanges = false;
    long long contentLength = -1;
    long long rangeStart = -1;
    long long rangeTotal = -1;

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (fd >= 0)
            ::close(fd);
    }

    void resetResponse()
    {
        headerBytes = 0;
        etag.clear();
        lastModified.clear();
        date.clear();
        acceptRanges = false;
        contentLength = -1;
        rangeStart = -1;
        rangeTotal = -1;
    }

    // A progress call follows kProgressStep bytes or kProgressInterval, whichever comes first, so that a
    // fast transfer does not flood the caller; bytes that arrived since the last call are reported by
    // the wait loop at the end of the interval, so a pause never hides them.
    bool progressPending() const { return bodyStarted && have != reported; }

    void reportProgress(bool force)
    {
        const Clock::time_point now = Clock::now();
        const bool due = now - lastProgress >= kProgressInterval || have - reported >= kProgressStep;
        if (!force && (!bodyStarted || have == reported || !due))
            return;
        lastProgress = now;
        reported = have;
        if (progress)
            progress(total, have, 0, 0, userData);
    }

    bool truncatePart()
    {
        have = 0;
        total = 0;
        return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
    }

    // A validator that proves the resource unchanged: a strong ETag, else a Last-Modified date at least a
    // second older than the response's Date (a date any newer could hide a change within that second).
    // It goes back to the server in a header and is kept on disk, so only short printable text counts.
    std::string strongValidator() const
    {
        if (isValidatorText(etag) && !startsWithNoCase(etag, "W/"))
            return etag;
        if (isValidatorText(lastModified) && !date.empty()) {
            const time_t modified = curl_getdate(lastModified.c_str(), nullptr);
            const time_t sent = curl_getdate(date.c_str(), nullptr);
            if (modified != -1 && sent != -1 && sent - modified >= 1)
                return lastModified;
        }
        return "";
    }

    // Called at the first byte of the final response's body.
    int checkFinalResponse();
    size_t onHeader(const char* data, size_t size);
    size_t onBody(const char* data, size_t size);

    static size_t headerCallback(char* data, size_t size, size_t count, void* user)
    {
        return static_cast<Transfer*>(user)->onHeader(data, size * count);
    }
    static size_t writeCallback(char* data, size_t size, size_t count, void* user)
    {
        return static_cast<Transfer*>(user)->onBody(data, size * count);
    }
};

size_t CHttpClient::Transfer::onHeader(const char* data, size_t size)
{
    lastActivity = Clock::now();
    std::string_view line(data, size);
    if (startsWithNoCase(line, "HTTP/"))
        resetResponse();
    headerBytes += size;
    if (size > kHttpMaxHeaderLine || headerBytes > kHttpMaxHeaderBytes) {
        abortCode = kHttpErrHeaderTooLarge;
        return 0;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return size;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    auto is = [&](const char* wanted) { return name.size() == std::strlen(wanted) && startsWithNoCase(name, wanted); };
    if (is("ETag")) {
        etag = std::string(value);
    } else if (is("Last-Modified")) {
        lastModified = std::string(value);
    } else if (is("Date")) {
        date = std::string(value);
    } else if (is("Accept-Ranges")) {
        acceptRanges = value.size() == 5 && startsWithNoCase(value, "bytes");
    } else if (is("Content-Length")) {
        contentLength = parseSize(value);
    } else if (is("Content-Range")) {
        // "bytes first-last/total"
        if (startsWithNoCase(value, "bytes ")) {
            std::string_view range = trim(value.substr(6));
            const size_t dash = range.find('-');
            const size_t slash = range.find('/');
            if (dash != std::string_view::npos && slash != std::string_view::npos && dash < slash) {
                rangeStart = parseSize(range.substr(0, dash));
                rangeTotal = parseSize(range.substr(slash + 1));
            }
        }
    }
    return size;
}

int CHttpClient::Transfer::checkFinalResponse()
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 || (status < 200 || status >= 300)) {
        // Nothing of this response is kept; a partial file from before is not resumed after it.
        resumable = false;
        return status >= 400 ? int(status) : kHttpErrUnexpectedStatus;
    }
    if (status == 206) {
        if (offset == 0 || rangeStart != offset || rangeTotal < offset) {
            resumable = false;
            return kHttpErrUnexpectedStatus;
        }
        total = rangeTotal;
    } else {
        if (offset > 0) {
            // The server sent the whole resource: it changed, or ranges are not served after all.
            LOG(INFO) << "CHttpClient::DownloadFile_GetProgress restarting from zero, the server sent the whole file "
                      << url;
            offset = 0;
            if (!truncatePart())
                return kHttpErrFile;
        }
        total = contentLength > 0 ? contentLength : 0;
    }

    const std::string strong = strongValidator();
    resumable = acceptRanges && !strong.empty() && total > 0;
    if (status == 206)
        resumable = resumable || !validator.empty();
    if (resumable && status != 206)
        validator = strong;
    if (keepPartial) {
        if (resumable) {
            if (!writeMeta(metaPath, PartMeta{url, validator}))
                resumable = false;
        }
        if (!resumable)
            ::unlink(metaPath.c_str());
    }
    bodyStarted = true;
    reportProgress(true);
    return kHttpOk;
}

size_t CHttpClient::Transfer::onBody(const char* data, size_t size)
{
    lastActivity = Clock::now();
    if (stop.load(std::memory_order_relaxed)) {
        abortCode = kHttpErrStopped;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!bodyStarted) {
        abortCode = checkFinalResponse();
        if (abortCode != kHttpOk)
            return CURL_WRITEFUNC_ERROR;
    }
    if (total > 0 && have + (long long)size > total) {
        abortCode = kHttpErrTransfer;  // more than announced
        return CURL_WRITEFUNC_ERROR;
    }
    if (!writeAll(fd, data, size)) {
        abortCode = kHttpErrFile;
        return CURL_WRITEFUNC_ERROR;
    }
    have += (long long)size;
    reportProgress(false);
    return size;
}

CHttpClient::CHttpClient() { initCurlOnce(); }

CHttpClient::~CHttpClient()
{
    setStopDownload(true);
    // Not under m_mutex: the thread takes it once more on its way out.
    if (m_thread.joinable())
        m_thread.join();
}

void CHttpClient::SetTimeout(int seconds) { m_timeoutSeconds = seconds > 0 ? seconds : kHttpDefaultTimeoutSeconds; }

void CHttpClient::setStopDownload(bool stop)
{
    if (!stop)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_current) {
        m_current->stop = true;
        curl_multi_wakeup(m_current->multi);
    }
}

bool CHttpClient::isDownloading() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int CHttpClient::DownloadFile_GetProgress(const std::string& url, const std::string& path, void* userData,
                                          ProgressCallback progress, FinishCallback finish, bool keepPartial)
{
    auto refuse = [&](int code, const FinishCallback& finish) {
        LOG(INFO) << "CHttpClient::DownloadFile_GetProgress refused (" << HttpClientCodeText(code) << ") " << url;
        if (finish)
            finish(code, HttpClientCodeText(code), userData);
        return code;
    };
    if (url.empty() || path.empty() || path.back() == '/' || !isHttpUrl(url))
        return refuse(kHttpErrInvalidRequest, finish);

    auto transfer = std::make_unique<Transfer>();
    transfer->multi = curl_multi_init();
    if (!transfer->multi)
        return refuse(kHttpErrTransfer, finish);
    transfer->url = url;
    transfer->path = path;
    transfer->partPath = path + ".part";
    transfer->metaPath = path + ".part.meta";
    transfer->userData = userData;
    transfer->progress = std::move(progress);
    transfer->finish = std::move(finish);
    transfer->keepPartial = keepPartial;
    transfer->timeout = std::chrono::seconds(m_timeoutSeconds.load());

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_running || (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())) {
        // Running, or called from the finish callback, whose thread cannot join itself.
        lock.unlock();
        return refuse(kHttpErrBusy, transfer->finish);
    }
    // The previous transfer has reached its finish: its thread ends as soon as the callback returns.
    if (m_thread.joinable())
        m_thread.join();
    m_current = transfer.release();
    m_running = true;
    m_thread = std::thread(&CHttpClient::run, this, m_current);
    return kHttpOk;
}

namespace {

enum class AttemptEnd { Done, Retry, Fail };

// Maps how an attempt ended to a code; Retry for a cut or a stall that another attempt may mend.
AttemptEnd classify(CURLcode result, int abortCode, bool stalled, bool connected, int& code)
{
    if (abortCode != kHttpOk) {
        code = abortCode;
        return AttemptEnd::Fail;
    }
    if (stalled) {
        code = connected ? kHttpErrStalled : kHttpErrConnect;
        return connected ? AttemptEnd::Retry : AttemptEnd::Fail;
    }
    switch (result) {
    case CURLE_OK:
        code = kHttpOk;
        return AttemptEnd::Done;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        code = kHttpErrTruncated;
        return connected ? AttemptEnd::Retry : AttemptEnd::Fail;
    case CURLE_OPERATION_TIMEDOUT:
        code = connected ? kHttpErrStalled : kHttpErrConnect;
        return connected ? AttemptEnd::Retry : AttemptEnd::Fail;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        code = kHttpErrConnect;
        return AttemptEnd::Fail;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
        code = kHttpErrTooManyRedirects;
        return AttemptEnd::Fail;
    case CURLE_WRITE_ERROR:
        code = kHttpErrFile;
        return AttemptEnd::Fail;
    default:
        code = kHttpErrTransfer;
        return AttemptEnd::Fail;
    }
}

}  // namespace

void CHttpClient::run(Transfer* t)
{
    int code = kHttpOk;
    std::string detail;

    // The partial file: a leftover is resumed only when it came from this URL with a validator.
    PartMeta meta;
    const bool leftover = t->keepPartial && readMeta(t->metaPath, meta) && meta.url == t->url;
    t->fd = ::open(t->partPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (t->fd < 0) {
        code = kHttpErrFile;
        detail = std::strerror(errno);
    } else if (::flock(t->fd, LOCK_EX | LOCK_NB) != 0) {
        // Another transfer is writing the same file: leave it alone.
        ::close(t->fd);
        t->fd = -1;
        code = kHttpErrFile;
        detail = "in use by another transfer";
    } else {
        struct stat info {};
        ::fstat(t->fd, &info);
        if (leftover && info.st_size > 0) {
            t->have = info.st_size;
            t->validator = meta.validator;
            t->resumable = true;
            ::lseek(t->fd, 0, SEEK_END);
            LOG(INFO) << "CHttpClient::DownloadFile_GetProgress resuming " << t->have << " bytes of " << t->url;
        } else {
            ::unlink(t->metaPath.c_str());
            if (!t->truncatePart())
                code = kHttpErrFile;
        }
    }

    for (int attempt = 1; code == kHttpOk && attempt <= kHttpMaxAttempts; ++attempt) {
        if (t->stop) {
            code = kHttpErrStopped;
            break;
        }
        t->offset = t->validator.empty() ? 0 : t->have;
        if (t->offset == 0 && t->have > 0 && !t->truncatePart()) {
            code = kHttpErrFile;
            break;
        }
        t->easy = curl_easy_init();
        if (!t->easy) {
            code = kHttpErrTransfer;
            break;
        }
        t->bodyStarted = false;
        t->abortCode = kHttpOk;
        t->errorText[0] = '\0';
        t->resetResponse();
        const long timeoutMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(t->timeout).count());
        curl_slist* headers = nullptr;
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(kHttpMaxRedirects));
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Transfer::headerCallback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Transfer::writeCallback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
        if (t->offset > 0) {
            // A plain range, not curl's resume: a whole new file in answer (the resource changed) is for
            // this client to take, not an error.
            const std::string range = std::to_string(t->offset) + "-";
            curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
            headers = curl_slist_append(headers, ("If-Range: " + t->validator).c_str());
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        }
        t->lastActivity = Clock::now();
        curl_multi_add_handle(t->multi, e);

        CURLcode result = CURLE_OK;
        bool done = false;
        bool stalled = false;
        while (!done) {
            int running = 0;
            curl_multi_perform(t->multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(t->multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (t->stop) {
                t->abortCode = kHttpErrStopped;
                break;
            }
            const auto idle = Clock::now() - t->lastActivity;
            if (idle >= t->timeout) {
                stalled = true;
                break;
            }
            t->reportProgress(false);
            auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(t->timeout - idle), kPollCap);
            if (t->progressPending())
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          kProgressInterval - (Clock::now() - t->lastProgress)));
            curl_multi_poll(t->multi, nullptr, 0, int(std::max<long long>(wait.count(), 0)) + 1, nullptr);
        }
        curl_off_t connectTime = 0;
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectTime);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        const bool connected = connectTime > 0 || status > 0 || t->bodyStarted;
        curl_multi_remove_handle(t->multi, e);
        curl_easy_cleanup(e);
        t->easy = nullptr;
        curl_slist_free_all(headers);

        if (t->abortCode == kHttpOk && !stalled && result == CURLE_OK && !t->bodyStarted) {
            // No body: an empty file, an error status without a body, or a status that is not final.
            if (status >= 400 || status < 200 || status >= 300 || status == 206)
                t->resumable = false;
            t->abortCode = status >= 400                                      ? int(status)
                           : (status >= 200 && status < 300 && status != 206) ? kHttpOk
                                                                              : kHttpErrUnexpectedStatus;
            if (t->abortCode == kHttpOk && t->offset > 0 && !t->truncatePart())
                t->abortCode = kHttpErrFile;
        }
        if (t->abortCode == 416 && t->offset > 0) {
            // The partial file no longer fits the resource: start again from zero.
            t->validator.clear();
            t->abortCode = kHttpOk;
            result = CURLE_PARTIAL_FILE;
        }
        const AttemptEnd end = classify(result, t->abortCode, stalled, connected, code);
        // curl's own words only where curl ended the attempt; after an abort here they would only say
        // that the write callback refused the data.
        detail = code != kHttpOk && t->abortCode == kHttpOk && !stalled ? t->errorText : "";
        if (end == AttemptEnd::Done) {
            if (t->total > 0 && t->have != t->total)
                code = kHttpErrTruncated;
            break;
        }
        if (end == AttemptEnd::Fail)
            break;
        // A cut or a stall: the next attempt resumes when the resource allows it, else starts over.
        if (!t->resumable)
            t->validator.clear();
        LOG(INFO) << "CHttpClient::DownloadFile_GetProgress attempt " << attempt << " ended ("
                  << HttpClientCodeText(code) << ") at " << t->have << " bytes of " << t->url;
        if (attempt < kHttpMaxAttempts)
            code = kHttpOk;
    }

    if (code == kHttpOk) {
        if (t->total == 0)
            t->total = t->have;
        if (::fsync(t->fd) != 0 || ::rename(t->partPath.c_str(), t->path.c_str()) != 0) {
            code = kHttpErrFile;
            detail = std::strerror(errno);
        } else {
            ::unlink(t->metaPath.c_str());
            t->reportProgress(true);
        }
    }
    if (code != kHttpOk && t->fd >= 0) {
        // Kept for a later call only when it can be resumed; an error page or a partial file never stays.
        struct stat info {};
        const bool keep = t->keepPartial && t->resumable && t->have > 0 && ::stat(t->metaPath.c_str(), &info) == 0;
        if (!keep) {
            ::unlink(t->partPath.c_str());
            ::unlink(t->metaPath.c_str());
        }
    }
    if (t->fd >= 0) {
        ::close(t->fd);
        t->fd = -1;
    }

    std::string text = HttpClientCodeText(code);
    if (!detail.empty())
        text += ": " + detail;
    LOG(INFO) << "CHttpClient::DownloadFile_GetProgress finished with " << code << " (" << text << ") " << t->url;
    {
        // From here a stop has nothing to end, and a new call may start once this thread is joined.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = nullptr;
        m_running = false;
    }
    if (t->finish)
        t->finish(code, text, t->userData);
    delete t;
}

}  // namespace QX_UTILITY
