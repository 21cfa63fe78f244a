/* Preloaded into the monitor runs of the benchmark: measures the CPU time
 * the tool spends on the emulator's aperture socket, the transport a mapped
 * device does not have. Every aperture access is one request sent and one
 * reply received; the thread's CPU time from the send to the reply's
 * arrival (the spin and the wait included) is that access's transport.
 *
 * Reading the thread CPU clock is a system call that costs about as much as
 * a socket round trip's user part, so only one access in SAMPLE_EVERY is
 * timed and the mean scaled to all of them. A timed span holds one clock
 * read's worth of the two reads around it; right after it a third read times
 * an empty span, one clock read's worth alone, under the same conditions
 * (its cost moves by a few hundred nanoseconds from run to run, which a
 * calibration at start-up would carry into every access). The benchmark
 * takes the empty span's mean off every access's mean, and the three reads
 * of each timed access off the run.
 *
 * At exit the counts go to the file named by KESTREL_TRANSPORT_CPU_OUT:
 * "accesses timed timed_ns clock_ns", clock_ns the empty span's mean. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

enum { SAMPLE_EVERY = 16 };

static ssize_t (*real_send)(int, const void *, size_t, int);
static ssize_t (*real_recv)(int, void *, size_t, int);
static unsigned long long accesses, timed;
static double timed_ns, started_ns, empty_ns;
static int timing;

static double cpu_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

__attribute__((constructor)) static void find_real_calls(void)
{
    real_send = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    real_recv = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
}

ssize_t send(int fd, const void *buf, size_t len, int flags)
{
    if (!timing && accesses++ % SAMPLE_EVERY == 0) {
        timing = 1;
        started_ns = cpu_ns();
    }
    return real_send(fd, buf, len, flags);
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    ssize_t n = real_recv(fd, buf, len, flags);
    if (n > 0 && timing) {
        double replied = cpu_ns();
        empty_ns += cpu_ns() - replied;
        timed_ns += replied - started_ns;
        timed++;
        timing = 0;
    }
    return n;
}

__attribute__((destructor)) static void report(void)
{
    const char *path = getenv("KESTREL_TRANSPORT_CPU_OUT");
    FILE *f = path && *path ? fopen(path, "w") : NULL;
    if (!f)
        return;
    fprintf(f, "%llu %llu %.0f %.1f\n", accesses, timed, timed_ns, timed ? empty_ns / (double)timed : 0.0);
    fclose(f);
}
