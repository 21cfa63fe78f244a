// kestrel-sim: start | run | ctl.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sim.h"

// Command-line front end of the emulator. One mode serves in the foreground until a signal stops
// it, one serves on a thread while a child command runs against it, and one sends a single control
// line to an instance that is already up. Both serving modes parse options, create the emulator,
// serve, then destroy it. The signal handler reaches the emulator and the child through file-level
// globals.
static void usage(FILE *f)
{
    fprintf(f,
            "usage: kestrel-sim start --root DIR [options]\n"
            "       kestrel-sim run [options] -- CMD ARGS...\n"
            "       kestrel-sim ctl DIR COMMAND...\n"
            "options:\n%s"
            "control commands: kestrel-sim ctl DIR help\n",
            sim::options_help);
}

// Not an owner: the command function's unique_ptr holds the emulator, and create_or_report copies
// the raw pointer here for on_signal.
static sim::Emulator *g_emu;
static volatile sig_atomic_t g_signal;
static pid_t g_child = -1;

// While a child runs, the emulator is left up: the child's exit ends the waitpid in cmd_run, which
// then stops it.
static void on_signal(int signo)
{
    g_signal = signo;
    if (g_child > 0 && signo != SIGINT)
        kill(g_child, signo); // a terminal's SIGINT already reaches the child
    if (g_emu && g_child <= 0)
        sim::stop(*g_emu);
}

static void install_signals()
{
    struct sigaction sa;
    // Zeroed sa_flags leave SA_RESTART off, so a signal can interrupt waitpid with EINTR.
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// On success *end is the index of "--", or argc if there is none.
static int parse_options(sim::Options &o, int argc, char **argv, int i, int *end)
{
    while (i < argc && strcmp(argv[i], "--") != 0) {
        std::string err;
        int n = sim::parse_option(o, argc, argv, i, &err);
        if (n <= 0) {
            fprintf(stderr, "kestrel-sim: %s\n", n == 0 ? ("unknown option " + std::string(argv[i])).c_str() : err.c_str());
            return -1;
        }
        // n is the number of argv entries the option used, its value included.
        i += n;
    }
    *end = i;
    return 0;
}

// Builds the emulator the options describe, or says why it cannot.
static std::unique_ptr<sim::Emulator> create_or_report(const sim::Options &o)
{
    std::string err;
    auto e = sim::create(o, &err);
    if (!e)
        fprintf(stderr, "kestrel-sim: %s\n", err.c_str());
    g_emu = e.get();
    return e;
}

static int cmd_start(int argc, char **argv)
{
    sim::Options o;
    // The program's devices run their workload unless told to hold it.
    o.sets.push_back("plant all hold off");
    int end;
    if (parse_options(o, argc, argv, 2, &end) < 0)
        return 2;
    if (o.root.empty()) {
        fprintf(stderr, "kestrel-sim: start needs --root DIR\n");
        return 2;
    }
    auto e = create_or_report(o);
    if (!e)
        return 1;
    install_signals();
    printf("kestrel-sim: ready %s\n", e->root.c_str());
    // A piped stdout is block buffered, so without the flush a waiting script would not see the
    // ready line.
    fflush(stdout);
    sim::serve(*e);
    sim::destroy(*e);
    return 0;
}

static int cmd_run(int argc, char **argv)
{
    sim::Options o;
    // The program's devices run their workload unless told to hold it.
    o.sets.push_back("plant all hold off");
    int end;
    if (parse_options(o, argc, argv, 2, &end) < 0)
        return 2;
    // "run -- ls" has argc 4 and end 2, which passes; "run --" has argc 3 and end 2, which fails.
    if (end >= argc - 1) {
        fprintf(stderr, "kestrel-sim: run needs -- CMD ARGS...\n");
        return 2;
    }
    auto e = create_or_report(o);
    if (!e)
        return 1;
    std::thread server([&] { sim::serve(*e); });
    install_signals();

    int status = 1;
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        // An ignored signal stays ignored across exec, so the command would otherwise inherit
        // SIG_IGN.
        signal(SIGPIPE, SIG_DFL);
        setenv("KESTREL_SYSFS_ROOT", e->root.c_str(), 1);
        setenv("KESTREL_SIM_ROOT", e->root.c_str(), 1);
        execvp(argv[end + 1], argv + end + 1);
        fprintf(stderr, "kestrel-sim: cannot run %s: %s\n", argv[end + 1], strerror(errno));
        // _exit skips the atexit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    if (pid < 0) {
        fprintf(stderr, "kestrel-sim: fork: %s\n", strerror(errno));
    } else {
        g_child = pid;
        int ws;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        // A child killed by SIGTERM (15) gives 143, as in a shell.
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    sim::stop(*e);
    // The thread uses *e until serve returns, so the join must come before destroy.
    server.join();
    sim::destroy(*e);
    return status;
}

static int cmd_ctl(int argc, char **argv)
{
    if (argc < 4) {
        usage(stderr);
        return 2;
    }
    std::string line;
    for (int i = 3; i < argc; i++) {
        if (i > 3)
            line += ' ';
        line += argv[i];
    }
    std::string reply, err;
    if (!sim::control_request(argv[2], line, &reply, &err)) {
        fprintf(stderr, "kestrel-sim: %s\n", err.c_str());
        return 2;
    }
    fputs(reply.c_str(), stdout);
    // Exit status is 0 for an "ok" reply, 1 for another reply and 2 when the request itself
    // failed.
    return reply.rfind("ok", 0) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    std::string c = argv[1];
    if (c == "start")
        return cmd_start(argc, argv);
    if (c == "run")
        return cmd_run(argc, argv);
    if (c == "ctl")
        return cmd_ctl(argc, argv);
    usage(c == "-h" || c == "--help" ? stdout : stderr);
    return c == "-h" || c == "--help" ? 0 : 2;
}
