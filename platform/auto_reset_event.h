// Auto-reset event: set() wakes exactly one waiter (or the next one to wait), and a successful wait
// resets the event. Stands in for the Windows auto-reset event object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Wait without a time limit.
constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

class auto_reset_event {
public:
    auto_reset_event() = default;
    auto_reset_event(const auto_reset_event&) = delete;
    auto_reset_event& operator=(const auto_reset_event&) = delete;

    // Signals the event; it stays signalled until one wait consumes it.
    void set();
    // Returns true when the event was signalled (and resets it), false after timeout_ms.
    bool wait(uint32_t timeout_ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
};

}  // namespace platform
