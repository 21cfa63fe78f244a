/*
 * Holds the monitor's mask bits with their texts and settles which bits a run uses.
 * monitor_effective_mask picks between the user's mask and the defaults, while
 * monitor_working_mask takes a config's mask, adds the full CSV bit and, for mini output, swaps
 * detail bits for summary ones. Nothing here keeps state.
 */
#include "monitor.h"

namespace {
// Two texts are null and the MON_VR_ON text holds a %s, so code that prints them must handle both.
constexpr monitor_mask_bit mask_bits[] = {
    {MON_GFX_FREQ, "gfx frequency information", true},
    {MON_MEM_FREQ, "mem frequency information", true},
    {MON_SOC_FREQ, "soc frequency information", true},
    {MON_OTHER_FREQ, "other frequency information", true},
    {MON_HOTSPOT, "hotpot temperature information", true},
    {MON_RDI_ALL, "all RDIs temperature information", true},
    {MON_MEM_HOTSPOT, "mem hotpot temperature information", true},
    {MON_MEM_ALL, "all MEMs temperature information", true},
    {MON_GFX_POWER, "gfx power information", true},
    {MON_SOC_POWER, "soc power information", true},
    {MON_MEM_POWER, "mem power information", true},
    {MON_BOARD_POWER, "board power information", true},
    {MON_VR_TEMP, "vr temperature information", false},
    {MON_VR_VIN, "vr voltage in information", false},
    {MON_VR_VOUT, "vr voltage out information", false},
    {MON_VR_IIN, "vr currnet in information", false},
    {MON_VR_IOUT, "vr currnet out information", false},
    {MON_VR_PIN, "vr power in information", false},
    {MON_VR_POUT, "vr power out information", false},
    {MON_VR_ON, "vr %s plane infomation", false},
    {MON_CLOCK_STATUS, "clock status", false},
    {MON_EXT_DIODE, "board temperature (ext tiode) information", false},
    {MON_RAW_CODES, "temperature z value information", false},
    {MON_FLOOR_PLAN, nullptr, false},
    {MON_FULL_CSV, nullptr, false},
    {MON_DTS, "dts temperature information", false},
    {MON_DTS_CPO, "dts cpo count information", false},
    {MON_SENSOR, "ct7424 temperature sensor information", false},
};
} // namespace

std::span<const monitor_mask_bit> monitor_mask_bits()
{
    return mask_bits;
}

uint32_t monitor_effective_mask(uint32_t mask, bool user_mask)
{
    // A user's mask counts even when it is 0; without one, the mask argument is ignored.
    return user_mask ? mask : MON_MASK_DEFAULT | MON_MEM_ALL;
}

uint32_t monitor_working_mask(const monitor_config &cfg)
{
    uint32_t m = cfg.monitor_mask | MON_FULL_CSV;
    if (cfg.mini_output) {
        // The hotspot bits must be set before the clearing below, or a mask with only MON_MEM_ALL
        // would end up with no memory temperature.
        if (m & MON_MEM_ALL)
            m |= MON_MEM_HOTSPOT;
        if (m & MON_RDI_ALL)
            m |= MON_HOTSPOT;
        m &= ~(MON_FULL_CSV | MON_EXT_DIODE | MON_MEM_ALL | MON_RDI_ALL);
    }
    return m;
}
