// Cost of one SMN read: through a plain-file aperture (the mmap path of real
// hardware, where only the lock calls and the loads and stores cost
// anything) and through the emulator's aperture socket, each against a bare
// fcntl lock/unlock pair measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sim.h"
#include "smn/smn.h"
#include "smn/smnlock.h"

static void write_file(const std::string &path, const char *text)
{
    FILE *f = fopen(path.c_str(), "w");
    fputs(text, f);
    fclose(f);
}

static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// A sysfs tree whose resource5 is a plain file.
struct PlainTree {
    std::string root;
    PlainTree()
    {
        char tmpl[] = "/tmp/kestrel-bench.XXXXXX";
        root = mkdtemp(tmpl);
        std::string dir = root + "/bus/pci/devices/0000:07:00.0";
        std::string cur;
        for (const char *p : {"/bus", "/bus/pci", "/bus/pci/devices", "/bus/pci/devices/0000:07:00.0"})
            mkdir((root + p).c_str(), 0755);
        char vendor[16];
        snprintf(vendor, sizeof(vendor), "0x%04x\n", VORN_MAKER_VENDOR_ID);
        write_file(dir + "/vendor", vendor);
        write_file(dir + "/device", "0x6410\n");
        write_file(dir + "/class", "0x120000\n");
        write_file(dir + "/enable", "1\n");
        int fd = open((dir + "/resource5").c_str(), O_RDWR | O_CREAT, 0600);
        if (ftruncate(fd, 0x80000) < 0)
            abort();
        close(fd);
    }
    ~PlainTree() { nftw(root.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS); }
};

static void use_root(const std::string &root)
{
    setenv("KESTREL_SYSFS_ROOT", root.c_str(), 1);
    smn_forget_devices();
    if (smn_open(0) != 0)
        abort();
}

static void BM_FcntlLockUnlock(benchmark::State &state)
{
    int fd = lockfile_open("/tmp/kestrel-bench-lock");
    for (auto _ : state) {
        lockfile_lock(fd, true);
        lockfile_lock(fd, false);
    }
    close(fd);
    state.counters["per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FcntlLockUnlock);

static void BM_SmnReadMmap(benchmark::State &state)
{
    PlainTree tree;
    use_root(tree.root);
    uint32_t v;
    for (auto _ : state)
        smn_read(0, 0xEC4009, &v);
    smn_forget_devices();
    state.counters["per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmnReadMmap);

static void BM_SmnReadEmulatorSocket(benchmark::State &state)
{
    sim::EmulatorThread emu;
    use_root(emu.root());
    uint32_t v;
    for (auto _ : state)
        smn_read(0, 0xEC4009, &v);
    smn_forget_devices();
    state.counters["per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SmnReadEmulatorSocket);

// Prints each SMN read's cost in units of one bare lock/unlock pair.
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
    benchmark::Initialize(&argc, argv);
    RelativeReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    unlink("/tmp/kestrel-bench-lock");
    return 0;
}
