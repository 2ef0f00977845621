#include "platform/instance_guard.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::string instance_guard_path(const std::string& name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir;
    if (runtime && *runtime) {
        dir = runtime;
    } else {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec);
        if (ec)
            dir = "/tmp";
    }
    return (dir / name).string();
}

instance_guard_result acquire_instance_guard(const std::string& name)
{
    // Descriptors of held guards stay open until the process ends.
    static std::mutex held_mutex;
    static std::map<std::string, int> held;
    std::lock_guard<std::mutex> lock(held_mutex);
    if (held.count(name))
        return INSTANCE_GUARD_ACQUIRED;

    // O_CLOEXEC: the programs this process starts must not inherit the lock and keep it alive.
    int fd = ::open(instance_guard_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return INSTANCE_GUARD_UNAVAILABLE;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? INSTANCE_GUARD_ALREADY_EXISTS : INSTANCE_GUARD_UNAVAILABLE;
    }
    held[name] = fd;
    return INSTANCE_GUARD_ACQUIRED;
}

}  // namespace platform
