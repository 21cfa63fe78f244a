// Target 4: the monitor at its fastest loop (interval 40404: no wait between
// cycles) against the emulator.
//
// A run's start-up (process, device open, regulator set-up) is taken out by
// difference: each measurement is a pair of runs of SHORT and LONG grabs,
// and one cycle costs (long - short) / (LONG - SHORT) in wall time and in
// the tool's own CPU time (user + system of the kestrel process; the
// emulator runs in this process, so the device's side is not in it). Pairs
// alternate their order and the figure is the median over the pairs, so a
// change of machine load moves both runs of a pair.
//
// The CSV figures compare the same loop with and without "-s FILE" on a
// memory file system, so the ratio is what writing one row adds to a cycle.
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
    double wall_ns, cpu_ns, user_ns;
    bool ok;
};

// One cycle's wall and CPU time of "kestrel monitor ARGS --grap-count N".
Cycle per_cycle(const std::vector<std::string> &base, Counts n)
{
    std::vector<double> wall, cpu, user;
    bool ok = true;
    double span = n.long_run - n.short_run;
    for (int i = 0; i < PAIRS; i++) {
        double t[2], c[2], u[2];
        for (int k = 0; k < 2; k++) {
            bool is_long = (k == 0) == (i % 2 == 0);
            std::vector<std::string> argv = base;
            argv.push_back("--grap-count");
            argv.push_back(std::to_string(is_long ? n.long_run : n.short_run));
            struct rusage ru;
            int status;
            double w = run_timed(argv, &status, &ru);
            ok = ok && status == 0;
            t[is_long] = w;
            u[is_long] = ns(ru.ru_utime);
            c[is_long] = u[is_long] + ns(ru.ru_stime);
        }
        wall.push_back((t[1] - t[0]) / span);
        cpu.push_back((c[1] - c[0]) / span);
        user.push_back((u[1] - u[0]) / span);
    }
    return {median(wall), median(cpu), median(user), ok};
}

// A file on a memory file system for the CSV runs: /tmp when it is one (the
// benchmark runs with a private tmpfs /tmp), else /dev/shm.
std::string memory_file()
{
    struct statfs f;
    const char *dir = statfs("/tmp", &f) == 0 && f.f_type == TMPFS ? "/tmp" : "/dev/shm";
    return std::string(dir) + "/kestrel-bench-monitor.csv";
}

// The value of one "NAME VALUE" line of a "counters" answer (0 when absent).
uint64_t counter_value(const std::string &answer, const std::string &name)
{
    size_t at = answer.find("\n" + name + " ");
    return at == std::string::npos ? 0 : strtoull(answer.c_str() + at + name.size() + 2, nullptr, 10);
}

} // namespace

void measure_monitor_figures()
{
    // First, while no emulator root is set for the runs below.
    double per_access = emulator_transport_cpu_ns();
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

    Cycle c = per_cycle(shown, DEFAULT_COUNTS);
    // The SMN accesses of one cycle, from the emulator's counters.
    double accesses[2];
    for (int k = 0; k < 2; k++) {
        emu.ctl("counters 0 reset");
        std::vector<std::string> argv = shown;
        argv.push_back("--grap-count");
        argv.push_back(std::to_string(k ? DEFAULT_COUNTS.long_run : DEFAULT_COUNTS.short_run));
        int status;
        run_timed(argv, &status);
        std::string n = emu.ctl("counters 0");
        accesses[k] = (double)(counter_value(n, "smn_reads") + counter_value(n, "smn_writes"));
    }
    double per_cycle_accesses = (accesses[1] - accesses[0]) / (DEFAULT_COUNTS.long_run - DEFAULT_COUNTS.short_run);
    // Against the emulator every aperture load or store is a socket round
    // trip on the tool's side; without that transport (a mapped device) the
    // tool's own CPU is what remains.
    double transport = per_cycle_accesses * per_access;
    double own = c.cpu_ns - transport;
    double share = own / c.wall_ns;
    char text[192];
    snprintf(text, sizeof(text), "%.0f cycles/s, %.2f ms CPU/snapshot of which %.2f ms transport; own %.1f%%%s",
             1e9 / c.wall_ns, c.cpu_ns / 1e6, transport / 1e6, share * 100, c.ok ? "" : ", some runs failed");
    figures().push_back(
        {"monitor default mask, tool's own CPU per cycle", text, "<= 10% of the cycle", share / 0.10, 1});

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
        Cycle without = per_cycle(plain, n), with = per_cycle(logged, n);
        unlink(csv.c_str());
        snprintf(text, sizeof(text), "%.0f rows/s (%.0f cycles/s without)%s", 1e9 / with.wall_ns,
                 1e9 / without.wall_ns, with.ok && without.ok ? "" : ", some runs failed");
        figures().push_back({std::string("monitor CSV rows into tmpfs, ") + (mask ? "full mask" : "default mask"), text,
                             "<= 1.10x the cycle without", with.wall_ns / without.wall_ns, 1.10});
    }
    unsetenv("KESTREL_SYSFS_ROOT");
}
