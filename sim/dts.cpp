// The digital thermal sensor array: 59 sensors at sites of the thermal
// plant, reading 0 until the array is out of reset, has its sampling set-up
// (every word of it non-zero), and is in run mode and enabled.
// Each group of sensors reads through its trim word: the part's calibrated
// trim reads the site's temperature, every code off it a quarter degree
// more (0, never written, leaves the sensors on their fused trim). The trim
// words are the AVFS domains' configuration words, declared by that block.
#include <cmath>

#include "libsmu/hw/smuio/dts_regs.h"
#include "plant.h"
#include "sim.h"

namespace sim {

namespace {

double dts_drop(int i)
{
    return 0.02 + 0.10 * ((i * 23) % DTS_NUM) / (DTS_NUM - 1.0);
}

constexpr double kTrimDegrees = 0.25; // per trim code

double trim_error(Device &d, int i)
{
    int g = dts_trim_group(i);
    uint32_t trim = d.load(dts_trim_regs[g]);
    return trim ? ((double)trim - (double)dts_trim_values[g]) * kTrimDegrees : 0.0;
}

constexpr uint32_t kSampling[] = {R_DTS_CFG_728, R_DTS_CFG_72C, R_DTS_CFG_730,
                                  R_DTS_CFG_734, R_DTS_CFG_748, R_DTS_CFG_74C};

bool sampling_set_up(Device &d)
{
    for (uint32_t r : kSampling)
        if (!d.load(r))
            return false;
    return true;
}

uint32_t read_result(Device &d, int i)
{
    uint32_t ctrl = d.load(R_DTS_CTRL);
    if (d.load(R_DTS_RESET) != 1 || !sampling_set_up(d) || !FIELD_EX32(ctrl, DTS_CTRL, ENABLE) ||
        FIELD_EX32(ctrl, DTS_CTRL, MODE) != DTS_MODE_RUN)
        return 0;
    double t = plant_site(d, dts_drop(i)) + trim_error(d, i);
    if (FIELD_EX32(ctrl, DTS_CTRL, CPO))
        return (uint32_t)std::lround(4000.0 + 12.0 * t); // the oscillator count
    return (uint32_t)(int32_t)std::lround(t * 65536.0);
}

void attach(Device &d)
{
    // Read where a sample is taken (read_result).
    d.declare(R_DTS_RESET, RegInfo{});
    d.declare(R_DTS_CTRL, RegInfo{});
    for (uint32_t r : kSampling)
        d.declare(r, RegInfo{});
    for (int i = 0; i < DTS_NUM; i++) {
        d.on_read(R_DTS_RESULT0 + (uint32_t)i, [i](Device &dv, uint32_t) { return read_result(dv, i); });
        d.declare(R_DTS_RESULT0 + (uint32_t)i, READ_ONLY);
    }
}

BlockRegistrar reg_dts("dts", attach);

} // namespace

} // namespace sim
