// Auto-reset event: set() wakes exactly one waiter (or the next one to wait), and a successful wait
// resets the event. On Windows it is the system's auto-reset event object; elsewhere a mutex, a
// condition variable and a flag stand in for it.
#pragma once

#include <cstdint>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace platform {

// Wait without a time limit.
constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

class auto_reset_event {
public:
    auto_reset_event();
    ~auto_reset_event();
    auto_reset_event(const auto_reset_event&) = delete;
    auto_reset_event& operator=(const auto_reset_event&) = delete;

    // Signals the event; it stays signalled until one wait consumes it.
    void set();
    // Returns true when the event was signalled (and resets it), false after timeout_ms.
    bool wait(uint32_t timeout_ms);

private:
#ifdef _WIN32
    void* m_event;  // the event object's handle; null when the system could not create it
#else
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
#endif
};

}  // namespace platform
