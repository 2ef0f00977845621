// A listener for tests: records every notice with the thread it came on, and lets a test wait for
// notices (condition variable with a time-out, never a sleep).
#pragma once

#include <QXMediaSDK/QXMediaSDK.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxmtest {

// One success (code 0) or failure notice.
struct outcome {
    std::string resId;
    int code;
    std::thread::id thread;
};

class recording_listener : public QXM2DStickerDownloadListener {
public:
    void onStickerDownloadProgress(QXM2DStickerResItem* item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress[item->resId].push_back({item->downloadedBytes, item->totalBytes});
        m_changed.notify_all();
    }

    void onStickerDownloadSuccess(std::string resId) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            hook = m_before_success;
        }
        if (hook)
            hook(resId);
        record(resId, 0);
    }

    void onStickerDownloadFailed(std::string resId, int code) override { record(resId, code); }

    // Runs before each success notice is recorded, on the thread that sends it.
    void set_before_success(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_before_success = std::move(hook);
    }

    // Waits until at least count notices (successes and failures) have arrived.
    bool wait_for_outcomes(size_t count, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return m_outcomes.size() >= count; });
    }

    // Waits until the sticker has had a success or failure notice.
    bool wait_for_outcome_of(const std::string& resId, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const outcome& o : m_outcomes)
                if (o.resId == resId)
                    return true;
            return false;
        });
    }

    // Waits until the sticker has had at least one progress notice.
    bool wait_for_progress(const std::string& resId, int timeout_ms = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return !m_progress[resId].empty(); });
    }

    std::vector<outcome> outcomes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

    // Code of the sticker's last notice; 1 when it had none.
    int code_of(const std::string& resId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_outcomes.rbegin(); it != m_outcomes.rend(); ++it)
            if (it->resId == resId)
                return it->code;
        return 1;
    }

    // (downloaded, total) of every progress notice of the sticker.
    std::vector<std::pair<double, double>> progress_of(const std::string& resId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress[resId];
    }

private:
    void record(const std::string& resId, int code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back({resId, code, std::this_thread::get_id()});
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<outcome> m_outcomes;
    std::map<std::string, std::vector<std::pair<double, double>>> m_progress;
    std::function<void(const std::string&)> m_before_success;
};

}  // namespace qxmtest
