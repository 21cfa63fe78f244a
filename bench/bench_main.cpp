// kestrel_bench: the Google Benchmark figures of register access, then the
// interleaved target figures (one tab-separated FIGURE line each, which
// scripts/bench.sh puts into its table).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "figures.h"

std::vector<Figure> &figures()
{
    static std::vector<Figure> f;
    return f;
}

void print_figures()
{
    for (auto &f : figures())
        printf("FIGURE\t%s\t%s\t%s\t%.3f\t%.3f\n", f.name.c_str(), f.measured.c_str(), f.target.c_str(), f.ratio,
               f.limit);
}

double median(std::vector<double> &v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

// Prints each register access's cost in units of one bare lock/unlock pair.
class RelativeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto &r : runs) {
            double t = r.GetAdjustedRealTime();
            if (r.benchmark_name() == "BM_FcntlLockUnlock")
                lock_ns_ = t;
            else if (lock_ns_ > 0)
                printf("%-28s %.2f x one fcntl lock/unlock pair\n", r.benchmark_name().c_str(), t / lock_ns_);
        }
    }

  private:
    double lock_ns_ = 0;
};

int main(int argc, char **argv)
{
    // --figures-only: the target figures alone; --benchmarks-only: the
    // Google Benchmark runs alone.
    bool benchmarks = true, targets = true;
    int n = 1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--figures-only") == 0)
            benchmarks = false;
        else if (strcmp(argv[i], "--benchmarks-only") == 0)
            targets = false;
        else
            argv[n++] = argv[i];
    }
    argc = n;
    argv[argc] = nullptr;
    benchmark::Initialize(&argc, argv);
    if (benchmarks) {
        RelativeReporter rep;
        benchmark::RunSpecifiedBenchmarks(&rep);
    }
    benchmark::Shutdown();
    if (targets) {
        measure_smn_read_figure();
        measure_process_figures();
        measure_monitor_figures();
        fflush(stdout);
        print_figures();
    }
    unlink("/tmp/kestrel-bench-lock");
    return 0;
}
