/*
 * Starts each item empty and unfinished: empty texts, no listener, status 0, no time limit, zero
 * byte counts, and unzipType 2, which keeps the downloaded file as it is.
 */
#include "QXMediaSDK/QXM2DStickerResItem.h"

QXM2DStickerResItem::QXM2DStickerResItem()
    : listener(nullptr),
      reservedFlag(false),
      unzipType(2),
      status(0),
      timeout(0),
      reservedInt(0),
      reservedValue1(0),
      reservedValue2(0),
      downloadedBytes(0),
      totalBytes(0)
{
}

QXM2DStickerResItem::~QXM2DStickerResItem() = default;
