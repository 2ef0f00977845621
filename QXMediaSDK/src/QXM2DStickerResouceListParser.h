// Turns the JSON sticker list that the client hands to the library into a list of new items, and
// derives for each item the sub-directory and the file name under which the sticker is stored.
//
// The list text is a JSON array of objects (UTF-8), read up to its end or its first NUL character:
//   "resId"       string, or integer (stored as its decimal text)      -> resId       (missing: "")
//   "url"         string                                                -> url         (missing: "")
//   "name"        string                                                -> fileName    (missing: "")
//   "unzip_type"  integer (32-bit)                                      -> unzipType   (missing: 2)
//   "ext"         string, appended to the name as it is                 -> fileName    (missing: "")
// Keys are matched exactly; where a key occurs twice the first occurrence counts; other keys are
// ignored. A value of any other JSON type than the one listed (a float or an integer beyond 64 bits for
// "resId", a non-string "url", "name" or "ext", a "unzip_type" that is not an integer within 32 bits)
// counts as missing, and an element that is not an object counts as an object without keys, so every
// element still gives one item at its own index.
//
// Names, worked out after "name" and "unzip_type" are read and before "ext" is appended:
//   unzip_type 0, or no name: folderName = upper-case hex MD5 of url; an empty name becomes it too;
//   otherwise unzip_type 1:   folderName = name (UTF-8 as given);
//   otherwise:                folderName = "".
// fileName = name + ext, converted from UTF-8 to the ANSI code page; "" when that fails.
#pragma once

#include <cstdint>
#include <string>

#include "QXMediaSDK/QXM2DStickerDownloadListener.h"
#include "QXMediaSDK/QXM2DStickerResList.h"
#include "digest/md5.h"

class QXM2DStickerResouceListParser {
public:
    QXM2DStickerResouceListParser();
    virtual ~QXM2DStickerResouceListParser();

    // A new list (the caller owns it and its items: free both with deleteStickerResList), empty when the
    // root of the text is not an array; null when the text is not valid JSON, and then lastParseError
    // holds the JSON parser's error code (1 the document is empty, 2 the root is not alone, ...). Every
    // item gets the listener, which may be null.
    QXM2DStickerResList* parseWithString(std::string json, QXM2DStickerDownloadListener* listener);

    // Error code of the last parse that failed; 0 until one fails, untouched by successful parses.
    int32_t lastParseError;

private:
    // Working state of the digest, re-initialised for every item that needs one.
    qx_md5_context md5Context;
};

// Deletes every item of a list made by parseWithString, then the list. A null list is ignored.
void deleteStickerResList(QXM2DStickerResList* list);
