// The monitor's CSV log: the file with its header, one whole row per cycle
// (flushed, so rows written before a host hang survive), and a close that
// syncs the file to disk and tells whether any row was lost.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "libsmu/util/record.h"
#include "monitor.h"

struct monitor_csv {
    FILE *f = nullptr;
    std::vector<record::Column> cols;
    bool write_failed = false; // a header or row could not be written (reported once)
};

// Opens (creates or truncates) a log for writing: 0, or -1 with the
// level-1 "fopen"/"fileno" error line. The CAC logs share it.
int monitor_csv_open(monitor_csv *csv, const char *path);
// Writes one whole line (header or row, its newline included) and flushes
// it; a failed write is reported once on stderr and remembered.
void monitor_csv_write(monitor_csv *csv, const char *line, size_t n);

// Creates (truncates) the file and writes the header of the working mask.
// path null: no CSV, success. 0, or -1 with the level-1 error line.
int create_csv_file(monitor_csv *csv, const char *path, uint32_t working_mask, int mc_count, uint32_t rails);
// Writes one row of the snapshot and flushes it. A failed write is reported
// once on stderr and remembered; the monitor goes on.
void save_csv_file(monitor_csv *csv, const monitor_snapshot *s);
// Flushes, syncs and closes: 0, or -1 when any write failed (rows were lost).
int close_csv_file(monitor_csv *csv);

// The clock id of a --trace-clock text: a clock name (the frequency
// command's prefix rules) or a decimal clock number; -1 for an unknown name,
// a number with trailing text, or an id beyond the monitor's clock table.
int monitor_trace_clock_id(const char *text);
