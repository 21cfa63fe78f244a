#include "libsmu/util/lockfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int lockfile_open(const char *path)
{
    // The names are fixed and /tmp is world-writable: never follow a planted
    // link, and never lock something that is not a plain file.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int lockfile_lock(int fd, bool lock)
{
    struct flock fl;
    memset(&fl, 0, sizeof(fl));
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int r;
    do {
        r = fcntl(fd, F_SETLKW, &fl);
    } while (r < 0 && errno == EINTR);
    return r;
}

int lockfile_init(const char *path)
{
    int fd = lockfile_open(path);
    if (fd < 0)
        fprintf(stderr, "open %s failed %s\n", path, strerror(errno));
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
    if (fd >= 0)
        close(fd);
}
