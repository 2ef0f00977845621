/*
 * Gives the listener base its special members: construction and destruction are the defaults,
 * while copying or assigning a listener carries none of its state across.
 */
#include "QXMediaSDK/QXM2DStickerDownloadListener.h"

QXM2DStickerDownloadListener::QXM2DStickerDownloadListener() = default;

QXM2DStickerDownloadListener::QXM2DStickerDownloadListener(const QXM2DStickerDownloadListener&) {}

QXM2DStickerDownloadListener& QXM2DStickerDownloadListener::operator=(const QXM2DStickerDownloadListener&)
{
    return *this;
}

QXM2DStickerDownloadListener::~QXM2DStickerDownloadListener() = default;
