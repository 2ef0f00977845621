// A client of the installed sticker library: fetches one sticker given by URL into a directory and
// reports the outcome. Exit code 0 when the sticker arrived.
#include <QXMediaSDK/QXMediaSDK.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Turns the downloader's callbacks into one result. Success stores 0, failure stores its code,
// each one wakes wait(), and progress is ignored.
class Listener : public QXM2DStickerDownloadListener {
public:
    void onStickerDownloadProgress(QXM2DStickerResItem*) override {}
    void onStickerDownloadSuccess(std::string) override { settle(0); }
    void onStickerDownloadFailed(std::string, int code) override { settle(code); }

    bool wait(int& code)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 60 s. The predicate also covers a result that was settled before the wait
        // began, and spurious wakeups.
        const bool settled = changed.wait_for(lock, std::chrono::seconds(60), [this] { return done; });
        code = result;
        return settled;
    }

private:
    void settle(int code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        result = code;
        done = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int result = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sticker_client URL DIR\n");
        return 2;
    }
    Listener listener;
    QXResourceDownloadManager manager;
    manager.QXM_set2DStickerDownloadPath(argv[2]);
    int error = 0;
    // Wraps the given URL in a one-item list with resId 1 and name sticker, the only input the
    // parser receives.
    const std::string json = std::string("[{\"resId\": \"1\", \"url\": \"") + argv[1] + "\", \"name\": \"sticker\"}]";
    QXM2DStickerResList* list = manager.QXM_parse2DStickerResource(json, error, &listener);
    if (!list || list->items.size() != 1) {
        std::fprintf(stderr, "parse failed: %d\n", error);
        return 1;
    }
    // Results arrive through the listener, so main blocks in wait() until one comes or 60 s pass.
    manager.QXM_start2DStickerDownloadAllSticker();
    int code = 0;
    // A timeout leaves code at 0 while wait() returns false, so both tests are needed.
    if (!listener.wait(code) || code != 0) {
        std::fprintf(stderr, "download failed: %d\n", code);
        return 1;
    }
    std::printf("fetched %s/%s\n", argv[2], list->items[0]->fileName.c_str());
    return 0;
}
