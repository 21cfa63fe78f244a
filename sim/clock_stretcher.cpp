// The graphics clock stretcher and its droop detector. Configuration
// registers are plain storage (the enable bit, like every register, outlives
// the tool's processes). The status is derived: ready once the block has
// been powered for a while; the stretcher DLL locked once its lock request
// has stood for the lock time on a powered, enabled block; the DD0 DLL the
// same for the detector. Fault switches hold a lock bit or the ready bit off.
//
// Control: cks DEV                              the status and the switches
//          cks DEV fault cks-lock|dd-lock|ready on|off
//          cks DEV faults off
#include <cstdio>

#include "libsmu/hw/clock/clock_stretcher_regs.h"
#include "sim.h"

namespace sim {

namespace {

constexpr double kReadyS = 5e-6; // from power-on to ready
constexpr double kLockS = 5e-6;  // from a lock request to lock

struct Cks {
    double power_at = 0, cks_lock_at = 0, dd_lock_at = 0;
    bool no_cks_lock = false, no_dd_lock = false, no_ready = false;
};

uint32_t status(Device &d)
{
    Cks &c = d.block<Cks>();
    double now = now_s();
    bool powered = d.load(R_CKS_POWER) == 1;
    bool ready = powered && now >= c.power_at + kReadyS && !c.no_ready;
    bool cks = powered && FIELD_EX32(d.load(R_CKS_ENABLE), CKS_ENABLE, EN) && d.load(R_CKS_LOCK) == 1 &&
               now >= c.cks_lock_at + kLockS && !c.no_cks_lock;
    bool dd = powered && d.load(R_DD_ENABLE) == 1 && d.load(R_DD_LOCK) == 1 && now >= c.dd_lock_at + kLockS &&
              !c.no_dd_lock;
    uint32_t v = FIELD_DP32(0, CKS_STATUS, READY, ready);
    v = FIELD_DP32(v, CKS_STATUS, CKS_LOCKED, cks);
    return FIELD_DP32(v, CKS_STATUS, DD0_LOCKED, dd);
}

// A write of 1 to a register that held something else starts its timer.
void timed(Device &d, uint32_t reg, double Cks::*at)
{
    d.on_write(reg, [at](Device &dv, uint32_t r, uint32_t v) {
        if (v == 1 && dv.load(r) != 1)
            dv.block<Cks>().*at = now_s();
        dv.store(r, v);
    });
}

void attach(Device &d)
{
    timed(d, R_CKS_POWER, &Cks::power_at);
    timed(d, R_CKS_LOCK, &Cks::cks_lock_at);
    timed(d, R_DD_LOCK, &Cks::dd_lock_at);
    d.on_read(R_CKS_STATUS, [](Device &dv, uint32_t) { return status(dv); });
    d.declare(R_CKS_STATUS, READ_ONLY);
    // The enables a lock needs (status).
    d.declare(R_CKS_ENABLE, RegInfo{});
    d.declare(R_DD_ENABLE, RegInfo{});
}

BlockRegistrar r_cks("clock_stretcher", attach);

std::string cmd_cks(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Cks &c = d->block<Cks>();
    if (a.size() == 2) {
        char line[160];
        snprintf(line, sizeof(line), "status 0x%x power %u enable %u lock %u dd-lock %u%s%s%s", status(*d),
                 d->load(R_CKS_POWER), d->load(R_CKS_ENABLE), d->load(R_CKS_LOCK), d->load(R_DD_LOCK),
                 c.no_cks_lock ? " no-cks-lock" : "", c.no_dd_lock ? " no-dd-lock" : "", c.no_ready ? " no-ready" : "");
        return ok(line);
    }
    if (a.size() == 4 && a[2] == "faults" && a[3] == "off") {
        c.no_cks_lock = c.no_dd_lock = c.no_ready = false;
        return ok();
    }
    bool on;
    if (a.size() == 5 && a[2] == "fault" && parse_on_off(a[4], &on)) {
        if (a[3] == "cks-lock")
            c.no_cks_lock = on;
        else if (a[3] == "dd-lock")
            c.no_dd_lock = on;
        else if (a[3] == "ready")
            c.no_ready = on;
        else
            return usage();
        return ok();
    }
    return usage();
}

ControlRegistrar r_ctl("cks",
                       "cks DEV [fault cks-lock|dd-lock|ready on|off | faults off]  clock stretcher status and lock faults",
                       cmd_cks);

} // namespace

} // namespace sim
