// The clock domains: one PLL block per PLL (reference, multiplier, fractional
// and stepped changes, DFS bypass, enable, warm reset, power) and one DFS
// block per clock (divider with its handshake, deep sleep, post divider, stop
// and gate, bypass divider), with the frequency tracers. State that changes
// over time (a request being taken, a PLL locking, a divider handshake, a
// tracer window) is evaluated when read.
//
// Control: clock DEV                       every clock's setting and frequency
//          clock DEV image poweron|booted  reset every block to an image
//          clock DEV fault CLOCK ...       bypass-stuck, handshake-stuck,
//                                          did-differs on|off; fsm BIT 0|1|off
//          clock DEV state CLOCK ...       did0, postdiv0, tracer-window0
//          clock DEV faults off            clear every fault
//          clock DEV idle CLOCK on|off     the clock is idle (deep sleep
//                                          takes effect where allowed)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "clocks.h"
#include "libsmu/hw/clock/clock_regs.h"
#include "plant.h"
#include "sim.h"

namespace sim {

namespace {

// Time a bypass request takes to be accepted, a DFS handshake to finish, a
// PLL to lock after a start, and one update of a stepped change.
constexpr double kRequestS = 2e-6;
constexpr double kHandshakeS = 2e-6;
constexpr double kLockS = 20e-6;
constexpr double kStepS = 1e-6;
constexpr double kStepMaxS = 5e-3;

// A bit that takes the value `to` at time `at` and reads `from` before.
struct Latched {
    bool from = false, to = false;
    double at = 0;
    bool get(double now) const { return now >= at ? to : from; }
    void set(bool v, double now, double delay)
    {
        from = get(now);
        to = v;
        at = now + delay;
    }
    // Drops to !v now and reaches v after delay.
    void settle(bool v, double now, double delay)
    {
        from = !v;
        to = v;
        at = now + delay;
    }
    void hold(bool v)
    {
        from = to = v;
        at = 0;
    }
};

struct Pll {
    uint32_t base = 0;
    Latched bypass, locked, pwrdn, enabled, in_reset;
    uint32_t req_bits = 0; // bypass request bits not yet taken
    double req_at = 0;
    // Faults.
    bool bypass_stuck = false;
    std::map<unsigned, bool> fsm_hold; // FSM status bit -> value it is held at
    // Power-on values the PLL returns to in a reset that does not keep them.
    uint32_t reset_fbmult = 0;
};

struct Dfs {
    uint32_t did_old = 0, did_new = 0;
    Latched handshake; // set once the divider in did_new is in effect
    uint32_t reset_did = 0;
    bool handshake_stuck = false, did_differs = false, idle = false;
};

struct ClockBlocks {
    std::map<uint32_t, Pll> plls; // by block base
    Dfs dfs[CLOCK_DOMAINS];
    std::map<uint32_t, double> tracer_start; // tracer control register -> start of its window
    std::string image = "booted";

    Pll &pll(uint32_t base)
    {
        Pll &p = plls[base];
        p.base = base;
        return p;
    }
};

uint32_t preg(uint32_t base, pll_reg r)
{
    return pll_reg_num(base, r);
}

uint32_t dreg(uint32_t id, dfs_reg r)
{
    return dfs_reg_num(clocks[id].dfs, r);
}

// Image values of each PLL and DFS.
struct PllImage {
    uint32_t base, refdiv, fbmult;
};
struct Image {
    const char *name;
    PllImage pll[7];
    uint32_t did[CLOCK_DOMAINS];
    bool frac_mode;
};

// Power-on: every PLL at 3 GHz on the 100 MHz reference, every DFS with
// DID 0, its output the reference. Booted: the clocks the boot firmware sets.
const Image kImages[] = {
    {"poweron",
     {{R_PLL_GFX, 0, 0x1E}, {R_PLL_SOC, 0, 0x1E}, {R_PLL_DF, 0, 0x1E}, {R_PLL_UMC0, 0, 0x1E},
      {R_PLL_UMC1, 0, 0x1E}, {R_PLL_SMN, 0, 0x1E}, {R_PLL_WAFL, 0, 0x1E}},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     false},
    {"booted",
     {{R_PLL_GFX, 1, 0x3C}, {R_PLL_SOC, 0, 0x22}, {R_PLL_DF, 0, 0x24}, {R_PLL_UMC0, 0, 0x23},
      {R_PLL_UMC1, 0, 0x23}, {R_PLL_SMN, 0, 0x30}, {R_PLL_WAFL, 0, 0x32}},
     {8, 32, 12, 14, 14, 45, 38, 38, 64, 64, 8, 98, 98, 30},
     true},
};

double divider(uint32_t did)
{
    if (did == 0)
        return 1.0;
    if (did <= 64)
        return did * 0.25;
    if (did <= 96)
        return 16.0 + (did - 64) * 0.5;
    if (did <= 126)
        return 32.0 + (did - 96);
    return 128.0;
}

uint32_t key(uint32_t w)
{
    return (FIELD_EX32(w, FBMULT, INT) << 16) | FIELD_EX32(w, FBMULT, FRAC);
}

double fref_of(Device &d, uint32_t base)
{
    return 0.1 / (double)(1u << FIELD_EX32(d.load(preg(base, PLL_REFCLK)), PLL_REFCLK, DIV));
}

bool pll_bypassed(Pll &p, double now)
{
    return p.bypass.get(now) || p.in_reset.get(now) || p.pwrdn.get(now);
}

bool pll_running(Pll &p, double now)
{
    return p.enabled.get(now) && !p.pwrdn.get(now) && !p.in_reset.get(now);
}

uint32_t fsm_status(Device &d, Pll &p)
{
    double now = now_s();
    uint32_t v = d.load(preg(p.base, PLL_FSM_STATUS));
    v = FIELD_DP32(v, PLL_FSM_STATUS, BYPASSED, pll_bypassed(p, now));
    v = FIELD_DP32(v, PLL_FSM_STATUS, LOCKED, p.locked.get(now));
    v = FIELD_DP32(v, PLL_FSM_STATUS, PWRDN, p.pwrdn.get(now));
    v = FIELD_DP32(v, PLL_FSM_STATUS, ENABLED, p.enabled.get(now));
    bool dfs_done = true;
    ClockBlocks &cb = d.block<ClockBlocks>();
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++)
        if (clocks[id].pll == p.base && !cb.dfs[id].handshake.get(now))
            dfs_done = false;
    v = FIELD_DP32(v, PLL_FSM_STATUS, DFS_DONE, dfs_done);
    for (auto &h : p.fsm_hold)
        v = regfields::deposit32(v, h.first, 1, h.second);
    return v;
}

uint32_t did_in_effect(Dfs &f, double now)
{
    return f.handshake.get(now) ? f.did_new : f.did_old;
}

bool asleep(Device &d, uint32_t id)
{
    return d.block<ClockBlocks>().dfs[id].idle && d.load(dreg(id, DFS_DS_ALLOW)) != 0;
}

uint32_t dfs_status(Device &d, uint32_t id)
{
    ClockBlocks &cb = d.block<ClockBlocks>();
    Dfs &f = cb.dfs[id];
    double now = now_s();
    bool done = f.handshake.get(now);
    bool sleeping = asleep(d, id);
    uint32_t did = did_in_effect(f, now);
    if (f.did_differs)
        did = (did + 1) & R_DFS_DID_DID_MASK;
    uint32_t v = 0;
    v = FIELD_DP32(v, DFS_STATUS, AWAKE, !sleeping);
    v = FIELD_DP32(v, DFS_STATUS, DS_K, sleeping ? FIELD_EX32(d.load(dreg(id, DFS_DS_DIVIDER)), DFS_DS_DIVIDER, K) : 0);
    v = FIELD_DP32(v, DFS_STATUS, HS_VALID, done);
    v = FIELD_DP32(v, DFS_STATUS, HS_BUSY, !done);
    v = FIELD_DP32(v, DFS_STATUS, HS_DONE, done);
    v = FIELD_DP32(v, DFS_STATUS, BYPASS_REF, pll_bypassed(cb.pll(clocks[id].pll), now));
    v = FIELD_DP32(v, DFS_STATUS, DID, did);
    return v;
}

void write_did(Device &d, uint32_t id, uint32_t v)
{
    Dfs &f = d.block<ClockBlocks>().dfs[id];
    double now = now_s();
    d.store(dreg(id, DFS_DID), v);
    f.did_old = did_in_effect(f, now);
    f.did_new = v & R_DFS_DID_DID_MASK;
    if (f.handshake_stuck)
        f.handshake.hold(false);
    else
        f.handshake.settle(true, now, kHandshakeS);
}

// The multiplier an FBMULT word gives; without fractional mode the PLL runs
// on the integer part.
double fid_of(uint32_t w, bool frac_en)
{
    double frac = frac_en ? FIELD_EX32(w, FBMULT, FRAC) / 65536.0 : 0.0;
    return (FIELD_EX32(w, FBMULT, INT) + frac) / (double)(1u << FIELD_EX32(w, FBMULT, EXP));
}

// The output frequency of a clock in GHz, as the hardware produces it.
double output_ghz(Device &d, uint32_t id)
{
    ClockBlocks &cb = d.block<ClockBlocks>();
    const clk_domain &c = clocks[id];
    Pll &p = cb.pll(c.pll);
    double now = now_s();
    uint32_t ctrl = d.load(dreg(id, DFS_CLOCK_CTRL));
    if (FIELD_EX32(ctrl, DFS_CLOCK_CTRL, STOP) || FIELD_EX32(ctrl, DFS_CLOCK_CTRL, GATE))
        return 0.0;
    static const double bypass_div[4] = {1.0, 1.5, 2.0, 3.0};
    double b = bypass_div[FIELD_EX32(d.load(dreg(id, DFS_BYPASS_MUX)), DFS_BYPASS_MUX, DIV)];
    double fref = fref_of(d, c.pll);
    if (pll_bypassed(p, now))
        return fref / b;
    if (!pll_running(p, now))
        return 0.0;
    uint32_t w = d.load(preg(c.pll, PLL_FBMULT));
    bool frac_en = FIELD_EX32(d.load(preg(c.pll, PLL_FRAC_CTRL)), PLL_FRAC_CTRL, FRAC_EN);
    double fid = fid_of(w, frac_en);
    // Spread spectrum sweeps the multiplier down to its low end and back:
    // the clock runs at the middle of the sweep on average.
    if (FIELD_EX32(d.load(preg(c.pll, PLL_SS_CTRL)), PLL_SS_CTRL, EN)) {
        double low = fid_of(d.load(preg(c.pll, PLL_SS_FBMULT_LOW)), frac_en);
        if (low < fid)
            fid = (fid + low) / 2.0;
    }
    uint32_t did = did_in_effect(cb.dfs[id], now);
    double out = did == 0 ? fref : fid * fref / divider(did);
    uint32_t pd = FIELD_EX32(d.load(dreg(id, DFS_POSTDIV)), DFS_POSTDIV, DIV);
    if (FIELD_EX32(d.load(dreg(id, DFS_POSTDIV_ENABLE)), DFS_POSTDIV_ENABLE, EN) && pd)
        out /= pd;
    out /= b;
    if (asleep(d, id))
        out /= (double)(1u << FIELD_EX32(d.load(dreg(id, DFS_DS_DIVIDER)), DFS_DS_DIVIDER, K));
    return out;
}

uint32_t tracer_count(Device &d, uint32_t id)
{
    const clk_domain &c = clocks[id];
    uint32_t ctrl = d.load(c.tracer_ctrl);
    uint32_t window = FIELD_EX32(ctrl, TRACER_CTRL, WINDOW);
    if (!FIELD_EX32(ctrl, TRACER_CTRL, EN))
        return d.load(c.tracer_count);
    auto it = d.block<ClockBlocks>().tracer_start.find(c.tracer_ctrl);
    double start = it == d.block<ClockBlocks>().tracer_start.end() ? 0 : it->second;
    double window_s = window / (TRACER_REF_GHZ * 1e9);
    // Nothing is counted before the first window has run to its end.
    if (window == 0 || now_s() - start < window_s)
        return 0;
    // The count register holds 32 bits; it stops at its largest value.
    // The graphics clocks run below their set frequency under load and
    // when hot (the die's workload); the tracer counts what they ran at.
    double f = output_ghz(d, id) * (c.pll == R_PLL_GFX ? plant_gfx_clock_factor(d) : 1.0);
    double count = std::floor(f * 1e9 * window_s);
    return count >= 4294967295.0 ? UINT32_MAX : (uint32_t)count;
}

// A warm reset that does not keep register values brings the PLL back to its
// start-up registers when they are enabled, else to its power-on values.
void reset_values(Device &d, Pll &p)
{
    ClockBlocks &cb = d.block<ClockBlocks>();
    bool fuse = FIELD_EX32(d.load(preg(p.base, PLL_FUSE_ENABLE)), PLL_FUSE_ENABLE, EN);
    uint32_t w = p.reset_fbmult;
    if (fuse) {
        uint32_t fb = d.load(preg(p.base, PLL_FUSE_FBMULT));
        uint32_t fr = d.load(preg(p.base, PLL_FUSE_FRAC));
        w = FIELD_DP32(0, FBMULT, INT, FIELD_EX32(fb, PLL_FUSE_FBMULT, INT));
        w = FIELD_DP32(w, FBMULT, EXP, FIELD_EX32(fb, PLL_FUSE_FBMULT, EXP));
        if (!FIELD_EX32(fr, PLL_FUSE_FRAC, ZERO))
            w = FIELD_DP32(w, FBMULT, FRAC, FIELD_EX32(fr, PLL_FUSE_FRAC, FRAC));
    }
    d.store(preg(p.base, PLL_FBMULT), w);
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++) {
        if (clocks[id].pll != p.base)
            continue;
        uint32_t did = cb.dfs[id].reset_did;
        if (fuse)
            did = FIELD_EX32(d.load(pll_fuse_dfs_reg_num(p.base, clocks[id].dfs_index)), PLL_FUSE_DFS, DID);
        write_did(d, id, did);
    }
}

// Set-up words of a PLL that the model reads where they take effect: the
// reference divider (output_ghz, fref_of), fractional mode, spread spectrum
// and the low end of its sweep, the stepping of a multiplier change, the
// reset configuration and the start-up fuses a warm reset returns to
// (reset_values).
constexpr pll_reg kPllData[] = {PLL_REFCLK,      PLL_FRAC_CTRL,   PLL_SS_CTRL,     PLL_SS_FBMULT_LOW,
                                PLL_STEP,        PLL_STEP_CTRL,   PLL_RESET_CFG,   PLL_FUSE_ENABLE,
                                PLL_FUSE_FBMULT, PLL_FUSE_FRAC};
// Set-up words of a DFS output that output_ghz and the deep-sleep state
// read: the deep-sleep divider and its allow, the post divider and its
// enable, stop and gate, the bypass divider.
constexpr dfs_reg kDfsData[] = {DFS_DS_DIVIDER,     DFS_DS_ALLOW,    DFS_POSTDIV,
                                DFS_POSTDIV_ENABLE, DFS_CLOCK_CTRL, DFS_BYPASS_MUX};

void attach_pll(Device &d, uint32_t base)
{
    d.block<ClockBlocks>().pll(base);
    for (pll_reg r : kPllData)
        d.declare(preg(base, r), RegInfo{});
    auto P = [base](Device &dv) -> Pll & { return dv.block<ClockBlocks>().pll(base); };

    d.on_write(preg(base, PLL_FBMULT), [base, P](Device &dv, uint32_t reg, uint32_t v) {
        Pll &p = P(dv);
        uint32_t old = dv.load(reg);
        dv.store(reg, v);
        uint32_t mode = FIELD_EX32(dv.load(preg(base, PLL_STEP_CTRL)), PLL_STEP_CTRL, MODE);
        if (mode != PLL_STEP_MODE_STEPPING)
            return;
        // A stepped change walks the multiplier PLL_STEP at a time.
        uint32_t step = FIELD_EX32(dv.load(preg(base, PLL_STEP)), PLL_STEP, STEP);
        uint32_t span = key(v) > key(old) ? key(v) - key(old) : key(old) - key(v);
        double t = std::min(kStepMaxS, std::ceil((double)span / (step ? step : 1)) * kStepS);
        p.locked.settle(true, now_s(), t);
    });
    // The start-up multiplier is the running multiplier, written with a
    // restart of the PLL.
    d.on_write(preg(base, PLL_FBMULT_STARTUP), [base, P](Device &dv, uint32_t, uint32_t v) {
        dv.store(preg(base, PLL_FBMULT), v);
        P(dv).locked.settle(true, now_s(), kLockS);
    });
    d.on_read(preg(base, PLL_FBMULT_STARTUP), [base](Device &dv, uint32_t) { return dv.load(preg(base, PLL_FBMULT)); });

    d.on_write(preg(base, PLL_POWER_CTRL), [P](Device &dv, uint32_t reg, uint32_t v) {
        Pll &p = P(dv);
        double now = now_s();
        dv.store(reg, v);
        if (FIELD_EX32(v, PLL_POWER_CTRL, UP)) {
            p.pwrdn.set(false, now, kRequestS);
            p.locked.set(false, now, kRequestS);
        } else if (v & (R_PLL_POWER_CTRL_DOWN0_MASK | R_PLL_POWER_CTRL_DOWN1_MASK | R_PLL_POWER_CTRL_DOWN2_MASK)) {
            // Powering down puts the outputs on the reference until bypass is left.
            p.pwrdn.set(true, now, kRequestS);
            p.bypass.set(true, now, kRequestS);
            p.locked.set(false, now, 0);
        }
    });

    d.on_write(preg(base, PLL_BYPASS_REQ), [P](Device &dv, uint32_t, uint32_t v) {
        Pll &p = P(dv);
        double now = now_s();
        uint32_t bits = v & (R_PLL_BYPASS_REQ_ENTER_MASK | R_PLL_BYPASS_REQ_EXIT_MASK);
        if (!bits)
            return;
        p.req_bits |= bits;
        p.req_at = now;
        if (p.bypass_stuck)
            return;
        if (bits & R_PLL_BYPASS_REQ_ENTER_MASK)
            p.bypass.set(true, now, kRequestS);
        if (bits & R_PLL_BYPASS_REQ_EXIT_MASK)
            p.bypass.set(false, now, kRequestS);
    });
    d.on_read(preg(base, PLL_BYPASS_REQ), [P](Device &dv, uint32_t) {
        Pll &p = P(dv);
        if (!p.bypass_stuck && now_s() >= p.req_at + kRequestS)
            p.req_bits = 0;
        return p.req_bits;
    });

    d.on_write(preg(base, PLL_ENABLE), [P](Device &dv, uint32_t reg, uint32_t v) {
        Pll &p = P(dv);
        double now = now_s();
        bool on = FIELD_EX32(v, PLL_ENABLE, EN);
        bool was = p.enabled.to;
        dv.store(reg, v);
        p.enabled.set(on, now, kRequestS);
        if (on && !was)
            p.locked.settle(true, now, kLockS);
        else if (!on)
            p.locked.set(false, now, 0);
    });

    d.on_write(preg(base, PLL_RESET_REQ), [base, P](Device &dv, uint32_t reg, uint32_t v) {
        Pll &p = P(dv);
        double now = now_s();
        bool assert_reset = FIELD_EX32(v, PLL_RESET_REQ, ASSERT);
        dv.store(reg, v);
        if (assert_reset && !p.in_reset.to) {
            p.in_reset.set(true, now, kRequestS);
            p.locked.set(false, now, 0);
            if (FIELD_EX32(dv.load(preg(base, PLL_RESET_CFG)), PLL_RESET_CFG, NOKEEP))
                reset_values(dv, p);
        } else if (!assert_reset) {
            p.in_reset.set(false, now, kRequestS);
        }
    });

    d.on_read(preg(base, PLL_FSM_STATUS), [P](Device &dv, uint32_t) { return fsm_status(dv, P(dv)); });
    d.declare(preg(base, PLL_FSM_STATUS), READ_ONLY);
}

void attach_dfs(Device &d, uint32_t id)
{
    for (dfs_reg r : kDfsData)
        d.declare(dreg(id, r), RegInfo{});
    d.declare(pll_fuse_dfs_reg_num(clocks[id].pll, clocks[id].dfs_index), RegInfo{});
    d.on_write(dreg(id, DFS_DID), [id](Device &dv, uint32_t, uint32_t v) { write_did(dv, id, v); });
    d.on_read(dreg(id, DFS_STATUS), [id](Device &dv, uint32_t) { return dfs_status(dv, id); });
    d.declare(dreg(id, DFS_STATUS), READ_ONLY);
    d.on_read(clocks[id].tracer_count, [id](Device &dv, uint32_t) { return tracer_count(dv, id); });
    d.declare(clocks[id].tracer_count, READ_ONLY);
    uint32_t ctrl = clocks[id].tracer_ctrl;
    d.on_write(ctrl, [](Device &dv, uint32_t reg, uint32_t v) {
        dv.store(reg, v);
        if (FIELD_EX32(v, TRACER_CTRL, EN))
            dv.block<ClockBlocks>().tracer_start[reg] = now_s();
    });
}

// Every register number of the clock blocks.
std::set<uint32_t> block_registers()
{
    std::set<uint32_t> regs;
    for (auto &c : clocks) {
        for (int r = 0; r < PLL_REG_COUNT; r++)
            regs.insert(preg(c.pll, (pll_reg)r));
        regs.insert(pll_fuse_dfs_reg_num(c.pll, c.dfs_index));
        for (uint32_t r = 0; r <= DFS_STATUS; r++)
            regs.insert(c.dfs + r);
        regs.insert(c.tracer_ctrl);
        regs.insert(c.tracer_count);
    }
    return regs;
}

const Image *find_image(const std::string &name)
{
    for (auto &im : kImages)
        if (name == im.name)
            return &im;
    return nullptr;
}

void apply_image(Device &d, const Image &im)
{
    ClockBlocks &cb = d.block<ClockBlocks>();
    for (uint32_t r : block_registers())
        d.regs.erase(r);
    cb.tracer_start.clear();
    cb.image = im.name;
    for (auto &pi : im.pll) {
        Pll &p = cb.pll(pi.base);
        p.req_bits = 0;
        p.bypass.hold(false);
        p.locked.hold(true);
        p.pwrdn.hold(false);
        p.enabled.hold(true);
        p.in_reset.hold(false);
        p.reset_fbmult = kImages[0].pll[&pi - im.pll].fbmult; // both images list the PLLs in one order
        d.store(preg(pi.base, PLL_REFCLK), FIELD_DP32(0, PLL_REFCLK, DIV, pi.refdiv));
        d.store(preg(pi.base, PLL_REFCLK_MHZ), FIELD_DP32(0, PLL_REFCLK_MHZ, MHZ, 100u >> pi.refdiv));
        d.store(preg(pi.base, PLL_FBMULT), pi.fbmult);
        d.store(preg(pi.base, PLL_FRAC_CTRL), FIELD_DP32(0, PLL_FRAC_CTRL, FRAC_EN, im.frac_mode));
        d.store(preg(pi.base, PLL_STEP_CTRL), FIELD_DP32(0, PLL_STEP_CTRL, MODE, PLL_STEP_MODE_IDLE));
        d.store(preg(pi.base, PLL_ENABLE), 1);
        d.store(preg(pi.base, PLL_POWER_CTRL), R_PLL_POWER_CTRL_UP_MASK);
    }
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++) {
        Dfs &f = cb.dfs[id];
        f.reset_did = kImages[0].did[id];
        d.store(dreg(id, DFS_DID), im.did[id]);
        f.did_old = f.did_new = im.did[id];
        f.handshake.hold(true);
    }
}

void attach(Device &d)
{
    std::set<uint32_t> bases;
    for (auto &c : clocks)
        bases.insert(c.pll);
    for (uint32_t base : bases)
        attach_pll(d, base);
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++)
        attach_dfs(d, id);
    apply_image(d, *find_image("booted"));
}

BlockRegistrar r_clocks("clocks", attach);

// ---- control ----

bool parse_clock(const std::string &s, uint32_t *id)
{
    for (uint32_t i = 0; i < CLOCK_DOMAINS; i++)
        if (s == clocks[i].name) {
            *id = i;
            return true;
        }
    uint64_t n;
    if (parse_number(s, &n) && n < CLOCK_DOMAINS) {
        *id = (uint32_t)n;
        return true;
    }
    return false;
}

std::string summary(Device &d)
{
    ClockBlocks &cb = d.block<ClockBlocks>();
    std::string r = ok(std::to_string(CLOCK_DOMAINS) + " " + cb.image);
    double now = now_s();
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++) {
        const clk_domain &c = clocks[id];
        char line[160];
        snprintf(line, sizeof(line), "%u %s pll 0x%x fbmult 0x%08x did %u bypass %d freq %.3fMHz", id, c.name, c.pll,
                 d.load(preg(c.pll, PLL_FBMULT)), did_in_effect(cb.dfs[id], now),
                 (int)pll_bypassed(cb.pll(c.pll), now), output_ghz(d, id) * 1000.0);
        r += "\n";
        r += line;
    }
    return r;
}

std::string cmd_clock(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    ClockBlocks &cb = d->block<ClockBlocks>();
    if (a.size() == 2)
        return summary(*d);
    if (a[2] == "faults" && a.size() == 4 && a[3] == "off") {
        double now = now_s();
        for (auto &p : cb.plls) {
            p.second.bypass_stuck = false;
            p.second.fsm_hold.clear();
        }
        for (auto &f : cb.dfs) {
            if (f.handshake_stuck)
                f.handshake.settle(true, now, kHandshakeS);
            f.handshake_stuck = f.did_differs = false;
        }
        return ok();
    }
    if (a[2] == "image" && a.size() == 4) {
        const Image *im = find_image(a[3]);
        if (!im)
            return usage();
        apply_image(*d, *im);
        return ok();
    }
    uint32_t id;
    if (a.size() < 5 || !parse_clock(a[3], &id))
        return usage();
    Pll &p = cb.pll(clocks[id].pll);
    Dfs &f = cb.dfs[id];
    bool on;
    if (a[2] == "fault" && a[4] == "fsm" && a.size() == 7) {
        uint64_t bit;
        if (!parse_number(a[5], &bit) || bit > 31)
            return usage();
        if (a[6] == "off")
            p.fsm_hold.erase((unsigned)bit);
        else if (a[6] == "0" || a[6] == "1")
            p.fsm_hold[(unsigned)bit] = a[6] == "1";
        else
            return usage();
        return ok();
    }
    if (a[2] == "fault" && a.size() == 6 && parse_on_off(a[5], &on)) {
        if (a[4] == "bypass-stuck")
            p.bypass_stuck = on;
        else if (a[4] == "handshake-stuck") {
            f.handshake_stuck = on;
            if (on) {
                f.did_old = f.did_new = did_in_effect(f, now_s());
                f.handshake.hold(false);
            }
            else
                f.handshake.settle(true, now_s(), kHandshakeS);
        } else if (a[4] == "did-differs")
            f.did_differs = on;
        else
            return usage();
        return ok();
    }
    if (a[2] == "state" && a.size() == 5) {
        if (a[4] == "did0")
            write_did(*d, id, 0);
        else if (a[4] == "postdiv0") {
            d->store(dreg(id, DFS_POSTDIV), FIELD_DP32(d->load(dreg(id, DFS_POSTDIV)), DFS_POSTDIV, DIV, 0));
            d->store(dreg(id, DFS_POSTDIV_ENABLE), 1);
        } else if (a[4] == "tracer-window0") {
            d->store(clocks[id].tracer_ctrl, R_TRACER_CTRL_EN_MASK);
            cb.tracer_start[clocks[id].tracer_ctrl] = now_s();
        } else
            return usage();
        return ok();
    }
    if (a[2] == "idle" && a.size() == 5 && parse_on_off(a[4], &on)) {
        f.idle = on;
        return ok();
    }
    return usage();
}

ControlRegistrar r_ctl("clock",
                       "clock DEV [image poweron|booted | faults off | fault CLOCK bypass-stuck|handshake-stuck|did-differs "
                       "on|off | fault CLOCK fsm BIT 0|1|off | state CLOCK did0|postdiv0|tracer-window0 | idle CLOCK on|off]  "
                       "PLL and DFS blocks",
                       cmd_clock);

} // namespace

void clock_switch_fbmult(Device &d, uint32_t pll, uint32_t fbmult)
{
    d.store(preg(pll, PLL_FBMULT), fbmult);
}

void clock_switch_did(Device &d, uint32_t id, uint32_t did)
{
    if (id < CLOCK_DOMAINS)
        write_did(d, id, did);
}

} // namespace sim
