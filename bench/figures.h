// The target table: every figure that scripts/bench.sh prints beside its
// target. A figure is one tab-separated line, the same format the script
// writes for the figures it measures itself (resident memory, system calls):
//   FIGURE  name  measured  target  ratio  limit
// where ratio is the measured value over its reference (or over the limit's
// unit) and limit the largest ratio that meets the target.
#pragma once
#include <string>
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

// One SMN read on the mapped path against a bare locked access.
void measure_smn_read_figure();
// Whole kestrel runs against the minimal C program.
void measure_process_figures();
