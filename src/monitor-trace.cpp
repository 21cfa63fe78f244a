#include "monitor-trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int trace_keep_alive_create(const char *path)
{
    // The trace runs as root and the path is the user's, usually under /tmp:
    // O_NOFOLLOW keeps a planted link from aiming the create at another
    // file, and without O_TRUNC an existing file keeps its contents;
    // O_NONBLOCK keeps a FIFO planted at the path from holding the open for
    // ever (it marks presence like a file).
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0400);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

bool trace_keep_alive_present(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}
