// Lock files shared by every tool process: fixed names under /tmp, an
// exclusive fcntl write lock over the whole file around each access (the SMN
// lock) or each mailbox exchange (the message lock).
//
// /tmp is world-writable, so the file is trusted only when it is a plain
// file with one link, owned by this user (root for the real tool). It is
// created 0600, and a file of ours left with wider permissions by an earlier
// version is tightened to 0600. A held lock is waited for in the kernel,
// looking every 100 ms at the clock and at which process holds it: once one
// process has held it for the report time the wait prints (once) its pid,
// and once one process has held it for the give-up time the wait fails.
// A lock that passes between processes meanwhile is waited for without end,
// as before.
#pragma once
#include <cstdint>

#include "libsmu/util/delay.h"

// How long one process may hold a lock before the wait reports it and before
// it gives up. The SMN lock is held for one register access, so 10 s is a
// hang. The message lock is held for a whole exchange, through the
// firmware's time-out (5 s by default, longer with msg -T) with an SMN lock
// taken at every poll, so it is given longer.
struct lockfile_bounds {
    uint32_t report_ms, give_up_ms;
};
constexpr lockfile_bounds LOCKFILE_SMN = {10000, 30000};
constexpr lockfile_bounds LOCKFILE_MSG = {30000, 120000};

// The clock of the lock waits: the real delay clock, kept apart from
// delay_clock_ops so that a test's fake delay clock never sees another
// process holding a lock. Tests of the waits put a fake clock here; the
// wait reads its monotonic time once per 100 ms tick.
extern struct delay_clock lockfile_clock_ops;

// Opens (creating with mode 0600) the lock file at path. Refuses to follow a
// symbolic link, a file that is not a regular file with a single link and a
// file owned by another user (errno EPERM). Returns the descriptor or -1 with
// errno set.
int lockfile_open(const char *path);
// Exclusive whole-file write lock (lock true) or its release. A lock that one
// other process holds for the give-up time is given up on (errno ETIMEDOUT).
// Returns 0 or -1.
int lockfile_lock(int fd, bool lock, const lockfile_bounds &bounds = LOCKFILE_SMN);

// The lock files' life as the SMN and message locks use it: lockfile_open
// with its failure reported ("open NAME failed REASON"), and lock or unlock
// whose failure is reported as "WHO failed REASON" and ends the process
// with status -1.
int lockfile_init(const char *path);
void lockfile_hold(int fd, const char *who, const lockfile_bounds &bounds);
void lockfile_release(int fd, const char *who);
void lockfile_destroy(int fd);
