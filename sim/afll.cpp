// The graphics PLL's AFLL registers and its droop detector. The detector
// fires (reading 1) while it is enabled and the ladder code stands at or
// above the device's threshold: the code of the present plane-0 voltage of
// the SVI2 regulator at the hardware's own ladder scale. A calibration that
// searches for the edge therefore ends on that threshold code. The curve
// table takes an entry (position and value from the ladder word) on each
// rising edge of the control word's strobe while curve tuning is on. The
// mode word holds the loop's mode (PLL or AFLL) and, from reset, the part's
// loop configuration field. The loop words and the remaining set-up words
// are plain storage (three of them are graphics PLL registers under other
// names and are stored once, as the PLL's).
//
// Control: afll DEV                     mode, code, threshold, scale, detector
//          afll DEV scale X             the hardware's ladder scale (0.5..2)
//          afll DEV stuck 0|1|off       the detector reads 0 or 1 whatever the code
//          afll DEV startup             AFLL mode as the boot firmware leaves it
#include <cmath>
#include <cstdio>

#include "libsmu/hw/clock/afll_regs.h"
#include "sim.h"
#include "svi.h"

namespace sim {

namespace {

// The loop configuration field the mode word holds from reset.
constexpr uint32_t kModeCfgReset = 0x2A4;

struct Afll {
    double hw_scale = 1.03;
    int stuck = -1;              // -1: the detector follows the code
    uint8_t curve[AFLL_CURVE_ENTRIES] = {}; // entries taken by the strobe
};

float plane0_volts(Device &d)
{
    return (float)svi2_plane_volts(d, 0);
}

int threshold(Device &d)
{
    return rladr_code_for(plane0_volts(d), (float)d.block<Afll>().hw_scale);
}

int code_of(Device &d)
{
    return rladr_field_to_code(FIELD_EX32(d.load(R_pw_pc_fll_cfg_2), pw_pc_fll_cfg_2, rladr_code));
}

uint32_t droop_status(Device &d)
{
    Afll &a = d.block<Afll>();
    if (a.stuck >= 0)
        return (uint32_t)a.stuck;
    if (!FIELD_EX32(d.load(R_AFLL_DROOP_CFG), AFLL_DROOP_CFG, DETECT_EN))
        return 0;
    return code_of(d) >= threshold(d) ? 1 : 0;
}

// AFLL mode with the ladder at the code of the present voltage for the
// hardware's scale less 1 %, as a calibrated boot leaves it.
void startup(Device &d)
{
    for (uint32_t r : gfx_loop_cfg_regs)
        d.store(r, GFX_LOOP_CFG_AFLL);
    d.store(R_AFLL_CFG_1E, 0x8000);
    int code = rladr_code_for(plane0_volts(d), 0.99f * (float)d.block<Afll>().hw_scale);
    uint32_t c2 = R_pw_pc_fll_cfg_2_B31_MASK | R_pw_pc_fll_cfg_2_B28_MASK;
    d.store(R_pw_pc_fll_cfg_2, FIELD_DP32(c2, pw_pc_fll_cfg_2, rladr_code, (uint32_t)code & RLADR_CODE_MASK));
    d.store(R_AFLL_CTRL, d.load(R_AFLL_CTRL) | R_AFLL_CTRL_B30_MASK | R_AFLL_CTRL_B31_MASK);
    d.store(R_AFLL_DROOP_CFG, d.load(R_AFLL_DROOP_CFG) | R_AFLL_DROOP_CFG_DETECT_EN_MASK);
    d.store(R_AFLL_FREQ_JUMP, d.load(R_AFLL_FREQ_JUMP) | R_AFLL_FREQ_JUMP_JUMP_MASK);
    d.store(R_AFLL_MODE, d.load(R_AFLL_MODE) | R_AFLL_MODE_AFLL_MASK);
}

// A rising strobe with curve tuning on takes the entry the ladder word
// names; positions past the table are ignored.
void write_ctrl(Device &d, uint32_t v)
{
    uint32_t old = d.load(R_AFLL_CTRL);
    d.store(R_AFLL_CTRL, v);
    bool rising = FIELD_EX32(v, AFLL_CTRL, CURVE_STROBE) && !FIELD_EX32(old, AFLL_CTRL, CURVE_STROBE);
    if (!rising || FIELD_EX32(v, AFLL_CTRL, CURVE_EN) != 3)
        return;
    uint32_t w = d.load(R_pw_pc_fll_cfg_2);
    uint32_t pos = FIELD_EX32(w, pw_pc_fll_cfg_2, CURVE_POS);
    if (pos < AFLL_CURVE_ENTRIES)
        d.block<Afll>().curve[pos] = (uint8_t)FIELD_EX32(w, pw_pc_fll_cfg_2, CURVE_VALUE);
}

void attach(Device &d)
{
    d.on_read(R_AFLL_DROOP_STATUS, [](Device &dv, uint32_t) { return droop_status(dv); });
    d.declare(R_AFLL_DROOP_STATUS, READ_ONLY);
    d.on_write(R_AFLL_CTRL, [](Device &dv, uint32_t, uint32_t v) { write_ctrl(dv, v); });
    // The ladder word (code read by the detector, curve entry by the strobe)
    // and the detector's enable.
    d.declare(R_pw_pc_fll_cfg_2, RegInfo{});
    d.declare(R_AFLL_DROOP_CFG, RegInfo{});
    d.declare(R_AFLL_MODE, RegInfo{FIELD_DP32(0, AFLL_MODE, CFG, kModeCfgReset), 0, 0});
}

BlockRegistrar r_afll("afll", attach);

std::string cmd_afll(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Afll &s = d->block<Afll>();
    if (a.size() == 2) {
        char line[200];
        snprintf(line, sizeof(line), "%s code %d threshold %d volts %.5f scale %.6f detector %s curve",
                 FIELD_EX32(d->load(R_AFLL_MODE), AFLL_MODE, AFLL) ? "afll" : "pll", code_of(*d), threshold(*d),
                 (double)plane0_volts(*d), s.hw_scale,
                 s.stuck < 0 ? "follows" : s.stuck ? "stuck 1" : "stuck 0");
        std::string r = line;
        for (uint8_t c : s.curve) {
            snprintf(line, sizeof(line), " %02x", c);
            r += line;
        }
        return ok(r);
    }
    double x;
    if (a.size() == 4 && a[2] == "scale" && parse_decimal(a[3], 0.5, 2.0, &x)) {
        s.hw_scale = x;
        return ok();
    }
    if (a.size() == 4 && a[2] == "stuck" && (a[3] == "0" || a[3] == "1" || a[3] == "off")) {
        s.stuck = a[3] == "off" ? -1 : a[3] == "1";
        return ok();
    }
    if (a.size() == 3 && a[2] == "startup") {
        startup(*d);
        return ok();
    }
    return usage();
}

ControlRegistrar r_ctl("afll",
                       "afll DEV [scale X | stuck 0|1|off | startup]  AFLL droop detector and curve table; "
                       "startup enters AFLL mode",
                       cmd_afll);

} // namespace

} // namespace sim
