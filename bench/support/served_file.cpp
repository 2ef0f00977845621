/*
 * Writes the file that nginx serves and picks the download folder, then times the curl baseline
 * against them. The constructor must have run, through each program's site(), before curl_download
 * reads started, url, downloads and size.
 */
#include "served_file.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace qxbench {

served_file::served_file(const std::string& name, size_t file_size, const std::string& tag) : size(file_size)
{
    std::ofstream out(www.path() + "/" + name, std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (size_t i = 0; i < size / block.size(); ++i) {
        // Each byte depends on its block number i and its offset j, so no two blocks are alike;
        // for example, i=0 and j=1 give 2654435761 >> 11 = 1296111, which truncates to the byte
        // 239.
        for (size_t j = 0; j < block.size(); ++j)
            block[j] = char((i * 131 + j * 2654435761u) >> 11);
        out.write(block.data(), std::streamsize(block.size()));
    }
    out.close();
    started = server.start(www.path());
    url = server.http_url("/" + name);
    // Downloads go to memory where there is such a file system, so that the disk's write-back of one
    // iteration does not slow down the next one, whichever of the two it is.
    std::string pattern = "/dev/shm/" + tag + ".XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern in place and returns null on failure; then, or when
    // /dev/shm is absent, downloads becomes the fallback folder.
    downloads = fs::is_directory("/dev/shm") && ::mkdtemp(&pattern[0]) ? pattern : fallback.path();
}

served_file::~served_file()
{
    std::error_code ignored;
    // Only a folder made by mkdtemp is removed here, with errors ignored so that the destructor
    // does not throw.
    if (downloads != fallback.path())
        fs::remove_all(downloads, ignored);
}

void curl_download(benchmark::State& state, served_file& file, const std::string& target_name)
{
    if (!file.started) {
        state.SkipWithError(("nginx did not start: " + file.server.error()).c_str());
        return;
    }
    const std::string target = file.downloads + "/" + target_name;
    for (auto _ : state) {
        if (!qxtest::run_program({"/usr/bin/curl", "-s", "-S", "-f", "-o", target, file.url})) {
            state.SkipWithError("curl failed");
            break;
        }
        state.PauseTiming();
        std::error_code ignored;
        // file_size with an error code returns -1 on failure, so a missing file counts as
        // incomplete.
        const bool whole = fs::file_size(target, ignored) == file.size;
        fs::remove(target, ignored);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("curl's file is incomplete");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size));
}

}  // namespace qxbench
