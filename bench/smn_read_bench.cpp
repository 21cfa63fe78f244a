// Cost of one SMN read: through a plain-file aperture (the mmap path of real
// hardware, where only the lock calls and the loads and stores cost
// anything) and through the emulator's aperture socket, each against a bare
// fcntl lock/unlock pair and a bare locked access written out here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "figures.h"
#include "plain_tree.h"
#include "sim.h"
#include "smn/smn.h"
#include "smn/smn_regs.h"
#include "smn/smnlock.h"

static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

struct PlainTree {
    std::string root;
    PlainTree()
    {
        char tmpl[] = "/tmp/kestrel-bench.XXXXXX";
        root = mkdtemp(tmpl);
        if (!sim::make_plain_tree(root))
            abort();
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

// The floor of a locked access, written out without the tool's layers: lock,
// store the index, load the data, load the index back, unlock, on the same
// mapped file and the same lock file that smn_read uses for device 0.
struct BareAccess {
    int lock_fd;
    volatile uint32_t *ap;
    BareAccess(const std::string &root)
    {
        lock_fd = lockfile_open("/tmp/0-1-qzlock");
        int fd = open((root + "/bus/pci/devices/0000:07:00.0/resource5").c_str(), O_RDWR);
        void *p = mmap(nullptr, VORN_APERTURE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, 0);
        if (lock_fd < 0 || fd < 0 || p == MAP_FAILED)
            abort();
        close(fd);
        ap = (volatile uint32_t *)p;
    }
    ~BareAccess()
    {
        munmap((void *)ap, VORN_APERTURE_SIZE);
        close(lock_fd);
    }
    uint32_t read(uint32_t reg)
    {
        static const struct flock wr = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0, .l_pid = 0};
        static const struct flock un = {.l_type = F_UNLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0, .l_pid = 0};
        fcntl(lock_fd, F_SETLKW, &wr);
        ap[AP_SMN_INDEX1 / 4] = reg << 2;
        uint32_t v = ap[AP_SMN_DATA1 / 4];
        uint32_t back = ap[AP_SMN_INDEX1 / 4];
        fcntl(lock_fd, F_SETLKW, &un);
        return v ^ back ^ (reg << 2);
    }
};

static void BM_BareLockedRead(benchmark::State &state)
{
    PlainTree tree;
    BareAccess bare(tree.root);
    for (auto _ : state)
        benchmark::DoNotOptimize(bare.read(0xEC4009));
    state.counters["per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLockedRead);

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

// Target 1, measured interleaved: blocks of bare accesses and of smn_read
// alternate (which goes first alternates too), so a change of machine load
// moves both; the figure is the median of the ratios of neighbouring blocks.
void measure_smn_read_figure()
{
    PlainTree tree;
    use_root(tree.root);
    BareAccess bare(tree.root);
    const int blocks = 301, per_block = 1000;
    std::vector<double> t_bare, t_smn, ratio;
    uint32_t v, sink = 0;
    for (int b = 0; b < blocks; b++) {
        for (int half = 0; half < 2; half++) {
            bool smn = (half == 0) == (b % 2 == 0);
            double t0 = now_ns();
            if (smn)
                for (int i = 0; i < per_block; i++)
                    smn_read(0, 0xEC4009, &v);
            else
                for (int i = 0; i < per_block; i++)
                    sink += bare.read(0xEC4009);
            double per = (now_ns() - t0) / per_block;
            (smn ? t_smn : t_bare).push_back(per);
        }
        ratio.push_back(t_smn.back() / t_bare.back());
    }
    smn_forget_devices();
    benchmark::DoNotOptimize(sink);
    double mb = median(t_bare), ms = median(t_smn);
    char text[96];
    snprintf(text, sizeof(text), "%.0f ns vs bare %.0f ns", ms, mb);
    figures().push_back({"SMN read, mapped path", text, "<= 1.10x bare access", median(ratio), 1.10});
}
