// Lock files shared by every tool process: fixed names under /tmp, an
// exclusive fcntl write lock over the whole file around each access (the SMN
// lock) or each mailbox exchange (the message lock).
//
// /tmp is world-writable, so the file is trusted only when it is a plain
// file with one link, owned by this user (root for the real tool). It is
// created 0600, and a file of ours left with wider permissions by an earlier
// version is tightened to 0600. The lock is waited for by polling: a wait
// past LOCKFILE_REPORT_MS prints once which process holds it, and a wait
// past LOCKFILE_GIVE_UP_MS fails.
#pragma once
#include <cstdint>

#include "libsmu/util/delay.h"

// The report comes after twice the mailbox's default 5 s time-out, so that
// another process's exchange that timed out never causes it.
constexpr uint32_t LOCKFILE_REPORT_MS = 10000;
constexpr uint32_t LOCKFILE_GIVE_UP_MS = 30000;

// The clock of the lock waits: the real delay clock, kept apart from
// delay_clock_ops so that a test's fake delay clock never sees another
// process holding a lock. Tests of the waits put a fake clock here.
extern struct delay_clock lockfile_clock_ops;

// Opens (creating with mode 0600) the lock file at path. Refuses to follow a
// symbolic link, a file that is not a regular file with a single link and a
// file owned by another user (errno EPERM). Returns the descriptor or -1 with
// errno set.
int lockfile_open(const char *path);
// Exclusive whole-file write lock (lock true) or its release. A lock held by
// another process is waited for up to LOCKFILE_GIVE_UP_MS (errno ETIMEDOUT
// then). Returns 0 or -1.
int lockfile_lock(int fd, bool lock);

// The lock files' life as the SMN and message locks use it: lockfile_open
// with its failure reported ("open NAME failed REASON"), and lock or unlock
// whose failure is reported as "WHO failed REASON" and ends the process
// with status -1.
int lockfile_init(const char *path);
void lockfile_hold(int fd, const char *who);
void lockfile_release(int fd, const char *who);
void lockfile_destroy(int fd);
