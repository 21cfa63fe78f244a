// The digital temperature sensors of a monitor cycle.
#include "libsmu/hw/smuio/dts.h"
#include "monitor.h"

void grab_dts_info(int dev, dts_info *di, uint32_t mask)
{
    if (!(mask & MON_DTS))
        return;
    for (int i = 0; i < MON_DTS_SENSORS; i++)
        di->temp[i] = dts_read(dev, i);
    monitor_range(di->temp, MON_DTS_SENSORS, &di->max, &di->min);
    if (di->max > di->max_hold)
        di->max_hold = di->max;
    if (mask & MON_DTS_CPO) {
        dts_cpo_mode_enable(dev, 1);
        for (int i = 0; i < MON_DTS_SENSORS; i++)
            di->cpo[i] = dts_read_cpo(dev, i);
        dts_cpo_mode_enable(dev, 0);
    }
}
