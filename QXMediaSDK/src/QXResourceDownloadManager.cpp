#include "QXMediaSDK/QXResourceDownloadManager.h"

#include <curl/curl.h>

#include "QXM2DStickerResouceListParser.h"
#include "QXM2DStickerResourceDownloader.h"
#include "QXMLogCall.h"
#include "platform/module_path.h"

namespace {

// What a manager and all its copies work with. Built by the default constructor, torn down by the
// destructor of the first copy to go.
struct StickerContext {
    QXM2DStickerResList* currentList = nullptr;
    QXM2DStickerResouceListParser* parser = nullptr;
    QXM2DStickerResourceDownloader* downloader = nullptr;
};

}  // namespace

// The implementation stays inside the library even though its enclosing class is exported.
#if defined(__GNUC__) || defined(__clang__)
#define QXM_HIDDEN __attribute__((visibility("hidden")))
#else
#define QXM_HIDDEN
#endif

class QXM_HIDDEN QXResourceDownloadManager::Imp {
public:
    ~Imp() { tearDown(); }

    // Stops the downloads and frees everything; from then on every copy does nothing. While a start of
    // all runs (a notice of it destroyed the manager) the check is stopped and the freeing waits for
    // that start to return.
    void tearDown()
    {
        if (!context)
            return;
        if (busy > 0) {
            if (!tearDownPending) {
                tearDownPending = true;
                context->downloader->stopDownloadStikcerResource();
            }
            return;
        }
        // The downloader goes first: its destructor joins the threads that still use the list.
        delete context->downloader;
        deleteStickerResList(context->currentList);
        delete context->parser;
        curl_global_cleanup();
        delete context;
        context = nullptr;
    }

    // The context, or null once it is torn down or about to be.
    StickerContext* live() const { return tearDownPending ? nullptr : context; }

    StickerContext* context = nullptr;
    // Managers sharing this implementation (copies made and not yet destroyed or assigned over).
    int managers = 1;
    // Starts of all downloads in progress on the client's thread, and a tear-down asked for meanwhile.
    int busy = 0;
    bool tearDownPending = false;
};

QXResourceDownloadManager::QXResourceDownloadManager() : imp(std::make_shared<Imp>())
{
    auto* context = new StickerContext;
    context->parser = new QXM2DStickerResouceListParser;
    context->downloader = new QXM2DStickerResourceDownloader;
    context->downloader->setDownloadPath(platform::module_directory());
    curl_global_init(CURL_GLOBAL_ALL);
    imp->context = context;
}

QXResourceDownloadManager::QXResourceDownloadManager(const QXResourceDownloadManager& other) : imp(other.imp)
{
    ++imp->managers;
}

QXResourceDownloadManager& QXResourceDownloadManager::operator=(const QXResourceDownloadManager& other)
{
    if (imp == other.imp)
        return *this;
    std::shared_ptr<Imp> former = imp;
    imp = other.imp;
    ++imp->managers;
    // The last manager of the former implementation is gone (a start of all may still hold it).
    if (--former->managers == 0)
        former->tearDown();
    return *this;
}

QXResourceDownloadManager::~QXResourceDownloadManager()
{
    --imp->managers;
    imp->tearDown();
}

QXM2DStickerResList* QXResourceDownloadManager::QXM_parse2DStickerResource(std::string json, int& errorCode,
                                                                           QXM2DStickerDownloadListener* listener)
{
    StickerContext* context = imp->live();
    if (!context || json.empty())
        return nullptr;
    if (context->downloader->isChecking()) {
        // From a notice of the existence check, whose loop still uses the current list's items.
        QXM_LOG(6, "parse from a notice of the start of all downloads refused!");
        return nullptr;
    }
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
    if (StickerContext* context = imp->live())
        context->downloader->setDownloadPath(path);
}

void QXResourceDownloadManager::QXM_start2DStickerDownloadAllSticker()
{
    // A notice sent from here may destroy this manager: its implementation is held until the end, and
    // nothing of the manager itself is touched after the call.
    const std::shared_ptr<Imp> held = imp;
    StickerContext* context = held->live();
    if (!context)
        return;
    ++held->busy;
    context->downloader->startDownloadAllStickerResource(context->currentList);
    if (--held->busy == 0 && held->tearDownPending) {
        held->tearDownPending = false;
        held->tearDown();
    }
}

void QXResourceDownloadManager::QXM_start2DStickerDownloadSticker(std::string resId,
                                                                  QXM2DStickerDownloadListener* listener, int timeout)
{
    if (StickerContext* context = imp->live())
        context->downloader->startDownloadStickerResource(resId, listener, timeout);
}

void QXResourceDownloadManager::QXM_stop2DStickerDownloadSticker()
{
    if (StickerContext* context = imp->live())
        context->downloader->stopDownloadStikcerResource();
}

void QXResourceDownloadManager::setStickerResList(QXM2DStickerResList* list)
{
    if (StickerContext* context = imp->live())
        context->currentList = list;
}
