// The temperature readings of a monitor cycle: hotspot, remote diodes,
// memory stacks, external diodes and the board's temperature sensor.
#include "libsmu/hw/misc/sensor.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "monitor.h"

namespace {
void grab_memory(int dev, temperature_info *ti)
{
    int m = get_mc_count(), r = get_mem_rdi_count();
    bool split = m != r;
    ti->mem_hotspot = 0;
    for (int c = 0; c < m && c < MON_MEMS; c++) {
        bool valid = mem_rdi_is_vailed(c);
        if (split && c + m < MON_MEMS && !valid && !mem_rdi_is_vailed(c + m)) {
            ti->mem[c] = ti->mem[c + m] = 0;
            continue;
        }
        if (!valid) {
            // A reading of an invalid controller would be thrown away: none
            // is made.
            if (!split)
                ti->mem[c] = 0;
            continue;
        }
        ti->mem[c] = (int)get_memory_temperature(dev, c);
        if (ti->mem[c] > ti->mem_hotspot)
            ti->mem_hotspot = ti->mem[c];
    }
}
} // namespace

void grab_temperature_info(int dev, temperature_info *ti, uint32_t mask, int reset_mode)
{
    ti->hotspot = 0;
    if (mask & MON_HOTSPOT)
        get_hotpot_temperature_info(dev, &ti->hotspot, &ti->hotspot_min, &ti->hotspot_max, nullptr, reset_mode);
    if (mask & MON_RDI_ALL) {
        for (int i = 0; i < MON_RDIS; i++)
            ti->rdi[i] = get_rdi_temp(dev, i, &ti->rdi_z[i]);
        float hi, lo;
        monitor_range(ti->rdi, MON_RDIS, &hi, &lo);
        ti->rdi_min = lo;
        ti->hotspot = hi;
        if (hi > ti->hotspot_max)
            ti->hotspot_max = hi;
    }
    if (mask & (MON_MEM_HOTSPOT | MON_MEM_ALL))
        grab_memory(dev, ti);
    if (mask & MON_EXT_DIODE)
        for (int e = 0; e < MON_EXT_DIODES; e++)
            ti->ext[e] = get_ext_tdiode_temperature(dev, e, &ti->ext_z[e]);
}

int grap_sensor_info(int dev, temperature_info *ti)
{
    for (uint8_t ch = 1; ch <= 3; ch++) {
        float t = 0;
        ti->sensor[ch - 1] = sensor_temperature_read(dev, 2, 0x48, ch, &t) < 0 ? MON_SENSOR_FAILED : t;
    }
    return 0;
}
