#include "support/spawn.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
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

void Spawned::signal(int signo)
{
    if (pid_ > 0 && !reaped_)
        kill(pid_, signo);
}

bool Spawned::ended()
{
    if (reaped_)
        return true;
    int ws;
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
    r.out = slurp(dir_ + "/out");
    r.err = slurp(dir_ + "/err");
    return r;
}

std::string Spawned::out_so_far() const
{
    return slurp(dir_ + "/out");
}

Spawned spawn_kestrel(const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {KESTREL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawned(argv, {{"KESTREL_SYSFS_ROOT", root}});
}
