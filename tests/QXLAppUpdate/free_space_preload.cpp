// Preloaded into the updater by its process test (LD_PRELOAD): the file system of every path under
// $QX_TEST_FREE_DIR reports exactly $QX_TEST_FREE_BYTES available, so that the free-space check can be
// driven to its limit (and run where no small file system can be mounted). Other paths, and a run
// without those variables, see the real figures.
#include <dlfcn.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>

namespace {

using statvfs_fn = int (*)(const char*, struct statvfs*);

void adjust(const char* path, struct statvfs* buf)
{
    const char* dir = std::getenv("QX_TEST_FREE_DIR");
    const char* bytes = std::getenv("QX_TEST_FREE_BYTES");
    if (!dir || !*dir || !bytes || std::strncmp(path, dir, std::strlen(dir)) != 0 || buf->f_frsize == 0)
        return;
    buf->f_bavail = std::strtoull(bytes, nullptr, 10) / buf->f_frsize;
}

}  // namespace

extern "C" int statvfs(const char* path, struct statvfs* buf)
{
    static const statvfs_fn real = reinterpret_cast<statvfs_fn>(dlsym(RTLD_NEXT, "statvfs"));
    const int rc = real ? real(path, buf) : -1;
    if (rc == 0)
        adjust(path, buf);
    return rc;
}
