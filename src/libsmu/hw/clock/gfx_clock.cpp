/*
 * Sets the graphics clock by turning a frequency into a multiplier word, a divider and a target
 * voltage, then applying them in whichever mode the loop is in. The frequency setters all end in
 * set_gfxclk, which asks for the mode on each call. The AFLL path wraps the change in voltage and
 * ladder moves, while the PLL path wraps it in the clock stretcher hooks and leaves the voltage
 * alone. Both share one divider and multiplier sequence, with spread spectrum off while it runs.
 * Start-up programs the PLL directly instead and needs a readable plane voltage first.
 */
#include "libsmu/hw/clock/gfx_clock.h"

#include "libsmu/hw/clock/afll.h"
#include "libsmu/hw/clock/clock_stretcher.h"
#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/spread_spectrum.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static constexpr uint32_t GFXCLK = 0;
static constexpr int GFX_PLANE = 0;
static constexpr uint16_t GFX_STEP = 0x8000;
// Reference of the graphics PLL at start-up: 100 MHz / 2.
static constexpr uint32_t GFX_INIT_REFDIV = 1;
static constexpr float GFX_INIT_FREF = 0.05f;

struct target_vol {
    float above, volts;
};
// Rows run from the highest limit down because the first match wins. The limits sit just above the
// round values and the test is strict, so 1.4 GHz misses the first row and gets 0.925 V, while
// 1.41 GHz gets 0.975 V. At 1.1 GHz and below no row matches and the lowest voltage applies.
static const target_vol target_vols[] = {
    {1.40001f, 0.975f}, {1.30001f, 0.925f}, {1.20001f, 0.86875f}, {1.10001f, 0.8375f}};
static constexpr float TARGET_VOL_LOWEST = 0.8f;

float generate_target_vol(int, float f)
{
    for (auto &t : target_vols)
        if (f > t.above)
            return t.volts;
    return TARGET_VOL_LOWEST;
}

int set_gfxclk_frequency_with_ss_percentage(int dev, bool even, float f, float ss)
{
    // The ratio is capped before the setting is generated, because the generator takes it as an
    // input. The voltage then follows the frequency the generator returns, not the one asked for.
    if (ss > GFX_SS_MAX)
        ss = GFX_SS_MAX;
    float fref = get_reference_clock_frequency(dev, GFXCLK);
    uint32_t w = 0, did = 0;
    float real = generate_gfxclock_setting(&w, &did, even, f, fref, ss);
    int rc = set_gfxclk(dev, w, did, generate_target_vol(dev, real), ss);
    debug_log(dev, GFXCLK);
    return rc;
}

int set_gfxclk_frequency(int dev, bool even, float f)
{
    return set_gfxclk_frequency_with_ss_percentage(dev, even, f, 0.0f);
}

int set_gfxclk_frequency_and_vco(int dev, float f, float vco, float ss)
{
    float fref = get_reference_clock_frequency(dev, GFXCLK);
    // The VCO frequency fixes the multiplier first, and the divider is then chosen to bring that
    // multiplier to f. The voltage is looked up for the frequency these two really give, which can
    // differ from f.
    uint32_t w = generate_fbmult_direct(vco, fref);
    uint32_t did = generate_did(w, f, fref);
    int rc = set_gfxclk(dev, w, did, generate_target_vol(dev, caculate_frequency(w, did, fref)), ss);
    debug_log(dev, GFXCLK);
    return rc;
}

// In AFLL mode: the voltage and ladder go up before the change and down
// after it.
static int set_gfxclk_afll(int dev, uint32_t w, uint32_t did, float target, float ss)
{
    float present;
    if (afll_present_voltage(dev, &present) < 0)
        return -1;
    smu_printf(SMU_INFO, 0, "[INFO]:Gfx SetFrequency (AFLL MODE) curr_vol %f : target_vol %f\n", (double)present,
               (double)target);
    // For a raise the ladder moves first and the plane second; for a fall the plane moves first
    // and the ladder second. Going from 0.8 V to 0.925 V raises both before the clock changes. A
    // difference within 1 mV touches neither.
    if (present < target - GFX_VOLT_TOLERANCE) {
        if (vref_change_fast_afll(dev, true, target) < 0)
            return -1;
        if (svi_set_plane_voltage(dev, GFX_PLANE, target) < 0) {
            // The ladder goes back to the voltage the plane has.
            float now = present;
            // After a failed raise the plane may no longer be at the voltage read at the start, so
            // it is read again. A reading of zero or below is not used, and the earlier value
            // stands.
            float v = svi_get_plane_volatge(dev, GFX_PLANE);
            if (v > 0.0f)
                now = v;
            set_rladr_code(dev, rladr_code_for(now, get_afll_rladr_scale(dev)));
            smu_printf(SMU_ERROR, 0,
                       "[ERROR]:ERROR: [VORN %d] gfx voltage not raised to %f V, gfxclk not changed\n", dev,
                       (double)target);
            return -1;
        }
    }
    int rc = gfx_change_afll_settings(dev, w, did, 0, ss);
    // present is still the voltage from before the change, so one call either raises or lowers,
    // never both. If the clock change fails after a raise, the raised voltage stays and rc reports
    // the failure.
    if (present > target + GFX_VOLT_TOLERANCE) {
        if (rc < 0) {
            // The clock may still run at the higher frequency: the plane and
            // the ladder stay at the voltage that carries it.
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] gfxclk change failed, gfx voltage kept at %f V\n", dev,
                       (double)present);
            return -1;
        }
        if (svi_set_plane_voltage(dev, GFX_PLANE, target) < 0) {
            // The plane kept the higher voltage: the ladder stays with it.
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] gfx voltage not lowered to %f V\n", dev,
                       (double)target);
            return -1;
        }
        if (vref_change_fast_afll(dev, false, target) < 0)
            return -1;
    }
    return rc;
}

int set_gfxclk(int dev, uint32_t w, uint32_t did, float volts, float ss)
{
    if (check_afll_status(dev))
        return set_gfxclk_afll(dev, w, did, volts, ss);
    smu_printf(SMU_INFO, 0, "[INFO]:Gfx SetFrequency (PLL MODE)\n");
    return gfx_change_pll_settings(dev, w, did, ss);
}

// The divider and multiplier steps of both modes: a larger divider before
// the multiplier step, a smaller one after it, an unchanged one not written.
// between runs between the first divider change and the step.
template <class Between> static int step_did_and_fbmult(int dev, uint32_t w, uint32_t did, Between between)
{
    // Keeping the divider at the larger of the two values during the multiplier step keeps the
    // output from overshooting. With cur 16 and did 20 the divider is written first; with cur 20
    // and did 16 it is written last. Failures are collected in rc without skipping the later
    // steps.
    int rc = 0;
    uint32_t cur = get_clock_hw_did(dev, GFXCLK);
    if (cur < did)
        rc |= change_did(dev, GFXCLK, did);
    between();
    rc |= baby_step(dev, GFXCLK, w, GFX_STEP);
    return rc | (did < cur ? change_did(dev, GFXCLK, did) : 0);
}

int gfx_change_pll_settings(int dev, uint32_t w, uint32_t did, float ss)
{
    if (is_spread_spectrum_enable(dev, GFXCLK))
        disable_spread_spectrum(dev, GFXCLK);
    // The stretcher hooks form a pair around the change. There is no early return between them, so
    // the second one runs even when a divider or multiplier step failed.
    cks_pre_gfxclk_change(dev, did);
    int rc = step_did_and_fbmult(dev, w, did, [] {});
    if (ss > 0.00001f)
        enable_spread_spectrum(dev, GFXCLK, ss);
    cks_post_gfxclk_change(dev);
    return rc ? -1 : 0;
}

int gfx_change_afll_settings(int dev, uint32_t w, uint32_t did, uint32_t, float ss)
{
    smu_printf(SMU_INFO, 0, "[INFO]:change afll clock\n");
    change_freq_jump_setting_afll(dev, 0);
    if (is_spread_spectrum_enable(dev, GFXCLK))
        disable_spread_spectrum(dev, GFXCLK);
    // The jump setting is applied three times: before anything changes, between a divider increase
    // and the multiplier step, and after the last divider write. A new step added to this sequence
    // has to keep that spacing.
    int rc = step_did_and_fbmult(dev, w, did, [dev] { change_freq_jump_setting_afll(dev, 0); });
    change_freq_jump_setting_afll(dev, 0);
    if (ss > 0.0f)
        enable_spread_spectrum(dev, GFXCLK, ss);
    return rc ? -1 : 0;
}

int gfxclk_inittial(int dev, bool afll, float f)
{
    // The calibration needs the plane voltage, and the setting is chosen
    // before anything is written.
    float v;
    if (afll_present_voltage(dev, &v) < 0)
        return -1;
    uint32_t w = 0, did = 0;
    // The setting is computed for the 50 MHz start-up reference, not the one now in use, because
    // the code below moves the PLL to that reference before programming it.
    generate_clock_setting(&w, &did, f, GFX_INIT_FREF, 0.0f);

    smn_write(dev, R_AFLL_CTRL, 0x380060);
    smn_write(dev, R_AFLL_CFG_2E, 0xC000);
    for (uint32_t r : gfx_loop_cfg_regs)
        smn_write(dev, r, GFX_LOOP_CFG_PLL);
    smn_write(dev, R_GFX_DFS_PCC_CTRL, 0xF110000);
    smn_write(dev, R_GFX_PLL_CFG_3B, 0x1900190);
    smn_write(dev, R_GFX_PLL_CFG_3C, 4);

    int rc = 0;
    uint32_t refreg = clk_pll_reg(GFXCLK, PLL_REFCLK);
    uint32_t ref = clk_read(dev, refreg);
    bool powered_down = false;
    // The reference divider is rewritten only while the PLL is powered down. DIV acts as a shift,
    // so 1 gives 100 >> 1 = 50, which is also stored in the MHz register. A PLL already on this
    // divider stays powered.
    if (FIELD_EX32(ref, PLL_REFCLK, DIV) != GFX_INIT_REFDIV) {
        rc |= power_down_pll(dev, GFXCLK, 1);
        smn_write(dev, refreg, FIELD_DP32(ref, PLL_REFCLK, DIV, GFX_INIT_REFDIV));
        smn_write_field(dev, clk_pll_reg(GFXCLK, PLL_REFCLK_MHZ), R_PLL_REFCLK_MHZ_MHZ_MASK,
                        FIELD_DP32(0, PLL_REFCLK_MHZ, MHZ, 100u >> GFX_INIT_REFDIV));
        powered_down = true;
    }
    // The multiplier gets 200 microseconds before the divider is written, and the divider 20 more
    // before power-up or calibration goes on.
    direct_prog_fbmult(dev, GFXCLK, w);
    udelay(200);
    direct_prog_did(dev, GFXCLK, did);
    udelay(20);
    if (powered_down)
        rc |= power_up_pll(dev, GFXCLK);
    // An uncalibrated ladder does not track the plane: the loop stays in PLL
    // mode when the calibration failed.
    if (afll_initail(dev) < 0) {
        // Calibration runs whether or not AFLL mode was asked for, and its failure returns -1 in
        // both cases. The message is printed just when the caller wanted the mode.
        if (afll)
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] AFLL not calibrated, gfxclk stays in PLL mode\n",
                       dev);
        return -1;
    }
    if (afll)
        rc |= switch_to_afll_mode(dev);
    return rc ? -1 : 0;
}

void gfx_swtich_clk_mux_mode(int dev, uint32_t mode)
{
    if (mode > 2)
        return;
    if (mode == 1) {
        smn_write_field(dev, R_GFX_CLK_MUX, R_GFX_CLK_MUX_CHANGING_MASK, R_GFX_CLK_MUX_CHANGING_MASK);
        return;
    }
    // The stretcher is put in or out of the path before the changing bit is cleared, so the mux
    // leaves its changing state with the path already chosen.
    cks_bypass(dev, mode == 0);
    smn_write_field(dev, R_GFX_CLK_MUX, R_GFX_CLK_MUX_CHANGING_MASK, 0);
}
