/*
 * Implements the event as a mutex-guarded flag: set raises it and wakes one waiter, and a wait
 * that sees it clears it.
 */
#include "platform/auto_reset_event.h"

#include <chrono>

namespace platform {

auto_reset_event::auto_reset_event() = default;

auto_reset_event::~auto_reset_event() = default;

void auto_reset_event::set()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cond.notify_one();
}

bool auto_reset_event::wait(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate absorbs spurious wake-ups and also catches a set made before the wait began.
    auto signalled = [this] { return m_signalled; };
    if (timeout_ms == WAIT_INFINITE) {
        m_cond.wait(lock, signalled);
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), signalled)) {
        return false;
    }
    // Clearing under the lock lets only one waiter consume each set.
    m_signalled = false;
    return true;
}

}  // namespace platform
