#include "QXMediaSDK/QXMLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

namespace {

// The flags are atomics so that a worker thread reading them while the client flips them is defined;
// they carry no ordering of their own.
std::atomic<bool> g_enabled{true};
std::atomic<bool> g_registered{false};

std::mutex g_logMutex;
// Guarded by g_logMutex.
int32_t g_threshold = 1;
QXMLogBaseManagerFunc g_callback = nullptr;
char* g_uniqueKey = nullptr;

constexpr size_t kMessageBufferSize = 1024;

}  // namespace

extern "C" {

void QXMEnableLog(void) { g_enabled.store(true, std::memory_order_relaxed); }

void QXMDisableLog(void) { g_enabled.store(false, std::memory_order_relaxed); }

int QXMLogIsEnabled(void) { return g_enabled.load(std::memory_order_relaxed) ? 1 : 0; }

void QXMSetLogLevel(int threshold)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_registered.load(std::memory_order_relaxed))
        g_threshold = threshold;
}

void QXMRegisterLogBaseManager(QXMLogBaseManagerFunc callback)
{
    // Checked before locking: a registered callback that registers again (it runs under the log mutex)
    // is turned away here instead of deadlocking.
    if (g_registered.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_registered.load(std::memory_order_relaxed))
        return;
    g_callback = callback;
    g_registered.store(true, std::memory_order_relaxed);
}

void QXMReleaseLogBaseManager(void)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (!g_registered.load(std::memory_order_relaxed))
        return;
    g_callback = nullptr;
    g_registered.store(false, std::memory_order_relaxed);
}

void QXMSetLogBaseManagerUniqueKey(char* key)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_registered.load(std::memory_order_relaxed))
        g_uniqueKey = key;
}

void QXMLogCallback(int level, const char* tag, const char* format, ...)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (level < g_threshold)
        return;

    char buffer[kMessageBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        buffer[sizeof buffer - 1] = '\0';
    }

    platform::output_debug_string(buffer);
    platform::output_debug_string("\n");
    if (g_callback)
        g_callback(level, tag, buffer, g_uniqueKey);
}

void QXMLogCallbackModel(int, const char*, const char*, ...) {}

}  // extern "C"
