// One downloadable sticker resource of a parsed sticker list.
//
// The client is built against this declaration: the order and the types of the fields are part of the
// library's binary interface and never change. Items are created by the library when it parses a list
// and deleted by the library with the list they belong to; the client reads them and never deletes
// them.
#ifndef QXMEDIASDK_QXM2DSTICKERRESITEM_H
#define QXMEDIASDK_QXM2DSTICKERRESITEM_H

#include <cstdint>
#include <mutex>
#include <string>

#include "QXMediaSDKExport.h"

class QXM2DStickerDownloadListener;

struct QXM_API QXM2DStickerResItem {
    // Resource identifier from the list's "resId" (a JSON integer is stored as its decimal text); the
    // argument of the listener's success and failure notices. Initially empty.
    std::string resId;
    // Download address from "url"; empty when the list gives none.
    std::string url;
    // Not read or written by the library.
    std::string reservedText;
    // The sticker's own sub-directory under the download directory; empty means the download
    // directory itself.
    std::string folderName;
    // Local file name of the downloaded resource ("name" followed by "ext"), in the ANSI code page.
    std::string fileName;
    // Listener notified about this item; not owned; null means no notices. Initially null.
    QXM2DStickerDownloadListener* listener;
    // Held by the library's workers while they set the final status and send the matching notice.
    std::mutex mutex;
    // Not used by the library. Initially false.
    bool reservedFlag;
    // From "unzip_type": 2 (the default) keeps the file as it is; any other value marks a zip archive
    // that is unpacked after download.
    int32_t unzipType;
    // 0 not finished (initial), 1 ready on disk, -1 failed.
    int32_t status;
    // Time limit in seconds for the next download of this item; 0 or less means none. Initially 0.
    int32_t timeout;
    // Not used by the library. Initially 0.
    int32_t reservedInt;
    // Not used by the library. Initially 0.
    int64_t reservedValue1;
    int64_t reservedValue2;
    // Bytes received so far and expected size of the current download. Initially 0.
    double downloadedBytes;
    double totalBytes;

    QXM2DStickerResItem();
    // Releases the texts and the mutex; does nothing with the listener.
    ~QXM2DStickerResItem();

    // An item holds a mutex: it is neither copied nor moved.
    QXM2DStickerResItem(const QXM2DStickerResItem&) = delete;
    QXM2DStickerResItem& operator=(const QXM2DStickerResItem&) = delete;
};

#endif  // QXMEDIASDK_QXM2DSTICKERRESITEM_H
