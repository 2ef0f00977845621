// What the command-line client shows of its stickers: a progress bar per download, each success and
// failure with its code, and the totals. The SDK's notices arrive on its worker threads and on the
// main thread; everything is printed under one lock, and the main thread waits here until the
// stickers it expects have all been reported.
#pragma once

#include <QXMediaSDK/QXMediaSDK.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class StickerReporter {
public:
    // Progress bars are redrawn in place on a terminal; elsewhere a line is printed at every quarter.
    explicit StickerReporter(std::FILE* out, bool terminal);

    // A sticker whose outcome the run waits for, and where it is stored (for its success line). put
    // first: the sticker is downloaded again ahead of the others, and only the notices of that
    // download (through a listener made with putFirst) settle it.
    void expect(const std::string& resId, const std::string& storedAt, bool putFirst = false);
    // A sticker the SDK does not fetch because an earlier one has the same file name.
    void skip(const std::string& resId, const std::string& sameFileAs);

    // Leaves a sticker out of the totals (the list itself, when it was fetched).
    void forget(const std::string& resId);

    // Marks notices that arrive on the calling thread from now on as found on disk, until cleared.
    void setCheckingThread(bool checking);

    void progress(QXM2DStickerResItem* item);
    void success(const std::string& resId, bool putFirst);
    void failure(const std::string& resId, int code, bool putFirst);

    // Waits until every expected sticker was reported or interrupt() was called. True when all were.
    bool waitForAll();
    void interrupt();

    // Prints the totals line; returns the number of failures.
    int summarize();

    // Plain words for an SDK failure code.
    static std::string describe(int code);

private:
    void finishLineLocked();
    void settleLocked(const std::string& resId, bool putFirst);

    std::FILE* m_out;
    bool m_terminal;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_storedAt;
    std::set<std::string> m_pending;
    std::set<std::string> m_pendingFirst;
    std::map<std::string, int> m_shownPercent;
    bool m_lineOpen = false;
    bool m_interrupted = false;
    bool m_checking = false;
    std::thread::id m_checkingThread;
    // Last outcome of each sticker (0 success, else the failure code), and the skipped ones.
    std::map<std::string, int> m_results;
    std::set<std::string> m_skipped;
};

// The listener the SDK calls; forwards to the reporter. The sticker put first gets a listener of its
// own (putFirst), so that its new download is told apart from the one it interrupted.
class ReportingListener : public QXM2DStickerDownloadListener {
public:
    ReportingListener(StickerReporter& reporter, bool putFirst) : m_reporter(reporter), m_putFirst(putFirst) {}
    void onStickerDownloadProgress(QXM2DStickerResItem* item) override { m_reporter.progress(item); }
    void onStickerDownloadSuccess(std::string resId) override { m_reporter.success(resId, m_putFirst); }
    void onStickerDownloadFailed(std::string resId, int errorCode) override
    {
        m_reporter.failure(resId, errorCode, m_putFirst);
    }

private:
    StickerReporter& m_reporter;
    bool m_putFirst;
};
