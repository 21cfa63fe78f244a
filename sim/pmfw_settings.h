// The power-management firmware's settings as the tool's request catalogue
// changes them: DPM limits and forced modes per clock, plane voltages, fan
// PWM, the feature mask, power and thermal limits, the clock stretcher,
// voltage modes and the statistics it keeps. Other blocks read it (the fan
// controller follows the forced PWM and the fan-control feature, the monitor
// ring follows monitor.on).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

namespace sim {

constexpr uint32_t PMFW_CLOCKS = 4;  // gfxclk, socclk, uclk, fclk
constexpr uint32_t PMFW_PLANES = 4;
constexpr uint32_t PMFW_TEMP_TYPES = 10;
constexpr uint32_t PMFW_NO_LIMIT = 0xFFFF;

struct PmfwClock {
    uint32_t soft_min = 0, soft_max = PMFW_NO_LIMIT, hard_min = 0, hard_max = PMFW_NO_LIMIT; // MHz
    uint32_t forced_mhz = 0;                          // message 39
    uint32_t dpm_forced = 0, dpm_mhz = 0, dpm_discrete = 0; // messages 15/16
    uint32_t random_on = 0, random_interval_ms = 0;
    uint32_t sweep_on = 0, sweep_interval_ms = 0, sweep_step_mhz = 0;
};

struct PmfwPlane {
    uint32_t forced = 0, vid = 0;
    uint32_t offset_vid = 0; // two's complement byte
};

// One statistic the firmware keeps since its last reset.
struct PmfwStatistic {
    uint32_t kind, index;
    uint32_t value;
};

struct PmfwSettings {
    PmfwClock clk[PMFW_CLOCKS];
    PmfwPlane plane[PMFW_PLANES];
    uint32_t fan_forced = 0, fan_pwm = 0;
    uint32_t features = 0;
    uint32_t features_locked = 0; // bits that keep their state whatever is asked
    uint32_t ppt_limit = 0, ppm_limit = 0, gfx_tdc = 0, soc_tdc = 0, thotspot = 0, thbm = 0;
    float limiter[2][3] = {};     // [PPT, PPM][alpha, P, D] in force
    uint32_t stretcher_on = 0, stretch_amount = 0, stretch_amount_pcc = 0, stretch_threshold = 0;
    uint32_t spread_spectrum = 1;
    uint32_t f2v_features = 0, f2v_od_temp = 0;
    uint32_t voltage_mode = 3, voltage_od_mode = 0, voltage_a = 0;
    uint32_t overclock_level = 0, overclock_max = 3;
    uint32_t ppt_strategy = 0;
    uint32_t vmin_on = 0, vmin_freq = 0;
    uint32_t vmin_test_freq = 1250; // MHz the firmware runs gfxclk at in the Vmin test
    uint32_t cks_dll = 0, cks_ddt = 0;
    uint32_t temp_wall[PMFW_TEMP_TYPES] = {}, temp_ctf[PMFW_TEMP_TYPES] = {};
    std::vector<PmfwStatistic> stats;
    uint32_t hostint_id = 0, hostint_msg = 0, hostint_count = 0;
    uint32_t i2c_granted = 0, spi_granted = 0;
    uint32_t msr_timeout_ms = 0, gddr_stop = 0, gddr_timeout_ms = 0;
    uint32_t monitor_on = 0;
};

// The settings of a device (created with the firmware's power-on values).
PmfwSettings &pmfw_settings(Device &d);

} // namespace sim
