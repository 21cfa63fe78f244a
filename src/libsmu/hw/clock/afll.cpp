/*
 * Keeps a per-device scale that turns a supply voltage into a ladder code, and writes that code
 * with the other loop registers when the graphics clock changes mode or voltage. Calibration walks
 * the code to the edge where the droop detector starts to fire and stores the resulting scale; the
 * mode switch and the fast voltage change then read it back through get_afll_rladr_scale.
 * Calibration must therefore run first if either is to use more than the default 1.0. Voltage
 * checks come before the first register write, so a refusal leaves the hardware as it was. Mode
 * changes run between a PLL power-down and power-up.
 */
#include "libsmu/hw/clock/afll.h"

#include <cmath>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static constexpr uint32_t GFXCLK = 0;
static constexpr int GFX_PLANE = 0;

// At 1.0, rladr_code_for returns the ideal code unchanged. Entries change only through
// update_afll_rladr_scale and afll_forget_scales.
static float rladr_code_scaling_factor[VORN_MAX_DEVICES] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Guards the index into the scale table; callers with a device outside the range get a default or
// an error instead of an access.
static bool dev_ok(int dev)
{
    return dev >= 0 && dev < VORN_MAX_DEVICES;
}

void afll_forget_scales(void)
{
    for (float &s : rladr_code_scaling_factor)
        s = 1.0f;
}

float get_afll_rladr_scale(int dev)
{
    return dev_ok(dev) ? rladr_code_scaling_factor[dev] : 1.0f;
}

void update_afll_rladr_scale(int dev, float scale)
{
    // The isfinite test is needed beside the comparison, because NaN <= 0 is false and would
    // otherwise be stored and spoil every later code.
    if (!dev_ok(dev) || !std::isfinite(scale) || scale <= 0.0f) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] rladr scale %f refused\n", dev, (double)scale);
        return;
    }
    rladr_code_scaling_factor[dev] = scale;
}

// An invalid device is given -1.0 V and so takes the same error path as a failed read. *volts is
// written only on success.
int afll_present_voltage(int dev, float *volts)
{
    float v = dev_ok(dev) ? svi_get_plane_volatge(dev, GFX_PLANE) : -1.0f;
    if (!std::isfinite(v) || v <= 0.0f) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] gfx plane voltage %f unusable, AFLL not touched\n", dev,
                   (double)v);
        return -1;
    }
    *volts = v;
    return 0;
}

// Sets or clears the whole mask, so a field of several bits becomes all ones or all zeros; other
// bits of the register are outside the mask.
static void set_bits(int dev, uint32_t reg, uint32_t mask, bool on)
{
    smn_write_field(dev, reg, mask, on ? mask : 0);
}

int check_afll_status(int dev)
{
    uint32_t v = 0;
    smn_read(dev, R_AFLL_MODE, &v);
    return (int)FIELD_EX32(v, AFLL_MODE, AFLL);
}

// The mask keeps the low 9 bits of the two's complement value: -28 is written as 484, which
// rladr_field_to_code turns back into -28.
void set_rladr_code(int dev, int code)
{
    smn_write_field(dev, R_pw_pc_fll_cfg_2, R_pw_pc_fll_cfg_2_rladr_code_MASK,
                    FIELD_DP32(0, pw_pc_fll_cfg_2, rladr_code, (uint32_t)code & RLADR_CODE_MASK));
}

void change_freq_jump_setting_afll(int dev, int)
{
    set_bits(dev, R_AFLL_FREQ_JUMP, R_AFLL_FREQ_JUMP_JUMP_MASK, true);
}

static uint32_t read_reg(int dev, uint32_t reg)
{
    uint32_t v = 0;
    smn_read(dev, reg, &v);
    return v;
}

// The droop detector's reading (bits 0-3).
static uint32_t droop(int dev, uint32_t *raw)
{
    uint32_t v = read_reg(dev, R_AFLL_DROOP_STATUS);
    if (raw)
        *raw = v;
    return FIELD_EX32(v, AFLL_DROOP_STATUS, DETECT);
}

// One search: steps the code towards the detector's edge (up while the
// detector is quiet, down while it fires) until detect() reads the polarity
// the search started against, then ends on the first code that fires. False
// when the bound ran out or the code left its 9-bit range; *steps counts
// the codes tried.
template <class Detect> static bool btc_search(int dev, int *code, int *steps, Detect detect)
{
    // A quiet detector gives polarity 1 and a search upwards; a firing one gives 0 and a search
    // downwards. Polarity is thus also the reading that ends the search.
    int polarity = detect(true, -1) == 0 ? 1 : 0;
    for (int n = 0; n < AFLL_BTC_MAX_STEPS; n++) {
        *steps = n + 1;
        *code += polarity ? 1 : -1;
        // These are the limits rladr_field_to_code can represent; a code beyond them would read
        // back with the other sign. The check precedes the write, so such a code never reaches the
        // register, though *code keeps it for the caller's message.
        if (*code < -255 || *code > 256)
            return false;
        set_rladr_code(dev, *code);
        if (detect(false, polarity) == polarity) {
            // A downward search stops on the first quiet code, one below the edge, so it steps
            // back up. If 19 fires and 18 is quiet, the result is 19.
            if (polarity == 0) {
                *code += 1;
                set_rladr_code(dev, *code);
            }
            return true;
        }
    }
    return false;
}

// On success the detector and the other bits enabled here stay on; only a failure puts the saved
// registers back.
int run_afll_btc(int dev, float *scale_out)
{
    float v;
    if (afll_present_voltage(dev, &v) < 0)
        return -1;
    // What the calibration changes, restored when it fails.
    uint32_t saved_ctrl = read_reg(dev, R_AFLL_CTRL);
    uint32_t saved_cfg2 = read_reg(dev, R_pw_pc_fll_cfg_2);
    uint32_t saved_droop = read_reg(dev, R_AFLL_DROOP_CFG);

    set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_B30_MASK, false);
    set_bits(dev, R_pw_pc_fll_cfg_2, R_pw_pc_fll_cfg_2_B28_MASK, true);
    set_bits(dev, R_AFLL_DROOP_CFG, R_AFLL_DROOP_CFG_B12_MASK, true);
    set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_B31_MASK, true);

    int16_t ideal = rladr_ideal_code(v);
    // Starts above the ideal code by 5% of its distance from -512. At 0.9 V the ideal is -51, and
    // 461 * 1.05 - 512 rounds to -28.
    int code = (int)(int32_t)std::round(((float)ideal + 512.0f) * 1.05f - 512.0f);
    set_rladr_code(dev, code);
    SMU_DEBUG(DBG_CLOCK, "rladr_code_ideal %f rladr_code %d\n", (double)ideal, code);

    // One write enables the detector and clears F4, since F4 is in the mask but not in the value.
    smn_write_field(dev, R_AFLL_DROOP_CFG, R_AFLL_DROOP_CFG_DETECT_EN_MASK | R_AFLL_DROOP_CFG_F4_MASK,
                    R_AFLL_DROOP_CFG_DETECT_EN_MASK);
    set_bits(dev, R_pw_pc_fll_cfg_2, R_pw_pc_fll_cfg_2_B31_MASK, false);

    // One detector read per step, 1 us after the code was written. The first call only samples the
    // starting state, so it neither waits nor logs.
    auto coarse = [dev](bool first, int polarity) -> int {
        if (first)
            return (int)droop(dev, nullptr);
        uint32_t raw = 0;
        udelay(1);
        uint32_t d = droop(dev, &raw);
        SMU_DEBUG(DBG_CLOCK, "%s:%d %u == %d, %x\n", "run_afll_btc", __LINE__, d, polarity, raw);
        return (int)d;
    };
    // Averages the reads to steady a detector that flickers near the edge: with 15 reads, a sum of
    // 8 gives 1 and a sum of 7 gives 0.
    auto fine = [dev](bool first, int polarity) -> int {
        if (first)
            return (int)droop(dev, nullptr);
        uint32_t sum = 0;
        for (int i = 0; i < AFLL_BTC_FINE_READS; i++) {
            udelay(1);
            sum += droop(dev, nullptr);
        }
        int detect = (float)sum / (float)AFLL_BTC_FINE_READS > 0.5f;
        SMU_DEBUG(DBG_CLOCK, "droop_detect %d == polarity %d\n", detect, polarity);
        return detect;
    };
    const char *failed = nullptr;
    int steps = 0;
    // The fine search continues from the code the coarse one ended on. Each search overwrites
    // steps, so the message below counts the failing search alone.
    if (!btc_search(dev, &code, &steps, coarse))
        failed = "coarse";
    else if (!btc_search(dev, &code, &steps, fine))
        failed = "fine";
    if (failed) {
        // Whole registers are written back, which also restores the ladder code held in cfg_2.
        smn_write(dev, R_AFLL_DROOP_CFG, saved_droop);
        smn_write(dev, R_pw_pc_fll_cfg_2, saved_cfg2);
        smn_write(dev, R_AFLL_CTRL, saved_ctrl);
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:ERROR: [VORN %d] AFLL BTC %s search found no droop edge (stopped at code %d after %d "
                   "of at most %d steps), rladr scale kept at %f\n",
                   dev, failed, code, steps, AFLL_BTC_MAX_STEPS, (double)get_afll_rladr_scale(dev));
        return -1;
    }

    float old_scale = get_afll_rladr_scale(dev);
    // Inverts rladr_code_for: the scale that maps the ideal code onto the edge code. The extra 1%
    // cut then moves the code below the edge, to the quiet side. With ideal -51 and edge -28,
    // scale is 996 / 973 and the final code is ceil(986.04 - 1024) = -37.
    float scale = ((float)code + 1024.0f) / ((float)ideal + 1024.0f);
    float new_scale = 0.99f * scale;
    code = rladr_code_for(v, new_scale);

    set_bits(dev, R_pw_pc_fll_cfg_2, R_pw_pc_fll_cfg_2_B31_MASK, true);
    set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_B30_MASK, true);
    set_rladr_code(dev, code);
    smu_printf(SMU_INFO, 0, "[INFO]:new rladr_code = 0x%x current_vol = %f, ideal_code %x\n",
               (uint32_t)code & RLADR_CODE_MASK, (double)v, (uint32_t)(uint16_t)ideal);
    smu_printf(SMU_INFO, 0, "[INFO]:recalc rladr 0x%x\n", (uint32_t)rladr_code_for(v, new_scale) & RLADR_CODE_MASK);
    smu_printf(SMU_INFO, 0, "[INFO]:new rladr_scale = %f, old rladr_scale = %f\n", (double)new_scale,
               (double)old_scale);
    // Stored only after both searches succeeded, so a failed calibration keeps the earlier scale.
    update_afll_rladr_scale(dev, new_scale);
    if (scale_out)
        *scale_out = new_scale;
    return 0;
}

// Position and value must be in cfg_2 before the strobe goes high, and the strobe must drop again
// before the next entry. The masked write covers bits 0 to 13, leaving the ladder code at bit 16
// and above alone.
void afll_curve_tunning(int dev)
{
    set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_CURVE_EN_MASK, true);
    for (uint32_t i = 0; i < AFLL_CURVE_ENTRIES; i++) {
        uint32_t v = FIELD_DP32(0, pw_pc_fll_cfg_2, CURVE_POS, i);
        v = FIELD_DP32(v, pw_pc_fll_cfg_2, CURVE_VALUE, afll_curve_table[i]);
        smn_write_field(dev, R_pw_pc_fll_cfg_2, R_pw_pc_fll_cfg_2_CURVE_POS_MASK | R_pw_pc_fll_cfg_2_CURVE_VALUE_MASK,
                        v);
        set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_CURVE_STROBE_MASK, true);
        set_bits(dev, R_AFLL_CTRL, R_AFLL_CTRL_CURVE_STROBE_MASK, false);
    }
}

int afll_initail(int dev)
{
    // A failed calibration stops here, with no curve entry written.
    if (run_afll_btc(dev, nullptr) < 0)
        return -1;
    afll_curve_tunning(dev);
    return 0;
}

static void write_loop_cfg(int dev, uint32_t v)
{
    for (uint32_t r : gfx_loop_cfg_regs)
        smn_write(dev, r, v);
}

// The AFLL settings for a present voltage v already checked.
static void apply_afll_setting_at(int dev, float v)
{
    write_loop_cfg(dev, GFX_LOOP_CFG_AFLL);
    smn_write(dev, R_AFLL_CFG_1E, 0x8000);
    int code = rladr_code_for(v, get_afll_rladr_scale(dev));
    // HOLD is in the mask but not in the value, so this write clears it while setting B31 and B28.
    smn_write_field(dev, R_pw_pc_fll_cfg_2,
                    R_pw_pc_fll_cfg_2_B31_MASK | R_pw_pc_fll_cfg_2_B28_MASK | R_pw_pc_fll_cfg_2_HOLD_MASK,
                    R_pw_pc_fll_cfg_2_B31_MASK | R_pw_pc_fll_cfg_2_B28_MASK);
    set_rladr_code(dev, code);
    smn_write_field(dev, R_AFLL_CFG_2E, R_AFLL_CFG_2E_BYTE0_MASK, FIELD_DP32C(0, AFLL_CFG_2E, BYTE0, 0x88));
    set_bits(dev, R_AFLL_CFG_2A, R_AFLL_CFG_2A_B10_MASK, false);
    uint32_t c = FIELD_DP32C(0, AFLL_CTRL, F0, 0x0F);
    // F8 overlaps the curve strobe at bit 8; 0xA has that bit clear, so the strobe stays low.
    c = FIELD_DP32C(c, AFLL_CTRL, F8, 0xA);
    c = FIELD_DP32C(c, AFLL_CTRL, F12, 0x16);
    c = FIELD_DP32C(c, AFLL_CTRL, B30, 1);
    c = FIELD_DP32C(c, AFLL_CTRL, B31, 1);
    // F17 is masked without a value and so is cleared, as is F0 in the droop write below.
    smn_write_field(dev, R_AFLL_CTRL,
                    R_AFLL_CTRL_F0_MASK | R_AFLL_CTRL_F8_MASK | R_AFLL_CTRL_F12_MASK | R_AFLL_CTRL_F17_MASK |
                        R_AFLL_CTRL_B30_MASK | R_AFLL_CTRL_B31_MASK,
                    c);
    uint32_t d = FIELD_DP32C(0, AFLL_DROOP_CFG, F4, 1);
    d = FIELD_DP32C(d, AFLL_DROOP_CFG, DETECT_EN, 1);
    d = FIELD_DP32C(d, AFLL_DROOP_CFG, B12, 1);
    d = FIELD_DP32C(d, AFLL_DROOP_CFG, F28, 2);
    smn_write_field(dev, R_AFLL_DROOP_CFG,
                    R_AFLL_DROOP_CFG_F0_MASK | R_AFLL_DROOP_CFG_F4_MASK | R_AFLL_DROOP_CFG_DETECT_EN_MASK |
                        R_AFLL_DROOP_CFG_B12_MASK | R_AFLL_DROOP_CFG_F28_MASK,
                    d);
    smn_write_field(dev, R_AFLL_CFG_2E, R_AFLL_CFG_2E_BYTE1_MASK, FIELD_DP32C(0, AFLL_CFG_2E, BYTE1, 0x76));
    // Takes the 10-bit CFG field of AFLL_MODE, sets bits 0 and 1, forces bits 8 and 9 to 01, and
    // writes the result to AFLL_CFG_2A. For example 0x2C0 becomes 0x2C3, then 0x0C3, then 0x1C3.
    uint32_t t = FIELD_EX32(read_reg(dev, R_AFLL_MODE), AFLL_MODE, CFG);
    t = (t | 3u) & ~0x300u;
    t |= 0x100u;
    smn_write_field(dev, R_AFLL_CFG_2A, R_AFLL_CFG_2A_CFG_MASK, FIELD_DP32(0, AFLL_CFG_2A, CFG, t));
    change_freq_jump_setting_afll(dev, 0);
}

// Writes the settings without a PLL power cycle and without touching the mode bit;
// switch_to_afll_mode does both.
int apply_afll_setting(int dev)
{
    float v;
    if (afll_present_voltage(dev, &v) < 0)
        return -1;
    apply_afll_setting_at(dev, v);
    return 0;
}

int apply_pll_setting(int dev)
{
    write_loop_cfg(dev, GFX_LOOP_CFG_PLL);
    return 0;
}

// Powers the graphics PLL down, changes the mode with its settings and
// powers it up again. A PLL that did not power down is powered up with the
// mode left as it was.
template <class Change> static int change_mode(int dev, Change change)
{
    if (power_down_pll(dev, GFXCLK, 1) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] gfx PLL did not power down, mode not changed\n", dev);
        power_up_pll(dev, GFXCLK);
        return -1;
    }
    change();
    // change() has already written the new mode and nothing rolls it back, so after a failure here
    // check_afll_status reports the new mode although the switch returns -1.
    if (power_up_pll(dev, GFXCLK) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] gfx PLL did not power up after the mode change\n", dev);
        return -1;
    }
    return 0;
}

int switch_to_afll_mode(int dev)
{
    if (check_afll_status(dev))
        return 0;
    // Read before the PLL goes down, so a refused voltage leaves the clock running; the lambda
    // then uses this same value.
    float v;
    if (afll_present_voltage(dev, &v) < 0)
        return -1;
    return change_mode(dev, [dev, v] {
        apply_afll_setting_at(dev, v);
        // The mode bit is written after the settings, so the loop is configured before the mode is
        // selected.
        set_bits(dev, R_AFLL_MODE, R_AFLL_MODE_AFLL_MASK, true);
    });
}

// Needs no voltage, as the PLL settings are fixed values; already being in PLL mode returns 0
// without a power cycle.
int switch_to_pll_mode(int dev)
{
    if (!check_afll_status(dev))
        return 0;
    return change_mode(dev, [dev] {
        apply_pll_setting(dev);
        set_bits(dev, R_AFLL_MODE, R_AFLL_MODE_AFLL_MASK, false);
    });
}

int vref_change_fast_afll(int dev, bool raising, float target)
{
    if (!std::isfinite(target) || target <= 0.0f) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] AFLL target voltage %f refused\n", dev, (double)target);
        return -1;
    }
    float scale = get_afll_rladr_scale(dev);
    int code = rladr_code_for(target, scale);
    // With code -37, raising goes through -27 first. When lowering, both codes are equal and the
    // last write only releases HOLD.
    int first = raising ? code + 10 : code;
    smu_printf(SMU_INFO, 0, "[INFO]:Apll Vref Change:voltage %s, target_vol %fV, scale %f (%x)\n",
               raising ? "UP" : "DOWN", (double)target, (double)scale, (uint32_t)code & RLADR_CODE_MASK);
    // The register is read once and v carries the fields through three full writes: the first code
    // with B31 off, then HOLD and B31 on, then the final code with HOLD off. The delays separate
    // these stages, so their order and the waits belong together.
    uint32_t v = read_reg(dev, R_pw_pc_fll_cfg_2);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, rladr_code, (uint32_t)first & RLADR_CODE_MASK);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, B31, 0);
    smn_write(dev, R_pw_pc_fll_cfg_2, v);
    udelay(2);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, HOLD, 1);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, B31, 1);
    smn_write(dev, R_pw_pc_fll_cfg_2, v);
    udelay(1);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, rladr_code, (uint32_t)code & RLADR_CODE_MASK);
    v = FIELD_DP32(v, pw_pc_fll_cfg_2, HOLD, 0);
    smn_write(dev, R_pw_pc_fll_cfg_2, v);
    return 0;
}

float calculate_hw_rladr_scale(int dev, bool quiet)
{
    float v;
    if (afll_present_voltage(dev, &v) < 0)
        return -1.0f;
    uint32_t field = FIELD_EX32(read_reg(dev, R_pw_pc_fll_cfg_2), pw_pc_fll_cfg_2, rladr_code);
    int c = rladr_field_to_code(field);
    float ideal = (float)rladr_ideal_code(v);
    // Reverses rladr_code_for from the register. Field 0x1DB is code -37, which at 0.9 V gives 987
    // / 973, about 1.0144. This can differ slightly from the stored scale, here about 1.0134,
    // because the code was rounded up.
    float scale = ((float)c + 1024.0f) / (ideal + 1024.0f);
    if (!quiet) {
        smu_printf(SMU_INFO, 0, "[INFO]:pw_pc_fll_cfg_2.bits.rladr_code = %x\n", field);
        smu_printf(SMU_INFO, 0, "[INFO]:rladr_code %d\xef\xbc\x8c rladr_code_ideal %f, rladr_scale %f\n", c,
                   (double)ideal, (double)scale);
    }
    return scale;
}
