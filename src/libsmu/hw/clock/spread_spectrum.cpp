/*
 * Turns a PLL's spread spectrum on and off and works out its sweep settings. Enabling samples the
 * running multiplier, derives the sweep bottom and the step from it, then programs the registers;
 * disabling reads step and bottom back to work out how long the PLL needs to return to nominal
 * before its stepping goes idle. Both write nothing when the PLL is already in the asked state.
 */
#include "libsmu/hw/clock/spread_spectrum.h"

#include <cmath>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

bool clock_has_spread_spectrum(uint32_t id)
{
    return id == 0 || id == 2 || id == 3 || id == 4;
}

int is_spread_spectrum_enable(int dev, uint32_t id)
{
    if (!clock_has_spread_spectrum(id))
        return 0;
    return (int)FIELD_EX32(clk_read(dev, clk_pll_reg(id, PLL_SS_CTRL)), PLL_SS_CTRL, EN);
}

// The bottom of the sweep and the multiplier step per update for the
// running multiplier w.
static float populate(int dev, uint32_t id, uint32_t w, uint32_t *low, uint16_t *out_step, float ss)
{
    float max = id == 0 ? SS_MAX_GFX : SS_MAX_DF_UMC;
    // Written as a negated test so that a NaN, for which the comparison is false, also becomes 0.
    if (!(ss >= 0.0f))
        ss = 0.0f;
    if (ss > max)
        ss = max;
    float fref = get_reference_clock_frequency(dev, id);
    float fid = fbmult2fid(w);
    if (low)
        *low = fid2fbmult((1.0f - ss) * fid);
    float step = fid * ss * 20.0f * 2.0f * 65536.0f / 1000.0f / 1000.0f / fref;
    if (out_step)
        *out_step = (uint16_t)clk_trunc_u32(step);
    return step;
}

float populate_spread_spectrum_setting(int dev, uint32_t id, uint32_t *low, uint16_t *step, float ss)
{
    if (!clock_has_spread_spectrum(id))
        return 0.0f;
    return populate(dev, id, get_clock_hw_fbmult(dev, id), low, step, ss);
}

void enable_spread_spectrum(int dev, uint32_t id, float ss)
{
    if (!clock_has_spread_spectrum(id) || is_spread_spectrum_enable(dev, id))
        return;
    // Sampled before any write, so low, step and the value written back last all come from the
    // same multiplier.
    uint32_t w = get_clock_hw_fbmult(dev, id);
    uint32_t low = 0;
    uint16_t step = 0;
    populate(dev, id, w, &low, &step, ss);
    smn_write_field(dev, clk_pll_reg(id, PLL_SS_CTRL), R_PLL_SS_CTRL_EN_MASK, R_PLL_SS_CTRL_EN_MASK);
    setup_baby_step(dev, id, step);
    smn_write_field(dev, clk_pll_reg(id, PLL_SS_CFG), R_PLL_SS_CFG_SWEEP_MASK, 0);
    smn_write(dev, clk_pll_reg(id, PLL_SS_FBMULT_LOW), low);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT), w);
}

void disable_spread_spectrum(int dev, uint32_t id)
{
    if (!is_spread_spectrum_enable(dev, id))
        return;
    float fref = get_reference_clock_frequency(dev, id);
    uint32_t step = FIELD_EX32(clk_read(dev, clk_pll_reg(id, PLL_STEP)), PLL_STEP, STEP);
    uint32_t cur = get_clock_hw_fbmult(dev, id);
    uint32_t low = clk_read(dev, clk_pll_reg(id, PLL_SS_FBMULT_LOW));
    // Step, multiplier and bottom are read above, before the sweep is switched off, because the
    // wait below is computed from them.
    smn_write_field(dev, clk_pll_reg(id, PLL_SS_CTRL), R_PLL_SS_CTRL_EN_MASK, 0);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT), cur);
    // The PLL walks back up from wherever it is in the sweep; a bottom above
    // the nominal value leaves nothing to walk.
    uint32_t kc = fbmult_key(cur), kl = fbmult_key(low);
    uint32_t span = kc > kl ? kc - kl : 0;
    // A step of 0 divides by 1 instead. With a span of 1000 and a step of 10, q is 2 * 1000 / 10 =
    // 200.
    uint32_t q = 2 * span / (step ? step : 1);
    float t = (float)q / (1000000.0f * fref);
    float us = std::ceil(t);
    udelay(us < 1.0f ? 1 : clk_trunc_u32(us));
    clk_set_step_mode(dev, id, PLL_STEP_MODE_IDLE);
}
