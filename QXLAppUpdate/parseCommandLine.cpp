/*
 * Turns each "--key=value" argument into a map entry, skipping the program name and every other
 * argument.
 */
#include "parseCommandLine.h"

#include <cstring>

void parseCommandLine(int argc, char** argv, std::map<std::string, std::string>& map)
{
    if (argc <= 1)
        return;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A null entry is skipped before strncmp reads it.
        if (!arg || std::strncmp(arg, "--", 2) != 0)
            continue;
        const char* eq = std::strchr(arg + 2, '=');
        if (!eq)
            continue;
        map.insert_or_assign(std::string(arg + 2, eq), std::string(eq + 1));
    }
}
