// A parsed sticker list: the items in the order of the list text.
//
// The list holds pointers only and never deletes the items: copies of a list refer to the same items,
// and destroying a list releases its pointer array alone. The library deletes the items of the lists
// it made.
#ifndef QXMEDIASDK_QXM2DSTICKERRESLIST_H
#define QXMEDIASDK_QXM2DSTICKERRESLIST_H

#include <vector>

#include "QXM2DStickerResItem.h"
#include "QXMediaSDKExport.h"

struct QXM_API QXM2DStickerResList {
    std::vector<QXM2DStickerResItem*> items;

    // An empty list.
    QXM2DStickerResList();
    // Copies the pointers: both lists then refer to the same items.
    QXM2DStickerResList(const QXM2DStickerResList& other);
    // Takes the other list's pointers and leaves the other list empty.
    QXM2DStickerResList(QXM2DStickerResList&& other) noexcept;
    // Replaces its pointers by a copy of the other list's; assigning a list to itself does nothing.
    QXM2DStickerResList& operator=(const QXM2DStickerResList& other);
    // Releases its own pointer array, takes the other list's pointers and leaves the other list empty;
    // assigning a list to itself does nothing.
    QXM2DStickerResList& operator=(QXM2DStickerResList&& other) noexcept;
    // Releases the pointer array only.
    ~QXM2DStickerResList();
};

#endif  // QXMEDIASDK_QXM2DSTICKERRESLIST_H
