/*
 * Names the lock file of a register pair and forwards hold, release and destroy to the lockfile
 * helpers.
 */
#include "smn/smnlock.h"

#include <cstdio>

int smn_lock_init(int index, int idx)
{
    char name[20];
    // Index 3 with idx 0 gives /tmp/3-0-qzlock; any nonzero idx selects the "-1-" file.
    snprintf(name, sizeof(name), idx == 0 ? "/tmp/%d-0-%s" : "/tmp/%d-1-%s", index, "qzlock");
    return lockfile_init(name);
}

void smn_lock(int fd)
{
    lockfile_hold(fd, "smnlock", LOCKFILE_SMN);
}

void smn_unlock(int fd)
{
    lockfile_release(fd, "smnlock");
}

void smn_lock_destroy(int fd)
{
    lockfile_destroy(fd);
}
