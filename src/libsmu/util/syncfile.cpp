/*
 * Flushes, syncs and closes a stream, keeping the first failure's errno across the later fclose.
 */
#include "libsmu/util/syncfile.h"

#include <cerrno>
#include <unistd.h>

int fclose_synced(FILE *f)
{
    int r = 0, err = 0;
    if (fflush(f) != 0 || fsync(fileno(f)) < 0) {
        r = -1;
        err = errno;
    }
    if (fclose(f) != 0 && r == 0) {
        r = -1;
        err = errno;
    }
    if (r < 0)
        errno = err;
    return r;
}
