// The whole public interface of the QXMediaSDK library: the sticker records, the listener, the
// download manager and the log facility.
#ifndef QXMEDIASDK_QXMEDIASDK_H
#define QXMEDIASDK_QXMEDIASDK_H

#include "QXM2DStickerDownloadListener.h"
#include "QXM2DStickerResItem.h"
#include "QXM2DStickerResList.h"
#include "QXMLog.h"
#include "QXResourceDownloadManager.h"
#include "QXMediaSDKExport.h"

#endif  // QXMEDIASDK_QXMEDIASDK_H
