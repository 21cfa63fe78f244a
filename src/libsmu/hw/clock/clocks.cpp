#include "libsmu/hw/clock/clocks.h"

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/deepsleep.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

// Clocks that program their own PLL at start-up; the others take the
// multiplier another clock of their PLL left there.
static constexpr uint32_t PLL_OWNER_IDS = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 6) | (1u << 8) |
                                          (1u << 13);
// Window a stopped tracer is started with, in reference cycles (1 ms).
static constexpr uint32_t TRACER_DEFAULT_WINDOW = 100000;

static bool valid(uint32_t id)
{
    return id < CLOCK_DOMAINS;
}

uint32_t clk_pll_reg(uint32_t id, pll_reg r)
{
    return pll_reg_num(clocks[id].pll, r);
}

uint32_t clk_dfs_reg(uint32_t id, dfs_reg r)
{
    return dfs_reg_num(clocks[id].dfs, r);
}

static uint32_t fuse_dfs_reg(uint32_t id)
{
    return pll_fuse_dfs_reg_num(clocks[id].pll, clocks[id].dfs_index);
}

uint32_t clk_read(int dev, uint32_t reg, smn_view *view)
{
    uint32_t v = 0;
    smn_view_read(dev, view, reg, &v);
    return v;
}

int clk_poll(int dev, uint32_t reg, uint32_t mask, uint32_t want, clk_wait_bound bound, uint32_t *last)
{
    uint64_t budget_us = bound.max_reads * (bound.gap_us ? bound.gap_us : 1);
    uint64_t t0 = monotonic_us();
    uint32_t v = 0;
    int rc = -1;
    // The wait gives up only on a read made after its time had run out, so
    // a process that was not scheduled for the whole budget (a busy host, a
    // contended lock) still looks at the register once more before it
    // reports the hardware stuck.
    bool late = false;
    for (uint64_t n = 0; n < bound.max_reads; n++) {
        v = clk_read(dev, reg);
        if ((v & mask) == want) {
            rc = 0;
            break;
        }
        if (late)
            break;
        late = monotonic_us() - t0 >= budget_us;
        if (bound.gap_us)
            udelay(bound.gap_us);
    }
    if (last)
        *last = v;
    return rc;
}

static int poll_fsm(int dev, uint32_t id, uint32_t mask, bool set, clk_wait_bound bound)
{
    return clk_poll(dev, clk_pll_reg(id, PLL_FSM_STATUS), mask, set ? mask : 0, bound, nullptr);
}

const char *get_clock_name(uint32_t id)
{
    if (valid(id))
        return clocks[id].name;
    return id == CLOCK_MEMCLK ? "memclk" : "unkown";
}

float get_reference_clock_frequency(int dev, uint32_t id, smn_view *view)
{
    if (!valid(id))
        return 0.0f;
    uint32_t v = clk_read(dev, clk_pll_reg(id, PLL_REFCLK), view);
    return 0.1f / (float)(1u << FIELD_EX32(v, PLL_REFCLK, DIV));
}

uint32_t get_clock_hw_fbmult(int dev, uint32_t id, smn_view *view)
{
    return valid(id) ? clk_read(dev, clk_pll_reg(id, PLL_FBMULT), view) : 0;
}

uint32_t get_clock_hw_did(int dev, uint32_t id, smn_view *view)
{
    if (!valid(id))
        return 0;
    // The DID field is taken once the handshake reads valid; after the
    // budget the last value read is used as it is. A status this snapshot
    // already read with the handshake valid is not polled again; the last
    // value of a poll is the status every later reader of the snapshot sees.
    uint32_t reg = clk_dfs_reg(id, DFS_STATUS), s = 0;
    if (smn_view_find(view, reg, &s) && (s & DFS_STATUS_HS_MASK) == DFS_STATUS_HS_READY)
        return FIELD_EX32(s, DFS_STATUS, DID);
    clk_poll(dev, reg, DFS_STATUS_HS_MASK, DFS_STATUS_HS_READY, CLK_WAIT_DID, &s);
    smn_view_keep(view, reg, s);
    return FIELD_EX32(s, DFS_STATUS, DID);
}

float get_clock_vco_freqency(int dev, uint32_t id, float fref)
{
    return caculate_vco_frequency(get_clock_hw_fbmult(dev, id), fref);
}

uint32_t get_clk_fsm_status(int dev, uint32_t id, smn_view *view)
{
    return valid(id) ? clk_read(dev, clk_pll_reg(id, PLL_FSM_STATUS), view) : 0;
}

uint32_t get_clk_status(int dev, uint32_t id, smn_view *view)
{
    return valid(id) ? clk_read(dev, clk_dfs_reg(id, DFS_STATUS), view) : 0;
}

static const float bypass_dividers[4] = {1.0f, 1.5f, 2.0f, 3.0f};

float get_clock_setting_freqency(int dev, uint32_t id, float *dfs_out, float *vco_out, smn_view *view)
{
    if (!valid(id))
        return 0.0f;
    // One read-back is one look at the clock: the DFS status that ended the
    // DID handshake also gives the bypass and deep-sleep bits.
    smn_view own;
    if (!view)
        view = &own;
    float fref = get_reference_clock_frequency(dev, id, view);
    uint32_t did = get_clock_hw_did(dev, id, view);
    uint32_t w = get_clock_hw_fbmult(dev, id, view);
    float vco = caculate_vco_frequency(w, fref);
    float d = caculate_frequency(w, did, fref);
    if (dfs_out)
        *dfs_out = d;
    if (vco_out)
        *vco_out = vco;

    uint32_t s = clk_read(dev, clk_dfs_reg(id, DFS_STATUS), view);
    uint32_t m = clk_read(dev, clk_dfs_reg(id, DFS_BYPASS_MUX), view);
    float b = bypass_dividers[FIELD_EX32(m, DFS_BYPASS_MUX, DIV)];
    if (FIELD_EX32(s, DFS_STATUS, BYPASS_REF))
        return fref / b;
    // A post divider of 0 divides by 1, as the DFS does.
    float p = 1.0f;
    if (FIELD_EX32(clk_read(dev, clk_dfs_reg(id, DFS_POSTDIV_ENABLE), view), DFS_POSTDIV_ENABLE, EN)) {
        uint32_t pd = FIELD_EX32(clk_read(dev, clk_dfs_reg(id, DFS_POSTDIV), view), DFS_POSTDIV, DIV);
        if (pd)
            p = (float)pd;
    }
    float f = d / p / b;
    if (!FIELD_EX32(s, DFS_STATUS, AWAKE))
        f = f / (float)(1u << FIELD_EX32(s, DFS_STATUS, DS_K));
    return f;
}

float get_clock_tracer_frequency(int dev, uint32_t id, smn_view *view)
{
    if (!valid(id))
        return 0.0f;
    // Clocks of one PLL block share its tracer control word.
    uint32_t ctrl = clk_read(dev, clocks[id].tracer_ctrl, view);
    uint32_t window = FIELD_EX32(ctrl, TRACER_CTRL, WINDOW);
    // A tracer that is stopped, or runs with a window of 0 and so counts
    // nothing, is started with the default window.
    if (!FIELD_EX32(ctrl, TRACER_CTRL, EN) || window == 0) {
        window = TRACER_DEFAULT_WINDOW;
        ctrl = FIELD_DP32(ctrl, TRACER_CTRL, EN, 1);
        ctrl = FIELD_DP32(ctrl, TRACER_CTRL, WINDOW, window);
        smn_view_write(dev, view, clocks[id].tracer_ctrl, ctrl);
        mdelay(1);
    }
    uint32_t count = clk_read(dev, clocks[id].tracer_count, view);
    return (float)count * TRACER_REF_GHZ / (float)window;
}

// Requests entry into or exit from DFS bypass and waits for the request to
// be taken and for the outputs to follow.
static int dfs_bypass(int dev, uint32_t id, uint32_t request, bool bypassed)
{
    if (!valid(id))
        return 0;
    uint32_t req = clk_pll_reg(id, PLL_BYPASS_REQ);
    smn_write(dev, req, request);
    if (clk_poll(dev, req, request, 0, CLK_WAIT_BYPASS, nullptr) < 0)
        return -1;
    return poll_fsm(dev, id, R_PLL_FSM_STATUS_BYPASSED_MASK, bypassed, CLK_WAIT_FSM);
}

int enter_dfs_bypass(int dev, uint32_t id)
{
    return dfs_bypass(dev, id, R_PLL_BYPASS_REQ_ENTER_MASK, true);
}

int exit_dfs_bypass(int dev, uint32_t id)
{
    return dfs_bypass(dev, id, R_PLL_BYPASS_REQ_EXIT_MASK, false);
}

static void write_duty(int dev, uint32_t id, uint32_t duty)
{
    smn_write_field(dev, fuse_dfs_reg(id), R_PLL_FUSE_DFS_DUTY_MASK, FIELD_DP32(0, PLL_FUSE_DFS, DUTY, duty & 3));
}

int set_clock_duty_fuse(int dev, uint32_t id, uint32_t duty)
{
    if (!valid(id))
        return -1;
    if (FIELD_EX32(clk_read(dev, fuse_dfs_reg(id)), PLL_FUSE_DFS, DUTY) == duty)
        return 0;
    uint32_t cfg_reg = clk_pll_reg(id, PLL_BYPASS_CFG);
    if (FIELD_EX32(clk_read(dev, cfg_reg), PLL_BYPASS_CFG, DUTY_LATCH)) {
        write_duty(dev, id, duty);
        return 0;
    }
    // The first duty change restarts the PLL with its outputs on the
    // reference; without bypass a restart would stop the running clocks.
    if (enter_dfs_bypass(dev, id) < 0)
        return -1;
    smn_write_field(dev, cfg_reg, R_PLL_BYPASS_CFG_DUTY_LATCH_MASK, R_PLL_BYPASS_CFG_DUTY_LATCH_MASK);
    write_duty(dev, id, duty);
    uint32_t en = clk_pll_reg(id, PLL_ENABLE);
    smn_write(dev, en, 0);
    int rc = poll_fsm(dev, id, R_PLL_FSM_STATUS_ENABLED_MASK, false, CLK_WAIT_FSM);
    smn_write(dev, en, 1);
    rc |= poll_fsm(dev, id, R_PLL_FSM_STATUS_ENABLED_MASK, true, CLK_WAIT_FSM);
    rc |= exit_dfs_bypass(dev, id);
    return rc ? -1 : 0;
}

static void bypass_mux_field(int dev, uint32_t id, uint32_t mask, uint32_t shift, uint32_t value)
{
    if (valid(id))
        smn_write_field(dev, clk_dfs_reg(id, DFS_BYPASS_MUX), mask, value << shift);
}

void postdfs_bypass_mux_select(int dev, uint32_t id, uint32_t source)
{
    bypass_mux_field(dev, id, R_DFS_BYPASS_MUX_SEL_MASK, R_DFS_BYPASS_MUX_SEL_SHIFT, source > 4 ? 0 : source);
}

void postdfs_bypass_mux_div(int dev, uint32_t id, uint32_t code)
{
    bypass_mux_field(dev, id, R_DFS_BYPASS_MUX_DIV_MASK, R_DFS_BYPASS_MUX_DIV_SHIFT, code > 3 ? 3 : code);
}

int compare_fbmult(uint32_t a, uint32_t b)
{
    uint32_t ka = fbmult_key(a), kb = fbmult_key(b); // the exponent is not compared
    return ka > kb ? 1 : ka < kb ? -1 : 0;
}

// A multiplier with a fraction needs the PLL's fractional mode.
static void frac_mode_for(int dev, uint32_t id, uint32_t w)
{
    if (FIELD_EX32(w, FBMULT, FRAC))
        smn_write_field(dev, clk_pll_reg(id, PLL_FRAC_CTRL), R_PLL_FRAC_CTRL_FRAC_EN_MASK,
                        R_PLL_FRAC_CTRL_FRAC_EN_MASK);
}

int prog_fbmult(int dev, uint32_t id, uint32_t w)
{
    if (!valid(id))
        return -1;
    uint32_t old = get_clock_hw_fbmult(dev, id);
    uint32_t did = get_clock_hw_did(dev, id);
    frac_mode_for(dev, id, w);
    int cmp = compare_fbmult(old, w);
    // The deep-sleep divider is kept in range for the lower of the two
    // frequencies: before a decrease, after an increase.
    if (cmp > 0)
        set_deepsleep_divid(dev, id, did, w);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT), w);
    if (cmp < 0)
        set_deepsleep_divid(dev, id, did, w);
    return 0;
}

void direct_prog_fbmult(int dev, uint32_t id, uint32_t w)
{
    if (!valid(id))
        return;
    frac_mode_for(dev, id, w);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT), w);
}

int direct_prog_fbmult_and_startup_pll(int dev, uint32_t id, uint32_t w)
{
    if (!valid(id))
        return -1;
    frac_mode_for(dev, id, w);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT_STARTUP), w);
    return poll_fsm(dev, id, R_PLL_FSM_STATUS_LOCKED_MASK, true, CLK_WAIT_STARTUP);
}

void direct_prog_did(int dev, uint32_t id, uint32_t did)
{
    if (valid(id))
        smn_write(dev, clk_dfs_reg(id, DFS_DID), did);
}

int change_did(int dev, uint32_t id, uint32_t did)
{
    if (!valid(id))
        return -1;
    uint32_t old = get_clock_hw_did(dev, id);
    uint32_t w = get_clock_hw_fbmult(dev, id);
    if (old < did)
        set_deepsleep_divid(dev, id, did, w);
    smn_write(dev, clk_dfs_reg(id, DFS_DID), did);
    if (clk_poll(dev, clk_dfs_reg(id, DFS_STATUS), R_DFS_STATUS_HS_VALID_MASK, R_DFS_STATUS_HS_VALID_MASK,
                 CLK_WAIT_FSM, nullptr) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s, %s change did timeout (set did %x)\n", "change_did",
                   clocks[id].name, did);
        return -1;
    }
    if (old > did)
        set_deepsleep_divid(dev, id, did, w);
    uint32_t now = get_clock_hw_did(dev, id);
    if (now != did) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:ERROR: %s, %s change did failed                (set did %x but current did %x)\n",
                   "change_did", clocks[id].name, did, now);
        return -1;
    }
    return 0;
}

void clk_set_step_mode(int dev, uint32_t id, uint32_t mode)
{
    smn_write_field(dev, clk_pll_reg(id, PLL_STEP_CTRL), R_PLL_STEP_CTRL_MODE_MASK,
                    FIELD_DP32(0, PLL_STEP_CTRL, MODE, mode));
}

int setup_baby_step(int dev, uint32_t id, uint16_t step)
{
    if (!valid(id))
        return -1;
    smn_write_field(dev, clk_pll_reg(id, PLL_FRAC_CTRL), R_PLL_FRAC_CTRL_FRAC_EN_MASK, R_PLL_FRAC_CTRL_FRAC_EN_MASK);
    clk_set_step_mode(dev, id, PLL_STEP_MODE_STEPPING);
    smn_write(dev, clk_pll_reg(id, PLL_STEP), step);
    return 0;
}

int baby_step(int dev, uint32_t id, uint32_t w, uint16_t step)
{
    if (!valid(id))
        return -1;
    setup_baby_step(dev, id, step);
    uint32_t old = get_clock_hw_fbmult(dev, id);
    uint32_t did = get_clock_hw_did(dev, id);
    int cmp = compare_fbmult(old, w);
    if (cmp > 0)
        set_deepsleep_divid(dev, id, did, w);
    smn_write(dev, clk_pll_reg(id, PLL_FBMULT), w);
    // On a time-out the step control is left stepping.
    if (poll_fsm(dev, id, R_PLL_FSM_STATUS_LOCKED_MASK, true, CLK_WAIT_STEP) < 0)
        return -1;
    if (cmp < 0)
        set_deepsleep_divid(dev, id, did, w);
    clk_set_step_mode(dev, id, PLL_STEP_MODE_IDLE);
    return 0;
}

int clock_warm_reset(int dev, uint32_t id, bool assert_reset, bool keep_values)
{
    if (!valid(id))
        return -1;
    uint32_t cfg = clk_pll_reg(id, PLL_RESET_CFG);
    uint32_t req = clk_pll_reg(id, PLL_RESET_REQ);
    uint32_t en = clk_pll_reg(id, PLL_ENABLE);
    if (assert_reset) {
        smn_write(dev, en, 0);
        smn_write_field(dev, cfg, R_PLL_RESET_CFG_WARM_MASK | R_PLL_RESET_CFG_NOKEEP_MASK,
                        R_PLL_RESET_CFG_WARM_MASK | (keep_values ? 0 : R_PLL_RESET_CFG_NOKEEP_MASK));
        smn_write(dev, req, 1);
        return poll_fsm(dev, id, R_PLL_FSM_STATUS_BYPASSED_MASK, true, CLK_WAIT_FSM);
    }
    smn_write(dev, en, 1);
    // The reset is released even when the PLL did not report its restart.
    int rc = poll_fsm(dev, id, R_PLL_FSM_STATUS_LOCKED_MASK, true, CLK_WAIT_FSM);
    smn_write_field(dev, cfg, R_PLL_RESET_CFG_WARM_MASK, R_PLL_RESET_CFG_WARM_MASK);
    smn_write(dev, req, 0);
    return rc;
}

void refclk_initial(int dev, uint32_t id)
{
    if (!valid(id))
        return;
    smn_write(dev, clk_pll_reg(id, PLL_REFCLK_CFG0), 0);
    smn_write(dev, clk_pll_reg(id, PLL_REFCLK_CFG1), 0);
}

int startup_clk_fuse_initial(int dev, uint32_t id, float f)
{
    if (!valid(id))
        return -1;
    float fref = get_reference_clock_frequency(dev, id);
    uint32_t enable = clk_pll_reg(id, PLL_FUSE_ENABLE);
    if (fref > f) {
        refclk_initial(dev, id);
        smn_write(dev, enable, 0);
        return 0;
    }
    // The setting is chosen before anything is written: a target the PLL
    // cannot reach ends the process with the start-up registers untouched.
    uint32_t fb_reg = clk_pll_reg(id, PLL_FUSE_FBMULT);
    uint32_t frac_reg = clk_pll_reg(id, PLL_FUSE_FRAC);
    bool owner = PLL_OWNER_IDS & (1u << id);
    uint32_t w = 0, did = 0;
    if (owner) {
        if (id == 0)
            generate_gfxclock_setting(&w, &did, false, f, fref, 0.0f);
        else
            generate_clock_setting(&w, &did, f, fref, 0.0f);
    } else {
        // The fraction is there unless the register says it is 0.
        uint32_t fb = clk_read(dev, fb_reg);
        uint32_t fr = clk_read(dev, frac_reg);
        w = FIELD_DP32(0, FBMULT, INT, FIELD_EX32(fb, PLL_FUSE_FBMULT, INT));
        w = FIELD_DP32(w, FBMULT, EXP, FIELD_EX32(fb, PLL_FUSE_FBMULT, EXP));
        if (!FIELD_EX32(fr, PLL_FUSE_FRAC, ZERO))
            w = FIELD_DP32(w, FBMULT, FRAC, FIELD_EX32(fr, PLL_FUSE_FRAC, FRAC));
        did = generate_did(w, f, fref);
    }
    refclk_initial(dev, id);
    if (owner) {
        uint32_t frac = FIELD_EX32(w, FBMULT, FRAC);
        uint32_t fb = FIELD_DP32(0, PLL_FUSE_FBMULT, INT, FIELD_EX32(w, FBMULT, INT));
        fb = FIELD_DP32(fb, PLL_FUSE_FBMULT, EXP, FIELD_EX32(w, FBMULT, EXP));
        smn_write(dev, fb_reg, fb);
        smn_write(dev, frac_reg, FIELD_DP32(frac, PLL_FUSE_FRAC, ZERO, frac == 0));
    }
    smn_write(dev, fuse_dfs_reg(id), did & R_PLL_FUSE_DFS_DID_MASK);
    smn_write(dev, enable, 1);
    return 0;
}

void set_pll_pwdn_state(int dev, uint32_t id, uint32_t state)
{
    if (valid(id))
        smn_write_field(dev, clk_pll_reg(id, PLL_REFCLK), R_PLL_REFCLK_PWDN_MASK,
                        FIELD_DP32(0, PLL_REFCLK, PWDN, state & 3));
}

int power_down_pll(int dev, uint32_t id, uint32_t mode)
{
    if (!valid(id))
        return -1;
    uint32_t v = mode == 0 ? R_PLL_POWER_CTRL_DOWN0_MASK
               : mode == 2 ? R_PLL_POWER_CTRL_DOWN2_MASK
                           : R_PLL_POWER_CTRL_DOWN1_MASK;
    smn_write(dev, clk_pll_reg(id, PLL_POWER_CTRL), v);
    if (poll_fsm(dev, id, R_PLL_FSM_STATUS_PWRDN_MASK, true, CLK_WAIT_FSM) < 0)
        return -1;
    return poll_fsm(dev, id, R_PLL_FSM_STATUS_BYPASSED_MASK, true, CLK_WAIT_FSM);
}

int power_up_pll(int dev, uint32_t id)
{
    if (!valid(id))
        return -1;
    uint32_t n = FIELD_EX32(clk_read(dev, clk_pll_reg(id, PLL_REFCLK)), PLL_REFCLK, DIV);
    smn_write_field(dev, clk_pll_reg(id, PLL_REFCLK_MHZ), R_PLL_REFCLK_MHZ_MHZ_MASK,
                    FIELD_DP32(0, PLL_REFCLK_MHZ, MHZ, 100u >> n));
    smn_write(dev, clk_pll_reg(id, PLL_POWER_CTRL), R_PLL_POWER_CTRL_UP_MASK);
    if (poll_fsm(dev, id, R_PLL_FSM_STATUS_LOCKED_MASK, false, CLK_WAIT_FSM) < 0)
        return -1;
    return exit_dfs_bypass(dev, id);
}

void debug_log(int dev, uint32_t id)
{
    // Register reads for a line nobody sees are skipped.
    if (!valid(id) || !smu_pr_level_debug(DBG_CLOCK))
        return;
    float fref = get_reference_clock_frequency(dev, id);
    uint32_t w = get_clock_hw_fbmult(dev, id);
    uint32_t did = get_clock_hw_did(dev, id);
    SMU_DEBUG(DBG_CLOCK, "Final %s: freq %fMHZ, fbmult 0x%08x(int %d frac %d fid = %f) did 0x%x(div %f)\n",
              clocks[id].name, (double)(caculate_frequency(w, did, fref) * 1000.0f), w,
              (int)FIELD_EX32(w, FBMULT, INT), (int)FIELD_EX32(w, FBMULT, FRAC), (double)fbmult2fid(w), did,
              (double)did2divider(did));
}
