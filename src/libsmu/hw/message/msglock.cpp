#include "libsmu/hw/message/msglock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "smn/smnlock.h"

int msg_lock_init(int dev)
{
    char name[20];
    snprintf(name, sizeof(name), "/tmp/%d-%s", dev, "qzmsglock");
    int fd = lockfile_open(name);
    if (fd < 0)
        fprintf(stderr, "open %s failed %s\n", name, strerror(errno));
    return fd;
}

static void msg_lock_op(int fd, bool lock)
{
    if (lockfile_lock(fd, lock) < 0) {
        fprintf(stderr, "msglock failed %s\n", strerror(errno));
        exit(-1);
    }
}

void msg_lock(int fd)
{
    msg_lock_op(fd, true);
}

void msg_unlock(int fd)
{
    msg_lock_op(fd, false);
}

void msg_lock_destroy(int fd)
{
    if (fd >= 0)
        close(fd);
}
