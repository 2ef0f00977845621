#include "QXM2DStickerResouceListParser.h"

#include <cstring>
#include <new>

#include "QXMCodePage.h"
#include "QXMJson.h"
#include "QXMLogCall.h"

namespace {

using JsonValue = qxm_rapidjson::Value;

// The member's value, or null when the element is not an object or has no such key. With duplicate
// keys the first one is found.
const JsonValue* findMember(const JsonValue& element, const char* key)
{
    if (!element.IsObject())
        return nullptr;
    const auto member = element.FindMember(key);
    return member == element.MemberEnd() ? nullptr : &member->value;
}

// Copies a string member into out; false (out unchanged) when it is missing or not a string.
bool readString(const JsonValue& element, const char* key, std::string& out)
{
    const JsonValue* value = findMember(element, key);
    if (!value || !value->IsString())
        return false;
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

// Items start zero-filled, padding included, before their constructor runs.
QXM2DStickerResItem* newItem()
{
    void* memory = ::operator new(sizeof(QXM2DStickerResItem));
    std::memset(memory, 0, sizeof(QXM2DStickerResItem));
    return new (memory) QXM2DStickerResItem;
}

// The error code the parse reports. The parser runs without recursion, so that no nesting depth can
// exhaust the stack; for a text that opens with a stray ']', '}', ':' or ',' it reports "document empty"
// where the recursive parser reports "invalid value", which is kept as the code here.
int32_t parseErrorCode(const qxm_rapidjson::Document& document, const std::string& json)
{
    const qxm_rapidjson::ParseErrorCode code = document.GetParseError();
    const size_t offset = document.GetErrorOffset();
    if (code == qxm_rapidjson::kParseErrorDocumentEmpty && offset < json.size() && json[offset] != '\0')
        return qxm_rapidjson::kParseErrorValueInvalid;
    return code;
}

}  // namespace

QXM2DStickerResouceListParser::QXM2DStickerResouceListParser() : lastParseError(0) { qx_md5_init(&md5Context); }

QXM2DStickerResouceListParser::~QXM2DStickerResouceListParser() = default;

QXM2DStickerResList* QXM2DStickerResouceListParser::parseWithString(std::string json,
                                                                    QXM2DStickerDownloadListener* listener)
{
    qxm_rapidjson::Document document;
    document.Parse<qxm_rapidjson::kParseIterativeFlag>(json.c_str());
    if (document.HasParseError()) {
        lastParseError = parseErrorCode(document, json);
        QXM_LOG(6, "sticker's resource json parse error=%d", lastParseError);
        return nullptr;
    }

    auto* list = new QXM2DStickerResList;
    if (!document.IsArray())
        return list;

    list->items.reserve(document.Size());
    std::string name;
    std::string extension;
    std::wstring wide;
    for (const JsonValue& element : document.GetArray()) {
        QXM2DStickerResItem* item = newItem();

        const JsonValue* resId = findMember(element, "resId");
        if (resId && resId->IsString())
            item->resId.assign(resId->GetString(), resId->GetStringLength());
        else if (resId && resId->IsInt64())
            item->resId = std::to_string(resId->GetInt64());

        readString(element, "url", item->url);

        name.clear();
        readString(element, "name", name);

        const JsonValue* unzipType = findMember(element, "unzip_type");
        item->unzipType = unzipType && unzipType->IsInt() ? unzipType->GetInt() : 2;

        if (item->unzipType == 0 || name.empty()) {
            qx_md5_init(&md5Context);
            qx_md5_update(&md5Context, item->url.data(), item->url.size());
            unsigned char digest[QX_MD5_DIGEST_LENGTH];
            qx_md5_final(&md5Context, digest);
            char hex[QX_MD5_HEX_LENGTH + 1];
            qx_md5_to_hex_upper(digest, hex);
            item->folderName.assign(hex, QX_MD5_HEX_LENGTH);
            if (name.empty())
                name = item->folderName;
        } else if (item->unzipType == 1) {
            item->folderName = name;
        }

        item->status = 0;
        item->timeout = 0;
        item->listener = listener;

        extension.clear();
        if (readString(element, "ext", extension))
            name += extension;
        if (utf8ToWide(name, wide) != 0 || wideToAnsi(wide, item->fileName) != 0)
            item->fileName.clear();

        list->items.push_back(item);
    }

    QXM_LOG(3, "sticker's items num=%d", static_cast<int>(document.Size()));
    return list;
}

void deleteStickerResList(QXM2DStickerResList* list)
{
    if (!list)
        return;
    for (QXM2DStickerResItem* item : list->items)
        delete item;
    delete list;
}
