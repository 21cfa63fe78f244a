/*
 * Applies one operating point by using the level as the index into parallel tables, one per clock
 * or voltage. Level 4, for example, means 1.4 GHz graphics, 0.8 GHz memory, 1.3 GHz fabric and
 * 0.96875 V on the graphics plane.
 */
#include "dpm_level.h"

#include "libsmu/hw/clock/commclk.h"
#include "libsmu/hw/clock/gfx_clock.h"
#include "libsmu/hw/clock/memclk.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/util/debug.h"

const float gfx_clock_table[DPM_LEVELS] = {0.3f, 0.6f, 1.0f, 1.3f, 1.4f, 1.5f};
const float umc_clock_table[DPM_LEVELS] = {0.1f, 0.4f, 0.6f, 0.8f, 0.8f, 0.8f};
const float df_clock_table[DPM_LEVELS] = {0.5f, 1.0f, 1.3f, 1.3f, 1.3f, 1.3f};
const float soc_clock_table[DPM_LEVELS] = {0.42f, 0.971f, 0.971f, 0.971f, 0.971f, 0.971f};
const float pcie_clock_table[DPM_LEVELS] = {0.3f, 0.625f, 0.625f, 1.1f, 1.1f, 1.1f};
const float gfx_voltage_table[DPM_LEVELS] = {0.9f, 0.925f, 0.925f, 0.925f, 0.96875f, 1.0f};
const float gfx_weld_voltage_table[DPM_LEVELS] = {0.9f, 0.925f, 0.925f, 0.925f, 0.96875f, 1.0f};

constexpr int GFX_PLANE = 0, SOC_PLANE = 1;
constexpr uint32_t CLOCK_LCLK = 9;

int dpm_level_mode(int dev, int level, const float *voltages)
{
    // Only the upper end is refused, before the device is touched; a negative level goes on and
    // skips the table lookups below.
    if (level >= DPM_LEVELS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:dpm level %d is not one of 0 to %d, nothing set\n", level, DPM_LEVELS - 1);
        return -1;
    }
    int ret = svi_initial(dev);
    if (ret < 0)
        return -1;
    // OR keeps the sign bit once a step has returned a negative value, so a later success cannot
    // hide it: 0 | -1 | 0 is still -1.
    ret |= svi_set_plane_voltage(dev, GFX_PLANE, 0.9f);
    ret |= svi_set_plane_voltage(dev, SOC_PLANE, 1.0f);
    if (level >= 0) {
        ret |= set_gfxclk_frequency(dev, false, gfx_clock_table[level]);
        ret |= set_uclk_frequency(dev, -1, umc_clock_table[level], 0.0f);
        ret |= set_fclk_frequency(dev, df_clock_table[level], 0.0f);
        set_socclk_frequency(dev, soc_clock_table[level]);
        set_comm_clk_frequency(dev, CLOCK_LCLK, pcie_clock_table[level]);
        ret |= svi_set_plane_voltage(dev, GFX_PLANE, voltages[level]);
    }
    return ret < 0 ? -1 : 0;
}

int dpm_level(int dev, int level)
{
    return dpm_level_mode(dev, level, gfx_weld_voltage_table);
}
