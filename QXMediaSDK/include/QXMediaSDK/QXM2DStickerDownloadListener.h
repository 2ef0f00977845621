// The listener that the client implements to hear about its stickers' downloads.
//
// The library calls the listener of an item (none when the item's listener is null):
//   onStickerDownloadProgress  on the download thread while the expected size is known: the item's
//                              downloadedBytes and totalBytes are set first; the item's mutex is not held.
//   onStickerDownloadSuccess   on the thread that starts all downloads, for a sticker already complete
//                              on disk (then status becomes 1), or on a worker thread after a download or
//                              an unpack, with the item's mutex held (status is 1 already).
//   onStickerDownloadFailed    on a worker thread with the item's mutex held; status is -1 already.
//                              Codes: -10000 transfer handle not created, -10001 sticker directory not
//                              created, -10002 transfer option rejected, -10003 local file not opened,
//                              -10004 unpacking failed, -10005 transfer not started, -10006 the item's time
//                              limit passed, -100000 - r the transfer ended with the transfer library's
//                              result code r (for example -100028 for 28).
// A stop that ends a transfer early sends no notice.
//
// A listener must therefore accept calls from the library's worker threads, and must not start or
// stop downloads from inside a notice sent on a worker thread (those operations wait for the worker
// threads to end). The library never creates or deletes a listener: the client keeps it alive for as
// long as any item refers to it.
//
// The order of the virtual operations is part of the library's binary interface.
#ifndef QXMEDIASDK_QXM2DSTICKERDOWNLOADLISTENER_H
#define QXMEDIASDK_QXM2DSTICKERDOWNLOADLISTENER_H

#include <string>

#include "QXMediaSDKExport.h"

struct QXM2DStickerResItem;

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
