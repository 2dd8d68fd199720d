/*
 * Comparisons go into a list built on first use, so benchmarks can register them from static
 * initializers before main runs. main runs Google Benchmark through a RatioReporter, which prints
 * the usual console report. The reporter also records each benchmark's adjusted CPU time for every
 * iteration run, or its median aggregate. At Finalize it prints one line per comparison with both
 * medians, their ratio and whether the goal is met.
 */
#include "RatioMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include <unistd.h>

namespace benchsupport {
namespace {

struct Comparison {
    std::string name;
    std::string reference;
    double goal;
};

std::vector<Comparison>& comparisons()
{
    // A function-local static is ready whenever a static initializer in another file calls
    // compare.
    static std::vector<Comparison> list;
    return list;
}

// The console report, keeping each benchmark's per-iteration CPU times.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Coloured output only when stdout is a terminal; plain tabular output otherwise.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            // Keyed by function name alone, so the runs of every argument of one function pool
            // into one median.
            if (run.run_type == Run::RT_Iteration) times_[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (comparisons().empty()) return;
        std::printf("\n%-32s %-20s %12s %12s %7s %6s\n", "benchmark", "reference", "median", "reference", "ratio",
                    "goal");
        for (const Comparison& c : comparisons()) {
            const double measured = median(c.name);
            const double reference = median(c.reference);
            // A benchmark that was filtered out, failed or was never registered yields 0, and its
            // line is skipped without notice.
            if (measured <= 0 || reference <= 0) continue;
            const double ratio = measured / reference;
            std::printf("%-32s %-20s %12.1f %12.1f %6.2fx %5.1fx %s\n", c.name.c_str(), c.reference.c_str(), measured,
                        reference, ratio, c.goal, ratio <= c.goal ? "met" : "NOT MET");
        }
        std::fflush(stdout);
    }

private:
    double median(const std::string& name)
    {
        // Benchmark's own median when the repetitions were summed up.
        if (auto m = medians_.find(name); m != medians_.end()) return m->second;
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // For times {3, 1, 2, 4}, sorting gives 1, 2, 3, 4 and n is 4, so the median is (2 + 3) /
        // 2 = 2.5.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

} // namespace

void compare(std::string name, std::string reference, double goal)
{
    comparisons().push_back({std::move(name), std::move(reference), goal});
}

} // namespace benchsupport

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Leftover arguments that Initialize did not consume end the run with status 1 before any
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Returns 0 whether or not the goals were met.
    return 0;
}
