/* Preloaded into the monitor runs of the benchmark: measures the CPU time
 * the tool spends on the emulator's aperture socket, the transport a mapped
 * device does not have. Every aperture access is one request sent and one
 * reply received; the thread's CPU time from the send to the reply's
 * arrival (the spin and the wait included) is that access's transport.
 *
 * Reading the thread CPU clock is a system call that costs about as much as
 * a socket round trip's user part, so only one access in SAMPLE_EVERY is
 * timed and the mean scaled to all of them. One clock read per timed access
 * falls outside the timed span and one inside; both are measured here
 * (CLOCK_COST) so that the benchmark can take them out.
 *
 * At exit the counts go to the file named by KESTREL_TRANSPORT_CPU_OUT:
 * "accesses timed timed_ns clock_ns". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

enum { SAMPLE_EVERY = 16, CLOCK_CALIBRATION = 64 };

static ssize_t (*real_send)(int, const void *, size_t, int);
static ssize_t (*real_recv)(int, void *, size_t, int);
static unsigned long long accesses, timed;
static double timed_ns, started_ns, clock_ns;
static int timing;

static double cpu_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

__attribute__((constructor)) static void calibrate(void)
{
    real_send = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    real_recv = (ssize_t(*)(int, void *, size_t, int))dlsym(RTLD_NEXT, "recv");
    double t0 = cpu_ns(), t = t0;
    for (int i = 0; i < CLOCK_CALIBRATION; i++)
        t = cpu_ns();
    clock_ns = (t - t0) / CLOCK_CALIBRATION;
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
        timed_ns += cpu_ns() - started_ns;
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
    fprintf(f, "%llu %llu %.0f %.1f\n", accesses, timed, timed_ns, clock_ns);
    fclose(f);
}
