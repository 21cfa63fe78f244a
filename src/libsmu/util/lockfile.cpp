#include "libsmu/util/lockfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libsmu/util/delay.h"

struct delay_clock lockfile_clock_ops = delay_clock_ops;

// The names of the open lock files by descriptor, for the waiting reports.
static constexpr int kNamed = 256;
static std::string lock_names[kNamed];

static const char *name_of(int fd)
{
    return fd >= 0 && fd < kNamed && !lock_names[fd].empty() ? lock_names[fd].c_str() : "lock file";
}

int lockfile_open(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) < 0)
        err = errno;
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        err = EINVAL;
    else if (st.st_uid != geteuid())
        err = EPERM;
    else if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) < 0)
        err = errno;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    if (fd < kNamed)
        lock_names[fd] = path;
    return fd;
}

// The process holding a conflicting lock, or -1 when none does now.
static int holder(int fd, const struct flock *fl)
{
    struct flock who = *fl;
    return fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK ? (int)who.l_pid : -1;
}

// A contended lock is waited for in the kernel (F_SETLKW), so waiters take
// their turns as they did without a bound; a timer signal aimed at this
// thread interrupts the wait every LOCKFILE_TICK_MS to look at the clock.
// The signal is unblocked only inside the wait, and one left pending when
// the wait ends is taken back, so no other call of the process sees it.
static constexpr long LOCKFILE_TICK_MS = 100;

#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

static void on_tick(int) {}

static int tick_signal(void)
{
    static int sig = 0;
    if (!sig) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = on_tick; // no SA_RESTART: the tick must end the wait
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGRTMIN + 3, &sa, nullptr) < 0)
            return -1;
        sig = SIGRTMIN + 3;
    }
    return sig;
}

static int wait_for_lock(int fd, const struct flock *fl, const lockfile_bounds &bounds)
{
    // A lock held for one access is free again within a few yields; only a
    // longer hold pays for the timer.
    struct flock want;
    for (int tries = 0; tries < 8; tries++) {
        want = *fl;
        if (fcntl(fd, F_SETLK, &want) == 0)
            return 0;
        if (errno != EACCES && errno != EAGAIN)
            return -1;
        sched_yield();
    }

    int sig = tick_signal();
    if (sig < 0)
        return -1;
    sigset_t only, saved, during;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_BLOCK, &only, &saved);
    during = saved;
    sigdelset(&during, sig);
    struct sigevent ev;
    memset(&ev, 0, sizeof(ev));
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sig;
    ev.sigev_notify_thread_id = (pid_t)gettid();
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) < 0) {
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        return -1;
    }
    struct itimerspec every = {};
    every.it_interval.tv_nsec = every.it_value.tv_nsec = LOCKFILE_TICK_MS * 1000000L;
    timer_settime(timer, 0, &every, nullptr);

    // The time counts while one process holds the lock: a lock that passes
    // from process to process is a queue that moves, not a hang.
    int last = holder(fd, fl);
    uint64_t since = lockfile_clock_ops.mono_us();
    bool reported = false;
    int r, err = 0;
    for (;;) {
        want = *fl;
        pthread_sigmask(SIG_SETMASK, &during, nullptr);
        r = fcntl(fd, F_SETLKW, &want);
        err = errno;
        pthread_sigmask(SIG_BLOCK, &only, nullptr);
        if (r == 0 || err != EINTR)
            break;
        uint64_t now = lockfile_clock_ops.mono_us();
        int pid = holder(fd, fl);
        if (pid != last) {
            last = pid;
            since = now;
            continue;
        }
        uint64_t held_ms = (now - since) / 1000;
        if (pid > 0 && held_ms >= bounds.give_up_ms) {
            fprintf(stderr, "[ERROR]:%s still held by process %d after %u s, giving up\n", name_of(fd), pid,
                    bounds.give_up_ms / 1000);
            r = -1;
            err = ETIMEDOUT;
            break;
        }
        if (pid > 0 && held_ms >= bounds.report_ms && !reported) {
            fprintf(stderr, "[WARNNING]:%s is held by process %d, waiting up to %u s\n", name_of(fd), pid,
                    bounds.give_up_ms / 1000);
            reported = true;
        }
    }
    timer_delete(timer);
    struct timespec now = {0, 0};
    while (sigtimedwait(&only, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = err;
    return r;
}

int lockfile_lock(int fd, bool lock, const lockfile_bounds &bounds)
{
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (lock)
        return wait_for_lock(fd, &fl, bounds);
    int r;
    do {
        r = fcntl(fd, F_SETLK, &fl);
    } while (r < 0 && errno == EINTR);
    return r;
}

int lockfile_init(const char *path)
{
    int fd = lockfile_open(path);
    if (fd < 0)
        fprintf(stderr, "open %s failed %s\n", path,
                errno == EPERM ? "Operation not permitted (owned by another user)" : strerror(errno));
    return fd;
}

static void lockfile_op(int fd, bool lock, const char *who, const lockfile_bounds &bounds)
{
    if (lockfile_lock(fd, lock, bounds) < 0) {
        fprintf(stderr, "%s failed %s\n", who, strerror(errno));
        exit(-1);
    }
}

void lockfile_hold(int fd, const char *who, const lockfile_bounds &bounds)
{
    lockfile_op(fd, true, who, bounds);
}

void lockfile_release(int fd, const char *who)
{
    lockfile_op(fd, false, who, LOCKFILE_SMN);
}

void lockfile_destroy(int fd)
{
    if (fd < 0)
        return;
    if (fd < kNamed)
        lock_names[fd].clear();
    close(fd);
}
