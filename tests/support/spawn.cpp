/*
 * Runs a program in the background with its output in two files of a scratch directory, so a test
 * can read them while it runs and the program never blocks on a full pipe. ended() polls for the
 * exit and records the status once; signal(), wait() and the destructor rely on that record to
 * know whether the process id is still theirs.
 */
#include "support/spawn.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

bool wait_until(double timeout_s, bool (*pred)(const void *), const void *arg)
{
    struct timespec step = {0, 10 * 1000 * 1000};
    for (double t = 0; t < timeout_s; t += 0.01) {
        if (pred(arg))
            return true;
        nanosleep(&step, nullptr);
    }
    // One last look, so that a condition met during the final sleep still counts and a timeout of
    // 0 checks once.
    return pred(arg);
}

Spawned::Spawned(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    char tmpl[] = "/tmp/kestrel-spawn.XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    std::string out = dir_ + "/out", err = dir_ + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        exec_with_env(argv, env);
    }
    pid_ = pid;
}

Spawned::~Spawned()
{
    // Once reaped, the id may belong to another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        unlink((dir_ + "/out").c_str());
        unlink((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }
}

bool Spawned::signal(int signo)
{
    return pid_ > 0 && !reaped_ && kill(pid_, signo) == 0;
}

bool Spawned::ended()
{
    if (reaped_)
        return true;
    int ws;
    // With WNOHANG, waitpid returns 0 while the program runs. After it has returned the id, a
    // second call would fail, hence the early return on reaped_.
    if (pid_ <= 0 || waitpid(pid_, &ws, WNOHANG) != pid_)
        return false;
    reaped_ = true;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return true;
}

RunResult Spawned::wait(double timeout_s)
{
    RunResult r;
    struct timespec step = {0, 10 * 1000 * 1000};
    for (double t = 0; !ended() && t < timeout_s; t += 0.01)
        nanosleep(&step, nullptr);
    if (!ended()) {
        kill(pid_, SIGKILL);
        int ws;
        waitpid(pid_, &ws, 0);
        reaped_ = true;
        status_ = 128 + SIGKILL;
    }
    r.status = status_;
    // Read after the exit, so everything the program itself wrote is there.
    r.out = read_file(dir_ + "/out");
    r.err = read_file(dir_ + "/err");
    return r;
}

std::string Spawned::out_so_far() const
{
    return read_file(dir_ + "/out");
}

Spawned spawn_kestrel(const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {KESTREL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // Spawned can't be copied; the returned temporary is built directly in the caller's object.
    return Spawned(argv, {{"KESTREL_SYSFS_ROOT", root}});
}
