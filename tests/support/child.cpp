/*
 * Starts a program with its output going to two temporary files, so that a test can signal it
 * while it runs and collect status and text later. The constructor forks, wait() reaps the child
 * and reads the files, and the destructor kills a child not yet reaped and removes the files. A
 * positive pid_ marks such a child.
 */
#include "support/child.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double mono_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

Child::Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    char tmpl[] = "/tmp/kestrel-child.XXXXXX";
    int fo = mkstemp(tmpl);
    if (fo < 0)
        return;
    out_ = tmpl;
    char tmpl2[] = "/tmp/kestrel-child.XXXXXX";
    int fe = mkstemp(tmpl2);
    if (fe < 0) {
        close(fo);
        return;
    }
    err_ = tmpl2;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        for (auto &kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        // The test may have blocked signals; the program starts as from a shell.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> av;
        for (auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(fo);
    close(fe);
    pid_ = pid;
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!out_.empty())
        unlink(out_.c_str());
    if (!err_.empty())
        unlink(err_.c_str());
}

bool Child::signal(int signo) const
{
    return pid_ > 0 && kill(pid_, signo) == 0;
}

RunResult Child::wait(double timeout_s)
{
    RunResult r;
    if (pid_ <= 0)
        return r;
    double deadline = mono_now() + timeout_s;
    int ws = 0;
    bool killed = false;
    for (;;) {
        pid_t w = waitpid(pid_, &ws, WNOHANG);
        if (w == pid_)
            break;
        // After the kill the loop goes on until waitpid has reaped the child, so ws is set before
        // it is decoded.
        if (mono_now() > deadline && !killed) {
            kill(pid_, SIGKILL);
            killed = true;
        }
        usleep(5000);
    }
    // The system may reuse a reaped pid, so signal() and the destructor must not send to it again.
    pid_ = -1;
    // Death by signal maps as in a shell: SIGKILL (9) gives 128 + 9 = 137.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = read_file(out_);
    r.err = read_file(err_);
    if (killed)
        r.err += "\n[test] killed after time-out\n";
    return r;
}

bool wait_until(double timeout_s, bool (*pred)(const void *), const void *arg)
{
    double deadline = mono_now() + timeout_s;
    while (mono_now() < deadline) {
        if (pred(arg))
            return true;
        usleep(10000);
    }
    // One last check, for a condition that came true during the final sleep.
    return pred(arg);
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
