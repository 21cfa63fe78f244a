// Target 2: kestrel as a whole process, start-up and exit included, against
// the minimal C program (minimal_exchange.c) making the same device exchange
// against the same emulator. The runs of the two alternate, so a change of
// machine load moves both; the figure is the median of the ratios of
// neighbouring runs, which a slow drift of the load cancels out of.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "figures.h"
#include "sim.h"

extern char **environ;

double run_timed(const std::vector<std::string> &argv, int *status, struct rusage *usage)
{
    std::vector<char *> av;
    for (auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    double t0 = now_ns();
    pid_t pid;
    int st = 0;
    *status = -1;
    struct rusage ru = {};
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) == 0 && wait4(pid, &st, 0, &ru) == pid &&
        WIFEXITED(st))
        *status = WEXITSTATUS(st);
    double t = now_ns() - t0;
    if (usage)
        *usage = ru;
    posix_spawn_file_actions_destroy(&fa);
    return t;
}

// The emulator's counters of device 0 after one run of argv, from a reset.
static std::string exchange_of(sim::EmulatorThread &emu, const std::vector<std::string> &argv)
{
    int status;
    emu.ctl("counters 0 reset");
    run_timed(argv, &status);
    return emu.ctl("counters 0");
}

void measure_process_figures()
{
    sim::EmulatorThread emu;
    if (!emu.ok()) {
        fprintf(stderr, "emulator: %s\n", emu.error().c_str());
        return;
    }
    setenv("KESTREL_SYSFS_ROOT", emu.root().c_str(), 1);
    struct Case {
        const char *name, *mode;
        std::vector<std::string> args;
    } cases[] = {
        {"kestrel tool -d 0 -f 1", "tool", {"tool", "-d", "0", "-f", "1"}},
        {"kestrel smn -r 3B10024", "smn", {"smn", "-r", "3B10024"}},
        {"kestrel msg -t 1 -m 1 -a 1", "msg", {"msg", "-t", "1", "-m", "1", "-a", "1"}},
    };
    const int pairs = 151;
    for (auto &c : cases) {
        const char *other = getenv("KESTREL_BENCH_KESTREL"); // another build to compare
        std::vector<std::string> k = {other && *other ? other : KESTREL_BIN};
        k.insert(k.end(), c.args.begin(), c.args.end());
        std::vector<std::string> m = {MINIMAL_BIN, c.mode};
        // Both must make the same exchange, or the ratio compares different work.
        std::string ek = exchange_of(emu, k), em = exchange_of(emu, m);
        if (ek != em)
            fprintf(stderr, "%s: the C program's exchange differs:\n--- kestrel\n%s--- C\n%s", c.name, ek.c_str(),
                    em.c_str());
        std::vector<double> tk, tm, ratio;
        int sk = 0, sm = 0;
        for (int i = 0; i < pairs; i++) {
            if (i % 2 == 0) {
                tk.push_back(run_timed(k, &sk));
                tm.push_back(run_timed(m, &sm));
            } else {
                tm.push_back(run_timed(m, &sm));
                tk.push_back(run_timed(k, &sk));
            }
            ratio.push_back(tk.back() / tm.back());
        }
        if (sk != sm)
            fprintf(stderr, "%s: exit status %d, the C program's %d\n", c.name, sk, sm);
        double mk = median(tk), mm = median(tm);
        char text[96];
        snprintf(text, sizeof(text), "%.2f ms vs C %.2f ms%s", mk / 1e6, mm / 1e6, ek == em ? "" : " (exchange differs)");
        figures().push_back({std::string(c.name) + ", whole process", text, "<= 1.30x C program", median(ratio), 1.30});
    }
    unsetenv("KESTREL_SYSFS_ROOT");
}
