// Unzipping a sticker archive of 2,000 small files (in 20 directories) and one 100 MiB file: the
// library's unzipArchive beside `unzip -o` of the same archive into the same place, in the same run.
// The archive is made once by zip. Wall-clock time, since unzip runs in a child process; the
// extracted tree is removed outside the timed part.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QXMStickerArchive.h"
#include "qxm_test_tools.h"
#include "ratio_reporter.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 100;
constexpr size_t kLargeSize = 100u * 1024 * 1024;

struct Archive {
    Archive()
    {
        const std::string tree = work.path() + "/tree";
        for (int d = 0; d < kDirectories; ++d) {
            const std::string dir = tree + "/frames" + std::to_string(d);
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerDirectory; ++f) {
                std::string content(512 + size_t((d * 37 + f * 101) % 3000), '\0');
                for (size_t i = 0; i < content.size(); ++i)
                    content[i] = char('a' + (i * 7 + size_t(f)) % 23);
                qxmtest::write_file(dir + "/frame" + std::to_string(f) + ".png", content);
            }
        }
        // Deflates to about half its size, like the pictures' raw data it stands for.
        std::ofstream large(tree + "/large.bin", std::ios::binary);
        std::string block(1024 * 1024, '\0');
        uint32_t state = 12345;
        for (size_t b = 0; b < kLargeSize / block.size(); ++b) {
            for (char& c : block) {
                state = state * 1103515245u + 12345u;
                c = char('A' + (state >> 16) % 16);
            }
            large.write(block.data(), std::streamsize(block.size()));
        }
        large.close();
        path = work.path() + "/stickers.zip";
        made = qxmtest::run_program({"/bin/sh", "-c", "cd '" + tree + "' && zip -q -r '" + path + "' ."}, 600000);
        target = work.path() + "/out";
    }

    qxtest::temp_dir work;
    std::string path;
    std::string target;
    bool made = false;
};

Archive& archive()
{
    static Archive instance;
    return instance;
}

bool extractedWhole(const std::string& target)
{
    std::error_code error;
    return fs::file_size(target + "/large.bin", error) == kLargeSize &&
           fs::exists(target + "/frames" + std::to_string(kDirectories - 1) + "/frame" +
                      std::to_string(kFilesPerDirectory - 1) + ".png");
}

// Times extract (into an emptied target) over the archive; what names the extractor in errors.
template <class Extract>
void timeExtraction(benchmark::State& state, const char* what, Extract extract)
{
    Archive& a = archive();
    if (!a.made) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(a.target);
        fs::create_directories(a.target);
        state.ResumeTiming();
        if (!extract(a)) {
            state.SkipWithError((std::string(what) + " failed").c_str());
            break;
        }
    }
    if (!extractedWhole(a.target))
        state.SkipWithError((std::string(what) + "'s tree is incomplete").c_str());
}

void unzipTool(benchmark::State& state)
{
    timeExtraction(state, "unzip", [](const Archive& a) {
        return qxmtest::run_program({"/usr/bin/unzip", "-o", "-q", a.path, "-d", a.target}, 600000);
    });
}

void libraryUnzip(benchmark::State& state)
{
    timeExtraction(state, "unzipArchive", [](const Archive& a) { return unzipArchive(a.path, a.target); });
}

BENCHMARK(unzipTool)->Name("unzip_o/2000_files+100MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(libraryUnzip)
    ->Name("unzipArchive/2000_files+100MiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return qxbench::run_with_ratios(argc, argv,
                                    {{"unzipArchive/2000_files+100MiB/iterations:5/real_time",
                                      "unzip_o/2000_files+100MiB/iterations:5/real_time",
                                      "wall clock; goal >= 0.80x (within 1.25 of unzip's time)", true}});
}
