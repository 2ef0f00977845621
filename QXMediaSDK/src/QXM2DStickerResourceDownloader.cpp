#include "QXM2DStickerResourceDownloader.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "QXMCodePage.h"
#include "QXMHandles.h"
#include "QXMLogCall.h"
#include "QXMStickerArchive.h"
#include "QXMStickerPaths.h"
#include "platform/file_status.h"

void failStickerItem(QXM2DStickerResItem* item, int code)
{
    std::lock_guard<std::mutex> lock(item->mutex);
    item->status = -1;
    if (item->listener)
        item->listener->onStickerDownloadFailed(item->resId, code);
}

namespace {

// Tells the item's listener that the sticker is ready, under the item's mutex.
void succeedStickerItem(QXM2DStickerResItem* item)
{
    std::lock_guard<std::mutex> lock(item->mutex);
    item->status = 1;
    if (item->listener)
        item->listener->onStickerDownloadSuccess(item->resId);
}

// Waits for the next index of a queue. False when a stop was requested: the flag is set before the
// stopping thread takes the mutex to notify, and it is looked at under the mutex before every wait, so
// a stop is never missed.
bool popIndex(std::deque<int>& queue, std::mutex& mutex, std::condition_variable& condition,
              const std::atomic<bool>& stop, int& index)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stop.load())
            return false;
        if (!queue.empty())
            break;
        condition.wait(lock);
    }
    index = queue.front();
    queue.pop_front();
    return true;
}

void removeFirst(std::deque<int>& queue, int index)
{
    const auto found = std::find(queue.begin(), queue.end(), index);
    if (found != queue.end())
        queue.erase(found);
}

}  // namespace

QXM2DStickerResourceDownloader::QXM2DStickerResourceDownloader()
    : stickerList(nullptr),
      multiHandle(nullptr),
      currentFile(nullptr),
      stopRequested(false),
      curlErrorBuffer{},
      receivedBytes(0),
      tooLarge(false),
      checking(false),
      stopDuringCheck(false)
{
}

QXM2DStickerResourceDownloader::~QXM2DStickerResourceDownloader() { stopDownloadStikcerResource(); }

void QXM2DStickerResourceDownloader::setDownloadPath(std::string path)
{
    std::string converted;
    std::wstring wide;
    if (path.empty() || utf8ToWide(path, wide) != 0 || wideToAnsi(wide, converted) != 0)
        converted.clear();
    std::lock_guard<std::mutex> lock(pathMutex);
    downloadPath = converted;
}

std::string QXM2DStickerResourceDownloader::currentDownloadPath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return downloadPath;
}

void QXM2DStickerResourceDownloader::startDownloadAllStickerResource(QXM2DStickerResList* list)
{
    if (!list)
        return;
    if (checking) {
        QXM_LOG(6, "start of all downloads from a notice of the start in progress refused!");
        return;
    }
    if (stickerList)
        stopDownloadStikcerResource();
    stickerList = list;

    // The success notices of the check run on this thread, and a listener may call back from them.
    checking = true;
    stopDuringCheck = false;
    pendingStarts.clear();
    _checkStickerExistsOrNot();
    checking = false;
    std::vector<PendingStart> starts;
    starts.swap(pendingStarts);
    if (stopDuringCheck) {
        stopDownloadStikcerResource();
        return;
    }

    // Stickers put first from a notice go to the head of the queue before the threads start, as if the
    // client had asked right after this call returned (but without interrupting a transfer).
    for (PendingStart& start : starts)
        putFirst(start.resId, start.listener, start.timeout);

    if (downloadQueue.empty()) {
        QXM_LOG(6, "no valid index to download!");
        return;
    }
    multiHandle = curl_multi_init();
    if (!multiHandle) {
        QXM_LOG(6, "init multi curl handle failed!");
        return;
    }
    startThreads();
}

int QXM2DStickerResourceDownloader::findSticker(const std::string& resId) const
{
    if (!stickerList)
        return -1;
    const auto& items = stickerList->items;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&resId](const QXM2DStickerResItem* item) { return item->resId == resId; });
    return found == items.end() ? -1 : int(found - items.begin());
}

bool QXM2DStickerResourceDownloader::putFirst(const std::string& resId, QXM2DStickerDownloadListener* listener,
                                              int timeout)
{
    const int index = findSticker(resId);
    if (index < 0)
        return false;
    QXM2DStickerResItem* item = stickerList->items[size_t(index)];
    item->status = 0;
    item->timeout = timeout;
    item->listener = listener;
    removeFirst(downloadQueue, index);
    removeFirst(unzipQueue, index);
    downloadQueue.push_front(index);
    return true;
}

void QXM2DStickerResourceDownloader::_checkStickerExistsOrNot()
{
    if (stickerList->items.empty())
        return;
    const std::string root = currentDownloadPath();
    std::set<std::string> queuedNames;
    for (size_t i = 0; i < stickerList->items.size(); ++i) {
        QXM2DStickerResItem* item = stickerList->items[i];
        // A sticker with names that lead outside the download directory is never looked for there; it
        // is queued, and the download thread refuses it with a failure notice.
        const bool checkable = !root.empty() && hasContainedFolderName(*item) && hasContainedFileName(*item);
        const std::string directory = stickerDirectory(root, *item);
        const std::string archive = archivePath(directory, *item);
        // Entries are looked for where the unzip puts them: for unzipType 3 in the sub-directory.
        if (checkable && _verifyStickerFiles(item->unzipType, archive, unzipTargetDirectory(directory, *item))) {
            QXM_LOG(6, "file exist! unzip_type=%d, zipPath=(%s)", item->unzipType, archive.c_str());
            if (item->listener)
                item->listener->onStickerDownloadSuccess(item->resId);
            item->status = 1;
            if (stopDuringCheck)
                return;  // the listener stopped (or destroyed the manager): nothing more is checked
        } else if (queuedNames.insert(item->fileName).second) {
            downloadQueue.push_back(int(i));
        }
    }
}

void QXM2DStickerResourceDownloader::startDownloadStickerResource(std::string resId,
                                                                  QXM2DStickerDownloadListener* listener, int timeout)
{
    if (checking) {
        pendingStarts.push_back({std::move(resId), listener, timeout});
        QXM_LOG(3, "start of one sticker from a notice deferred until the check ends!");
        return;
    }
    if (findSticker(resId) < 0)
        return;
    stopThreads();
    putFirst(resId, listener, timeout);

    if (!multiHandle)
        multiHandle = curl_multi_init();  // should this fail, the transfer reports QXM_STICKER_ERROR_TRANSFER_START
    startThreads();
}

void QXM2DStickerResourceDownloader::stopDownloadStikcerResource()
{
    if (checking) {
        // From a notice of the check: the start of all stops once the notice returns.
        stopDuringCheck = true;
        QXM_LOG(3, "stop from a notice: the check ends after it!");
        return;
    }
    QXM_LOG(3, "stop downloader begin!");
    stopThreads();
    if (multiHandle) {
        curl_multi_cleanup(multiHandle);
        multiHandle = nullptr;
    }
    downloadQueue.clear();
    unzipQueue.clear();
    stickerList = nullptr;
    QXM_LOG(3, "stop downloader success!");
}

void QXM2DStickerResourceDownloader::stopThreads()
{
    stopRequested.store(true);
    // Ends a wait for socket activity at once instead of at its time-out.
    if (multiHandle)
        curl_multi_wakeup(multiHandle);
    if (downloadThread) {
        {
            std::lock_guard<std::mutex> lock(downloadMutex);
            downloadCondition.notify_all();
        }
        downloadThread->join();
        downloadThread.reset();
    }
    if (unzipThread) {
        {
            std::lock_guard<std::mutex> lock(unzipMutex);
            unzipCondition.notify_all();
        }
        unzipThread->join();
        unzipThread.reset();
    }
}

void QXM2DStickerResourceDownloader::startThreads()
{
    stopRequested.store(false);
    downloadThread.reset(new std::thread(&QXM2DStickerResourceDownloader::curlDownloadThread, this));
    unzipThread.reset(new std::thread(&QXM2DStickerResourceDownloader::stickerUnzipThread, this));
}

void QXM2DStickerResourceDownloader::curlDownloadThread()
{
    // One sticker; a lambda so that its failures can return early and still log under this
    // function's name.
    auto download = [this](int index, QXM2DStickerResItem* item) {
        const char* url = item->url.c_str();
        QXM_LOG(3, "(%d:%s:%s) start downloading!", index, item->resId.c_str(), url);

        const QXMCurlEasy handle(curl_easy_init());
        CURL* easy = handle.get();
        if (!easy) {
            failStickerItem(item, QXM_STICKER_ERROR_TRANSFER_HANDLE);
            QXM_LOG(6, "(%d:%s) curl easy init failed!", index, url);
            return;
        }

        const std::string root = currentDownloadPath();
        const std::string directory = stickerDirectory(root, *item);
        const std::string archive = archivePath(directory, *item);
        if (root.empty() || !hasContainedFolderName(*item)) {
            failStickerItem(item, QXM_STICKER_ERROR_DIRECTORY);
            QXM_LOG(6, "(%d:%s) path=%s, folder name(%s) outside the download directory (%s) refused!", index, url,
                    directory.c_str(), item->folderName.c_str(), root.c_str());
            return;
        }
        if (!platform::path_exists(directory))
            platform::make_directory(directory);
        if (!platform::path_exists(directory)) {
            failStickerItem(item, QXM_STICKER_ERROR_DIRECTORY);
            QXM_LOG(6, "(%d:%s) path=%s, make directory failed!", index, url, directory.c_str());
            return;
        }
        if (!hasContainedFileName(*item)) {
            failStickerItem(item, QXM_STICKER_ERROR_LOCAL_FILE);
            QXM_LOG(6, "(%d:%s) file name(%s) outside the sticker directory refused! filePath=%s", index, url,
                    item->fileName.c_str(), archive.c_str());
            return;
        }

        if (_curlSetOptions(easy, item) != 0) {
            failStickerItem(item, QXM_STICKER_ERROR_TRANSFER_OPTION);
            QXM_LOG(6, "(%d:%s) curl setopt failed!", index, url);
            return;
        }

        // The transfer writes under a temporary name; the archive path only ever holds a complete file.
        const std::string partial = partialDownloadPath(archive);
        QXMFile file(std::fopen(partial.c_str(), "wb+"));
        if (!file) {
            failStickerItem(item, QXM_STICKER_ERROR_LOCAL_FILE);
            std::remove(partial.c_str());
            QXM_LOG(6, "open local file failed! (%d:%s) filePath=%s", index, url, partial.c_str());
            return;
        }

        currentFile = file.get();
        int result = _curlPerform(easy, item);
        currentFile = nullptr;
        if (!closeFile(file) && result == 0) {
            // The last bytes did not reach the disk.
            result = CURLE_WRITE_ERROR;
            failStickerItem(item, QXMStickerTransferError(result));
            QXM_LOG(6, "write file failed!");
        }

        if (result == 0 && std::rename(partial.c_str(), archive.c_str()) != 0) {
            result = kPerformAborted;
            failStickerItem(item, QXM_STICKER_ERROR_LOCAL_FILE);
            QXM_LOG(6, "open local file failed! (%d:%s) filePath=%s", index, url, archive.c_str());
        }

        if (result == 0) {
            if (item->unzipType != 2) {
                std::lock_guard<std::mutex> lock(unzipMutex);
                unzipQueue.push_back(index);
                unzipCondition.notify_all();
            } else {
                succeedStickerItem(item);
            }
            QXM_LOG(4, "download finish! (%d:%s) filePath=%s", index, url, archive.c_str());
        } else {
            std::remove(partial.c_str());
            QXM_LOG(6, "download failed! (%d:%s) filePath=%s", index, url, archive.c_str());
            if (result == kPerformStopped) {
                // Interrupted, not failed: it goes back to the head of the queue, so that a start of one
                // sticker resumes it right after that sticker, and a full stop drops it with the queue.
                std::lock_guard<std::mutex> lock(downloadMutex);
                downloadQueue.push_front(index);
            }
        }

        curl_multi_remove_handle(multiHandle, easy);
    };

    int index = -1;
    while (popIndex(downloadQueue, downloadMutex, downloadCondition, stopRequested, index)) {
        if (!stickerList || index < 0 || size_t(index) >= stickerList->items.size()) {
            QXM_LOG(6, "index(%d) is invalid!", index);
            continue;
        }
        download(index, stickerList->items[size_t(index)]);
    }
}

void QXM2DStickerResourceDownloader::stickerUnzipThread()
{
    auto unzip = [this](int index, QXM2DStickerResItem* item) {
        const char* url = item->url.c_str();
        const std::string directory = stickerDirectory(currentDownloadPath(), *item);
        const std::string archive = archivePath(directory, *item);
        const std::string target = unzipTargetDirectory(directory, *item);
        if (item->unzipType == 3 && !platform::path_exists(target))
            platform::make_directory(target);

        QXM_LOG(3, "start unzipping! (%d:%s) filePath=%s", index, url, archive.c_str());
        if (unzipArchive(archive, target, &stopRequested)) {
            succeedStickerItem(item);
            QXM_LOG(3, "unzip finish! (%d:%s:%s)", index, item->resId.c_str(), url);
            return;
        }
        if (stopRequested.load()) {
            // Interrupted, not failed: the complete archive stays, and the sticker goes back to the head
            // of the unzip queue (a full stop then drops it; the next existence check finds it
            // incomplete).
            std::lock_guard<std::mutex> lock(unzipMutex);
            unzipQueue.push_front(index);
            return;
        }
        failStickerItem(item, QXM_STICKER_ERROR_UNZIP);
        std::remove(archive.c_str());
        QXM_LOG(6, "unzip failed! (%d:%s)", index, url);
    };

    int index = -1;
    while (popIndex(unzipQueue, unzipMutex, unzipCondition, stopRequested, index)) {
        if (!stickerList || index < 0 || size_t(index) >= stickerList->items.size()) {
            QXM_LOG(6, "index(%d) is invalid!", index);
            continue;
        }
        unzip(index, stickerList->items[size_t(index)]);
    }
}
