// Per-device SMN lock files under /tmp.
#pragma once

int smn_lock_init(int index, int idx);
void smn_lock(int fd);
void smn_unlock(int fd);
void smn_lock_destroy(int fd);

// Opens (creating with mode 0644) a lock file shared by every tool process.
// Refuses to follow a symbolic link and anything that is not a regular file.
// Returns the descriptor or -1 with errno set.
int lockfile_open(const char *path);
// Exclusive whole-file write lock (waiting form) or its release; -1 on failure.
int lockfile_lock(int fd, bool lock);
