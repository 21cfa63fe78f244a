// Target 4: the monitor at its fastest loop (interval 40404: no wait between
// cycles) against the emulator.
//
// A run's start-up (process, device open, regulator set-up) is taken out by
// difference: each measurement is a pair of runs of SHORT and LONG grabs,
// and one cycle costs (long - short) / (LONG - SHORT) in wall time and in
// CPU time (user + system of the kestrel process; the emulator runs in this
// process, so the device's side is not in it). Pairs alternate their order
// and the figure is the median over the pairs, so a change of machine load
// moves both runs of a pair.
//
// The tool's own CPU is its CPU time less the emulator's transport: against
// the emulator every aperture load and store is a socket round trip (the
// tool spins for the reply), against a device a mapped access. The
// transport is measured inside the same kestrel process by a preloaded
// library (transport_cpu.c), so the share of a cycle does not depend on two
// measurements taken at different moments of the machine's load.
//
// The CSV figures run the same loop with and without "-s FILE" on a memory
// file system side by side; what writing one row adds to a cycle is the
// difference of their own CPU.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "figures.h"
#include "sim.h"

namespace {

constexpr int PAIRS = 9;
// Grab counts of the two runs of a pair: the default mask's cycle takes
// milliseconds, the full mask's (14 regulator rails over I2C) a good part
// of a second.
struct Counts {
    int short_run, long_run;
};
constexpr Counts DEFAULT_COUNTS = {5, 45}, FULL_COUNTS = {2, 8};
constexpr long TMPFS = 0x01021994; // statfs f_type of tmpfs

double ns(const struct timeval &t)
{
    return (double)t.tv_sec * 1e9 + (double)t.tv_usec * 1e3;
}

struct Cycle {
    double wall_ns, cpu_ns;
    bool ok;
    double transport_ns; // the aperture socket's share of cpu_ns
};

std::string joined(const std::vector<std::string> &argv)
{
    std::string s;
    for (auto &a : argv)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// The tool's CPU time on the aperture socket in the run that just ended, from
// the preloaded library's counts: the timed accesses' mean less an empty
// span's (the clock read inside each span) for every access, and the three
// clock reads each timed access added to the run, which the tool does not
// make against a device. -1 without counts.
double transport_of_run(const std::string &counts)
{
    FILE *f = fopen(counts.c_str(), "r");
    unsigned long long accesses = 0, timed = 0;
    double timed_ns = 0, clock_ns = 0;
    int got = f ? fscanf(f, "%llu %llu %lf %lf", &accesses, &timed, &timed_ns, &clock_ns) : 0;
    if (f)
        fclose(f);
    unlink(counts.c_str());
    if (got != 4 || !timed)
        return -1;
    return (timed_ns / (double)timed - clock_ns) * (double)accesses + 3 * clock_ns * (double)timed;
}

// One pair of runs of "kestrel monitor ARGS --grap-count N" with the
// transport library preloaded: one cycle's wall and CPU time by difference,
// and the transport's CPU time. The pair's order alternates with i.
Cycle one_pair(const std::vector<std::string> &base, Counts n, int i)
{
    double t[2], c[2], x[2];
    bool ok = true;
    const std::string counts = "/tmp/kestrel-bench-transport";
    setenv("LD_PRELOAD", TRANSPORT_CPU_SO, 1);
    setenv("KESTREL_TRANSPORT_CPU_OUT", counts.c_str(), 1);
    for (int k = 0; k < 2; k++) {
        bool is_long = (k == 0) == (i % 2 == 0);
        std::vector<std::string> argv = base;
        argv.push_back("--grap-count");
        argv.push_back(std::to_string(is_long ? n.long_run : n.short_run));
        struct rusage ru;
        int status;
        double w = run_timed(argv, &status, &ru);
        if (status != 0)
            fprintf(stderr, "monitor run ended with status %d: %s\n", status, joined(argv).c_str());
        ok = ok && status == 0;
        t[is_long] = w;
        c[is_long] = ns(ru.ru_utime) + ns(ru.ru_stime);
        x[is_long] = transport_of_run(counts);
        if (x[is_long] < 0)
            fprintf(stderr, "no transport counts from: %s\n", joined(argv).c_str());
        ok = ok && x[is_long] >= 0;
    }
    unsetenv("LD_PRELOAD");
    unsetenv("KESTREL_TRANSPORT_CPU_OUT");
    double span = n.long_run - n.short_run;
    return {(t[1] - t[0]) / span, (c[1] - c[0]) / span, ok, (x[1] - x[0]) / span};
}

// A file on a memory file system for the CSV runs: /tmp when it is one (the
// benchmark runs with a private tmpfs /tmp), else /dev/shm.
std::string memory_file()
{
    struct statfs f;
    const char *dir = statfs("/tmp", &f) == 0 && f.f_type == TMPFS ? "/tmp" : "/dev/shm";
    return std::string(dir) + "/kestrel-bench-monitor.csv";
}

} // namespace

void measure_monitor_figures()
{
    // A board with regulators (14 rails), so the full mask reads them too.
    sim::Options o;
    o.sets = {"board 0 18"};
    sim::EmulatorThread emu(o);
    if (!emu.ok()) {
        fprintf(stderr, "emulator: %s\n", emu.error().c_str());
        return;
    }
    setenv("KESTREL_SYSFS_ROOT", emu.root().c_str(), 1);
    const char *other = getenv("KESTREL_BENCH_KESTREL");
    std::string k = other && *other ? other : KESTREL_BIN;
    // Every bit of the mask table, display-only bits and the sensor included.
    const std::string full = "0xFFFFFFF";
    std::vector<std::string> shown = {k, "monitor", "-m", "1", "-i", "40404"};
    std::vector<std::string> quiet = {k, "monitor", "-m", "3", "-i", "40404", "--wait-vr", "0"};

    // Per pair: the share of the cycle's wall time that is the tool's own
    // CPU; the median is reported with the spread of the middle half.
    std::vector<double> wall, cpu, transport, own, share;
    bool ok = true;
    for (int i = 0; i < PAIRS; i++) {
        Cycle c = one_pair(shown, DEFAULT_COUNTS, i);
        ok = ok && c.ok;
        wall.push_back(c.wall_ns);
        cpu.push_back(c.cpu_ns);
        transport.push_back(c.transport_ns);
        own.push_back(c.cpu_ns - c.transport_ns);
        share.push_back((c.cpu_ns - c.transport_ns) / c.wall_ns);
    }
    double m = median(share), w = median(wall);
    double lo = share[PAIRS / 4], hi = share[PAIRS - 1 - PAIRS / 4]; // sorted by median()
    char text[224];
    snprintf(text, sizeof(text),
             "%.0f cycles/s, %.2f ms CPU/snapshot, %.2f ms transport, own %.3f ms = %.1f%% (%.1f..%.1f)%s",
             1e9 / w, median(cpu) / 1e6, median(transport) / 1e6, median(own) / 1e6, m * 100, lo * 100, hi * 100,
             ok ? "" : ", some runs failed");
    figures().push_back({"monitor default mask, tool's own CPU per cycle", text, "<= 10% of the cycle", m / 0.10, 1});

    std::string csv = memory_file();
    for (const std::string *mask : {(const std::string *)nullptr, &full}) {
        std::vector<std::string> plain = quiet;
        if (mask) {
            plain.push_back("--monitor-mask");
            plain.push_back(*mask);
        }
        std::vector<std::string> logged = plain;
        logged.push_back("-s");
        logged.push_back(csv);
        Counts n = mask ? FULL_COUNTS : DEFAULT_COUNTS;
        // A logged and an unlogged pair side by side (which goes first
        // alternates). Writing a row adds CPU work to the cycle and no wait
        // (the file is in memory), so what it costs is the difference of the
        // two cycles' own CPU (transport taken out as above), against the
        // unlogged cycle's wall time. The cycles' wall times themselves wait
        // on the device for most of their length (the full mask on the bus
        // and the firmware), and their drift with the machine's load is
        // larger than a row.
        std::vector<double> with, without, extra, ratio;
        bool ok = true;
        for (int i = 0; i < PAIRS; i++) {
            Cycle a = one_pair(i % 2 ? plain : logged, n, i), b = one_pair(i % 2 ? logged : plain, n, i + 1);
            const Cycle &w = i % 2 ? b : a, &o = i % 2 ? a : b;
            ok = ok && a.ok && b.ok;
            double row = (w.cpu_ns - w.transport_ns) - (o.cpu_ns - o.transport_ns);
            with.push_back(w.wall_ns);
            without.push_back(o.wall_ns);
            extra.push_back(row);
            ratio.push_back((o.wall_ns + row) / o.wall_ns);
        }
        unlink(csv.c_str());
        snprintf(text, sizeof(text), "%.0f rows/s (%.0f cycles/s without); a row adds %.0f us own CPU%s",
                 1e9 / median(with), 1e9 / median(without), median(extra) / 1e3, ok ? "" : ", some runs failed");
        figures().push_back({std::string("monitor CSV rows into tmpfs, ") + (mask ? "full mask" : "default mask"), text,
                             "<= 1.10x the cycle without", median(ratio), 1.10});
    }
    unsetenv("KESTREL_SYSFS_ROOT");
}
