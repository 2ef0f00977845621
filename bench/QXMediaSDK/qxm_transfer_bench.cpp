// One 200 MiB sticker file from nginx on loopback: through the sticker library's downloader (a manager
// as a client uses it: parse a one-item list, start, wait for the success notice), beside `curl -o` of
// the same URL into the same directory, in the same run. Both are wall-clock times: the library works
// on its own threads and curl in a child process. The file written by each iteration is removed
// outside the timed part. Figures on a loopback vary from run to run by some tens of percent; pass
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to see the spread.
#include <QXMediaSDK/QXMediaSDK.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "qxm_test_tools.h"
#include "ratio_reporter.h"
#include "support/child_process.h"
#include "support/served_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 200u * 1024 * 1024;

// The served file and nginx, set up once for the whole run.
qxbench::served_file& site()
{
    static qxbench::served_file instance("sticker.bin", kFileSize, "qxm_transfer_bench");
    return instance;
}

class WaitingListener : public QXM2DStickerDownloadListener {
public:
    void onStickerDownloadProgress(QXM2DStickerResItem*) override {}
    void onStickerDownloadSuccess(std::string) override { settle(0); }
    void onStickerDownloadFailed(std::string, int code) override { settle(code); }

    int wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(5), [this] { return m_done; });
        return m_done ? m_code : 1;
    }

private:
    void settle(int code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_code = code;
        m_done = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_code = 0;
};

void curlDownload(benchmark::State& state) { qxbench::curl_download(state, site(), "curl.bin"); }

void downloaderDownload(benchmark::State& state)
{
    qxbench::served_file& s = site();
    if (!s.started) {
        state.SkipWithError(("nginx did not start: " + s.server.error()).c_str());
        return;
    }
    const std::string json = "[{\"resId\": \"big\", \"url\": \"" + s.url + "\", \"name\": \"big\", \"ext\": \".bin\"}]";
    const std::string target = s.downloads + "/big.bin";
    for (auto _ : state) {
        WaitingListener listener;
        int code = 0;
        {
            QXResourceDownloadManager manager;
            manager.QXM_set2DStickerDownloadPath(s.downloads);
            int error = 0;
            manager.QXM_parse2DStickerResource(json, error, &listener);
            manager.QXM_start2DStickerDownloadAllSticker();
            code = listener.wait();
        }
        state.PauseTiming();
        const bool whole = code == 0 && fs::file_size(target) == kFileSize;
        fs::remove(target);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError(("the download failed with " + std::to_string(code)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

BENCHMARK(curlDownload)->Name("curl_o/200MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(downloaderDownload)
    ->Name("sticker_downloader/200MiB")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    // The library's own messages go to the debugger output, which goes nowhere here.
    return qxbench::run_with_ratios(argc, argv,
                                    {{"sticker_downloader/200MiB/iterations:5/real_time",
                                      "curl_o/200MiB/iterations:5/real_time",
                                      "wall clock; goal >= 0.80x (within 1.25 of curl's time)", true}});
}
