#include "platform/auto_reset_event.h"

#include <windows.h>

namespace platform {

// INFINITE is the same all-ones value, so a wait without a limit passes through unchanged.
static_assert(WAIT_INFINITE == INFINITE, "wait without a time limit");

auto_reset_event::auto_reset_event() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

auto_reset_event::~auto_reset_event()
{
    if (m_event)
        CloseHandle(m_event);
}

void auto_reset_event::set()
{
    if (m_event)
        SetEvent(m_event);
}

bool auto_reset_event::wait(uint32_t timeout_ms)
{
    return m_event && WaitForSingleObject(m_event, DWORD(timeout_ms)) == WAIT_OBJECT_0;
}

}  // namespace platform
