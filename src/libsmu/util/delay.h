// Delays and time stamps.
#pragma once
#include <csignal>
#include <cstdint>
#include <sys/time.h>

void mdelay(uint32_t ms);
void udelay(uint64_t us);
// Sleeps us in slices of at most 100 ms and ends early once *stop is set
// (by a signal handler); false when it was.
bool udelay_unless(uint64_t us, const volatile sig_atomic_t *stop);
// a := a - b; -1 when a is earlier than b.
int time_sub(struct timeval *a, const struct timeval *b);
// Wall-clock milliseconds since the epoch (for printed stamps).
long timestamp(void);
// Monotonic microseconds, for measuring elapsed time in loops.
uint64_t monotonic_us(void);

// The clock behind the delays and time stamps. Tests that must run a loop of
// hours link a fake clock in through this table; the tool never changes it.
struct delay_clock {
    void (*sleep_us)(uint64_t us);
    long (*wall_ms)(void);
    uint64_t (*mono_us)(void);
};
extern struct delay_clock delay_clock_ops;
