#include "QXMediaSDK/QXM2DStickerResList.h"

QXM2DStickerResList::QXM2DStickerResList() = default;

QXM2DStickerResList::QXM2DStickerResList(const QXM2DStickerResList& other) : items(other.items) {}

QXM2DStickerResList::QXM2DStickerResList(QXM2DStickerResList&& other) noexcept { items.swap(other.items); }

QXM2DStickerResList& QXM2DStickerResList::operator=(const QXM2DStickerResList& other)
{
    if (this != &other)
        items = other.items;
    return *this;
}

QXM2DStickerResList& QXM2DStickerResList::operator=(QXM2DStickerResList&& other) noexcept
{
    if (this != &other) {
        // Swapping through a local leaves the other list without any array and frees our former one
        // when the local goes out of scope; the items it pointed to stay where they are.
        std::vector<QXM2DStickerResItem*> former;
        former.swap(items);
        items.swap(other.items);
    }
    return *this;
}

QXM2DStickerResList::~QXM2DStickerResList() = default;
