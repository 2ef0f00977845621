// One sticker transfer: libcurl's easy handle configured for the item and driven on the downloader's
// multi handle, with the stop flag and the item's time limit watched between waits.
#include <cstdint>
#include <cstring>
#include <string>

#include "QXM2DStickerResourceDownloader.h"
#include "QXMLogCall.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/module_path.h"

namespace {

// Longest wait for socket activity before the stop flag and the time limit are looked at again.
constexpr int kWaitMilliseconds = 200;
// Connect time-out when the item has no time limit.
constexpr long kDefaultConnectTimeoutSeconds = 15;
constexpr long kReceiveBufferSize = 16384;
// A list or a redirect may name any scheme libcurl knows (local files, raw TCP to any port, mail...);
// only these are ever spoken.
constexpr const char* kAllowedProtocols = "http,https";

// libcurl's verbose output goes to the debugger output instead of the client's standard error, with
// the prefixes libcurl itself uses there.
int curlDebugOutput(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    const char* prefix = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
        prefix = "* ";
        break;
    case CURLINFO_HEADER_IN:
        prefix = "< ";
        break;
    case CURLINFO_HEADER_OUT:
        prefix = "> ";
        break;
    default:
        return 0;  // bodies and TLS records are not shown, as in libcurl's own verbose output
    }
    std::string text(prefix);
    text.append(data, size);
    if (text.back() != '\n')
        text += '\n';
    platform::output_debug_string(text.c_str());
    return 0;
}

// Only these two spellings of the secure scheme get the CA bundle shipped beside the host program.
bool wantsShippedCaBundle(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string scheme = url.substr(0, colon);
    return scheme == "https" || scheme == "HTTPS";
}

std::string shippedCaBundle() { return platform::module_directory() + "/cacerts/ca-certificates.crt"; }

}  // namespace

int QXM2DStickerResourceDownloader::_curlSetOptions(CURL* easy, QXM2DStickerResItem* item)
{
    if (!easy || !item)
        return -1;
    curlErrorBuffer[0] = '\0';
    receivedBytes = 0;
    tooLarge = false;
    const long connectTimeout = item->timeout >= 1 ? long(item->timeout) : kDefaultConnectTimeoutSeconds;
    const bool ok =
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlErrorBuffer) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, curlDebugOutput) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        // A redirect loop ends with CURLE_TOO_MANY_REDIRECTS instead of running for ever.
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(QXM_STICKER_MAX_REDIRECTS)) == CURLE_OK &&
        // An announced size above the cap fails before anything is written; the write callback
        // enforces the cap on bodies without a length.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(QXM_STICKER_MAX_DOWNLOAD_BYTES)) == CURLE_OK &&
        // An HTTP status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR: an error page
        // is never stored as the sticker.
        curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, connectTimeout) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_URL, item->url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, curlChunkDataCallback) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, item) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, curlProgressCallback) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        (!wantsShippedCaBundle(item->url) ||
         curl_easy_setopt(easy, CURLOPT_CAINFO, shippedCaBundle().c_str()) == CURLE_OK);
    return ok ? 0 : -1;
}

int QXM2DStickerResourceDownloader::_curlPerform(CURL* easy, QXM2DStickerResItem* item)
{
    const char* resId = item->resId.c_str();
    if (curl_multi_add_handle(multiHandle, easy) != CURLM_OK) {
        failStickerItem(item, QXM_STICKER_ERROR_TRANSFER_START);
        QXM_LOG(6, "(resId:%s) add curl handle failed!", resId);
        return kPerformAborted;
    }

    int running = 0;
    CURLMcode performed = curl_multi_perform(multiHandle, &running);
    const uint32_t start = platform::get_tick_count();
    const int64_t limit = item->timeout >= 1 ? int64_t(item->timeout) * 1000 : 0;
    // Without a time limit of its own, a transfer that receives nothing for a while fails with libcurl's
    // time-out code, so that one silent server cannot hold the queue for ever. (libcurl's own low-speed
    // check would re-arm a timer on every received block, which costs a tenth of a fast transfer.)
    uint64_t lastReceived = receivedBytes;
    uint32_t lastArrival = start;
    while (running > 0 || performed != CURLM_OK) {
        // libcurl itself failing (not the network) would otherwise leave the sticker waiting for
        // ever, or dropped without a word.
        if (performed != CURLM_OK && performed != CURLM_CALL_MULTI_PERFORM) {
            failStickerItem(item, QXM_STICKER_ERROR_TRANSFER_WAIT);
            QXM_LOG(6, "(resId:%s) curl_multi_perform error(%d)!", resId, int(performed));
            return kPerformAborted;
        }
        if (stopRequested.load()) {
            QXM_LOG(6, "(resId:%s) exit curl perform!", resId);
            return kPerformStopped;
        }
        // The unsigned difference stays right across the wrap of the 32-bit tick count.
        if (limit > 0 && int64_t(uint32_t(platform::get_tick_count() - start)) > limit) {
            failStickerItem(item, QXM_STICKER_ERROR_TIME_LIMIT);
            QXM_LOG(6, "(resId:%s) perform overtime!", resId);
            return kPerformAborted;
        }
        if (limit == 0) {
            const uint32_t now = platform::get_tick_count();
            if (receivedBytes != lastReceived) {
                lastReceived = receivedBytes;
                lastArrival = now;
            } else if (int64_t(uint32_t(now - lastArrival)) > int64_t(QXM_STICKER_STALL_SECONDS) * 1000) {
                failStickerItem(item, QXMStickerTransferError(CURLE_OPERATION_TIMEDOUT));
                QXM_LOG(6, "(resId:%s) nothing received for %d seconds!", resId, QXM_STICKER_STALL_SECONDS);
                return kPerformAborted;
            }
        }
        // libcurl waits on its descriptors with poll, so a descriptor of any number is watched; the
        // wait ends early when a stop wakes the multi handle.
        const CURLMcode waited = curl_multi_poll(multiHandle, nullptr, 0, kWaitMilliseconds, nullptr);
        if (waited != CURLM_OK) {
            failStickerItem(item, QXM_STICKER_ERROR_TRANSFER_WAIT);
            QXM_LOG(6, "(resId:%s) curl_multi_fdset error(%d)!", resId, int(waited));
            return kPerformAborted;
        }
        do {
            performed = curl_multi_perform(multiHandle, &running);
        } while (performed == CURLM_CALL_MULTI_PERFORM);
    }

    int result = 0;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multiHandle, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        result = int(message->data.result);
        // The write callback refused a body without a length that outgrew the cap.
        if (result == CURLE_WRITE_ERROR && tooLarge)
            result = CURLE_FILESIZE_EXCEEDED;
        QXM_LOG(4, "(resId:%s) perform result=%d", resId, result);
        if (result != 0)
            failStickerItem(item, QXMStickerTransferError(result));
        long responseCode = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &responseCode);
        QXM_LOG(3, "(resId:%s) response code=%ld", resId, responseCode);
        curl_off_t speed = 0;
        curl_off_t totalTime = 0;
        curl_off_t size = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        curl_easy_getinfo(message->easy_handle, CURLINFO_TOTAL_TIME_T, &totalTime);
        curl_easy_getinfo(message->easy_handle, CURLINFO_SIZE_DOWNLOAD_T, &size);
        QXM_LOG(3, "(resId:%s) download speed=%.2f KB/sec, total_time=%.1f seconds, down_size=%.0f KBytes", resId,
                double(speed) / 1024, double(totalTime) / 1e6, double(size) / 1024);
    }
    return result;
}

size_t QXM2DStickerResourceDownloader::curlChunkDataCallback(char* data, size_t size, size_t count, void* downloader)
{
    const size_t n = size * count;
    if (n == 0)
        return 0;
    auto* self = static_cast<QXM2DStickerResourceDownloader*>(downloader);
    FILE* file = self->currentFile;
    if (!file)
        return size_t(-1);
    if (n > uint64_t(QXM_STICKER_MAX_DOWNLOAD_BYTES) - self->receivedBytes) {
        self->tooLarge = true;
        QXM_LOG(6, "file larger than %lld bytes refused!", (long long)QXM_STICKER_MAX_DOWNLOAD_BYTES);
        return size_t(-1);
    }
    self->receivedBytes += n;
    // Chunks are not flushed one by one: the file keeps its temporary name until the transfer is
    // complete, so nothing reads it before, and the download thread checks its close for the last
    // bytes. Letting the file's buffer gather the chunks saves a write for most of them.
    if (data && int32_t(n) >= 1 && std::fwrite(data, 1, n, file) == n)
        return n;
    QXM_LOG(6, "write file failed!");
    return size_t(-1);
}

int QXM2DStickerResourceDownloader::curlProgressCallback(void* item, curl_off_t totalToDownload,
                                                         curl_off_t downloadedNow, curl_off_t, curl_off_t)
{
    if (totalToDownload <= 0)
        return 0;
    if (!item)
        return -1;
    auto* sticker = static_cast<QXM2DStickerResItem*>(item);
    sticker->downloadedBytes = double(downloadedNow);
    sticker->totalBytes = double(totalToDownload);
    if (sticker->listener)
        sticker->listener->onStickerDownloadProgress(sticker);
    return 0;
}
