// The AVFS block's broadcast interface and the process speed monitors
// behind it, with the clock block's PSM. A command register keeps the last
// word written and shows the done flag after a settable number of polls per
// domain (or never); a write command takes the domain's write-data pair as
// the PSM parameter (bit 7: track maxima or minima); a read command latches
// every sensor's average and extreme from the die's voltage and the thermal
// plant's temperature. Each domain's sensors measure only once its
// configuration word is set (a domain left at 0 reports zero words). The
// clock block's PSM takes its own parameter pair at each start and tracks
// maxima or minima by it, as the domains do.
#include <cmath>

#include "libsmu/hw/misc/psm_regs.h"
#include "plant.h"
#include "sim.h"
#include "svi.h"

namespace sim {

namespace {

struct Psm {
    uint32_t cmd[AVFS_DOMAINS] = {};
    uint64_t polls[AVFS_DOMAINS] = {};   // reads since the last command
    uint64_t lag[AVFS_DOMAINS] = {};     // reads that show the command unfinished
    bool never_done = false;
    uint64_t reads = 0;                  // PSM read commands broadcast (counted at domain 0)
    uint64_t hang_at = 0;                // reads after which the block stops finishing (0: not armed)
    uint32_t param[2] = {0, 0};          // the last parameter pair taken by domain 0
    bool max_mode = false;
    double volts = 0.85;                 // the die voltage the sensors run at
    uint32_t results[PSM_SENSORS] = {};
    uint32_t clkb[2] = {0, 0};
    uint64_t latches = 0;
};

Psm &blk(Device &d) { return d.block<Psm>(); }

// A sensor's speed count: faster with voltage, slower with temperature,
// with a fixed per-sensor process offset.
double speed(double volts, double temp, int k)
{
    double s = 8000.0 * (1.0 + 1.2 * (volts - 0.85)) * (1.0 - 0.0015 * (temp - 25.0)) * (1.0 + 0.02 * std::sin(k));
    return std::fmax(0.0, std::fmin(s, 0x3FFF - 64));
}

uint32_t field14(double v) { return (uint32_t)std::lround(std::fmax(0.0, std::fmin(v, 0x3FFF))); }

// The domain a result word's sensor belongs to: the sensors are numbered
// domain after domain.
uint32_t domain_of(int k)
{
    return (uint32_t)(k * AVFS_DOMAINS / PSM_SENSORS);
}

uint32_t tracked(double avg, double spread, bool max_mode)
{
    return field14(max_mode ? avg + spread : avg - spread);
}

void latch(Device &d)
{
    Psm &p = blk(d);
    double t = plant_hotspot(d);
    for (int k = 0; k < PSM_SENSORS; k++) {
        if (!d.load(R_AVFS_CONFIG0 + AVFS_STRIDE * domain_of(k))) {
            p.results[k] = 0;
            continue;
        }
        double avg = speed(p.volts, t, k), spread = 40.0 + k % 7;
        uint32_t ext = tracked(avg, spread, p.max_mode);
        p.results[k] = FIELD_DP32(FIELD_DP32(0, PSM_RESULT, AVERAGE, field14(avg)), PSM_RESULT, EXTREME, ext);
    }
    p.latches++;
}

void write_cmd(Device &d, int i, uint32_t v)
{
    Psm &p = blk(d);
    // An armed hang starts with the next broadcast (at domain 0).
    if (i == 0 && p.hang_at && p.reads >= p.hang_at)
        p.never_done = true;
    p.cmd[i] = FIELD_DP32(v, AVFS_CMD, DONE, 0);
    p.polls[i] = 0;
    if (FIELD_EX32(v, AVFS_CMD, WRITE)) {
        if (i == 0) {
            p.param[0] = d.load(R_AVFS_WDATA_LO0);
            p.param[1] = d.load(R_AVFS_WDATA_HI0);
            p.max_mode = FIELD_EX32(p.param[0], PSM_PARAM_LO, MAX);
        }
    } else if (FIELD_EX32(v, AVFS_CMD, SEL) == AVFS_SEL_PSM) {
        latch(d);
        if (i == 0)
            p.reads++;
    }
}

uint32_t read_cmd(Device &d, int i)
{
    Psm &p = blk(d);
    bool done = !p.never_done && p.polls[i] >= p.lag[i];
    p.polls[i]++;
    return FIELD_DP32(p.cmd[i], AVFS_CMD, DONE, done ? 1 : 0);
}

void clkb_start(Device &d, uint32_t v)
{
    d.store(R_CLKB_PSM_CTRL, v);
    Psm &p = blk(d);
    if (v != CLKB_PSM_CTRL_START || !d.load(R_CLKB_PSM_ENABLE))
        return;
    // Each start takes the pair written before it. The first sends (phase
    // 2) restart the tracking and leave nothing to read; the last (phase 3)
    // opens the measurement window, and the two result words are the
    // extremes its two sensors tracked.
    if (FIELD_EX32(d.load(R_CLKB_PSM_PARAM_HI), PSM_PARAM_HI, PHASE) !=
        FIELD_EX32(PSM_PARAM_HI_LAST, PSM_PARAM_HI, PHASE)) {
        p.clkb[0] = p.clkb[1] = 0;
        return;
    }
    bool max_mode = FIELD_EX32(d.load(R_CLKB_PSM_PARAM_LO), PSM_PARAM_LO, MAX);
    double s = speed(p.volts, plant_hotspot(d), 100);
    p.clkb[0] = FIELD_DP32(0, CLKB_PSM_RESULT, VALUE, tracked(s, 30.0, max_mode));
    p.clkb[1] = FIELD_DP32(0, CLKB_PSM_RESULT, VALUE, tracked(s * 0.97, 30.0, max_mode));
}

void attach(Device &d)
{
    for (int i = 0; i < AVFS_DOMAINS; i++) {
        uint32_t r = R_AVFS_CMD0 + AVFS_STRIDE * (uint32_t)i;
        d.on_write(r, [i](Device &dv, uint32_t, uint32_t v) { write_cmd(dv, i, v); });
        d.on_read(r, [i](Device &dv, uint32_t) { return read_cmd(dv, i); });
        // The write-data words a command takes (the block applies domain
        // 0's, the broadcast).
        d.declare(R_AVFS_WDATA_LO0 + AVFS_STRIDE * (uint32_t)i, RegInfo{});
        d.declare(R_AVFS_WDATA_HI0 + AVFS_STRIDE * (uint32_t)i, RegInfo{});
    }
    // Read when a CLKB measurement starts.
    d.declare(R_CLKB_PSM_ENABLE, RegInfo{});
    d.declare(R_CLKB_PSM_PARAM_LO, RegInfo{});
    d.declare(R_CLKB_PSM_PARAM_HI, RegInfo{});
    // Each domain's configuration word: its sensors measure once it is set
    // (latch); the thermal sensors of the domain take it as their trim.
    for (int i = 0; i < AVFS_DOMAINS; i++)
        d.declare(R_AVFS_CONFIG0 + AVFS_STRIDE * (uint32_t)i, RegInfo{});
    for (int k = 0; k < PSM_SENSORS; k++) {
        uint32_t r = R_AVFS_RDATA0 + AVFS_STRIDE * (uint32_t)k;
        d.on_read(r, [k](Device &dv, uint32_t) { return blk(dv).results[k]; });
        d.declare(r, READ_ONLY);
        d.declare(r + 1, READ_ONLY);
    }
    d.on_write(R_CLKB_PSM_CTRL, [](Device &dv, uint32_t, uint32_t v) { clkb_start(dv, v); });
    d.on_read(R_CLKB_PSM_RESULT0, [](Device &dv, uint32_t) { return blk(dv).clkb[0]; });
    d.on_read(R_CLKB_PSM_RESULT1, [](Device &dv, uint32_t) { return blk(dv).clkb[1]; });
    d.declare(R_CLKB_PSM_RESULT0, READ_ONLY);
    d.declare(R_CLKB_PSM_RESULT1, READ_ONLY);
}

BlockRegistrar reg("psm", attach);

// psm DEV | psm DEV lag DOMAIN N | psm DEV never-done on|off|after N | psm DEV volts V
std::string cmd_psm(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Psm &p = blk(*d);
    uint64_t dom, n;
    bool on;
    double v;
    if (a.size() == 2)
        return ok(svi_fmt("mode %s param %08x %08x volts %.4f latches %llu never-done %s", p.max_mode ? "max" : "min",
                          p.param[0], p.param[1], p.volts, (unsigned long long)p.latches,
                          p.never_done ? "on" : "off"));
    if (a.size() == 5 && a[2] == "lag" && parse_number(a[3], &dom) && dom < AVFS_DOMAINS && parse_number(a[4], &n) &&
        n <= 1000000) {
        p.lag[dom] = n;
        return ok();
    }
    if (a.size() == 4 && a[2] == "never-done" && parse_on_off(a[3], &on)) {
        p.never_done = on;
        p.hang_at = 0;
        return ok();
    }
    // A block that hangs part-way through a run: N more PSM reads finish,
    // then no command does.
    if (a.size() == 5 && a[2] == "never-done" && a[3] == "after" && parse_number(a[4], &n) && n >= 1) {
        p.never_done = false;
        p.hang_at = p.reads + n;
        return ok();
    }
    if (a.size() == 4 && a[2] == "volts" && parse_decimal(a[3], 0.0, 2.0, &v)) {
        p.volts = v;
        return ok();
    }
    return usage();
}

ControlRegistrar r_psm("psm",
                       "psm DEV [lag DOMAIN N|never-done on|off|after N|volts V]  AVFS broadcast and PSM: polls "
                       "before a domain shows done, a block that never finishes (or after N more PSM reads), the "
                       "die voltage the sensors see",
                       cmd_psm);

} // namespace

} // namespace sim
