// A small program for the end-to-end tests of the SVI2 and SVI3 planes while
// no command drives them: one operation per run, so that what a run sets is
// seen by the next run through the device alone.
//
//   svi_probe svi2|svi3 set PLANE VOLTS     exit 0, or 255 on failure
//   svi_probe svi2|svi3 get PLANE           prints the present voltage
//   svi_probe svi2|svi3 power PLANE DIRECT  prints current and voltage
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/util/debug.h"
#include "smn/smn.h"

int main(int argc, char **argv)
{
    if (argc < 4 || (strcmp(argv[1], "svi2") && strcmp(argv[1], "svi3"))) {
        fprintf(stderr, "usage: svi_probe svi2|svi3 set|get|power PLANE [VOLTS|DIRECT]\n");
        return 2;
    }
    bool three = !strcmp(argv[1], "svi3");
    const char *op = argv[2];
    int plane = atoi(argv[3]);
    smu_pr_env_init();
    if (smn_open(0) < 0)
        return 255;
    int r = 0;
    if (!strcmp(op, "set") && argc == 5) {
        float v = strtof(argv[4], nullptr);
        r = three ? svi3_set_plane_voltage(0, plane, v) : svi_set_plane_voltage(0, plane, v);
    } else if (!strcmp(op, "get")) {
        printf("%.5f\n", (double)(three ? svi3_get_plane_voltage(0, plane) : svi_get_plane_volatge(0, plane)));
    } else if (!strcmp(op, "power") && argc == 5) {
        float i = 0, v = 0;
        int direct = atoi(argv[4]);
        r = three ? svi3_get_plane_power(0, plane, &i, nullptr, &v, nullptr, nullptr, direct)
                  : svi_get_plane_power(0, plane, &i, nullptr, &v, nullptr, nullptr, direct);
        printf("%.3f A %.5f V\n", (double)i, (double)v);
    } else
        r = 2;
    smn_close(0);
    return r < 0 ? 255 : r;
}
