// Launch parameters: the updater's whole job comes as --key=value arguments.
#pragma once

#include <map>
#include <string>

// Fills map from argv[1..argc-1]. Arguments that do not start with "--" or have no "=" after it are
// ignored. The key is the text between "--" and the first "=" (it may be empty), the value everything
// after that "=" (it may be empty or hold more "="). A later argument with the same key replaces the
// earlier value.
void parseCommandLine(int argc, char** argv, std::map<std::string, std::string>& map);
