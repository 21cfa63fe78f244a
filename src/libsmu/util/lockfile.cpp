#include "libsmu/util/lockfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Polls for the lock: a few retries that only yield the processor, then
// pauses of 50 us (a lock held for single accesses turns over quickly) and
// after 100 ms of 1 ms (a long wait costs little).
static int wait_for_lock(int fd, const struct flock *fl)
{
    uint64_t start = 0; // read at the first refusal: a free lock costs one call
    bool reported = false;
    for (int tries = 0;; tries++) {
        struct flock want = *fl;
        if (fcntl(fd, F_SETLK, &want) == 0)
            return 0;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            return -1;
        if (tries == 0)
            start = lockfile_clock_ops.mono_us();
        if (tries < 16) {
            sched_yield();
            continue;
        }
        uint64_t waited_ms = (lockfile_clock_ops.mono_us() - start) / 1000;
        if (waited_ms >= LOCKFILE_GIVE_UP_MS) {
            fprintf(stderr, "[ERROR]:%s still held by process %d after %u s, giving up\n", name_of(fd), holder(fd, fl),
                    LOCKFILE_GIVE_UP_MS / 1000);
            errno = ETIMEDOUT;
            return -1;
        }
        if (waited_ms >= LOCKFILE_REPORT_MS && !reported) {
            int pid = holder(fd, fl);
            if (pid > 0) {
                fprintf(stderr, "[WARNNING]:%s is held by process %d, waiting up to %u s\n", name_of(fd), pid,
                        LOCKFILE_GIVE_UP_MS / 1000);
                reported = true;
            }
        }
        lockfile_clock_ops.sleep_us(waited_ms < 100 ? 50 : 1000);
    }
}

int lockfile_lock(int fd, bool lock)
{
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (lock)
        return wait_for_lock(fd, &fl);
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

static void lockfile_op(int fd, bool lock, const char *who)
{
    if (lockfile_lock(fd, lock) < 0) {
        fprintf(stderr, "%s failed %s\n", who, strerror(errno));
        exit(-1);
    }
}

void lockfile_hold(int fd, const char *who)
{
    lockfile_op(fd, true, who);
}

void lockfile_release(int fd, const char *who)
{
    lockfile_op(fd, false, who);
}

void lockfile_destroy(int fd)
{
    if (fd < 0)
        return;
    if (fd < kNamed)
        lock_names[fd].clear();
    close(fd);
}
