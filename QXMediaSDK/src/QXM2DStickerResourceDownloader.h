// Brings every sticker of a list onto the local disk: skips stickers already complete there, downloads
// the others one at a time on a download thread, unzips archives on an unzip thread, and tells each
// item's listener about progress, success and failure.
//
// The class's code is in three files: QXM2DStickerResourceDownloader.cpp (queues, threads, start and
// stop), QXM2DStickerResourceTransfer.cpp (one transfer with libcurl) and
// QXM2DStickerResourceVerify.cpp (whether a sticker is complete on disk).
//
// Threads: the client's thread calls every public operation, one at a time; the existence check and
// its success notices run there. The download thread runs the transfers (progress and download-stage
// notices); the unzip thread unpacks (unzip-stage notices). Final notices are sent holding the item's
// mutex, after its status was set. A listener must not call start or stop from inside a notice on a
// worker thread: they join the threads that deliver the notices. From the check's notices on the
// client's thread they are safe (see isChecking).
//
// Each downloader has its own stop flag: stopping one never interrupts another's transfers or unzips.
//
// The list handed to startDownloadAllStickerResource must stay alive and unchanged until the next
// start of all downloads or a stop has returned: the queues hold indices into it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "QXMediaSDK/QXM2DStickerDownloadListener.h"
#include "QXMediaSDK/QXM2DStickerResList.h"

class QXM2DStickerResourceDownloader {
public:
    QXM2DStickerResourceDownloader();
    // Stops and joins the worker threads.
    virtual ~QXM2DStickerResourceDownloader();

    // Download root (UTF-8), stored in the ANSI code page; "" when it cannot be converted, and then
    // every download fails with QXM_STICKER_ERROR_DIRECTORY. May be called while downloads run: the
    // workers read it under a lock for each sticker, so a sticker already downloaded but not yet
    // unzipped is then looked for under the new root (and fails with QXM_STICKER_ERROR_UNZIP unless
    // the client moved it there).
    void setDownloadPath(std::string path);
    std::string currentDownloadPath();

    // Stops any former run, reports the stickers already complete on disk, queues the others (one per
    // file name) and starts both threads. A null list is ignored.
    void startDownloadAllStickerResource(QXM2DStickerResList* list);
    // Puts the sticker with this resId at the head of the downloads, with the listener and time limit
    // (seconds; 0 or less: none), and restarts the threads. Nothing happens without a list from
    // startDownloadAllStickerResource or for an unknown resId.
    void startDownloadStickerResource(std::string resId, QXM2DStickerDownloadListener* listener, int timeout);
    // Stops both threads, drops the queues and forgets the list.
    void stopDownloadStikcerResource();

    // The list being worked on, null when idle.
    QXM2DStickerResList* currentList() const { return stickerList; }
    // True while the existence check of a start of all downloads runs (and sends its success notices
    // on the client's thread). Called from such a notice, a stop ends the start at once, a start of one
    // sticker is deferred until the check ends, and a start of all is refused.
    bool isChecking() const { return checking; }

    // Whether a sticker is complete on disk: for unzipType 2 its archive exists; otherwise every entry
    // of the archive exists under directory (the unzip target), files with their listed size.
    bool _verifyStickerFiles(int unzipType, std::string archive, std::string directory);

    // Result of _curlPerform besides 0 and libcurl's result codes.
    static constexpr int kPerformAborted = -1;  // a failure that was reported (or no item to tell)
    static constexpr int kPerformStopped = -2;  // a stop request ended the transfer; no notice

private:
    void curlDownloadThread();
    void stickerUnzipThread();
    void _checkStickerExistsOrNot();
    // Asks both threads to end and joins them; queues, list and multi handle stay.
    void stopThreads();
    void startThreads();
    // Index of the first item of the list with this resId; -1 when none (or no list).
    int findSticker(const std::string& resId) const;
    // Gives the sticker its listener and time limit, status 0, and moves it to the head of the
    // download queue (out of the unzip queue). False for an unknown resId. Workers must not run.
    bool putFirst(const std::string& resId, QXM2DStickerDownloadListener* listener, int timeout);

    int _curlSetOptions(CURL* easy, QXM2DStickerResItem* item);
    int _curlPerform(CURL* easy, QXM2DStickerResItem* item);
    static size_t curlChunkDataCallback(char* data, size_t size, size_t count, void* downloader);
    static int curlProgressCallback(void* item, curl_off_t totalToDownload, curl_off_t downloadedNow,
                                    curl_off_t totalToUpload, curl_off_t uploadedNow);

    QXM2DStickerResList* stickerList;
    CURLM* multiHandle;
    std::string downloadPath;
    std::deque<int> downloadQueue;
    std::deque<int> unzipQueue;
    FILE* currentFile;  // the running transfer's file, for the write callback; the download thread owns it
    std::unique_ptr<std::thread> downloadThread;
    std::unique_ptr<std::thread> unzipThread;
    std::mutex unzipMutex;
    std::mutex downloadMutex;
    std::condition_variable downloadCondition;
    std::condition_variable unzipCondition;
    std::atomic<bool> stopRequested;
    // Guards downloadPath, which the client may change while the workers read it.
    std::mutex pathMutex;
    // libcurl's message for the running transfer (download thread only).
    char curlErrorBuffer[CURL_ERROR_SIZE];
    // Bytes written by the running transfer, and whether it outgrew the size cap (download thread only).
    uint64_t receivedBytes;
    bool tooLarge;
    // The client's thread only: the existence check is running, a notice asked for a stop, and the
    // starts of one sticker asked for meanwhile.
    struct PendingStart {
        std::string resId;
        QXM2DStickerDownloadListener* listener;
        int timeout;
    };
    bool checking;
    bool stopDuringCheck;
    std::vector<PendingStart> pendingStarts;
};

// Sets the item's status to -1 and tells its listener about the failure, under the item's mutex.
void failStickerItem(QXM2DStickerResItem* item, int code);
