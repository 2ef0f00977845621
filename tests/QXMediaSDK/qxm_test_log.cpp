/*
 * Records the library's log messages in a process-wide list behind one mutex; record is the
 * callback given to the library and logged searches what it kept.
 */
#include "qxm_test_log.h"

#include <QXMediaSDK/QXMLog.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace qxmtest {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
std::function<void(const std::string&)> g_hook;

void record(int, const char*, const char* message, const char*)
{
    // The hook is copied under the lock and run after it is dropped, so a hook calling logged()
    // cannot deadlock on g_mutex.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.push_back(message);
        hook = g_hook;
    }
    if (hook)
        hook(message);
}

}  // namespace

void start_log_recording()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines.clear();
        g_hook = nullptr;
    }
    QXMRegisterLogBaseManager(record);
}

void stop_log_recording()
{
    // Lines stay recorded after stopping, so logged() still answers once the callback is released.
    QXMReleaseLogBaseManager();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = nullptr;
}

bool logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::any_of(g_lines.begin(), g_lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

void set_log_hook(std::function<void(const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

}  // namespace qxmtest
