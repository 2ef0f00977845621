// The scratch folder of an archive fuzz target: root/<archive> is the input, root/box/target is where it
// is extracted, and nothing else may ever appear in root or in box. Made once per fuzzing process and
// removed at its exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace qxtest {

struct fuzz_scratch {
    // `tag` names the folder under /tmp, `archive_name` the input file in it.
    fuzz_scratch(const std::string& tag, const std::string& archive_name)
    {
        std::string pattern = "/tmp/" + tag + ".XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            std::abort();
        root = pattern;
        archive = root + "/" + archive_name;
        box = root + "/box";
        target = box + "/target";
    }
    ~fuzz_scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Writes one input as the archive and makes sure the target folder exists.
    void put(const uint8_t* data, size_t size) const
    {
        {
            std::ofstream out(archive, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        }
        std::filesystem::create_directories(target);
    }

    std::string root, archive, box, target;
};

// The names directly inside dir.
inline std::set<std::string> entry_names(const std::string& dir)
{
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        found.insert(entry.path().filename().string());
    return found;
}

// Stops the fuzzing process with the reason on standard error, as a finding.
[[noreturn]] inline void fuzz_fail(const char* why)
{
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

}  // namespace qxtest
