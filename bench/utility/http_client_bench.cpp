// One 500 MiB file from nginx on loopback: through CHttpClient (start, wait for the finish callback), as
// the updater's download worker uses it, beside `curl -o` of the same URL into the same directory, in
// the same run. Both are wall-clock times: the client works on its own thread and curl in a child
// process. The file written by each iteration is removed outside the timed part. Figures on a loopback
// vary from run to run; pass --benchmark_repetitions=N --benchmark_enable_random_interleaving=true to
// see the spread.
#include "utility/CHttpClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "qxm_test_tools.h"
#include "ratio_reporter.h"
#include "support/child_process.h"
#include "support/served_file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 500u * 1024 * 1024;

// The served file and nginx, set up once for the whole run.
qxbench::served_file& site()
{
    static qxbench::served_file instance("setup.exe", kFileSize, "http_client_bench");
    return instance;
}

// The finish of one download.
class Finish {
public:
    QX_UTILITY::CHttpClient::FinishCallback callback()
    {
        return [this](int code, const std::string&, void*) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_code = code;
            m_done = true;
            m_changed.notify_all();
        };
    }

    int wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::minutes(5), [this] { return m_done; });
        return m_done ? m_code : -1;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    int m_code = -1;
};

void curlDownload(benchmark::State& state) { qxbench::curl_download(state, site(), "curl.exe"); }

void clientDownload(benchmark::State& state)
{
    qxbench::served_file& s = site();
    if (!s.started) {
        state.SkipWithError(("nginx did not start: " + s.server.error()).c_str());
        return;
    }
    const std::string target = s.downloads + "/client.exe";
    long long progressCalls = 0;
    for (auto _ : state) {
        Finish finish;
        QX_UTILITY::CHttpClient client;
        client.SetTimeout(30);
        client.DownloadFile_GetProgress(
            s.url, target, nullptr,
            [&progressCalls](long long, long long, long long, long long, void*) { ++progressCalls; }, finish.callback(),
            true);
        const int code = finish.wait();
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
    state.counters["progress_calls"] = benchmark::Counter(double(progressCalls), benchmark::Counter::kAvgIterations);
}

BENCHMARK(curlDownload)->Name("curl_o/500MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(clientDownload)->Name("CHttpClient/500MiB")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    return qxbench::run_with_ratios(argc, argv,
                                    {{"CHttpClient/500MiB/iterations:5/real_time",
                                      "curl_o/500MiB/iterations:5/real_time",
                                      "wall clock; goal >= 0.91x (within 1.10 of curl's time)", true}});
}
