/*
 * Ends a log stream by flushing, syncing and closing it, going on past a failure so that it is
 * closed anyway.
 */
#include "libsmu/util/logfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

int log_close_synced(FILE *f, const char *what)
{
    int r = fflush(f);
    if (fsync(fileno(f)) < 0)
        r = -1;
    if (fclose(f) != 0)
        r = -1;
    if (r < 0)
        printf("[ERROR]:writing %s failed: %s\n", what, strerror(errno));
    return r;
}
