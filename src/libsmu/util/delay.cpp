/*
 * Provides sleeps and time stamps through the replaceable table delay_clock_ops, whose defaults
 * use select, the wall clock and the monotonic clock. Code that measures elapsed time should use
 * monotonic_us, since the wall clock can be set back or forward.
 */
#include "libsmu/util/delay.h"

#include <cerrno>
#include <ctime>
#include <sys/select.h>

static void select_sleep(struct timeval tv)
{
    // Linux leaves the remaining time in tv, so an interrupted wait resumes
    // with the remainder.
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
    }
}

static void real_sleep_us(uint64_t us)
{
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    select_sleep(tv);
}

static long real_wall_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static uint64_t real_mono_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

struct delay_clock delay_clock_ops = {real_sleep_us, real_wall_ms, real_mono_us};

void mdelay(uint32_t ms)
{
    // A replaced clock must see this wait too, so it goes through the table.
    if (delay_clock_ops.sleep_us != real_sleep_us) {
        delay_clock_ops.sleep_us((uint64_t)ms * 1000);
        return;
    }
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms * 1000u) % 1000000u;
    select_sleep(tv);
}

void udelay(uint64_t us)
{
    delay_clock_ops.sleep_us(us);
}

bool udelay_unless(uint64_t us, const volatile sig_atomic_t *stop)
{
    // The flag is tested before each slice: 250 ms sleeps as 100, 100 and 50 ms, and a flag
    // already set means no sleep at all.
    while (us > 0 && !*stop) {
        uint64_t slice = us < 100000 ? us : 100000;
        delay_clock_ops.sleep_us(slice);
        us -= slice;
    }
    return !*stop;
}

int time_sub(struct timeval *a, const struct timeval *b)
{
    // Borrows a second when needed: 5 s 200000 us minus 3 s 700000 us gives 1 s 500000 us. Both
    // inputs need microseconds below 1000000.
    if (a->tv_usec < b->tv_usec) {
        a->tv_usec = a->tv_usec + 1000000 - b->tv_usec;
        a->tv_sec -= 1;
    } else {
        a->tv_usec -= b->tv_usec;
    }
    if (a->tv_sec < b->tv_sec)
        return -1;
    a->tv_sec -= b->tv_sec;
    return 0;
}

long timestamp(void)
{
    return delay_clock_ops.wall_ms();
}

uint64_t monotonic_us(void)
{
    return delay_clock_ops.mono_us();
}
