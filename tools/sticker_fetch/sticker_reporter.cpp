/*
 * Turns the SDK listener's download notices into console lines, and lets the main thread wait
 * until they are done. expect() puts each sticker in one of two pending sets. success() and
 * failure() print a line, record the outcome in m_results and remove the sticker from the set
 * chosen by putFirst, which wakes waitForAll(). On a terminal, progress is drawn in place, and
 * finishLineLocked() erases that open line before any other message is printed. Every public
 * method holds m_mutex, so notices from worker threads and the main thread print whole lines.
 */
#include "sticker_reporter.h"

namespace {

constexpr int kBarWidth = 30;

std::string bar(int percent)
{
    // Integer division rounds down: 50 % gives 50*30/100 = 15 '#' and 15 '.', and 99 % gives 29,
    // so the bar fills only at 100 %.
    const int filled = percent * kBarWidth / 100;
    return "[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '.') + "]";
}

// "812 B", "3.4 KiB", "12.0 MiB"
std::string size(double bytes)
{
    // The thresholds are binary: 1023 prints "1023 B" and 1536 prints "1.5 KiB". snprintf cuts
    // output to the 32-byte buffer rather than writing past it.
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
    return text;
}

}  // namespace

StickerReporter::StickerReporter(std::FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

void StickerReporter::expect(const std::string& resId, const std::string& storedAt, bool putFirst)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The path stays in the map after the sticker settles, because success() reads it when
    // printing. The set chosen here decides which listener's notices can settle the sticker.
    m_storedAt[resId] = storedAt;
    (putFirst ? m_pendingFirst : m_pending).insert(resId);
}

void StickerReporter::skip(const std::string& resId, const std::string& sameFileAs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    finishLineLocked();
    std::fprintf(m_out, "skipped %s: same file as %s\n", resId.c_str(), sameFileAs.c_str());
    std::fflush(m_out);
    // A skipped sticker never enters either pending set, so it never holds up waitForAll(); it is
    // only counted in summarize().
    m_skipped.insert(resId);
}

void StickerReporter::forget(const std::string& resId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only m_pending is cleared here; an id in m_pendingFirst stays pending. No notify is sent, so
    // a waiter rechecks at the next settle or interrupt.
    m_results.erase(resId);
    m_pending.erase(resId);
}

void StickerReporter::setCheckingThread(bool checking)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checking = checking;
    // The calling thread is recorded even when the flag is cleared; success() compares against it
    // only while m_checking is true.
    m_checkingThread = std::this_thread::get_id();
}

void StickerReporter::progress(QXM2DStickerResItem* item)
{
    // The SDK stores the figures in the item just before this notice, on this same thread.
    const double total = item->totalBytes;
    const double done = item->downloadedBytes;
    // A total of 0 shows 0 %, which avoids dividing by zero. Example: 3.5 MiB done of 7 MiB gives
    // 50.
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // operator[] starts an unseen id at 0, so a terminal bar first appears once the percent moves
    // off 0. Shown values are never reset, so a later download of the same id compares against the
    // last percent shown.
    int& shown = m_shownPercent[item->resId];
    if (m_terminal) {
        if (percent == shown)
            return;
        shown = percent;
        std::fprintf(m_out, "\r\033[K%-12s %s %3d%%  %s of %s", item->resId.c_str(), bar(percent).c_str(), percent,
                     size(done).c_str(), size(total).c_str());
        // "\r\033[K" returns to the start of the line and erases it, and no newline follows.
        // m_lineOpen records that the cursor sits on a bar, so the next message clears it first.
        m_lineOpen = true;
    } else {
        // A line at 25, 50, 75 and 100 %.
        if (percent / 25 <= shown / 25)
            return;
        // A line is printed only when the quarter index rises. From shown 30, percent 49 gives 1
        // <= 1 and is skipped, while 50 gives 2 > 1 and prints. A jump from 10 to 80 prints a
        // single line at 80.
        shown = percent;
        std::fprintf(m_out, "%-12s %s %3d%%  %s of %s\n", item->resId.c_str(), bar(percent).c_str(), percent,
                     size(done).c_str(), size(total).c_str());
    }
    std::fflush(m_out);
}

void StickerReporter::success(const std::string& resId, bool putFirst)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    finishLineLocked();
    // A success counts as already on disk only when it arrives on the thread that called
    // setCheckingThread(true), and only while that flag is still set.
    const bool onDisk = m_checking && std::this_thread::get_id() == m_checkingThread;
    std::fprintf(m_out, "ok      %-12s %s%s\n", resId.c_str(), m_storedAt[resId].c_str(),
                 onDisk ? "  (already on disk)" : "");
    std::fflush(m_out);
    // A later outcome for the same id overwrites the earlier one, so summarize() counts each
    // sticker once, by its last result.
    m_results[resId] = 0;
    settleLocked(resId, putFirst);
}

void StickerReporter::failure(const std::string& resId, int code, bool putFirst)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    finishLineLocked();
    std::fprintf(m_out, "FAILED  %-12s code %d: %s\n", resId.c_str(), code, describe(code).c_str());
    std::fflush(m_out);
    m_results[resId] = code;
    settleLocked(resId, putFirst);
}

bool StickerReporter::waitForAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers spurious wakeups. After interrupt() the result is false while either
    // set still holds an id.
    m_changed.wait(lock, [this] { return m_interrupted || (m_pending.empty() && m_pendingFirst.empty()); });
    return m_pending.empty() && m_pendingFirst.empty();
}

void StickerReporter::interrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = true;
    m_changed.notify_all();
}

int StickerReporter::summarize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    finishLineLocked();
    int succeeded = 0;
    int failed = 0;
    for (const auto& result : m_results)
        ++(result.second == 0 ? succeeded : failed);
    const size_t unfinished = m_pending.size() + m_pendingFirst.size();
    std::fprintf(m_out, "%d ok, %d failed, %zu skipped", succeeded, failed, m_skipped.size());
    if (unfinished)
        std::fprintf(m_out, ", %zu not finished", unfinished);
    std::fprintf(m_out, "\n");
    std::fflush(m_out);
    // Only failures reach the return value; skipped and unfinished stickers do not.
    return failed;
}

std::string StickerReporter::describe(int code)
{
    switch (code) {
    case QXM_STICKER_ERROR_TRANSFER_HANDLE:
        return "the transfer could not be set up";
    case QXM_STICKER_ERROR_DIRECTORY:
        return "the sticker's directory could not be made, or its name leads outside the download directory";
    case QXM_STICKER_ERROR_TRANSFER_OPTION:
        return "the transfer refused an option";
    case QXM_STICKER_ERROR_LOCAL_FILE:
        return "the local file could not be written, or its name leads outside the download directory";
    case QXM_STICKER_ERROR_UNZIP:
        return "the archive could not be unpacked (unreadable, damaged, too large, or an entry refused)";
    case QXM_STICKER_ERROR_TRANSFER_START:
        return "the transfer could not be started";
    case QXM_STICKER_ERROR_TIME_LIMIT:
        return "the time limit passed";
    case QXM_STICKER_ERROR_TRANSFER_WAIT:
        return "waiting for the transfer failed";
    default:
        break;
    }
    if (code > QXM_STICKER_ERROR_TRANSFER_BASE)
        return "unknown failure";
    // A code above the base that matched no case above is unknown. At or below the base, the
    // distance below it is the transfer result number: base minus 28 gives 28.
    const int result = QXM_STICKER_ERROR_TRANSFER_BASE - code;
    switch (result) {
    case 1:
        return "transfer error 1: only http and https addresses are fetched";
    case 6:
        return "transfer error 6: the host name could not be resolved";
    case 7:
        return "transfer error 7: the server could not be reached";
    case 18:
        return "transfer error 18: the body ended early";
    case 22:
        return "transfer error 22: the server answered with an HTTP error";
    case 23:
        return "transfer error 23: the file could not be written";
    case 28:
        return "transfer error 28: the connection timed out, or nothing arrived for " +
               std::to_string(QXM_STICKER_STALL_SECONDS) + " seconds";
    case 47:
        return "transfer error 47: more than " + std::to_string(QXM_STICKER_MAX_REDIRECTS) + " redirects";
    case 63:
        return "transfer error 63: the file is larger than " +
               std::to_string(QXM_STICKER_MAX_DOWNLOAD_BYTES / (1024 * 1024)) + " MiB";
    case 35:
        return "transfer error 35: the secure connection failed";
    case 60:
        return "transfer error 60: the server's certificate could not be verified";
    case 77:
        return "transfer error 77: the CA bundle could not be read";
    default:
        return "transfer error " + std::to_string(result);
    }
}

void StickerReporter::finishLineLocked()
{
    // m_lineOpen becomes true only in terminal mode, so non-terminal output never gets these
    // escape codes.
    if (m_lineOpen) {
        std::fprintf(m_out, "\r\033[K");
        m_lineOpen = false;
    }
}

void StickerReporter::settleLocked(const std::string& resId, bool putFirst)
{
    (putFirst ? m_pendingFirst : m_pending).erase(resId);
    m_changed.notify_all();
}
