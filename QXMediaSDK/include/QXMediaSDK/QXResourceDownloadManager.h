// The sticker library's entry point: a client creates a manager, hands it the sticker list it
// received as JSON text, chooses the download directory and starts the downloads. Copies of a manager
// share one implementation object.
//
// The manager's operations come together with the downloader they drive; this declaration fixes the
// class's shape (a virtual destructor and one shared implementation pointer).
#ifndef QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H
#define QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H

#include <memory>

#include "QXMediaSDKExport.h"

class QXM_API QXResourceDownloadManager {
public:
    class Imp;

    virtual ~QXResourceDownloadManager();

private:
    std::shared_ptr<Imp> imp;
};

#endif  // QXMEDIASDK_QXRESOURCEDOWNLOADMANAGER_H
