// The SVI3 master and its three regulators (rails 1..3). The master decodes
// the packets written, bit-reversed, into its command register: select rail,
// write and read a regulator register, get telemetry, set VID and interface
// initialisation. Each packet keeps the master busy for the packet latency and
// then raises its interrupt bits (write 1 to clear): command complete, and for
// get telemetry also data ready, with the selected rail's telemetry and the
// register asked for latched into the plane's registers. A set-VID packet
// raises no interrupt: the rail's bit in the VID completion register clears
// and sets again when the regulator has reached the VID.
//
// Auto-telemetry, once started and enabled, samples every rail at 1 kHz into
// a sample count and per-plane voltage and current accumulators that grow
// lazily with time and stop at their largest value. Reading the sample count
// latches the count and every accumulator as one snapshot, which the
// accumulator registers then return.
//
// Each rail draws its plane's share of the die's workload applied to its set
// current; the accumulators integrate it in slices, so a long gap between
// reads still sums the course the load took.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <deque>

#include "firmware.h"
#include "libsmu/hw/smuio/svi3_regs.h"
#include "plant.h"
#include "sim.h"
#include "svi.h"

namespace sim {

namespace {

constexpr double kSampleHz = 1000.0;
constexpr uint64_t kSat = 0xFFFFFFFFull;
constexpr size_t kPacketLogMax = 4096;
constexpr double kSliceS = 0.05; // accumulation step while the load moves

struct Rail {
    uint32_t vid = 0;        // present VID as the regulator acknowledged it
    uint32_t target = 0;     // last VID commanded
    double reach_at = -1;    // when the regulator reaches target; -1: not moving
    double load = 0;         // amperes
    uint8_t regs[256] = {};  // regulator registers
    bool ignore = false;     // fault: the regulator never moves
    bool tel_invalid = false; // fault: voltage telemetry never valid
    bool no_answer = false;   // fault: register reads never return a valid result
};

struct Svi3 {
    Rail rail[SVI3_RAILS]; // by rail address - 1
    bool rails_on = false; // the board's rails are on SVI3
    double latency_s = 50e-6;
    double busy_until = 0;
    uint32_t selected = 0; // rail address; 0: none
    int read_reg = -1;     // register asked for by the last read packet
    struct Irq {
        double at;
        uint32_t bits;
    };
    std::vector<Irq> irq_pending;
    uint32_t irq = 0;
    double init_at = -1;
    bool stuck_busy = false, no_complete = false, start_stuck = false;
    // Auto-telemetry.
    double start_at = -1; // a start request taken at this time
    bool started = false;
    double acc_t = 0, frac = 0;
    uint64_t samples = 0, vacc[SVI3_PLANES] = {}, iacc[SVI3_PLANES] = {};
    uint32_t latched_n = 0, latched_v[SVI3_PLANES] = {}, latched_i[SVI3_PLANES] = {};
    std::deque<std::string> packets; // decoded, oldest first
    uint64_t unknown = 0;
};

Rail &rail_of(Svi3 &s, int plane)
{
    return s.rail[svi3_planes[plane].rail - 1];
}

double rail_volts(const Rail &r)
{
    uint32_t v = r.vid & 0x1FF;
    return v == 0 ? 0.0 : (v - 1) * 0.005 + 0.25;
}

uint32_t vcode(const Rail &r)
{
    return (uint32_t)std::lround(rail_volts(r) / 0.005) & 0x3FF;
}

// The rail's current at emulator time t.
double rail_amps(Device &d, const Rail &r, int plane, double t)
{
    return r.load * (1.0 + SVI_LOAD_WEIGHT[plane] * (plant_load_factor(d, t) - 1.0));
}

uint32_t icode(const Rail &r, double amps)
{
    uint32_t s = FIELD_EX32(r.regs[SVI3_VR_IOUT_SCALE], SVI3_VR_IOUT_SCALE, CODE);
    double per = std::ldexp(0.03125, (int)s - 1);
    return (uint32_t)std::clamp(std::lround(amps / per), 0L, 1023L);
}

bool running(Device &d)
{
    Svi3 &s = d.block<Svi3>();
    return s.started && FIELD_EX32(d.load(R_SVI3_AUTOTEL_ENABLE), SVI3_AUTOTEL_ENABLE, ON);
}

// n samples at the rails' codes of emulator time t.
void add_samples(Device &d, uint64_t n, double t)
{
    Svi3 &s = d.block<Svi3>();
    n = std::min(n, kSat);
    s.samples = std::min(s.samples + n, kSat);
    for (int p = 0; p < SVI3_PLANES; p++) {
        const Rail &r = rail_of(s, p);
        s.vacc[p] = std::min(s.vacc[p] + n * vcode(r), kSat);
        s.iacc[p] = std::min(s.iacc[p] + n * icode(r, rail_amps(d, r, p, t)), kSat);
    }
}

// Accumulates up to time t at the rails' present VIDs and the load of each
// slice; a held workload takes the whole stretch in one step.
void accumulate(Device &d, double t)
{
    Svi3 &s = d.block<Svi3>();
    if (!running(d) || t <= s.acc_t) {
        s.acc_t = std::max(s.acc_t, t);
        return;
    }
    bool held = d.block<Plant>().hold;
    while (s.acc_t < t && s.samples < kSat) {
        double end = held ? t : std::min(t, s.acc_t + kSliceS);
        double due = (end - s.acc_t) * kSampleHz + s.frac;
        uint64_t n = (uint64_t)due;
        s.frac = due - (double)n;
        add_samples(d, n, (s.acc_t + end) / 2);
        s.acc_t = end;
    }
    s.acc_t = t;
}

// Brings the block up to now: start requests taken, regulators that reach
// their VID (in time order, so the accumulators see each VID for its time).
void advance(Device &d)
{
    Svi3 &s = d.block<Svi3>();
    double now = now_s();
    if (s.start_at >= 0 && now >= s.start_at && !s.start_stuck) {
        s.started = true;
        s.samples = 0;
        std::fill(std::begin(s.vacc), std::end(s.vacc), 0);
        std::fill(std::begin(s.iacc), std::end(s.iacc), 0);
        s.acc_t = s.start_at;
        s.frac = 0;
        s.start_at = -1;
    }
    for (;;) {
        Rail *next = nullptr;
        for (Rail &r : s.rail)
            if (r.reach_at >= 0 && r.reach_at <= now && !r.ignore && (!next || r.reach_at < next->reach_at))
                next = &r;
        if (!next)
            break;
        accumulate(d, next->reach_at);
        next->vid = next->target;
        next->reach_at = -1;
        d.store(R_SVI3_VID_COMP, d.load(R_SVI3_VID_COMP) | 1u << (next - s.rail));
    }
    accumulate(d, now);
    for (auto it = s.irq_pending.begin(); it != s.irq_pending.end();)
        if (it->at <= now) {
            s.irq |= it->bits;
            it = s.irq_pending.erase(it);
        } else
            ++it;
}

void log_packet(Svi3 &s, const std::string &what)
{
    if (s.packets.size() >= kPacketLogMax)
        s.packets.pop_front();
    s.packets.push_back(what);
}

Rail *selected(Svi3 &s)
{
    return s.selected >= 1 && s.selected <= SVI3_RAILS ? &s.rail[s.selected - 1] : nullptr;
}

int plane_of_rail(uint32_t rail)
{
    for (int p = 0; p < SVI3_PLANES; p++)
        if (svi3_planes[p].rail == rail)
            return p;
    return -1;
}

void raise(Svi3 &s, double at, uint32_t bits)
{
    if (!s.no_complete)
        s.irq_pending.push_back({at, bits});
}

// The regulator's answer to get telemetry: its telemetry, and the register
// a read packet asked for, latched into the plane's registers.
void latch_telemetry(Device &d, Svi3 &s, Rail &r)
{
    int p = plane_of_rail(s.selected);
    const svi3_plane_regs &pr = svi3_planes[p];
    bool valid = !r.tel_invalid && (r.regs[SVI3_VR_TEL_ENABLE] & 1);
    d.store(pr.v_tel, FIELD_DP32(FIELD_DP32(0u, SVI3_TEL, CODE, vcode(r)), SVI3_TEL, VALID, valid ? 1u : 0u));
    d.store(pr.i_tel, FIELD_DP32(0u, SVI3_TEL, CODE, icode(r, rail_amps(d, r, p, now_s()))));
    uint32_t res = 0;
    if (s.read_reg >= 0 && !r.no_answer)
        res = FIELD_DP32(FIELD_DP32(0u, SVI3_READ_RESULT, DATA, r.regs[s.read_reg]), SVI3_READ_RESULT, VALID, 1u);
    d.store(pr.read_result, res);
    s.read_reg = -1;
}

void write_packet(Device &d, uint32_t w)
{
    advance(d);
    Svi3 &s = d.block<Svi3>();
    double now = now_s();
    double done = std::max(now, s.busy_until) + s.latency_s;
    s.busy_until = done;
    uint32_t first = svi3_reverse_bits(w & 0xFF, 8);
    const uint32_t cmd = R_SVI3_INT_STATUS_CMD_DONE_MASK, tel = R_SVI3_INT_STATUS_TEL_READY_MASK;
    char b[64];
    if (first & 0x80) {
        uint32_t p = svi3_reverse_bits(w & 0xFFFF, 16);
        uint32_t rail = FIELD_EX32(p, SVI3_PKT_SET_VID, RAIL), vid = FIELD_EX32(p, SVI3_PKT_SET_VID, VID);
        snprintf(b, sizeof(b), "vid %u %u", rail, vid);
        if (rail >= 1 && rail <= SVI3_RAILS) {
            Rail &r = s.rail[rail - 1];
            r.target = vid;
            r.reach_at = done;
            d.store(R_SVI3_VID_COMP, d.load(R_SVI3_VID_COMP) & ~(1u << (rail - 1)));
        }
    } else if ((first & 0xF8) == SVI3_PKT_SELECT_RAIL) {
        s.selected = first & 7;
        snprintf(b, sizeof(b), "select %u", s.selected);
        raise(s, done, cmd);
    } else if (first == SVI3_PKT_WRITE_REG) {
        uint32_t p = svi3_reverse_bits(w & 0xFFFFFF, 24);
        uint32_t reg = (p >> 8) & 0xFF, v = p & 0xFF;
        snprintf(b, sizeof(b), "write %u %u %u", s.selected, reg, v);
        if (Rail *r = selected(s)) {
            accumulate(d, now); // the scale code and enables change the codes from now on
            r->regs[reg] = (uint8_t)v;
        }
        raise(s, done, cmd);
    } else if (first == SVI3_PKT_READ_REG) {
        uint32_t reg = svi3_reverse_bits(w & 0xFFFF, 16) & 0xFF;
        snprintf(b, sizeof(b), "read %u %u", s.selected, reg);
        s.read_reg = (int)reg;
        raise(s, done, cmd);
    } else if (first == SVI3_PKT_GET_TEL) {
        snprintf(b, sizeof(b), "telemetry %u", s.selected);
        if (Rail *r = selected(s))
            latch_telemetry(d, s, *r);
        raise(s, done, cmd | tel);
    } else if (first == SVI3_PKT_INIT) {
        snprintf(b, sizeof(b), "init");
        s.init_at = done;
    } else {
        snprintf(b, sizeof(b), "unknown 0x%x", w);
        s.unknown++;
    }
    log_packet(s, b);
    d.store(R_SVI3_CMD_PACKET, w);
}

uint32_t read_status(Device &d)
{
    advance(d);
    Svi3 &s = d.block<Svi3>();
    double now = now_s();
    uint32_t v = FIELD_DP32(0u, SVI3_STATUS, BUSY, s.stuck_busy || now < s.busy_until ? 1u : 0u);
    return FIELD_DP32(v, SVI3_STATUS, INIT_DONE, s.init_at >= 0 && now >= s.init_at ? 1u : 0u);
}

uint32_t latch(Device &d)
{
    advance(d);
    Svi3 &s = d.block<Svi3>();
    s.latched_n = (uint32_t)s.samples;
    for (int p = 0; p < SVI3_PLANES; p++) {
        s.latched_v[p] = (uint32_t)s.vacc[p];
        s.latched_i[p] = (uint32_t)s.iacc[p];
    }
    return s.latched_n;
}

void power_up(Svi3 &s)
{
    const uint32_t vids[SVI3_PLANES] = {131, 151, 171}; // 0.9, 1.0, 1.1 V
    const double loads[SVI3_PLANES] = {60.0, 12.0, 8.0};
    for (int p = 0; p < SVI3_PLANES; p++) {
        Rail &r = rail_of(s, p);
        r.vid = r.target = vids[p];
        r.load = loads[p];
        r.regs[SVI3_VR_DEVICE] = FIELD_DP32(0u, SVI3_VR_DEVICE, TYPE, 1u);
        r.regs[SVI3_VR_TEL_AVAIL] = 0x1F;
        r.regs[SVI3_VR_IOUT_SCALE] = (uint8_t)FIELD_DP32(0u, SVI3_VR_IOUT_SCALE, CODE, svi3_planes[p].scale);
        r.regs[SVI3_VR_TEL_ENABLE] = 0x07;
    }
}

void attach(Device &d)
{
    Svi3 &s = d.block<Svi3>();
    power_up(s);
    d.declare(R_SVI3_VID_COMP, RegInfo{0x7, 0xFFFFFFFFu, 0}); // every rail at its boot VID
    d.on_write(R_SVI3_CMD_PACKET, [](Device &dv, uint32_t, uint32_t v) { write_packet(dv, v); });
    d.on_read(R_SVI3_STATUS, [](Device &dv, uint32_t) { return read_status(dv); });
    d.declare(R_SVI3_STATUS, READ_ONLY);
    d.on_read(R_SVI3_INT_STATUS, [](Device &dv, uint32_t) {
        advance(dv);
        return dv.block<Svi3>().irq;
    });
    d.on_write(R_SVI3_INT_STATUS, [](Device &dv, uint32_t, uint32_t v) {
        advance(dv);
        dv.block<Svi3>().irq &= ~v;
    });
    d.on_read(R_SVI3_VID_COMP, [](Device &dv, uint32_t r) {
        advance(dv);
        return dv.load(r);
    });
    d.on_read(R_SVI3_AUTOTEL_START_STATUS, [](Device &dv, uint32_t) {
        advance(dv);
        return dv.block<Svi3>().start_at >= 0 ? 1u : 0u;
    });
    d.declare(R_SVI3_AUTOTEL_START_STATUS, READ_ONLY);
    d.on_write(R_SVI3_AUTOTEL_START, [](Device &dv, uint32_t r, uint32_t v) {
        advance(dv);
        Svi3 &b = dv.block<Svi3>();
        if (v & 1)
            b.start_at = now_s() + b.latency_s;
        dv.store(r, v);
    });
    d.on_write(R_SVI3_AUTOTEL_ENABLE, [](Device &dv, uint32_t r, uint32_t v) {
        advance(dv);
        dv.store(r, v);
    });
    d.on_read(R_SVI3_AUTOTEL_SAMPLES, [](Device &dv, uint32_t) { return latch(dv); });
    d.declare(R_SVI3_AUTOTEL_SAMPLES, READ_ONLY);
    for (int p = 0; p < SVI3_PLANES; p++) {
        const svi3_plane_regs &r = svi3_planes[p];
        d.on_read(r.vid, [p](Device &dv, uint32_t) {
            advance(dv);
            return FIELD_DP32(0u, SVI3_VID, VID, rail_of(dv.block<Svi3>(), p).vid);
        });
        d.on_read(r.v_acc, [p](Device &dv, uint32_t) { return dv.block<Svi3>().latched_v[p]; });
        d.on_read(r.i_acc, [p](Device &dv, uint32_t) { return dv.block<Svi3>().latched_i[p]; });
        for (uint32_t ro : {r.vid, r.i_tel, r.v_tel, r.v_acc, r.i_acc, r.read_result})
            d.declare(ro, READ_ONLY);
    }
}

BlockRegistrar reg_svi3("svi3", attach);

std::string cmd_svi3(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    advance(*d);
    Svi3 &s = d->block<Svi3>();
    if (a.size() == 2) {
        std::string r = ok(std::to_string(SVI3_PLANES + 1));
        for (int p = 0; p < SVI3_PLANES; p++) {
            const Rail &rl = rail_of(s, p);
            r += svi_fmt("\n%d %s rail %u vid %u %.5f V %.3f A%s%s%s", p, svi3_planes[p].name, svi3_planes[p].rail,
                         rl.vid, rail_volts(rl), rail_amps(*d, rl, p, now_s()), rl.ignore ? " ignore" : "",
                         rl.tel_invalid ? " telinvalid" : "", rl.no_answer ? " noanswer" : "");
        }
        r += svi_fmt("\nautotel %s samples %llu unknown %llu%s%s%s", running(*d) ? "running" : "stopped",
                     (unsigned long long)s.samples, (unsigned long long)s.unknown, s.stuck_busy ? " busy" : "",
                     s.no_complete ? " nocomplete" : "", s.start_stuck ? " autostart-stuck" : "");
        return r;
    }
    const std::string &w = a[2];
    uint64_t n, n2, v;
    bool on;
    double x;
    if (w == "packets" && a.size() == 4 && a[3] == "clear") {
        s.packets.clear();
        return ok();
    }
    if (w == "packets" && a.size() == 3) {
        std::string r = ok(std::to_string(s.packets.size()));
        for (auto &p : s.packets)
            r += "\n" + p;
        return r;
    }
    if (w == "rails" && a.size() == 4 && parse_on_off(a[3], &on)) {
        s.rails_on = on;
        return ok();
    }
    if (w == "latency" && a.size() == 4 && parse_number(a[3], &n) && n <= 1000000) {
        s.latency_s = (double)n * 1e-6;
        return ok();
    }
    if ((w == "busy" || w == "nocomplete") && a.size() == 4 && parse_on_off(a[3], &on)) {
        (w == "busy" ? s.stuck_busy : s.no_complete) = on;
        return ok();
    }
    if (w == "autostart" && a.size() == 4 && (a[3] == "stuck" || a[3] == "ok")) {
        s.start_stuck = a[3] == "stuck";
        return ok();
    }
    if (w == "age" && a.size() == 4 && parse_decimal(a[3], 0, 1e9, &x)) {
        if (running(*d))
            add_samples(*d, (uint64_t)(x * kSampleHz), now_s());
        return ok();
    }
    if (a.size() < 4 || !parse_number(a[3], &n) || n >= SVI3_PLANES)
        return usage();
    Rail &r = rail_of(s, (int)n);
    if (w == "load" && a.size() == 5 && parse_decimal(a[4], 0, 10000, &x)) {
        accumulate(*d, now_s());
        r.load = x;
        return ok();
    }
    if ((w == "ignore" || w == "telinvalid" || w == "noanswer") && a.size() == 5 && parse_on_off(a[4], &on)) {
        (w == "ignore" ? r.ignore : w == "telinvalid" ? r.tel_invalid : r.no_answer) = on;
        return ok();
    }
    if (w == "devtype" && a.size() == 5 && parse_number(a[4], &n2) && n2 < 8) {
        r.regs[SVI3_VR_DEVICE] = (uint8_t)FIELD_DP32(r.regs[SVI3_VR_DEVICE], SVI3_VR_DEVICE, TYPE, (uint32_t)n2);
        return ok();
    }
    if (w == "reg" && (a.size() == 5 || a.size() == 6) && parse_number(a[4], &n2) && n2 < 256) {
        if (a.size() == 6) {
            if (!parse_number(a[5], &v) || v > 0xFF)
                return error("bad value");
            accumulate(*d, now_s());
            r.regs[n2] = (uint8_t)v;
        }
        return ok(std::to_string(r.regs[n2]));
    }
    return usage();
}

ControlRegistrar r_svi3("svi3",
                        "svi3 DEV [packets [clear]|rails on|off|load P AMPS|latency US|reg P REG [V]|busy on|off|"
                        "nocomplete on|off|autostart stuck|ok|ignore P on|off|telinvalid P on|off|noanswer P on|off|"
                        "devtype P T|"
                        "age S]  SVI3 master, regulators and faults",
                        cmd_svi3);

} // namespace

bool svi3_drives_rails(Device &d)
{
    return d.block<Svi3>().rails_on;
}

uint32_t svi3_firmware_word(Device &d, int plane)
{
    if (d.block<Firmware>().state != FwState::Full || plane < 0 || plane >= SVI3_PLANES)
        return 0;
    advance(d);
    const Rail &r = rail_of(d.block<Svi3>(), plane);
    uint32_t w = FIELD_DP32(0u, SVI3_FW_TEL, VOLTAGE, vcode(r));
    return FIELD_DP32(w, SVI3_FW_TEL, CURRENT, std::min(icode(r, rail_amps(d, r, plane, now_s())) + 1, 1023u));
}

double svi3_plane_amps(Device &d, int plane)
{
    if (plane < 0 || plane >= SVI3_PLANES)
        return 0.0;
    return rail_amps(d, rail_of(d.block<Svi3>(), plane), plane, now_s());
}

double svi3_plane_volts(Device &d, int plane)
{
    if (plane < 0 || plane >= SVI3_PLANES)
        return 0.0;
    advance(d);
    return rail_volts(rail_of(d.block<Svi3>(), plane));
}

double svi3_power_above_reference(Device &d, double t)
{
    double k = plant_load_factor(d, t) - 1.0, w = 0;
    for (int p = 0; p < SVI3_PLANES; p++) {
        const Rail &r = rail_of(d.block<Svi3>(), p);
        w += rail_volts(r) * r.load * SVI_LOAD_WEIGHT[p] * k;
    }
    return w;
}

} // namespace sim
