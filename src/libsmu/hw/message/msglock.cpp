/*
 * Serialises firmware messages per device through a lock file, whose descriptor from msg_lock_init
 * the other three functions take.
 */
#include "libsmu/hw/message/msglock.h"

#include <cstdio>

#include "libsmu/util/lockfile.h"

int msg_lock_init(int dev)
{
    // The fixed part takes 15 characters and the terminator 1, leaving 4 for dev.
    char name[20];
    snprintf(name, sizeof(name), "/tmp/%d-%s", dev, "qzmsglock");
    return lockfile_init(name);
}

void msg_lock(int fd)
{
    lockfile_hold(fd, "msglock", LOCKFILE_MSG);
}

void msg_unlock(int fd)
{
    lockfile_release(fd, "msglock");
}

void msg_lock_destroy(int fd)
{
    lockfile_destroy(fd);
}
