/*
 * Reports the client version from the build's QX_CLIENT_VERSION macro and the kernel name and
 * release from uname.
 */
#include "utility/app_version.h"

#include <sys/utsname.h>

namespace QX_UTILITY {

std::string getAppClientVersion() { return QX_CLIENT_VERSION; }

std::string getOSVersion()
{
    struct utsname name;
    if (::uname(&name) != 0)
        return "unknown";
    return std::string(name.sysname) + " " + name.release;
}

}  // namespace QX_UTILITY
