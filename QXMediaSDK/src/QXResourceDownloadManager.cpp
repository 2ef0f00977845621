#include "QXMediaSDK/QXResourceDownloadManager.h"

#include <curl/curl.h>

#include "QXM2DStickerResouceListParser.h"
#include "QXM2DStickerResourceDownloader.h"
#include "platform/module_path.h"

namespace {

// What a manager and all its copies work with. Built by the default constructor, torn down by the
// destructor of the first copy to go.
struct StickerContext {
    QXM2DStickerResList* currentList = nullptr;
    QXM2DStickerResouceListParser* parser = nullptr;
    QXM2DStickerResourceDownloader* downloader = nullptr;
};

// The directory of the host program's executable; the whole path when it has no separator. The path
// is already UTF-8 here, which is what the downloader expects.
std::string hostProgramDirectory()
{
    std::string program = platform::module_file_name();
    const size_t separator = program.find_last_of("\\/");
    if (separator != std::string::npos)
        program.resize(separator);
    return program;
}

}  // namespace

// The implementation stays inside the library even though its enclosing class is exported.
#if defined(__GNUC__) || defined(__clang__)
#define QXM_HIDDEN __attribute__((visibility("hidden")))
#else
#define QXM_HIDDEN
#endif

class QXM_HIDDEN QXResourceDownloadManager::Imp {
public:
    // A manager that lost its last reference by assignment takes its context with it.
    ~Imp() { tearDown(); }

    // Stops the downloads and frees everything; from then on every copy does nothing.
    void tearDown()
    {
        if (!context)
            return;
        // The downloader goes first: its destructor joins the threads that still use the list.
        delete context->downloader;
        deleteStickerResList(context->currentList);
        delete context->parser;
        curl_global_cleanup();
        delete context;
        context = nullptr;
    }

    StickerContext* context = nullptr;
};

QXResourceDownloadManager::QXResourceDownloadManager() : imp(std::make_shared<Imp>())
{
    auto* context = new StickerContext;
    context->parser = new QXM2DStickerResouceListParser;
    context->downloader = new QXM2DStickerResourceDownloader;
    context->downloader->setDownloadPath(hostProgramDirectory());
    curl_global_init(CURL_GLOBAL_ALL);
    imp->context = context;
}

QXResourceDownloadManager::QXResourceDownloadManager(const QXResourceDownloadManager& other) : imp(other.imp) {}

QXResourceDownloadManager& QXResourceDownloadManager::operator=(const QXResourceDownloadManager& other)
{
    imp = other.imp;
    return *this;
}

QXResourceDownloadManager::~QXResourceDownloadManager()
{
    imp->tearDown();
}

QXM2DStickerResList* QXResourceDownloadManager::QXM_parse2DStickerResource(std::string json, int& errorCode,
                                                                           QXM2DStickerDownloadListener* listener)
{
    StickerContext* context = imp->context;
    if (!context || json.empty())
        return nullptr;
    // Workers still busy with the current list would use its items after they are deleted.
    if (context->currentList && context->downloader->currentList() == context->currentList)
        context->downloader->stopDownloadStikcerResource();
    deleteStickerResList(context->currentList);
    context->currentList = nullptr;

    QXM2DStickerResList* list = context->parser->parseWithString(std::move(json), listener);
    context->currentList = list;
    if (!list)
        errorCode = context->parser->lastParseError;
    return list;
}

void QXResourceDownloadManager::QXM_set2DStickerDownloadPath(std::string path)
{
    if (imp->context)
        imp->context->downloader->setDownloadPath(path);
}

void QXResourceDownloadManager::QXM_start2DStickerDownloadAllSticker()
{
    if (imp->context)
        imp->context->downloader->startDownloadAllStickerResource(imp->context->currentList);
}

void QXResourceDownloadManager::QXM_start2DStickerDownloadSticker(std::string resId,
                                                                  QXM2DStickerDownloadListener* listener, int timeout)
{
    if (imp->context)
        imp->context->downloader->startDownloadStickerResource(resId, listener, timeout);
}

void QXResourceDownloadManager::QXM_stop2DStickerDownloadSticker()
{
    if (imp->context)
        imp->context->downloader->stopDownloadStikcerResource();
}

void QXResourceDownloadManager::setStickerResList(QXM2DStickerResList* list)
{
    if (imp->context)
        imp->context->currentList = list;
}
