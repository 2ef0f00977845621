// The log engine's hot paths beside their baselines:
//  - appending logs of the updater's event shape to a group and serializing it, against building and
//    serializing the same LogGroup with the protocol-buffer library;
//  - serialize_lz4 of a 4 MiB group, against LZ4_compress_default alone on the same message bytes;
//  - qx_md5_hex_upper of 4 MiB, against OpenSSL's MD5.
#include "log_builder.h"
#include "digest/md5.h"
#include "ratio_reporter.h"

#include "log_group.pb.h"

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace {

const int kLogsPerGroup = 4096;  // the reporter's packet_log_count

// Six short pairs, as the updater posts its events; the values vary from log to log.
struct event_log {
    std::vector<std::string> keys{"event_id", "event_name", "arg1", "arg2", "arg3", "args"};
    std::vector<std::string> values;
    // key_ptrs and value_ptrs point into this object's own keys and values, so a copy of an
    // event_log would still point into the original's strings.
    std::vector<const char*> key_ptrs, value_ptrs;
    std::vector<size_t> key_lens, value_lens;

    explicit event_log(std::mt19937& rng)
    {
        static const char* const names[] = {"startDownload", "onDownloadFinish", "bit7zDecompressSuccess",
                                            "diskSpace",     "startup",          "crash"};
        // event_id falls in 1000..1049, event_name is one of six names, and arg2 runs from 1.2.0
        // to 1.2.39. arg3 is always empty, and args ends in a full draw of the generator.
        values = {std::to_string(1000 + rng() % 50),
                  names[rng() % 6],
                  std::to_string(rng() % 100000),
                  "1.2." + std::to_string(rng() % 40),
                  "",
                  "ver=1.2.3&room=" + std::to_string(rng())};
        // The four arrays follow the order of keys and values, so index i of each describes one
        // pair, as passed to log_group_add_log.
        for (size_t i = 0; i < keys.size(); ++i) {
            key_ptrs.push_back(keys[i].c_str());
            key_lens.push_back(keys[i].size());
            value_ptrs.push_back(values[i].c_str());
            value_lens.push_back(values[i].size());
        }
    }
};

std::vector<event_log> make_logs(size_t n)
{
    // A fixed seed gives the same logs on every run, so results can be compared between runs.
    std::mt19937 rng(2026);
    std::vector<event_log> logs;
    // Reserving n keeps the vector from reallocating while it fills, so each event_log stays where
    // its pointers were taken.
    logs.reserve(n);
    for (size_t i = 0; i < n; ++i)
        logs.emplace_back(rng);
    return logs;
}

const std::vector<event_log>& group_logs()
{
    // Built once on first use and shared by both append benchmarks, so both encode exactly the
    // same logs and none of the generation is timed.
    static const std::vector<event_log> logs = make_logs(kLogsPerGroup);
    return logs;
}

void BM_EngineAppendAndSerialize(benchmark::State& state)
{
    const auto& logs = group_logs();
    for (auto _ : state) {
        // A new builder each iteration puts its creation and growth inside the timing, just as the
        // baseline builds a new LogGroup each time.
        log_group_builder* b = log_group_create();
        // Times restart at the same value every iteration and rise by one per log, matching the
        // baseline's set_time(t++).
        uint32_t t = 1700000000;
        for (const event_log& log : logs)
            log_group_add_log(b, t++, 6, log.key_ptrs.data(), log.key_lens.data(), log.value_ptrs.data(),
                              log.value_lens.data());
        log_buffer* raw = log_group_serialize_raw(b);
        // Reading the first byte keeps the serialization from being optimized away.
        benchmark::DoNotOptimize(raw->data[0]);
        log_buffer_free(raw);
        log_group_destroy(b);
    }
    // Items are logs, kLogsPerGroup per iteration, so both sides report logs per second.
    state.SetItemsProcessed(state.iterations() * kLogsPerGroup);
}
BENCHMARK(BM_EngineAppendAndSerialize)->Unit(benchmark::kMicrosecond);

void BM_ProtobufAppendAndSerialize_Baseline(benchmark::State& state)
{
    const auto& logs = group_logs();
    // out outlives the loop, so after the first iteration its capacity is reused and the baseline
    // pays nothing to grow it.
    std::string out;
    for (auto _ : state) {
        qxtest::LogGroup group;
        uint32_t t = 1700000000;
        for (const event_log& log : logs) {
            qxtest::Log* l = group.add_logs();
            l->set_time(t++);
            for (size_t i = 0; i < log.keys.size(); ++i) {
                qxtest::Log::Content* c = l->add_contents();
                c->set_key(log.keys[i]);
                c->set_value(log.values[i]);
            }
        }
        group.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kLogsPerGroup);
}
BENCHMARK(BM_ProtobufAppendAndSerialize_Baseline)->Unit(benchmark::kMicrosecond);

// A group of about 4 MiB of event logs, completed as the flusher completes one.
log_group_builder* make_4mib_group()
{
    // When the group needs more than these 20000 logs, they are reused in turn by i modulo their
    // count.
    static const std::vector<event_log> logs = make_logs(20000);
    log_group_builder* b = log_group_create();
    uint32_t t = 1700000000;
    // Logs are added until the builder's size reaches 4 MiB, and the time steps once every 100
    // logs, so log 250 gets t + 2. The tags added afterwards leave the group somewhat over 4 MiB.
    for (size_t i = 0; b->size < 4u * 1024 * 1024; ++i) {
        const event_log& log = logs[i % logs.size()];
        log_group_add_log(b, t + uint32_t(i / 100), 6, log.key_ptrs.data(), log.key_lens.data(), log.value_ptrs.data(),
                          log.value_lens.data());
    }
    log_group_add_tag(b, "app_key", 7, "61830475", 8);
    log_group_add_tag(b, "app_ver", 7, "1.2.3", 5);
    log_group_set_source(b, "zozeririz", 9);
    log_group_add_pack_id(b, "0123456789ABCDEF", 17);
    return b;
}

void BM_SerializeLz4_4MiB(benchmark::State& state)
{
    // The group is built once, outside the loop, so each iteration times only serialize_lz4 of the
    // same group.
    log_group_builder* b = make_4mib_group();
    uint64_t raw_length = 0;
    for (auto _ : state) {
        log_buffer* buffer = log_group_serialize_lz4(b);
        raw_length = buffer->raw_length;
        benchmark::DoNotOptimize(buffer->data[0]);
        log_buffer_free(buffer);
    }
    // The count uses the uncompressed raw_length, not the compressed size, which is the measure
    // the LZ4 baseline counts, so the two throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations() * raw_length));
    log_group_destroy(b);
}
BENCHMARK(BM_SerializeLz4_4MiB)->Unit(benchmark::kMicrosecond);

void BM_Lz4CompressDefault_4MiB_Baseline(benchmark::State& state)
{
    log_group_builder* b = make_4mib_group();
    // Serialized once before the loop, so only LZ4_compress_default on those same message bytes is
    // timed.
    log_buffer* raw = log_group_serialize_raw(b);
    const int length = int(raw->length);
    // LZ4_compressBound sizes out so that compression never runs out of room, whatever the input.
    std::vector<char> out(size_t(LZ4_compressBound(length)));
    for (auto _ : state) {
        const int n =
            LZ4_compress_default(reinterpret_cast<const char*>(raw->data), out.data(), length, int(out.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
    log_buffer_free(raw);
    log_group_destroy(b);
}
BENCHMARK(BM_Lz4CompressDefault_4MiB_Baseline)->Unit(benchmark::kMicrosecond);

const std::string& random_4mib()
{
    // Filled once from a fixed seed with the low byte of each draw, so both MD5 benchmarks hash
    // the same bytes.
    static const std::string data = [] {
        std::mt19937 rng(4);
        std::string s(4u * 1024 * 1024, '\0');
        for (char& c : s)
            c = char(rng());
        return s;
    }();
    return data;
}

void BM_Md5HexUpper_4MiB(benchmark::State& state)
{
    const std::string& data = random_4mib();
    char hex[QX_MD5_HEX_LENGTH + 1];
    for (auto _ : state) {
        // 4 MiB fits the uint32_t length taken here.
        qx_md5_hex_upper(data.data(), uint32_t(data.size()), hex);
        benchmark::DoNotOptimize(hex[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_Md5HexUpper_4MiB)->Unit(benchmark::kMicrosecond);

void BM_OpenSslMd5_4MiB_Baseline(benchmark::State& state)
{
    const std::string& data = random_4mib();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        // One-shot EVP_Digest, so each iteration includes setting up and finishing the digest
        // context. It yields the binary digest, with no hex conversion.
        EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest[0]);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_OpenSslMd5_4MiB_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    // Each entry names a benchmark, its baseline and, as text, the ratio expected of it.
    return qxbench::run_with_ratios(argc, argv,
                                    {{"BM_EngineAppendAndSerialize", "BM_ProtobufAppendAndSerialize_Baseline",
                                      "at least 3x"},
                                     {"BM_SerializeLz4_4MiB", "BM_Lz4CompressDefault_4MiB_Baseline",
                                      "at least 0.91x (within 1.10 of LZ4 alone)"},
                                     {"BM_Md5HexUpper_4MiB", "BM_OpenSslMd5_4MiB_Baseline", "at least 0.8x"}});
}
