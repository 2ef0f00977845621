// Process-wide single-instance guard. On Windows it is a named mutex: the first process creates it,
// later ones find it already existing. Elsewhere it is an advisory lock on a file of the guard's name
// in $XDG_RUNTIME_DIR (else the temporary directory). Either way the kernel drops it when the holding
// process ends, crash included, and programs the holder starts do not inherit it.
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

// What backs the guard called name: the file's path, or on Windows the mutex's name.
std::string instance_guard_path(const std::string& name);

}  // namespace platform
