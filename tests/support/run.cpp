/*
 * Runs programs and emulators for the tests and turns what they did into values a test can
 * compare. Programs are forked with their output on pipes, which the parent drains until both
 * close or the time runs out. An emulator lives either in a child process, driven by control
 * commands, or on a thread of the test with the tool's sysfs root pointed at it. Both kinds are
 * asked about regulator harm before they are stopped, since only a live emulator can answer.
 */
#include "support/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libsmu/util/debug.h"
#include "smn/smn.h"

extern char **environ;

static double mono()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void exec_with_env(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    // The test may have blocked signals; the program starts as from a shell.
    sigset_t none;
    // The signal mask survives both fork and exec, so without this reset a signal blocked in the
    // test would stay blocked in the program.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (auto &kv : env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> av;
    for (auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    av.push_back(nullptr);
    execvp(av[0], av.data());
    // _exit rather than exit: the child holds copies of the test's stdio buffers and exit
    // handlers, which must not run a second time here.
    _exit(127);
}

RunResult run_program(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                      double timeout_s)
{
    RunResult r;
    int out[2], err[2];
    // Close-on-exec drops the original pipe ends when the program starts, while the dup2 copies on
    // 1 and 2 stay open. End of file then depends only on the program and whatever inherits its
    // output.
    if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_with_env(argv, env);
    }
    // The parent must give up its own write ends, or read() would never report end of file and
    // each run would last until the deadline.
    close(out[1]);
    close(err[1]);
    double deadline = mono() + timeout_s;
    struct pollfd pf[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        // The time left is worked out afresh on each pass, so steady output can't extend the run.
        // With 59.5 s of 60 gone, poll waits at most 500 ms; less than 1 ms left truncates to 0
        // and counts as timed out.
        int ms = (int)((deadline - mono()) * 1000);
        if (ms <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(pf, 2, ms) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            // A finished pipe has fd -1, which poll ignores. A hang-up also sets revents, so the
            // read below takes what is left in the pipe before it sees end of file.
            if (pf[i].fd < 0 || !pf[i].revents)
                continue;
            char buf[65536];
            ssize_t n = read(pf[i].fd, buf, sizeof(buf));
            if (n <= 0) {
                close(pf[i].fd);
                pf[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? r.out : r.err).append(buf, (size_t)n);
            }
        }
    }
    for (auto &p : pf)
        if (p.fd >= 0)
            close(p.fd);
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A program ended by SIGKILL (9) gives 137, as a shell would report it.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (killed)
        r.err += "\n[test] killed after time-out\n";
    return r;
}

RunResult kestrel(const std::string &root, const std::vector<std::string> &args,
                  const std::map<std::string, std::string> &env, double timeout_s)
{
    std::vector<std::string> argv = {KESTREL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env;
    // Set on the copy after the caller's variables, so root wins over an entry of the same name in
    // env.
    e["KESTREL_SYSFS_ROOT"] = root;
    return run_program(argv, e, timeout_s);
}

static int rm_entry(const char *path, const struct stat *, int, struct FTW *)
{
    // remove() deletes a directory only when it is empty. The walks that use this pass FTW_DEPTH,
    // which visits the contents first, and FTW_PHYS, which keeps them from following symbolic
    // links out of the tree.
    return remove(path);
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/kestrel-test.XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
}

TempDir::~TempDir()
{
    if (!path_.empty())
        nftw(path_.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

SimProcess::SimProcess(const std::vector<std::string> &options)
{
    char tmpl[] = "/tmp/kestrel-simp.XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    base_ = tmpl;
    root_ = base_ + "/sys";
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // Tests see the workload held at its reference point (fixed values)
        // unless their options let it run.
        std::vector<std::string> argv = {KESTREL_SIM_BIN, "start", "--root", root_, "--plant", "hold"};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char *> av;
        for (auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(out[1]);
    // Wait for the ready line.
    std::string got;
    char buf[256];
    struct pollfd pf = {out[0], POLLIN, 0};
    double deadline = mono() + 20;
    while (got.find('\n') == std::string::npos && mono() < deadline) {
        // Waking at least once a second lets the loop notice the 20 s deadline even when the
        // emulator prints nothing.
        if (poll(&pf, 1, 1000) <= 0)
            continue;
        ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    close(out[0]);
    // rfind with position 0 is a prefix test. When the ready line doesn't come, the child is
    // killed and reaped here and pid_ stays -1, so ok() is false and the destructor only removes
    // the directory.
    if (got.rfind("kestrel-sim: ready", 0) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    pid_ = pid;
}

// Every regulator the tool talked to must end the test unharmed: no setpoint
// outside its safe window (damage) and no write refused for a wrong PEC.
// Returns what was found, "" when nothing.
std::string regulator_harm(const std::function<std::string(const std::string &)> &ctl)
{
    std::string found;
    std::istringstream devs(ctl("devices"));
    std::string line;
    std::getline(devs, line); // "ok N"
    while (std::getline(devs, line)) {
        std::string dev = line.substr(0, line.find(' '));
        std::istringstream regs(ctl("pmbus " + dev + " list"));
        std::string r;
        std::getline(regs, r);
        while (std::getline(regs, r)) {
            // A regulator line is its address followed by words. Only the number after "damage" or
            // "pec_errors" is read; other words are passed over one at a time, so their order and
            // number don't matter.
            std::istringstream w(r);
            std::string tok, addr;
            uint64_t damage = 0, pec = 0;
            w >> addr;
            while (w >> tok) {
                if (tok == "damage")
                    w >> damage;
                else if (tok == "pec_errors")
                    w >> pec;
            }
            if (damage || pec)
                found += "device " + dev + " regulator " + addr + ": damage " + std::to_string(damage) +
                         " pec_errors " + std::to_string(pec) + "\n";
        }
    }
    return found;
}

SimProcess::~SimProcess()
{
    if (pid_ > 0) {
        // Asked before SIGTERM, while the process can still answer. ADD_FAILURE marks the test
        // failed but lets the clean-up below go on.
        std::string harm = regulator_harm([this](const std::string &l) { return ctl(l); });
        if (!harm.empty())
            ADD_FAILURE() << "emulated regulators harmed:\n" << harm;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!base_.empty())
        nftw(base_.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string SimProcess::ctl(const std::string &line) const
{
    std::string reply, err;
    if (!sim::control_request(root_, line, &reply, &err))
        return "error " + err;
    return reply;
}

uint64_t counter_in(const std::string &answer, const std::string &name)
{
    std::istringstream is(answer);
    std::string line;
    while (std::getline(is, line)) {
        size_t sp = line.find(' ');
        // The whole first word must match, so a counter whose name merely begins with the one
        // asked for is not taken.
        if (sp != std::string::npos && line.substr(0, sp) == name)
            return strtoull(line.c_str() + sp + 1, nullptr, 10);
    }
    return 0;
}

uint64_t SimProcess::counter(int dev, const std::string &name) const
{
    return counter_in(ctl("counters " + std::to_string(dev)), name);
}

RunResult SimProcess::kestrel(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                              double timeout_s) const
{
    // The leading :: picks the free function; inside the class the plain name would find this
    // member.
    return ::kestrel(root_, args, env, timeout_s);
}

void SimFixture::start(const sim::Options &o)
{
    emu_ = std::make_unique<sim::EmulatorThread>(o);
    // A failed assertion returns from start() alone, leaving the environment untouched.
    ASSERT_TRUE(emu_->ok()) << emu_->error();
    setenv("KESTREL_SYSFS_ROOT", emu_->root().c_str(), 1);
    smn_forget_devices();
    smu_pr_reset();
}

void SimFixture::TearDown()
{
    if (emu_) {
        std::string harm = regulator_harm([this](const std::string &l) { return emu_->ctl(l); });
        if (!harm.empty())
            ADD_FAILURE() << "emulated regulators harmed:\n" << harm;
    }
    smn_forget_devices();
    // The emulator goes only after the harm check above has used it and the scanned devices have
    // been forgotten.
    emu_.reset();
    unsetenv("KESTREL_SYSFS_ROOT");
}
