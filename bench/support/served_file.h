// A large file of fixed pseudo-random bytes served by nginx on loopback, and a download folder beside it,
// for the transfer benchmarks. Made once per benchmark program (see each program's site()).
#pragma once

#include <cstddef>
#include <string>

#include "support/child_process.h"
#include "support/nginx_server.h"

namespace benchmark {
class State;
}

namespace qxbench {

struct served_file {
    // Writes `size` bytes as www/<name> and serves it; `tag` names the download folder.
    served_file(const std::string& name, size_t size, const std::string& tag);
    ~served_file();

    qxtest::temp_dir www;
    qxtest::temp_dir fallback;
    std::string downloads;  // in /dev/shm where there is one, else `fallback`
    qxtest::nginx_server server;
    bool started = false;
    std::string url;
    size_t size;
};

// The baseline of the transfer benchmarks: `curl -o` of the served file into the download folder as
// `target_name`, timed per iteration; the file is checked whole and removed outside the timed part.
void curl_download(benchmark::State& state, served_file& file, const std::string& target_name);

}  // namespace qxbench
