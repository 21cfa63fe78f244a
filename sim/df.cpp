// The data fabric's clock-state handshakes. A C-state request and a P-state
// change each hold their busy bit for a settable number of reads, then clear
// it together with their request bit (so a later read-modify-write of the
// register does not request them again). A P-state change applies every
// pending preload of the fabric and memory PLLs (multiplier and the selected
// DFS dividers) and, unless it is masked, records the memory P-state each
// memory controller was given.
//
// Control: df DEV                          requests taken, masked changes done,
//                                          memory P-states
//          df DEV busy-reads N             reads a handshake stays busy
//          df DEV hold cstate|pstate on|off   the busy bit stays set
//          df DEV dies N                   dies of the package (1 to 8)
#include <cstdio>

#include "clocks.h"
#include "libsmu/hw/clock/clock_regs.h"
#include "libsmu/hw/clock/df_regs.h"
#include "libsmu/hw/umc/umc_regs.h"
#include "sim.h"

namespace sim {

namespace {

// The PLLs that follow the fabric's P-state.
constexpr uint32_t kSwitchedPlls[] = {R_PLL_DF, R_PLL_UMC0, R_PLL_UMC1};

struct Handshake {
    bool pending = false;
    uint32_t reads_left = 0;
    bool hold = false;
    uint64_t count = 0;
};

struct Df {
    uint32_t busy_reads = 2;
    Handshake cstate, pstate;
    bool masked = false; // the pending P-state change leaves the memory P-state
    uint64_t masked_changes = 0; // masked P-state changes done
    uint32_t mem_pstate[UMC_INSTANCES] = {};
};

void apply_preloads(Device &d)
{
    for (uint32_t base : kSwitchedPlls) {
        uint32_t cfg = d.load(pll_reg_num(base, FCState_config_2));
        if (!FIELD_EX32(cfg, FCSTATE_PRELOAD, VALID))
            continue;
        if (FIELD_EX32(cfg, FCSTATE_PRELOAD, FBMULT_LOAD))
            clock_switch_fbmult(d, base, d.load(pll_reg_num(base, FCState_config_3)));
        if (FIELD_EX32(cfg, FCSTATE_PRELOAD, DID_LOAD))
            for (uint32_t id = 0; id < CLOCK_DOMAINS; id++)
                if (clocks[id].pll == base && clocks[id].dfs_index < 2 &&
                    (FIELD_EX32(cfg, FCSTATE_PRELOAD, DFS_SEL) >> clocks[id].dfs_index & 1))
                    clock_switch_did(d, id, FIELD_EX32(cfg, FCSTATE_PRELOAD, DID));
        d.store(pll_reg_num(base, FCState_config_2), FIELD_DP32(cfg, FCSTATE_PRELOAD, VALID, 0));
    }
}

void finish(Device &d, bool pstate)
{
    Df &f = d.block<Df>();
    Handshake &h = pstate ? f.pstate : f.cstate;
    h.pending = false;
    if (!pstate) {
        d.store(R_DF_CSTATE_CTRL, FIELD_DP32(d.load(R_DF_CSTATE_CTRL), DF_CSTATE_CTRL, REQ, 0));
        return;
    }
    apply_preloads(d);
    if (f.masked)
        f.masked_changes++;
    else
        for (uint32_t u = 0; u < UMC_INSTANCES; u++)
            f.mem_pstate[u] = FIELD_EX32(d.load(umc_reg_num(R_mmMStateCtrl, u)), mmMStateCtrl, PSTATE);
    d.store(R_DF_PSTATE_CTRL, FIELD_DP32(d.load(R_DF_PSTATE_CTRL), DF_PSTATE_CTRL, REQ, 0));
}

void request(Device &d, bool pstate)
{
    Df &f = d.block<Df>();
    Handshake &h = pstate ? f.pstate : f.cstate;
    if (h.pending)
        return;
    h.pending = true;
    h.count++;
    h.reads_left = f.busy_reads;
    if (pstate)
        f.masked = FIELD_EX32(d.load(R_DF_PSTATE_CTRL), DF_PSTATE_CTRL, MASK);
    if (!h.reads_left && !h.hold)
        finish(d, pstate);
}

// A read of a handshake register: busy while pending (or held), one read
// less each time.
uint32_t read_ctrl(Device &d, uint32_t reg, bool pstate, uint32_t busy_mask)
{
    Df &f = d.block<Df>();
    Handshake &h = pstate ? f.pstate : f.cstate;
    bool busy = h.hold;
    if (h.pending) {
        if (h.reads_left > 0) {
            h.reads_left--;
            busy = true;
        } else if (!h.hold) {
            finish(d, pstate);
        }
    }
    uint32_t v = d.load(reg) & ~busy_mask;
    return busy ? v | busy_mask : v;
}

void attach(Device &d)
{
    d.block<Df>();
    // The preloads a P-state change switches to (apply_preloads) and the
    // memory P-state each instance takes with it (finish).
    for (uint32_t base : kSwitchedPlls)
        for (pll_reg r : {FCState_config_2, FCState_config_3})
            d.declare(pll_reg_num(base, r), RegInfo{});
    for (uint32_t u = 0; u < UMC_INSTANCES; u++)
        d.declare(umc_reg_num(R_mmMStateCtrl, u), RegInfo{});
    d.on_write(R_DF_CSTATE_CTRL, [](Device &dv, uint32_t reg, uint32_t v) {
        dv.store(reg, v & ~R_DF_CSTATE_CTRL_BUSY_MASK);
        if (FIELD_EX32(v, DF_CSTATE_CTRL, REQ))
            request(dv, false);
    });
    d.on_read(R_DF_CSTATE_CTRL,
              [](Device &dv, uint32_t reg) { return read_ctrl(dv, reg, false, R_DF_CSTATE_CTRL_BUSY_MASK); });
    d.on_write(R_DF_PSTATE_CTRL, [](Device &dv, uint32_t reg, uint32_t v) {
        // While a change runs its request bit stays as it is.
        bool running = dv.block<Df>().pstate.pending;
        uint32_t keep = running ? dv.load(reg) & R_DF_PSTATE_CTRL_REQ_MASK : 0;
        uint32_t nv = (v & ~R_DF_PSTATE_CTRL_BUSY_MASK & ~(running ? R_DF_PSTATE_CTRL_REQ_MASK : 0)) | keep;
        dv.store(reg, nv);
        if (FIELD_EX32(v, DF_PSTATE_CTRL, REQ))
            request(dv, true);
    });
    d.on_read(R_DF_PSTATE_CTRL,
              [](Device &dv, uint32_t reg) { return read_ctrl(dv, reg, true, R_DF_PSTATE_CTRL_BUSY_MASK); });
}

BlockRegistrar r_df("df", attach);

// ---- control ----

std::string summary(Device &d)
{
    Df &f = d.block<Df>();
    char line[256];
    int n = snprintf(line, sizeof(line),
                     "cstate-requests %llu pstate-requests %llu masked %llu busy-reads %u hold-cstate %d hold-pstate %d "
                     "dies %u mem-pstate",
                     (unsigned long long)f.cstate.count, (unsigned long long)f.pstate.count,
                     (unsigned long long)f.masked_changes, f.busy_reads, (int)f.cstate.hold, (int)f.pstate.hold,
                     FIELD_EX32(d.load(R_DF_DIE_CONFIG), DF_DIE_CONFIG, DIES_M1) + 1);
    for (uint32_t u = 0; u < UMC_INSTANCES && n > 0 && (size_t)n < sizeof(line); u++)
        n += snprintf(line + n, sizeof(line) - (size_t)n, " %u", f.mem_pstate[u]);
    return ok(line);
}

std::string cmd_df(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Df &f = d->block<Df>();
    if (a.size() == 2)
        return summary(*d);
    uint64_t n;
    bool on;
    if (a[2] == "busy-reads" && a.size() == 4 && parse_number(a[3], &n) && n <= 1000000) {
        f.busy_reads = (uint32_t)n;
        return ok();
    }
    if (a[2] == "hold" && a.size() == 5 && (a[3] == "cstate" || a[3] == "pstate") && parse_on_off(a[4], &on)) {
        (a[3] == "pstate" ? f.pstate : f.cstate).hold = on;
        return ok();
    }
    if (a[2] == "dies" && a.size() == 4 && parse_number(a[3], &n) && n >= 1 && n <= 8) {
        d->store(R_DF_DIE_CONFIG, FIELD_DP32(d->load(R_DF_DIE_CONFIG), DF_DIE_CONFIG, DIES_M1, (uint32_t)n - 1));
        return ok();
    }
    return usage();
}

ControlRegistrar r_ctl("df", "df DEV [busy-reads N | hold cstate|pstate on|off | dies N]  data-fabric handshakes",
                       cmd_df);

} // namespace

} // namespace sim
