// Process-wide single-instance guard, standing in for a named mutex. It is an advisory lock on a file
// of the guard's name in $XDG_RUNTIME_DIR (else the temporary directory); the kernel drops the lock
// when the holding process ends, crash included.
#pragma once

#include <string>

namespace platform {

enum instance_guard_result {
    INSTANCE_GUARD_ACQUIRED = 0,        // this process now holds the guard until it ends
    INSTANCE_GUARD_ALREADY_EXISTS = 1,  // another process holds it
    INSTANCE_GUARD_UNAVAILABLE = 2,     // the guard could not be created; the caller runs unguarded
};

// Takes the guard called name. Once acquired, it is held for the rest of the process; calling again
// with the same name from the holding process returns INSTANCE_GUARD_ACQUIRED.
instance_guard_result acquire_instance_guard(const std::string& name);

// The file that backs the guard called name.
std::string instance_guard_path(const std::string& name);

}  // namespace platform
