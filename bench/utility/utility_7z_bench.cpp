// Extracting an upgrade package: a 7z archive of 2,000 small files (in 20 folders) and one 200 MiB
// file, made once by 7zz with its defaults. Bit7zHelper::CompressDecompression beside `7zz x` of the
// same archive into the same place, in the same run. Wall-clock time, since 7zz runs in a child
// process (and may decode on several threads); the extracted tree is removed outside the timed part.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qxm_test_tools.h"
#include "ratio_reporter.h"
#include "support/child_process.h"
#include "utility/Bit7zHelper.h"
#include "utility/string_convert.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 100;
constexpr size_t kLargeSize = 200u * 1024 * 1024;

struct Package {
    Package()
    {
        const std::string tree = work.path() + "/tree";
        for (int d = 0; d < kDirectories; ++d) {
            const std::string dir = tree + "/bin" + std::to_string(d);
            fs::create_directories(dir);
            for (int f = 0; f < kFilesPerDirectory; ++f) {
                std::string content(512 + size_t((d * 37 + f * 101) % 3000), '\0');
                for (size_t i = 0; i < content.size(); ++i)
                    content[i] = char('a' + (i * 7 + size_t(f)) % 23);
                qxmtest::write_file(dir + "/module" + std::to_string(f) + ".dll", content);
            }
        }
        // Sixteen symbols drawn without a period that a 7z dictionary could find: compresses to about
        // half its size, like the program data it stands for, and decodes symbol by symbol.
        std::ofstream large(tree + "/large.bin", std::ios::binary);
        std::string block(1024 * 1024, '\0');
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t b = 0; b < kLargeSize / block.size(); ++b) {
            for (char& c : block) {
                state ^= state >> 12;
                state ^= state << 25;
                state ^= state >> 27;
                c = char('A' + ((state * 0x2545F4914F6CDD1Dull) >> 60));
            }
            large.write(block.data(), std::streamsize(block.size()));
        }
        large.close();
        path = work.path() + "/package.7z";
        made =
            qxmtest::run_program({"/bin/sh", "-c", "cd '" + tree + "' && 7zz a -t7z -bd '" + path + "' . >/dev/null"},
                                 1800000);
        target = work.path() + "/out";
    }

    qxtest::temp_dir work;
    std::string path;
    std::string target;
    bool made = false;
};

Package& package()
{
    static Package instance;
    return instance;
}

bool extractedWhole(const std::string& target)
{
    std::error_code error;
    return fs::file_size(target + "/large.bin", error) == kLargeSize &&
           fs::exists(target + "/bin" + std::to_string(kDirectories - 1) + "/module" +
                      std::to_string(kFilesPerDirectory - 1) + ".dll");
}

template <class Extract>
void timeExtraction(benchmark::State& state, const char* what, Extract extract)
{
    Package& p = package();
    if (!p.made) {
        state.SkipWithError("7zz could not make the package");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(p.target);
        fs::create_directories(p.target);
        state.ResumeTiming();
        if (!extract(p)) {
            state.SkipWithError((std::string(what) + " failed").c_str());
            break;
        }
    }
    if (!extractedWhole(p.target))
        state.SkipWithError((std::string(what) + "'s tree is incomplete").c_str());
}

void sevenZipTool(benchmark::State& state)
{
    timeExtraction(state, "7zz x", [](const Package& p) {
        return qxmtest::run_program({"/usr/bin/7zz", "x", "-y", "-bd", "-bso0", "-o" + p.target, p.path}, 600000);
    });
}

void bit7zHelper(benchmark::State& state)
{
    timeExtraction(state, "CompressDecompression", [](const Package& p) {
        QX_UTILITY::Bit7zHelper helper;
        double last = 0;
        helper.Set7ZProgressCallback([&](double fraction) { last = fraction; });
        return helper.CompressDecompression(2, QX_UTILITY::UTF8ToUnicode(p.path), QX_UTILITY::UTF8ToUnicode(p.target),
                                            L"") == QX_UTILITY::Bit7zOk &&
               last == 1.0;
    });
}

BENCHMARK(sevenZipTool)->Name("7zz_x/2000_files+200MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(bit7zHelper)
    ->Name("Bit7zHelper/2000_files+200MiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return qxbench::run_with_ratios(argc, argv,
                                    {{"Bit7zHelper/2000_files+200MiB/iterations:3/real_time",
                                      "7zz_x/2000_files+200MiB/iterations:3/real_time",
                                      "wall clock; goal >= 0.67x (within 1.5 of 7zz's time)", true}});
}
