// A small program for the end-to-end tests of what a signal gives back:
// it takes the SPI bus for ROM reads (rom) or holds pad 16 low (gate), then
// sends itself SIGTERM. The signal callbacks must hand the bus back or drive
// the pad high before the process ends.
//
//   hold_probe rom|gate     ends by the signal (status 0 would mean it did not)
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "libsmu/hw/smuio/pins.h"
#include "libsmu/hw/smuio/rom.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static void no_sleep(uint64_t) {}

int main(int argc, char **argv)
{
    if (argc != 2 || (strcmp(argv[1], "rom") && strcmp(argv[1], "gate"))) {
        fprintf(stderr, "usage: hold_probe rom|gate\n");
        return 2;
    }
    smu_pr_env_init();
    if (smn_open(0) < 0)
        return 255;
    // The firmware's second to let go of the SPI bus is not waited for.
    delay_clock_ops.sleep_us = no_sleep;
    int r = !strcmp(argv[1], "rom") ? enable_rom(0) : vr_gate_hold(0);
    if (r != 0)
        return 254;
    kill(getpid(), SIGTERM);
    return 0;
}
