// The listener that the client implements to hear about its stickers' downloads.
//
// The library calls the listener of an item (none when the item's listener is null):
//   onStickerDownloadProgress  on the download thread while the expected size is known: the item's
//                              downloadedBytes and totalBytes are set first; the item's mutex is not held.
//   onStickerDownloadSuccess   on the thread that starts all downloads, for a sticker already complete
//                              on disk (then status becomes 1), or on a worker thread after a download or
//                              an unpack, with the item's mutex held (status is 1 already).
//   onStickerDownloadFailed    on a worker thread with the item's mutex held; status is -1 already. The
//                              code is one of the QXM_STICKER_ERROR_ constants below.
// A stop that ends a transfer early sends no notice.
//
// A listener must accept calls from the library's worker threads, and must not start or stop
// downloads from inside a notice sent on a worker thread (those operations wait for the worker threads
// to end). The library never creates or deletes a listener: the client keeps it alive for as long as
// any item refers to it.
//
// Calls into the manager from a success notice on the client's own thread (a sticker found complete
// during QXM_start2DStickerDownloadAllSticker) are safe; each has this effect:
//   QXM_stop2DStickerDownloadSticker      at once: no further sticker is checked or reported, no
//                                         download starts, and the start of all returns stopped.
//   QXM_start2DStickerDownloadSticker     after the check: once the start of all has queued the
//                                         missing stickers, the sticker is put first, as if the client
//                                         had called it right after the start of all returned.
//   QXM_start2DStickerDownloadAllSticker  refused with a log message: the start in progress goes on.
//   QXM_parse2DStickerResource            refused with a log message: returns null, the error code and
//                                         the current list stay (its items are in use by the check).
//   destroying the manager (or the last    the check ends at once as after a stop, with no further
//   copy, by assignment)                  notice; the list and the downloader are freed as soon as the
//                                         start of all returns. Other copies do nothing from then on.
//   QXM_set2DStickerDownloadPath,         take effect at once, as outside a notice.
//   setStickerResList
//
// The order of the virtual operations is part of the library's binary interface.
#ifndef QXMEDIASDK_QXM2DSTICKERDOWNLOADLISTENER_H
#define QXMEDIASDK_QXM2DSTICKERDOWNLOADLISTENER_H

#include <string>

#include "QXMediaSDKExport.h"

struct QXM2DStickerResItem;

// Failure codes passed to onStickerDownloadFailed.
//
// The transfer handle could not be created.
constexpr int QXM_STICKER_ERROR_TRANSFER_HANDLE = -10000;
// The sticker's directory is missing and could not be created, or its folder name leads outside the
// download directory (absolute, ".." segment), or no download directory is usable.
constexpr int QXM_STICKER_ERROR_DIRECTORY = -10001;
// A transfer option was rejected.
constexpr int QXM_STICKER_ERROR_TRANSFER_OPTION = -10002;
// The local file could not be opened, written under its name, or its file name leads outside the
// sticker directory.
constexpr int QXM_STICKER_ERROR_LOCAL_FILE = -10003;
// Unpacking failed: the archive is unreadable; an entry leads outside the target, does not match its
// CRC or its declared size, or would overwrite the archive itself; the archive holds more than
// QXM_STICKER_MAX_UNZIP_ENTRIES entries or more than QXM_STICKER_MAX_UNZIP_BYTES of data; or a file
// could not be written. The archive is deleted, and so is a partly written entry.
constexpr int QXM_STICKER_ERROR_UNZIP = -10004;
// The transfer could not be started (added to the transfer engine).
constexpr int QXM_STICKER_ERROR_TRANSFER_START = -10005;
// The item's own time limit (the timeout of QXM_start2DStickerDownloadSticker) passed.
constexpr int QXM_STICKER_ERROR_TIME_LIMIT = -10006;
// Waiting for the transfer's network activity, or driving the transfer, failed in the transfer library
// itself (not in the network): the sticker is given up instead of being left waiting.
constexpr int QXM_STICKER_ERROR_TRANSFER_WAIT = -10007;
// The transfer ended with the transfer library's (libcurl's) result code r: the code is
// QXM_STICKER_ERROR_TRANSFER_BASE - r. Those the library itself provokes:
//   - 1 (-100001)   the URL's scheme is not "http" or "https" (also after a redirect); nothing is sent
//   - 22 (-100022)  the server answered with an HTTP status of 400 or more
//   - 28 (-100028)  with no time limit on the item, no byte of the file arrived for
//                   QXM_STICKER_STALL_SECONDS (or the connection was not made within 15 seconds)
//   - 47 (-100047)  more than QXM_STICKER_MAX_REDIRECTS redirects
//   - 63 (-100063)  the file is larger than QXM_STICKER_MAX_DOWNLOAD_BYTES (announced or received)
// and the network's own, such as 7 (-100007) for a refused connection or 18 (-100018) for a body cut
// short.
constexpr int QXM_STICKER_ERROR_TRANSFER_BASE = -100000;
constexpr int QXMStickerTransferError(int transferResult) { return QXM_STICKER_ERROR_TRANSFER_BASE - transferResult; }

// Limits on what a list, a server or an archive can make the library do.
//
// Redirects followed per transfer.
constexpr int QXM_STICKER_MAX_REDIRECTS = 5;
// Seconds without any received byte of the file (from the start, or since the last one) after which
// a transfer of an item without a time limit fails (the connection itself must be made within 15
// seconds). A server that keeps sending, however slowly, is not stalled. Items with a time limit fail
// by that limit instead.
constexpr int QXM_STICKER_STALL_SECONDS = 30;
// Largest sticker file accepted (256 MiB); a larger one fails before it is written beyond this size,
// and nothing of it is kept.
constexpr long long QXM_STICKER_MAX_DOWNLOAD_BYTES = 256LL * 1024 * 1024;
// Most entries (files and directories) an archive may hold to be unpacked or found complete.
constexpr long long QXM_STICKER_MAX_UNZIP_ENTRIES = 10000;
// Most bytes that unpacking one archive may write (512 MiB, the sum of its entries' declared sizes;
// an entry never writes more than its declared size).
constexpr long long QXM_STICKER_MAX_UNZIP_BYTES = 512LL * 1024 * 1024;

class QXM_API QXM2DStickerDownloadListener {
public:
    QXM2DStickerDownloadListener();
    // Copying a listener copies nothing: it has no data.
    QXM2DStickerDownloadListener(const QXM2DStickerDownloadListener& other);
    QXM2DStickerDownloadListener& operator=(const QXM2DStickerDownloadListener& other);
    virtual ~QXM2DStickerDownloadListener();

    // Progress of the item's download; read the item's downloadedBytes and totalBytes.
    virtual void onStickerDownloadProgress(QXM2DStickerResItem* item) = 0;
    // The sticker with this resource identifier is ready on disk.
    virtual void onStickerDownloadSuccess(std::string resId) = 0;
    // The sticker with this resource identifier failed with errorCode (see above).
    virtual void onStickerDownloadFailed(std::string resId, int errorCode) = 0;
};

#endif  // QXMEDIASDK_QXM2DSTICKERDOWNLOADLISTENER_H
