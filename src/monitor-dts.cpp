// The digital temperature sensors of a monitor cycle.
#include <cstdio>

#include "libsmu/hw/smuio/dts.h"
#include "libsmu/util/fixed.h"
#include "monitor.h"

void grab_dts_info(int dev, dts_info *di, uint32_t mask)
{
    if (!(mask & MON_DTS))
        return;
    for (int i = 0; i < MON_DTS_SENSORS; i++)
        di->temp[i] = dts_read(dev, i);
    // Takes the maximum before the minimum; max_hold then only rises, for as long as the caller
    // keeps the same di.
    monitor_range(di->temp, MON_DTS_SENSORS, &di->max, &di->min);
    if (di->max > di->max_hold)
        di->max_hold = di->max;
    // The temperatures are read before CPO mode goes on, and the mode is left again after the
    // loop. MON_DTS_CPO without MON_DTS never gets here.
    if (mask & MON_DTS_CPO) {
        dts_cpo_mode_enable(dev, 1);
        for (int i = 0; i < MON_DTS_SENSORS; i++)
            di->cpo[i] = dts_read_cpo(dev, i);
        dts_cpo_mode_enable(dev, 0);
    }
}

namespace {
template <typename T, typename Print> void print_sixteen_a_line(const T *v, int n, Print print)
{
    for (int i = 0; i < n; i++) {
        print(v[i]);
        // Breaks after indexes 15, 31 and so on; 32 values therefore end with an empty line from
        // the newline below.
        if (i % 16 == 15)
            printf("\n");
    }
    printf("\n");
}
} // namespace

void display_dts_info(const dts_info *di, uint32_t mask)
{
    if (!(mask & MON_DTS))
        return;
    print_sixteen_a_line(di->temp, MON_DTS_SENSORS, [](float t) { printf("%s, ", fixed_fmt::text(t, 3, 2).c_str()); });
    if (mask & MON_DTS_CPO)
        print_sixteen_a_line(di->cpo, MON_DTS_SENSORS, [](uint32_t c) { printf("0x%08x, ", c); });
    printf("\n");
}
