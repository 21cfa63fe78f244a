// The target table: every figure that scripts/bench.sh prints beside its
// target. A figure is one tab-separated line, the same format the script
// writes for the figures it measures itself (resident memory, system calls):
//   FIGURE  name  measured  target  ratio  limit
// where ratio is the measured value over its reference (or over the limit's
// unit) and limit the largest ratio that meets the target.
#pragma once
#include <string>
#include <sys/resource.h>
#include <vector>

struct Figure {
    std::string name, measured, target;
    double ratio, limit;
};

// Figures from the interleaved measurements, in the order they were taken.
std::vector<Figure> &figures();
void print_figures();

// Median of a sample (reordered in place).
double median(std::vector<double> &v);
// Monotonic time in nanoseconds.
double now_ns();

// Runs argv with standard output on /dev/null; the wall time in ns, the exit
// status through *status (-1 when it could not run or died of a signal) and,
// when usage is not null, the child's resource use (its own CPU time).
double run_timed(const std::vector<std::string> &argv, int *status, struct rusage *usage = nullptr);

// One SMN read on the mapped path against a bare locked access.
void measure_smn_read_figure();
// Whole kestrel runs against the minimal C program.
void measure_process_figures();
// The monitor's fastest loop: cycle rate, the tool's own CPU per snapshot,
// CSV rows into a memory file system.
void measure_monitor_figures();
