/*
 * Drives the graphics clock stretcher and the droop detector of one device at a time: powers them,
 * tunes them and takes them out of the way while the graphics clock changes. Power-up caches two
 * facts per device, the enable state and the PCC bit of the graphics DFS, which later calls
 * consult. A clock change is bracketed by cks_pre_gfxclk_change, which releases both DLLs, and
 * cks_post_gfxclk_change, which relocks them if the new frequency is high enough. The caches are
 * plain static arrays without a mutex, so calls for one device must not overlap.
 */
#include "libsmu/hw/clock/clock_stretcher.h"

#include <cstdio>

#include "libsmu/hw/clock/afll_regs.h"
#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

// Per device: -1 until the enable bit is read or set by this process.
static int cks_enabled[VORN_MAX_DEVICES] = {-1, -1, -1, -1, -1, -1, -1, -1};
// Sampled from the graphics DFS at the end of a successful power-up. While it is 0, the two DFS
// PCC helpers below leave that register alone.
static int dfs_pcc_enable[VORN_MAX_DEVICES];

// Indexes into the clocks table. Both entries name the same PLL, so one PLL status register serves
// both.
static constexpr uint32_t GFXCLK = 0, GFXCLK1 = 10;

// Guards the per-device arrays. The static helpers index them unchecked, so the device has to be
// tested before they are called.
static bool dev_ok(int dev)
{
    return dev >= 0 && dev < VORN_MAX_DEVICES;
}

void cks_forget_caches(void)
{
    for (int d = 0; d < VORN_MAX_DEVICES; d++) {
        cks_enabled[d] = -1;
        dfs_pcc_enable[d] = 0;
    }
}

// The value goes to smn_write_field already in register position, so passing the mask itself sets
// the whole field.
static void set_bits(int dev, uint32_t reg, uint32_t mask, bool on)
{
    smn_write_field(dev, reg, mask, on ? mask : 0);
}

static void remove_force_stretching(int dev)
{
    set_bits(dev, R_CKS_CFG_A6, R_CKS_CFG_A6_FORCE_MASK, false);
}

// Forcing goes on before the detector goes inactive, and cks_unforce_stretch_mode undoes the two
// in reverse, so there is no gap with neither in effect.
static void force_stretching_disddt(int dev)
{
    set_bits(dev, R_CKS_CFG_A6, R_CKS_CFG_A6_FORCE_MASK, true);
    smn_write(dev, R_DD_ACTIVE, 0);
}

static void cks_enable_dfspcc(int dev)
{
    if (dfs_pcc_enable[dev])
        smn_write_field(dev, R_GFX_DFS_PCC_CTRL, R_GFX_DFS_PCC_CTRL_PCC_MASK, 1);
}

static void cks_disable_dfspcc(int dev)
{
    if (dfs_pcc_enable[dev]) {
        smn_write_field(dev, R_GFX_DFS_PCC_CTRL, R_GFX_DFS_PCC_CTRL_PCC_MASK, 0);
        udelay(1);
    }
}

void enable_cks_pcc(int dev)
{
    if (dev_ok(dev))
        set_bits(dev, R_CKS_MODE, R_CKS_MODE_PCC_MASK, true);
}

void disable_cks_pcc(int dev)
{
    if (dev_ok(dev))
        set_bits(dev, R_CKS_MODE, R_CKS_MODE_PCC_MASK, false);
}

void enable_cks_ddt(int dev)
{
    if (dev_ok(dev))
        set_bits(dev, R_CKS_MODE, R_CKS_MODE_DDT_MASK, true);
}

void disable_cks_ddt(int dev)
{
    if (dev_ok(dev))
        set_bits(dev, R_CKS_MODE, R_CKS_MODE_DDT_MASK, false);
}

// Stretcher and detector released: out of the clock path, DLLs unlocked.
static void dis_cks_ddt(int dev)
{
    // The triggers are switched off before the locks drop. The DFS gets its PCC bit back on the
    // way, since relock_cks clears it when the stretcher takes over.
    disable_cks_pcc(dev);
    remove_force_stretching(dev);
    disable_cks_ddt(dev);
    smn_write(dev, R_DD_ACTIVE, 0);
    smn_write(dev, R_CKS_LOCK, 0);
    cks_enable_dfspcc(dev);
    smn_write(dev, R_DD_LOCK, 0);
    udelay(2);
}

static void relock_cks(int dev)
{
    disable_cks_pcc(dev);
    remove_force_stretching(dev);
    // PCC moves from the DFS to the stretcher: the DFS bit, if it was sampled as set, is cleared
    // and given 1 us before the stretcher's own PCC bit goes on.
    cks_disable_dfspcc(dev);
    smn_write(dev, R_CKS_LOCK, 1);
    enable_cks_pcc(dev);
}

static void relock_ddt(int dev)
{
    enable_cks_ddt(dev);
    smn_write(dev, R_DD_ACTIVE, 1);
    smn_write(dev, R_DD_LOCK, 1);
}

int cks_is_enable(int dev)
{
    // An index out of range reads as disabled, which is what keeps the force, unforce, pre-change
    // and post-change calls away from such a device.
    if (!dev_ok(dev))
        return 0;
    if (cks_enabled[dev] == -1)
        cks_enabled[dev] = (int)FIELD_EX32(clk_read(dev, R_CKS_ENABLE), CKS_ENABLE, EN);
    return cks_enabled[dev];
}

// Ending the bypass puts the stretcher into the clock path only if it is enabled; for a disabled
// one 0 is written either way.
void cks_bypass(int dev, bool bypass)
{
    if (dev_ok(dev))
        smn_write(dev, R_CKS_ACTIVE, !bypass && cks_is_enable(dev) ? 1 : 0);
}

int relock_cks_ddt(int dev)
{
    if (!dev_ok(dev))
        return -1;
    // Both locks are requested before either is polled. The stretcher is judged first, and its
    // failure releases both blocks; a detector failure alone keeps the stretcher and forces
    // stretching in place of the detector.
    relock_cks(dev);
    relock_ddt(dev);
    remove_force_stretching(dev);
    uint32_t s = 0;
    if (clk_poll(dev, R_CKS_STATUS, R_CKS_STATUS_CKS_LOCKED_MASK, R_CKS_STATUS_CKS_LOCKED_MASK, CKS_WAIT_DLL, &s) < 0) {
        printf("STRETCHER DLL lock timeout %x\n", s);
        dis_cks_ddt(dev);
        return -1;
    }
    if (clk_poll(dev, R_CKS_STATUS, R_CKS_STATUS_DD0_LOCKED_MASK, R_CKS_STATUS_DD0_LOCKED_MASK, CKS_WAIT_DLL, &s) < 0) {
        printf("DD0 DLL lock timeout %x\n", s);
        force_stretching_disddt(dev);
        return -2;
    }
    return 0;
}

// Writes value into a field with the lock register held at 0 meanwhile and
// then restored to what it held.
static int write_unlocked(int dev, uint32_t lock_reg, uint32_t reg, const regfields::Field &f, uint32_t value,
                          const char *what)
{
    uint32_t w = 0;
    if (!dev_ok(dev))
        return -1;
    // The range check comes before any register access, so a refused value leaves the lock
    // untouched as well.
    if (!regfields::field_set(f, &w, value)) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] %s %u out of range (0..%u)\n", dev, what, value,
                   (1u << f.length) - 1);
        return -1;
    }
    // The old lock value is put back rather than a fixed 1, so a tuning call does not lock a block
    // that was released, for instance after a change to a low frequency.
    uint32_t saved = clk_read(dev, lock_reg);
    smn_write(dev, lock_reg, 0);
    smn_write_field(dev, reg, f.mask(), w);
    smn_write(dev, lock_reg, saved);
    return 0;
}

static int update_cks_amount(int dev, uint32_t amount, bool pcc)
{
    if (pcc)
        return write_unlocked(dev, R_CKS_LOCK, R_CKS_CFG_A6, FIELD_DESC(CKS_CFG_A6, PCC_AMOUNT), amount,
                              "PCC stretch amount");
    return write_unlocked(dev, R_CKS_LOCK, R_CKS_CFG_A8, FIELD_DESC(CKS_CFG_A8, AMOUNT), amount, "stretch amount");
}

int update_cks_stretch_amount(int dev, uint32_t amount)
{
    return update_cks_amount(dev, amount, false);
}

int update_cks_stretch_amount_pcc(int dev, uint32_t amount)
{
    return update_cks_amount(dev, amount, true);
}

int update_dd_stretch_thresh(int dev, uint32_t thresh)
{
    return write_unlocked(dev, R_DD_LOCK, R_DD_CFG_B2, FIELD_DESC(DD_CFG_B2, THRESH), thresh, "droop threshold");
}

// Arguments are cut down here, not refused: skew keeps its lowest bit and setting its low 7 bits,
// so a setting of 0x81 is written as 1. SKEW_ZERO is in the mask but not in the value, so each
// call clears it.
void cks_low_bw_config(int dev, uint8_t skew, uint16_t setting, uint16_t up)
{
    if (!dev_ok(dev))
        return;
    uint32_t saved = clk_read(dev, R_DD_LOCK);
    smn_write(dev, R_DD_LOCK, 0);
    smn_write_field(dev, R_DD_CFG_B1, R_DD_CFG_B1_LOWBW_UP_MASK, FIELD_DP32(0, DD_CFG_B1, LOWBW_UP, up));
    uint32_t v = FIELD_DP32(0, DD_CFG_B2, SKEW, skew & 1);
    v = FIELD_DP32(v, DD_CFG_B2, LOWBW, setting & 0x7F);
    smn_write_field(dev, R_DD_CFG_B2,
                    R_DD_CFG_B2_SKEW_MASK | R_DD_CFG_B2_SKEW_ZERO_MASK | R_DD_CFG_B2_LOWBW_MASK, v);
    smn_write(dev, R_DD_LOCK, saved);
}

int cks_ddt_pwr_up_init(int dev)
{
    if (!dev_ok(dev))
        return -1;
    // Both blocks are taken out of the clock path, reset and left without stretcher power for 1000
    // us before the enables and tuning defaults are written. The resets are released and the
    // stretcher enters the clock path only once ready has been seen.
    smn_write(dev, R_CKS_ACTIVE, 0);
    smn_write(dev, R_CKS_RESET, 1);
    smn_write(dev, R_CKS_POWER, 0);
    smn_write(dev, R_DD_RESET, 1);
    udelay(1000);
    smn_write_field(dev, R_CKS_CFG_A8, R_CKS_CFG_A8_F0_MASK, FIELD_DP32C(0, CKS_CFG_A8, F0, 7));
    smn_write(dev, R_CKS_POWER, 1);
    smn_write(dev, R_CKS_ENABLE, 1);
    smn_write(dev, R_DD_ENABLE, 1);
    smn_write(dev, R_DD_ACTIVE, 1);
    udelay(1);
    smn_write_field(dev, R_CKS_CFG_A8, R_CKS_CFG_A8_F4_MASK, FIELD_DP32C(0, CKS_CFG_A8, F4, 1));
    smn_write_field(dev, R_DD_CFG_B0, R_DD_CFG_B0_F4_MASK, FIELD_DP32C(0, DD_CFG_B0, F4, 1));
    smn_write_field(dev, R_DD_CFG_B2, R_DD_CFG_B2_THRESH_MASK, FIELD_DP32C(0, DD_CFG_B2, THRESH, 2));
    smn_write_field(dev, R_CKS_CFG_A8, R_CKS_CFG_A8_AMOUNT_MASK, FIELD_DP32C(0, CKS_CFG_A8, AMOUNT, 5));
    smn_write_field(dev, R_CKS_CFG_A6, R_CKS_CFG_A6_PCC_AMOUNT_MASK, FIELD_DP32C(0, CKS_CFG_A6, PCC_AMOUNT, 5));
    cks_low_bw_config(dev, 0, 1, 0);
    udelay(1);
    smn_write(dev, R_DD_LOCK, 1);
    smn_write(dev, R_CKS_LOCK, 1);
    uint32_t s = 0;
    if (clk_poll(dev, R_CKS_STATUS, R_CKS_STATUS_READY_MASK, R_CKS_STATUS_READY_MASK, CKS_WAIT_READY, &s) < 0) {
        // A block that never became ready is not put into the clock path.
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] clock stretcher not ready after power-up (status %x)\n",
                   dev, s);
        cks_ddt_pwr_dn(dev);
        return -1;
    }
    smn_write(dev, R_CKS_RESET, 0);
    smn_write(dev, R_DD_RESET, 0);
    smn_write(dev, R_CKS_ACTIVE, 1);
    // Sampled here, before a relock can clear the bit; dis_cks_ddt later restores the DFS setting
    // from this copy.
    dfs_pcc_enable[dev] = (int)(clk_read(dev, R_GFX_DFS_PCC_CTRL) & 1);
    cks_enabled[dev] = 1;
    enable_cks_ddt(dev);
    return 0;
}

void cks_ddt_pwr_dn(int dev)
{
    if (!dev_ok(dev))
        return;
    // The stretcher leaves the clock path before anything is taken from it, and its power goes
    // last. The cached 0 then makes later clock changes skip it.
    smn_write(dev, R_CKS_ACTIVE, 0);
    dis_cks_ddt(dev);
    udelay(1);
    smn_write(dev, R_CKS_ENABLE, 0);
    smn_write(dev, R_DD_ENABLE, 0);
    smn_write(dev, R_DD_ACTIVE, 0);
    smn_write(dev, R_CKS_RESET, 1);
    smn_write(dev, R_DD_RESET, 1);
    smn_write(dev, R_CKS_POWER, 0);
    cks_enabled[dev] = 0;
}

void cks_force_stretch_mode(int dev)
{
    if (cks_is_enable(dev))
        force_stretching_disddt(dev);
}

void cks_unforce_stretch_mode(int dev)
{
    if (!cks_is_enable(dev))
        return;
    smn_write(dev, R_DD_ACTIVE, 1);
    remove_force_stretching(dev);
}

// The factors are 20/21, 14/15, 10/11, 7/8 and 5/6. Code 0 and the codes from 5 up share 5/6, so
// the power-up amount of 5 gives 5/6.
float cks_amount_factor(uint32_t amount)
{
    switch (amount) {
    case 1:
        return 0.95238096f;
    case 2:
        return 0.93333334f;
    case 3:
        return 0.90909094f;
    case 4:
        return 0.875f;
    default:
        return 0.8333333f;
    }
}

// Scales the divider by 0.8 over the stretch factor, then adds just under one divider step so that
// the truncation in div256_to_did rounds up. For DID 8 and amount 5, 2.0 / 0.8333 * 0.8 is 1.92,
// plus 0.24 is 2.16, times 256 is 552, which gives DID 8 again. Past 62 the next divider is 128.
uint32_t dfs1_did_for(uint32_t did, uint32_t amount)
{
    float div = did2divider(did);
    div = div / cks_amount_factor(amount) * 4.0f / 5.0f;
    if (div < 16.0f)
        div += 0.24f;
    else if (div < 32.0f)
        div += 0.49f;
    else if (div < 62.0f)
        div += 0.99f;
    else if (div > 62.0f)
        div = 128.0f;
    return div256_to_did(clk_trunc_u32(div * 256.0f));
}

int GfxSetChangeDfs1Did(int dev, uint32_t did)
{
    if (!dev_ok(dev))
        return -1;
    // The larger DID is the slower graphics clock, so output 1 is not set faster than either side
    // of the change calls for: going from 8 to 12 uses 12. On a timeout below, the new DID has
    // already been programmed.
    uint32_t cur = get_clock_hw_did(dev, GFXCLK);
    uint32_t amount = FIELD_EX32(clk_read(dev, R_CKS_CFG_A8), CKS_CFG_A8, AMOUNT);
    direct_prog_did(dev, GFXCLK1, dfs1_did_for(cur > did ? cur : did, amount));
    uint32_t s = 0;
    if (clk_poll(dev, clk_pll_reg(GFXCLK, PLL_FSM_STATUS), R_PLL_FSM_STATUS_DFS_DONE_MASK,
                 R_PLL_FSM_STATUS_DFS_DONE_MASK, CKS_WAIT_READY, &s) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: [VORN %d] %s divider change not done (fsm status %x)\n", dev,
                   get_clock_name(GFXCLK1), s);
        return -1;
    }
    return 0;
}

// Call with the coming DID before the graphics clock is changed. A timeout of the divider change
// is logged but does not stop the sequence. cks_post_gfxclk_change must follow, as it is what
// clears the changing flag again.
void cks_pre_gfxclk_change(int dev, uint32_t did)
{
    if (!cks_is_enable(dev))
        return;
    GfxSetChangeDfs1Did(dev, did);
    set_bits(dev, R_GFX_CLK_MUX, R_GFX_CLK_MUX_CHANGING_MASK, true);
    dis_cks_ddt(dev);
}

void cks_post_gfxclk_change(int dev)
{
    if (!cks_is_enable(dev))
        return;
    // This reads back the programmed setting, so the new clock must be in place by now. The flag
    // is cleared after the relock attempt whatever its result, since relock_cks_ddt has by then
    // set up its own fallback.
    if (get_clock_setting_freqency(dev, GFXCLK, nullptr, nullptr) > CKS_RELOCK_MIN_GHZ)
        relock_cks_ddt(dev);
    set_bits(dev, R_GFX_CLK_MUX, R_GFX_CLK_MUX_CHANGING_MASK, false);
}

// psm_off rewrites only R_CKS_PSM_B8, so the other PSM fields set here keep their values
// afterwards.
static void psm_on(int dev)
{
    smn_write(dev, R_CKS_PSM_B8, 0x110);
    uint32_t v = FIELD_DP32C(0, CKS_PSM_B9, F8, 3);
    v = FIELD_DP32C(v, CKS_PSM_B9, F10, 12);
    v = FIELD_DP32C(v, CKS_PSM_B9, B24, 1);
    smn_write_field(dev, R_CKS_PSM_B9, R_CKS_PSM_B9_F8_MASK | R_CKS_PSM_B9_F10_MASK | R_CKS_PSM_B9_B24_MASK, v);
    smn_write_field(dev, R_CKS_PSM_BA, R_CKS_PSM_BA_F24_MASK, FIELD_DP32C(0, CKS_PSM_BA, F24, 3));
    smn_write(dev, R_CKS_PSM_BB, 1);
}

static void psm_off(int dev)
{
    smn_write(dev, R_CKS_PSM_B8, 1);
}

// off wins over flag. The DDT bit and the DD spread bit are alternatives: a switch clears one
// before it sets the other. The off path leaves the PSM registers as they were.
void cks_switch_dd_mode(int dev, bool flag, bool off)
{
    if (!dev_ok(dev))
        return;
    if (off) {
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_DD_SPREAD_MASK, false);
        disable_cks_ddt(dev);
    } else if (flag) {
        psm_on(dev);
        disable_cks_ddt(dev);
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_DD_SPREAD_MASK, true);
    } else {
        psm_off(dev);
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_DD_SPREAD_MASK, false);
        enable_cks_ddt(dev);
    }
}

// Same scheme as cks_switch_dd_mode, for PCC. Both write R_CKS_PSM_B8, so the later call decides
// its value.
void cks_switch_pcc_mode(int dev, bool flag, bool off)
{
    if (!dev_ok(dev))
        return;
    if (off) {
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_PCC_SPREAD_MASK, false);
        disable_cks_pcc(dev);
    } else if (flag) {
        smn_write(dev, R_CKS_PSM_B8, 0x100);
        disable_cks_pcc(dev);
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_PCC_SPREAD_MASK, true);
    } else {
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_PCC_SPREAD_MASK, false);
        enable_cks_pcc(dev);
        smn_write(dev, R_CKS_PSM_B8, 1);
    }
}

void force_static_stretch_trigger(int dev, bool flag)
{
    if (dev_ok(dev))
        set_bits(dev, R_CKS_SS_CTRL, R_CKS_SS_CTRL_STATIC_TRIGGER_MASK, flag);
}

// A bare low bound of 20 becomes LOW 20 and HIGH 30, and 0 becomes 0 to 10. A word that already
// has high bits is written as given.
void update_static_stretch_compare(int dev, uint32_t v)
{
    if (!dev_ok(dev))
        return;
    // A word without a high bound opens a window of 10 above its low bound.
    if (!(v & R_CKS_STATIC_COMPARE_HIGH_MASK))
        v = FIELD_DP32(FIELD_DP32(0, CKS_STATIC_COMPARE, LOW, v), CKS_STATIC_COMPARE, HIGH, v + 10);
    smn_write(dev, R_CKS_STATIC_COMPARE, v);
}
