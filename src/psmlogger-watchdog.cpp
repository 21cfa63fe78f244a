// The PSM logger's watchdog: a child process that lives for the logger's
// budget. Its exit raises SIGCHLD in the logger, whose handler syncs and
// closes the log and kills the logger, so that a register access that hangs
// the host bus cannot keep the rows taken so far from the disk. SIGINT,
// SIGTERM and SIGQUIT end the logger the same way, with the watchdog killed.
//
// Everything the handlers touch is a descriptor or a process id: each row
// goes to the file with one write, so a handler needs only fsync, close and
// kill.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libsmu/util/debug.h"
#include "libsmu/util/signal.h"
#include "psmlogger.h"

static const char WATCHDOG_TITLE[] = "psmlogger timeout monitor";

static volatile sig_atomic_t guarded_fd = -1;
static volatile sig_atomic_t watchdog_pid = 0;
static struct sigaction saved_chld;
static bool chld_caught = false;

// Text on a descriptor from a signal handler (no stdio).
static void put_text(int fd, const char *s)
{
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0 && errno != EINTR)
            return;
        if (w > 0) {
            s += w;
            n -= (size_t)w;
        }
    }
}

static void put_line_with_number(const char *text, long v)
{
    char buf[64];
    size_t n = strlen(text);
    memcpy(buf, text, n);
    char digits[24];
    int k = 0;
    unsigned long u = v < 0 ? (unsigned long)-v : (unsigned long)v;
    do {
        digits[k++] = (char)('0' + u % 10);
        u /= 10;
    } while (u && k < (int)sizeof digits);
    if (v < 0)
        buf[n++] = '-';
    while (k > 0)
        buf[n++] = digits[--k];
    buf[n++] = '\n';
    buf[n] = '\0';
    put_text(STDOUT_FILENO, buf);
}

// Syncs and closes the guarded log once; -1 when either failed.
static int close_guarded_log(void)
{
    int fd = guarded_fd;
    guarded_fd = -1;
    if (fd < 0)
        return 0;
    int r = fsync(fd);
    if (close(fd) != 0)
        r = -1;
    return r;
}

static void block_handlers(sigset_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigprocmask(SIG_BLOCK, &set, old);
}

static void reap_watchdog(void)
{
    pid_t pid = watchdog_pid;
    watchdog_pid = 0;
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void kill_process(int pid)
{
    put_line_with_number("kill ppid ", pid);
    close_guarded_log();
    kill(pid, SIGKILL);
}

// The watchdog ended. Only its own exit at the end of the budget ends the
// logger; a watchdog killed from outside is reaped and the logger goes on
// without one.
static void sig_chld(int)
{
    int saved = errno;
    pid_t pid = watchdog_pid;
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
        watchdog_pid = 0;
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            kill_process((int)getpid());
            put_text(STDERR_FILENO, "Error Psm logger timeout...!!\n");
            _exit(-1 & 0xff);
        }
    }
    errno = saved;
}

// SIGINT, SIGTERM, SIGQUIT: the rows are in the file already; sync it, close
// it, end the watchdog and let the registry end the process with -signo.
static int psm_on_signal(int)
{
    sigset_t old;
    block_handlers(&old);
    close_guarded_log();
    reap_watchdog();
    return 1;
}

static struct qz_signal psm_signal_node;

void psm_guard_begin(void)
{
    struct sigaction act;
    memset(&act, 0, sizeof act);
    act.sa_handler = sig_chld;
    sigemptyset(&act.sa_mask);
    sigaddset(&act.sa_mask, SIGINT);
    sigaddset(&act.sa_mask, SIGTERM);
    sigaddset(&act.sa_mask, SIGQUIT);
    act.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    chld_caught = sigaction(SIGCHLD, &act, &saved_chld) == 0;
    psm_signal_node.callback = psm_on_signal;
    register_qz_signal(&psm_signal_node);
}

void psm_guard_set_log(int fd)
{
    guarded_fd = fd;
}

void psm_write_title(char *start, char *end, const char *title)
{
    if (!start || end <= start)
        return;
    char *last = end - 1;
    char *p = start;
    for (; p < last && *title; p++)
        *p = *title++;
    for (; p < last; p++)
        *p = ' ';
    *last = '\0';
}

// The original command-line area of this process, from the kernel's record
// of it (fields 48 and 49 of /proc/self/stat); false when it is unknown.
static bool argv_area(char **start, char **end)
{
    char buf[2048];
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    char *p = strrchr(buf, ')');
    if (!p)
        return false;
    // Field 3 (the state) follows the name; walk on to field 48.
    unsigned long long v[2] = {0, 0};
    int field = 2;
    for (char *tok = strtok(p + 1, " "); tok; tok = strtok(nullptr, " ")) {
        field++;
        if (field == 48)
            v[0] = strtoull(tok, nullptr, 10);
        if (field == 49) {
            v[1] = strtoull(tok, nullptr, 10);
            break;
        }
    }
    if (field != 49 || v[0] == 0 || v[1] <= v[0])
        return false;
    *start = (char *)(uintptr_t)v[0];
    *end = (char *)(uintptr_t)v[1];
    return true;
}

static void sleep_ms(uint64_t ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t sec = ms / 1000;
    struct timespec until = now;
    until.tv_sec += (time_t)(sec > (uint64_t)INT32_MAX * 64 ? (uint64_t)INT32_MAX * 64 : sec);
    until.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

[[noreturn]] static void watchdog_main(pid_t logger, uint64_t budget_ms)
{
    // The terminal's Ctrl-C reaches the whole process group; the logger
    // handles it and ends this process itself.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // Gone with the logger, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != logger)
        _exit(1);
    char *start, *end;
    if (argv_area(&start, &end))
        psm_write_title(start, end, WATCHDOG_TITLE);
    prctl(PR_SET_NAME, WATCHDOG_TITLE);
    sleep_ms(budget_ms);
    // Not exit: the stdio buffers belong to the logger.
    _exit(0);
}

int psm_watchdog_start(uint64_t budget_ms)
{
    pid_t logger = getpid();
    sigset_t old;
    block_handlers(&old);
    pid_t pid = fork();
    if (pid == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        watchdog_main(logger, budget_ms);
    }
    if (pid > 0)
        watchdog_pid = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:cannot start the watchdog: %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int psm_guard_end(const char *file, bool announce)
{
    sigset_t old;
    block_handlers(&old);
    if (chld_caught)
        sigaction(SIGCHLD, &saved_chld, nullptr);
    chld_caught = false;
    int r = close_guarded_log();
    if (r < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:writing %s failed: %s\n", file ? file : "the log", strerror(errno));
    if (watchdog_pid > 0 && announce) {
        fflush(stdout);
        kill_process((int)watchdog_pid);
    }
    reap_watchdog();
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return r;
}
