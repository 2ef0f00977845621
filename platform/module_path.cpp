/*
 * Derives the executable's folder from module_file_name.
 */
#include "platform/module_path.h"

namespace platform {

std::string module_directory()
{
    std::string program = module_file_name();
    // Either separator counts: "/usr/bin/app" gives "/usr/bin" and "C:\tools\app.exe" gives
    // "C:\tools".
    const size_t separator = program.find_last_of("\\/");
    if (separator != std::string::npos)
        program.resize(separator);
    return program;
}

}  // namespace platform
