// Lock files shared by every tool process: fixed names under /tmp, an
// exclusive fcntl write lock over the whole file around each access (the SMN
// lock) or each mailbox exchange (the message lock).
#pragma once

// Opens (creating with mode 0644) the lock file at path. Refuses to follow a
// symbolic link and anything that is not a regular file. Returns the
// descriptor or -1 with errno set.
int lockfile_open(const char *path);
// Exclusive whole-file write lock (waiting form) or its release; -1 on failure.
int lockfile_lock(int fd, bool lock);

// The lock files' life as the SMN and message locks use it: lockfile_open
// with its failure reported ("open NAME failed REASON"), and lock or unlock
// whose failure is reported as "WHO failed REASON" and ends the process
// with status -1.
int lockfile_init(const char *path);
void lockfile_hold(int fd, const char *who);
void lockfile_release(int fd, const char *who);
void lockfile_destroy(int fd);
