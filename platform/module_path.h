// Path of the running program's executable.
#pragma once

#include <string>

namespace platform {

// Absolute path of the executable of this process, empty when it cannot be read.
std::string module_file_name();

// The folder of that executable (module_file_name up to its last separator): empty when the name
// cannot be read, and the name itself when it holds no separator.
std::string module_directory();

}  // namespace platform
