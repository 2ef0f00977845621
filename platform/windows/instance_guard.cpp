#include "platform/instance_guard.h"

#include <map>
#include <mutex>
#include <windows.h>

namespace platform {

std::string instance_guard_path(const std::string& name) { return name; }

instance_guard_result acquire_instance_guard(const std::string& name)
{
    // Handles of held guards stay open until the process ends; the kernel closes them then.
    static std::mutex held_mutex;
    static std::map<std::string, HANDLE> held;
    std::lock_guard<std::mutex> lock(held_mutex);
    if (held.count(name))
        return INSTANCE_GUARD_ACQUIRED;
    if (name.empty() || name.find('\0') != std::string::npos)
        return INSTANCE_GUARD_UNAVAILABLE;

    // Default security attributes: the handle is not inheritable, so programs this process starts do
    // not keep the mutex alive. Its existence is the guard; nobody needs to own it.
    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    const DWORD err = GetLastError();
    if (!mutex)
        return INSTANCE_GUARD_UNAVAILABLE;
    if (err == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return INSTANCE_GUARD_ALREADY_EXISTS;
    }
    held[name] = mutex;
    return INSTANCE_GUARD_ACQUIRED;
}

}  // namespace platform
