/*
 * Switches the fabric and memory clocks by one of two routes, chosen by the state of the HBM. When
 * its initialisation status is not negative, set_memclk preloads the new settings into the PLLs
 * and lets a fabric P-state change take them over. Otherwise the PLLs are put in bypass and
 * written directly, without spread spectrum. The memory P-state comes from a hardware table,
 * matched to the wanted frequency through four threshold buckets. Both memory PLLs receive the
 * same setting on either route.
 */
#include "libsmu/hw/clock/memclk.h"

#include <cstdio>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/df.h"
#include "libsmu/hw/clock/spread_spectrum.h"
#include "libsmu/hw/umc/umc_ops.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static constexpr float MEMCLK_FABRIC_STEP = 0.2f, MEMCLK_FABRIC_MAX = 1.2f;

float memclk_fabric_target(float f)
{
    return f < MEMCLK_FABRIC_MAX ? f + MEMCLK_FABRIC_STEP : MEMCLK_FABRIC_MAX;
}

// Memory P-states 0 to 3, or a negative "none".
static bool pstate_ok(int dev, int p)
{
    // The comparison is signed, so a negative P-state passes as "none" and 4 is the first value
    // refused.
    if (p <= (int)UMC_PSTATES - 1)
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] memory P-state %d does not exist\n", dev, p);
    return false;
}

static bool hbm_ready(int dev)
{
    return umc_init_status(dev) >= 0;
}

int set_fclk_frequency(int dev, float f, float ss)
{
    if (!hbm_ready(dev))
        return fclk_initial(dev, f);
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, f, get_reference_clock_frequency(dev, CLOCK_FCLK), ss);
    // The zero memory word leaves both memory PLLs alone, and P-state -1 masks the memory P-state
    // during the fabric's switch.
    return set_memclk(dev, w, 0, did, 0, -1, ss, 0.0f);
}

int set_uclk_frequency(int dev, int p, float f, float ss)
{
    if (!pstate_ok(dev, p))
        return -1;
    if (!hbm_ready(dev))
        return uclk_initial(dev, f);
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, f, get_reference_clock_frequency(dev, CLOCK_UCLK), ss);
    if (p < 0)
        p = generate_umc_pstate(dev, &f);
    return set_memclk(dev, 0, w, 0, did, p, 0.0f, ss);
}

int set_memclk_frequency(int dev, float f, float ss)
{
    float fabric = memclk_fabric_target(f);
    if (!hbm_ready(dev)) {
        int rc = fclk_initial(dev, fabric);
        // The memory clock is programmed even when the fabric step failed; the combined result
        // still reports that failure.
        return uclk_initial(dev, f) | rc;
    }
    // The P-state is chosen before the memory setting is generated because the call may raise f to
    // a bucket threshold, and the setting must use the raised value.
    int p = generate_umc_pstate(dev, &f);
    float fref = get_reference_clock_frequency(dev, CLOCK_FCLK);
    uint32_t wu = 0, du = 0, wf = 0, df = 0;
    generate_clock_setting(&wu, &du, f, fref, ss);
    generate_clock_setting(&wf, &df, fabric, fref, ss);
    return set_memclk(dev, wf, wu, df, du, p, ss, ss);
}

int set_memclk(int dev, uint32_t wf, uint32_t wu, uint32_t df, uint32_t du, int p, float ssf, float ssu)
{
    if (!pstate_ok(dev, p))
        return -1;
    // Everything up to the preloads only prepares the switch: spread spectrum goes off, then the
    // P-state and PLL words are stored. They must be in place before the P-state change is
    // requested, since that request makes the fabric take them over.
    if (wu) {
        if (ssu > SS_MAX_DF_UMC)
            ssu = SS_MAX_DF_UMC;
        // Each memory PLL's sweep is switched off where it is on.
        disable_spread_spectrum(dev, CLOCK_UCLK);
        disable_spread_spectrum(dev, CLOCK_UCLKB);
        if (p >= 0)
            preload_umc_pstate(dev, p);
        preload_clock_ids(dev, CLOCK_UCLK, wu, du);
        preload_clock_ids(dev, CLOCK_UCLKB, wu, du);
        set_df_disable_xgmi_freq_status(dev);
    }
    if (wf) {
        if (ssf > SS_MAX_DF_UMC)
            ssf = SS_MAX_DF_UMC;
        disable_spread_spectrum(dev, CLOCK_FCLK);
        preload_clock_ids(dev, CLOCK_FCLK, wf, df);
    }
    df_pstate_change_mask(dev, p < 0);
    int rc = set_df_cstate_request(dev, true);
    // The switch is not requested while the fabric is still busy with the
    // C-state request; the C-state request is released either way.
    if (rc == 0)
        rc = df_pstate_change(dev);
    // This release runs after a failed request or change too, and it leaves rc as it was. Spread
    // spectrum is then switched on again for the PLLs that were given a word, also after a
    // failure, with the capped ratios.
    set_df_cstate_request(dev, false);
    if (wf && ssf > 0.0f)
        enable_spread_spectrum(dev, CLOCK_FCLK, ssf);
    if (wu && ssu > 0.0f) {
        enable_spread_spectrum(dev, CLOCK_UCLK, ssu);
        enable_spread_spectrum(dev, CLOCK_UCLKB, ssu);
    }
    return rc;
}

// Direct programming under DFS bypass. A PLL whose outputs did not go to
// the reference is not reprogrammed (the change would reach the running
// clock).
int fclk_initial(int dev, float f)
{
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, f, get_reference_clock_frequency(dev, CLOCK_FCLK), 0.0f);
    if (enter_dfs_bypass(dev, CLOCK_FCLK) < 0)
        return -1;
    // Multiplier and divider are written while the outputs run from the reference, with a wait
    // after each, so the clock returns from bypass to a PLL that has had time to settle.
    direct_prog_fbmult(dev, CLOCK_FCLK, w);
    udelay(200);
    direct_prog_did(dev, CLOCK_FCLK, did);
    udelay(20);
    return exit_dfs_bypass(dev, CLOCK_FCLK);
}

int uclk_initial(int dev, float f)
{
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, f, get_reference_clock_frequency(dev, CLOCK_UCLK), 0.0f);
    // Both bypasses are attempted before either result is checked, so the failure path knows which
    // PLL to bring back.
    int a = enter_dfs_bypass(dev, CLOCK_UCLK);
    int b = enter_dfs_bypass(dev, CLOCK_UCLKB);
    if (a < 0 || b < 0) {
        // Both memory PLLs change together or not at all.
        if (a == 0)
            exit_dfs_bypass(dev, CLOCK_UCLK);
        if (b == 0)
            exit_dfs_bypass(dev, CLOCK_UCLKB);
        return -1;
    }
    direct_prog_fbmult(dev, CLOCK_UCLK, w);
    direct_prog_fbmult(dev, CLOCK_UCLKB, w);
    udelay(200);
    direct_prog_did(dev, CLOCK_UCLK, did);
    direct_prog_did(dev, CLOCK_UCLKB, did);
    udelay(20);
    int rc = exit_dfs_bypass(dev, CLOCK_UCLK);
    // The bitwise OR keeps the second exit from being skipped when the first one failed, so both
    // PLLs are asked to leave bypass.
    return exit_dfs_bypass(dev, CLOCK_UCLKB) | rc;
}

uint32_t get_umc_pstate_frequency(int dev, uint32_t p)
{
    if (p > UMC_PSTATES - 1)
        p = UMC_PSTATES - 1;
    uint32_t v = 0;
    smn_read(dev, R_UMC_PSTATE_TABLE, &v);
    // One 32-bit word holds the four entries, eight bits each: P-state 2 sits in bits 16 to 23.
    // The frequency is stored in units of 10 MHz, so 90 reads as 900 MHz. An entry without its
    // valid bit gives 0, which no bucket accepts.
    uint32_t e = regfields::extract32(v, 8 * p, 8);
    if (!FIELD_EX32(e, UMC_PSTATE_ENTRY, VALID)) {
        printf("umc_pstate: %d is invalid!\n", (int)p);
        return 0;
    }
    return FIELD_EX32(e, UMC_PSTATE_ENTRY, MHZ10) * 10;
}

int generate_umc_pstate(int dev, float *f)
{
    constexpr int N = (int)UMC_PSTATES;
    const uint32_t *thr = umc_pstate_threshold_mhz;
    uint32_t mhz[N];
    int map[N], bucket_of[N];
    for (int b = 0; b < N; b++)
        map[b] = -1;
    // Each P-state goes into the fastest bucket it reaches; a later P-state
    // takes the bucket over. Below 100 MHz a P-state has no bucket.
    for (int p = 0; p < N; p++) {
        mhz[p] = get_umc_pstate_frequency(dev, (uint32_t)p);
        bucket_of[p] = -1;
        // The thresholds fall from 700 to 100, so the first one reached is the fastest: 600 MHz
        // lands in bucket 1. When two P-states share a bucket, the higher-numbered one is kept.
        for (int b = 0; b < N; b++)
            if (mhz[p] >= thr[b]) {
                map[b] = p;
                bucket_of[p] = b;
                break;
            }
    }
    // Take a wish of 550 MHz, which reaches bucket 1. If that bucket is filled, its P-state is
    // used. If it is empty but bucket 0 is filled, k becomes 0. Slower buckets are searched last.
    float want = 1000.0f * *f;
    int k = -1;
    bool reached = false;
    for (int b = 0; b < N && k < 0; b++) {
        if (!(want >= (float)thr[b]))
            continue;
        reached = true;
        // The bucket itself or a faster one first, else a slower one.
        for (int j = b; j >= 0 && k < 0; j--)
            if (map[j] >= 0)
                k = j;
        for (int j = b + 1; j < N && k < 0; j++)
            if (map[j] >= 0)
                k = j;
    }
    // No bucket was found, either because the wish is below 100 MHz or because the table has no
    // usable entry. A low wish takes the bucket of the last P-state if it has one. Otherwise k is
    // 3, whose map entry may be -1, and that is then returned.
    if (k < 0)
        k = !reached && bucket_of[N - 1] >= 0 ? bucket_of[N - 1] : N - 1;
    // A faster bucket than asked for raises the frequency to its threshold: 550 MHz served by
    // bucket 0 becomes 0.7 GHz. A slower bucket leaves *f unchanged.
    if ((float)thr[k] > want)
        *f = (float)thr[k] / 1000.0f;
    int chosen = map[k];
    for (int p = 0; p < N; p++) {
        double ghz = mhz[p] / 1000.0;
        if (p == chosen)
            smu_printf(SMU_INFO, 0, "[INFO]:[pstate %d: %f GHZ]\n", p, ghz);
        else
            smu_printf(SMU_INFO, 0, "[INFO]: pstate %d: %f GHZ\n", p, ghz);
    }
    return chosen;
}

void preload_umc_pstate(int dev, int p)
{
    SMU_DEBUG(DBG_CLOCK, "set umc pstate %d\n", p);
    for (uint32_t u = 0; u < UMC_INSTANCES; u++) {
        // Each memory controller instance has its own register, so the P-state is merged into each
        // one separately and the other bits are kept.
        uint32_t v = FIELD_DP32(umc_register_read(dev, R_mmMStateCtrl, u), mmMStateCtrl, PSTATE, (uint32_t)p & 7);
        umc_register_write(dev, R_mmMStateCtrl, v, u);
        SMU_DEBUG(DBG_CLOCK, "mmMStateCtrl %x=%x\n", A_mmMStateCtrl + (u << 20), v);
    }
}

uint32_t fcstate_preload_word(uint32_t dfs_index, uint32_t did)
{
    // The DFS output becomes a one-hot selection of two bits: index 0 gives 1 and index 1 gives 2.
    // An index of 2 would select neither.
    uint32_t w = FIELD_DP32(0, FCSTATE_PRELOAD, DFS_SEL, (1u << dfs_index) & 3);
    w = FIELD_DP32(w, FCSTATE_PRELOAD, FBMULT_LOAD, 1);
    w = FIELD_DP32(w, FCSTATE_PRELOAD, DID_LOAD, 1);
    w = FIELD_DP32(w, FCSTATE_PRELOAD, DID, did);
    return FIELD_DP32(w, FCSTATE_PRELOAD, VALID, 1);
}

void preload_clock_ids(int dev, uint32_t id, uint32_t w, uint32_t did)
{
    // The bound protects the lookup in clocks below; an id outside the table writes nothing.
    if (id >= CLOCK_DOMAINS)
        return;
    smn_write_field(dev, clk_pll_reg(id, PLL_FRAC_CTRL), R_PLL_FRAC_CTRL_FRAC_EN_MASK, R_PLL_FRAC_CTRL_FRAC_EN_MASK);
    uint32_t word = fcstate_preload_word(clocks[id].dfs_index, did);
    uint32_t r2 = clk_pll_reg(id, FCState_config_2), r3 = clk_pll_reg(id, FCState_config_3);
    SMU_DEBUG(DBG_CLOCK, "FCState_config_2(0x%x):0x%x\n", r2, word);
    smn_write(dev, r2, word);
    SMU_DEBUG(DBG_CLOCK, "FCState_config_3(0x%x):0x%x\n", r3, w);
    smn_write(dev, r3, w);
}
