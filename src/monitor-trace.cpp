// Trace mode: one pass reads what the flags ask for (hotspot, memory
// temperatures, the traced clock's measured frequency), prints an event line
// for each threshold crossed and ends the trace on the first event, the
// time-out or the deletion of the keep-alive file. Passes are interval ms
// apart; a deferred stop request ends the trace at the next pass boundary or
// in the middle of the wait.
#include "monitor-trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/signal.h"
#include "monitor.h"

int trace_keep_alive_create(const char *path)
{
    // The trace runs as root and the path is the user's, usually under /tmp:
    // O_NOFOLLOW keeps a planted link from aiming the create at another
    // file, and without O_TRUNC an existing file keeps its contents;
    // O_NONBLOCK keeps a FIFO planted at the path from holding the open for
    // ever (it marks presence like a file).
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0400);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

bool trace_keep_alive_present(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

namespace {

// Event bits of one trace run.
enum : uint32_t {
    EVENT_HBM = 0x1,
    EVENT_HOTSPOT = 0x2,
    EVENT_FREQ = 0x4,
    EVENT_TEMP = EVENT_HBM | EVENT_HOTSPOT,
};

struct trace_run {
    uint32_t events = 0;
    float last_freq = 0; // MHz; 0 until the first pass of change mode
    uint64_t start_us = 0;
};

timeval timeval_of(uint64_t us)
{
    timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    return tv;
}

void trace_hotspot(int dev, const trace_config &cfg, trace_run &run)
{
    float t = 0;
    get_hotpot_temperature_info(dev, &t, nullptr, nullptr, nullptr, 0);
    if (cfg.hot_threshold <= t) {
        printf("[MONITOR]HOTPOT TRACE Event Happened (%f > %f) FAILED\n", t, cfg.hot_threshold);
        run.events |= EVENT_HOTSPOT;
    }
}

// The memory stacks are read as the monitor reads them (controllers without
// a valid sensor are skipped and show 0); the hottest valid one is compared.
void trace_hbm(int dev, const trace_config &cfg, trace_run &run)
{
    temperature_info ti{};
    grab_temperature_info(dev, &ti, MON_MEM_HOTSPOT, 0);
    int hot = -1;
    for (int c = 0; c < get_mc_count() && c < MON_MEMS; c++)
        if (ti.mem[c] != 0 && (hot < 0 || ti.mem[c] > ti.mem[hot]))
            hot = c;
    if (hot >= 0 && cfg.hbm_threshold <= (float)ti.mem[hot]) {
        printf("[MONITOR]HBM TRACE Event Happened (mem%d %d >= %f) FAILED\n", hot, ti.mem[hot], cfg.hbm_threshold);
        run.events |= EVENT_HBM;
    }
}

void trace_frequency(int dev, const trace_config &cfg, trace_run &run)
{
    float f = get_clock_tracer_frequency(dev, cfg.clock) * 1000.0f;
    const char *name = get_clock_name(cfg.clock);
    if (cfg.flags & TRACE_BELOW) {
        if (f < cfg.freq_threshold) {
            printf("[MONITOR] %s FREQ BELOW TRACE Event Happened (%f < %f MHZ) FAILED\n", name, f, cfg.freq_threshold);
            run.events |= EVENT_FREQ;
        }
    } else if (cfg.flags & TRACE_ABOVE) {
        if (f > cfg.freq_threshold) {
            printf("[MONITOR] %s FREQ ABOVE TRACE Event Happened (%f > %f MHZ) FAILED\n", name, f, cfg.freq_threshold);
            run.events |= EVENT_FREQ;
        }
    } else if (cfg.flags & TRACE_CHANGE) {
        timeval now = timeval_of(monotonic_us()), start = timeval_of(run.start_us);
        time_sub(&now, &start);
        if (run.last_freq == 0) {
            run.last_freq = f;
        } else if (f > run.last_freq + cfg.freq_threshold || f < run.last_freq - cfg.freq_threshold) {
            printf("[MONITOR] %s FREQ CHANGE DELTA TRACE Event Happened %7.2f --> %7.2f MHZ at %ld sec, %ld usec\n",
                   name, run.last_freq, f, (long)now.tv_sec, (long)now.tv_usec);
            run.last_freq = f;
            run.events |= EVENT_FREQ;
        }
    }
}

// The lines that close a trace that ran out without the event it watched.
void report_no_event(const trace_config &cfg, const trace_run &run)
{
    if ((cfg.flags & (TRACE_HOTSPOT | TRACE_HBM)) && !(run.events & EVENT_TEMP))
        printf("[MONITOR]NO HOTPOT TRACE Event Happened\n");
    if ((cfg.flags & TRACE_FREQ) && !(run.events & EVENT_FREQ))
        printf("[MONITOR]NO FREQ TRACE Event Happened\n");
}

int trace_passes(int dev, trace_config &cfg)
{
    trace_run run;
    bool limited = cfg.timeout != 0;
    run.start_us = monotonic_us();
    for (;;) {
        if (int sig = qz_stop_requested())
            return -sig;
        if (cfg.flags & TRACE_HBM)
            trace_hbm(dev, cfg, run);
        if (cfg.flags & TRACE_HOTSPOT)
            trace_hotspot(dev, cfg, run);
        if (cfg.flags & TRACE_FREQ)
            trace_frequency(dev, cfg, run);
        if (cfg.keep_alive_file && !trace_keep_alive_present(cfg.keep_alive_file)) {
            printf("[MONITOR]KEEP ALIVE FILE HAS BEEN DELETE (%s)\n", cfg.keep_alive_file);
            limited = true;
            cfg.timeout = 1;
        }
        if (limited && --cfg.timeout == 0) {
            report_no_event(cfg, run);
            return 0;
        }
        if (run.events)
            return 0;
        fflush(stdout);
        if (!udelay_unless((uint64_t)cfg.interval * 1000, qz_stop_flag()))
            return -qz_stop_requested();
    }
}

} // namespace

int trace_pm_info(int dev, trace_config &cfg)
{
    if ((cfg.flags & TRACE_FREQ) && cfg.clock >= CLOCK_DOMAINS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:trace clock %u is not a clock domain\n", cfg.clock);
        return -1;
    }
    if (cfg.keep_alive_file) {
        int rc = trace_keep_alive_create(cfg.keep_alive_file);
        int err = errno;
        printf("[MONITOR]KEEP ALIVE FILE CREAT (%s)\n", cfg.keep_alive_file);
        fflush(stdout);
        if (rc < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:keep-alive file %s cannot be created (%s)\n", cfg.keep_alive_file,
                       strerror(err));
            return -1;
        }
    }
    int rc = trace_passes(dev, cfg);
    fflush(stdout);
    return rc;
}
