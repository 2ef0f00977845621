// Parsing a sticker list of 10,000 items, beside a plain RapidJSON DOM parse of the same text.
//
// The parser's figure includes everything a call costs its caller: the copy of the text it takes by
// value, its own DOM parse, the items with their names (an MD5 for every nameless item, the code-page
// conversion of every file name) and deleting the list afterwards. The ratio of the two is printed
// at the end.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

#include "QXM2DStickerResouceListParser.h"

namespace {

constexpr int kItems = 10000;

// A list like the ones the client receives: most stickers named, one in four nameless (named after
// the MD5 of its url), every unzip type, a few names outside ASCII, a few integer identifiers.
const std::string& stickerList()
{
    static const std::string text = [] {
        std::string json = "[";
        for (int i = 0; i < kItems; ++i) {
            if (i)
                json += ",\n";
            const std::string n = std::to_string(i);
            json += "{";
            json += (i % 5 == 0) ? "\"resId\": " + std::to_string(100000 + i) : "\"resId\": \"res-" + n + "\"";
            json += ", \"url\": \"https://cdn.example/stickers/2d/" + n + "/sticker_" + n + ".zip\"";
            if (i % 4 != 0)
                json += (i % 7 == 0) ? ", \"name\": \"贴纸_" + n + "\"" : ", \"name\": \"sticker_" + n + "\"";
            json += ", \"unzip_type\": " + std::to_string(i % 4);
            json += ", \"ext\": \".zip\", \"version\": 3, \"tags\": [\"face\", \"fun\"]}";
        }
        json += "]";
        return json;
    }();
    return text;
}

void plainDomParse(benchmark::State& state)
{
    const std::string& text = stickerList();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsArray());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void parseWithString(benchmark::State& state)
{
    const std::string& text = stickerList();
    QXM2DStickerResouceListParser parser;
    for (auto _ : state) {
        QXM2DStickerResList* list = parser.parseWithString(text, nullptr);
        if (!list || list->items.size() != size_t(kItems)) {
            state.SkipWithError("the list did not parse");
            break;
        }
        deleteStickerResList(list);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(plainDomParse)->Name("plain_rapidjson_dom_parse/10000_items")->Unit(benchmark::kMillisecond);
BENCHMARK(parseWithString)->Name("parseWithString/10000_items")->Unit(benchmark::kMillisecond);

// Console output as usual, and the fastest time per iteration of each benchmark kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that saved output stays plain text.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double time = run.GetAdjustedRealTime();
            auto found = m_best.find(name);
            if (found == m_best.end() || time < found->second)
                m_best[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatio() const
    {
        const auto baseline = m_best.find("plain_rapidjson_dom_parse/10000_items");
        const auto parser = m_best.find("parseWithString/10000_items");
        if (baseline == m_best.end() || parser == m_best.end() || baseline->second <= 0)
            return;
        std::printf(
            "\nparseWithString / plain RapidJSON DOM parse (fastest run of each): %.2f"
            " (%.3f ms / %.3f ms)\n",
            parser->second / baseline->second, parser->second, baseline->second);
    }

private:
    std::map<std::string, double> m_best;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio();
    benchmark::Shutdown();
    return 0;
}
