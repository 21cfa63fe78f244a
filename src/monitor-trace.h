// Trace mode: watch the hotspot, the memory temperatures and one clock's
// measured frequency against thresholds pass by pass, print an event line
// when a threshold is crossed and end. A keep-alive file lets another
// process end the trace by deleting it.
#pragma once
#include <cstdint>

// What the trace watches (flags) and how the frequency is judged (one of
// the three modes at a time).
enum trace_flag : uint32_t {
    TRACE_HOTSPOT = 0x1, // hotspot at or above hot_threshold
    TRACE_HBM = 0x2,     // a memory temperature at or above hbm_threshold
    TRACE_FREQ = 0x4,    // the traced clock's measured frequency
    TRACE_CHANGE = 0x8,  // frequency moved by more than freq_threshold
    TRACE_ABOVE = 0x10,  // frequency above freq_threshold
    TRACE_BELOW = 0x20,  // frequency below freq_threshold
    TRACE_MODE_MASK = TRACE_CHANGE | TRACE_ABOVE | TRACE_BELOW,
};

struct trace_config {
    uint32_t flags = TRACE_BELOW;
    uint32_t clock = 0;        // clock id (gfxclk)
    float freq_threshold = 0;  // MHz
    float hot_threshold = 0;   // degrees C
    float hbm_threshold = 0;   // degrees C
    uint32_t interval = 10;    // ms between passes
    uint32_t timeout = 0;      // passes; 0: no limit
    const char *keep_alive_file = nullptr;
};

// Runs the trace until an event, the time-out or the deletion of the
// keep-alive file: 0. -1 when the keep-alive file cannot be created (its
// line is printed first). -signo when SIGINT/SIGTERM/SIGQUIT stopped it
// (the caller has asked for a deferred stop with qz_signal_defer).
// cfg.timeout counts down as passes run.
int trace_pm_info(int dev, trace_config &cfg);

// Creates the file if it is missing (never truncating one that is there, and
// refusing a symbolic link in its place). 0, or -1 with errno set.
int trace_keep_alive_create(const char *path);
// True while the file (or anything of that name) is still there.
bool trace_keep_alive_present(const char *path);
