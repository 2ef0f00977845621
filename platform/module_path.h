// Path of the running program's executable.
#pragma once

#include <string>

namespace platform {

// Absolute path of the executable of this process, empty when it cannot be read.
std::string module_file_name();

}  // namespace platform
