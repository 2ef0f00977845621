// The sticker library's entry point. A client creates a manager, hands it the sticker list it received
// as JSON text, chooses the download directory and starts the downloads; progress, success and failure
// arrive through the listener of each item (QXM2DStickerDownloadListener.h).
//
// Typical use, all from one thread at a time:
//
//   QXResourceDownloadManager manager;
//   manager.QXM_set2DStickerDownloadPath("/path/to/stickers");   // optional
//   int error = 0;
//   QXM2DStickerResList* list = manager.QXM_parse2DStickerResource(json, error, &listener);
//   manager.QXM_start2DStickerDownloadAllSticker();
//   manager.QXM_start2DStickerDownloadSticker("42", &listener, 10);  // sticker "42" next, 10 s limit
//   manager.QXM_stop2DStickerDownloadSticker();
//
// Files on disk: a sticker is stored in the download directory, or in its sub-directory folderName
// when that is not empty, under fileName. Archives (unzipType other than 2) are unpacked beside the
// archive, for unzipType 3 into a sub-directory named after fileName up to its first ".". A download
// is written under a temporary name and appears under fileName only once it is complete. Items whose
// names would lead outside the download directory (absolute names, ".." segments) are refused with a
// failure notice, and so are archive entries that would. Only "http" and "https" addresses are
// fetched, and what a server or an archive can make the library do is bounded (redirects, stalls,
// file size, unpacked size and entry count): the limits and the failure codes are named in
// QXM2DStickerDownloadListener.h.
//
// Copies of a manager share one implementation: destroying any copy stops the downloads, deletes the
// list and ends the work of every copy; the remaining copies then do nothing and parse returns null.
#ifndef QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H
#define QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H

#include <memory>
#include <string>

#include "QXMediaSDKExport.h"

class QXM2DStickerDownloadListener;
struct QXM2DStickerResList;

class QXM_API QXResourceDownloadManager {
public:
    class Imp;

    // A new manager. Its download directory is the directory of the host program's executable.
    QXResourceDownloadManager();
    // Shares the other manager's implementation.
    QXResourceDownloadManager(const QXResourceDownloadManager& other);
    QXResourceDownloadManager& operator=(const QXResourceDownloadManager& other);
    // Stops the downloads and deletes the current list, for this manager and all its copies.
    virtual ~QXResourceDownloadManager();

    // Parses a JSON sticker list (UTF-8) and makes it the current list; every item gets the listener
    // (may be null). The list belongs to the manager and stays valid until the next parse of non-empty
    // text or the manager's destruction. Empty text: null, nothing changes. Text that is not valid JSON:
    // null, errorCode set to the JSON parser's error code, no current list. Downloads still working on
    // the former list are stopped before that list is deleted.
    QXM2DStickerResList* QXM_parse2DStickerResource(std::string json, int& errorCode,
                                                    QXM2DStickerDownloadListener* listener);

    // The download directory (UTF-8). It must exist, or at least its parent must: the library creates
    // one directory level.
    void QXM_set2DStickerDownloadPath(std::string path);

    // Reports stickers already complete on disk as successful (on this thread, before returning) and
    // downloads the others on the library's threads. Does nothing without a current list.
    void QXM_start2DStickerDownloadAllSticker();

    // Downloads the sticker with this resource identifier next (again, even when it is on disk), with
    // this listener and a time limit in seconds (0 or less: none). Does nothing before a start of all
    // downloads or for an unknown identifier.
    void QXM_start2DStickerDownloadSticker(std::string resId, QXM2DStickerDownloadListener* listener, int timeout);

    // Stops all downloads and unpacking. A transfer cut short sends no notice and leaves no file under
    // its archive name.
    void QXM_stop2DStickerDownloadSticker();

    // Makes the given list (may be null) the current list; from then on the manager owns it and its
    // items. The former list is neither deleted nor stopped: stop the downloads first.
    void setStickerResList(QXM2DStickerResList* list);

private:
    std::shared_ptr<Imp> imp;
};

#endif  // QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H
