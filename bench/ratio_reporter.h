// Console output of Google Benchmark followed by one line per (subject, baseline) pair: how many times
// faster the subject ran than its baseline (CPU time per iteration), measured in the same run on the
// same input.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qxbench {

struct ratio_pair {
    std::string subject;   // benchmark name as reported
    std::string baseline;  // benchmark name as reported
    std::string goal;      // what the ratio should reach, as text
    // Compare wall-clock time instead: for work done on other threads or in another process (a
    // pipeline of threads, a server), where the calling thread's CPU time says nothing.
    bool real_time = false;
};

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    explicit ratio_reporter(std::vector<ratio_pair> pairs)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), m_pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                m_seconds[run.benchmark_name()] = run.cpu_accumulated_time / double(run.iterations);
                m_real_seconds[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints baseline CPU time / subject CPU time for every pair that ran (CPU time, since the machine
    // may be shared while it runs; wall-clock time for pairs marked real_time).
    void print_ratios() const
    {
        std::printf("\n%-44s %-44s %8s  %s\n", "subject", "baseline", "speed", "goal");
        for (const ratio_pair& p : m_pairs) {
            const auto& seconds = p.real_time ? m_real_seconds : m_seconds;
            const auto s = seconds.find(p.subject);
            const auto b = seconds.find(p.baseline);
            if (s == seconds.end() || b == seconds.end() || s->second <= 0)
                continue;
            std::printf("%-44s %-44s %7.2fx  %s\n", p.subject.c_str(), p.baseline.c_str(), b->second / s->second,
                        p.goal.c_str());
        }
        std::fflush(stdout);
    }

private:
    std::vector<ratio_pair> m_pairs;
    std::map<std::string, double> m_seconds;
    std::map<std::string, double> m_real_seconds;
};

// main() of a benchmark program that ends with the ratios of pairs.
inline int run_with_ratios(int argc, char** argv, std::vector<ratio_pair> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace qxbench
