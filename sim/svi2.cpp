// The two SVI2 masters and a regulator on each of their planes. A command
// word written to a master's command register runs for the command latency:
// the master is busy and the plane's completion bit is set until it ends,
// then the plane's regulator moves to the commanded VID. Its output is the
// VID's voltage moved by the plane's load-line offset and drooping along its
// trimmed load line with the current. Telemetry reports that output as the
// voltage code, in its own format (by default
// the VID; regulator types 3 and 5 count down from 504 in 6.25 mV or
// 3.125 mV steps, a nine-bit code), and its load (set through the control
// socket) as the current code, while the master's telemetry control reads
// "running"; otherwise the words read 0. The load is the plane's share of
// the die's workload applied to the set current. The firmware's copy is the
// same reading with the current code one higher, kept only while the
// firmware owns the telemetry and its revision carries the copy. Evaluated
// lazily.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "firmware.h"
#include "libsmu/hw/smuio/svi_cal.h"
#include "libsmu/hw/smuio/svi_regs.h"
#include "plant.h"
#include "sim.h"
#include "svi.h"

namespace sim {

namespace {

constexpr double kAmpsPerCode = 1.0;

struct Plane {
    uint32_t vid = 0;      // the regulator's output VID
    double load = 0;       // amperes drawn
    bool pending = false;  // a command is running
    uint32_t next = 0;     // its VID
    double done_at = 0;    // when it ends
    bool no_complete = false; // fault: commands never end
    bool ignore = false;      // fault: the regulator keeps its VID
    uint32_t vr_type = 0;     // telemetry format: 3, 5, or the VID
};

struct Master {
    bool stuck_busy = false; // fault
    bool tel_dead = false;   // fault: voltage codes stay 0 even when running
    uint64_t commands = 0, restarts = 0;
};

struct Svi2 {
    Plane plane[SVI2_PLANES];
    Master master[2];
    double latency_s = 200e-6;
};

void settle(Device &d, int p)
{
    Plane &pl = d.block<Svi2>().plane[p];
    if (pl.pending && !pl.no_complete && now_s() >= pl.done_at) {
        pl.pending = false;
        if (!pl.ignore)
            pl.vid = pl.next;
    }
}

bool busy(Device &d, int m)
{
    Svi2 &s = d.block<Svi2>();
    bool b = s.master[m].stuck_busy;
    for (int p = 0; p < SVI2_PLANES; p++)
        if (svi2_planes[p].master == m) {
            settle(d, p);
            b = b || s.plane[p].pending;
        }
    return b;
}

// The regulators' nominal load line, and what each trim code and offset
// code of a plane's load-line field make of it (code 0 of either: off).
constexpr double kLoadLineOhms = 0.0005;
constexpr double kTrimScale[8] = {0.0, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8};
constexpr double kOffsetVolts[4] = {0.0, -0.025, 0.0, 0.025};

double vid_volts(uint32_t vid)
{
    return vid == SVI2_VID_OFF ? 0.0 : 1.55 - vid * 0.00625;
}

// The plane's output: its VID's voltage moved by the load-line offset and
// drooping with its current along the trimmed load line.
double output_volts(Device &d, int p)
{
    settle(d, p);
    uint32_t vid = d.block<Svi2>().plane[p].vid;
    if (vid == SVI2_VID_OFF)
        return 0.0;
    const regfields::Field &f = svi2_loadline_fields[p];
    uint32_t field = f.get(d.load(f.reg));
    double v = vid_volts(vid) + kOffsetVolts[FIELD_EX32(field, SVI_LOADLINE, OFFSET)];
    v -= svi2_plane_amps(d, p) * kLoadLineOhms * kTrimScale[FIELD_EX32(field, SVI_LOADLINE, TRIM)];
    return std::max(v, 0.0);
}

uint32_t current_code(Device &d, int p)
{
    return (uint32_t)std::clamp(std::lround(svi2_plane_amps(d, p) / kAmpsPerCode), 0L, 255L);
}

// The voltage code the plane's regulator reports for its output. Type 3
// uses the fine 3.125 mV steps (bit 8 clear) while its code fits in eight
// bits, the coarse 6.25 mV steps with bit 8 set below that; type 5 always
// reports fine steps, over all nine bits.
uint32_t voltage_code(const Plane &p, double volts)
{
    if (p.vr_type != SVI_VR_TYPE_MP2855 && p.vr_type != SVI_VR_TYPE_MP2882) {
        if (p.vid == SVI2_VID_OFF)
            return p.vid;
        return (uint32_t)std::clamp(std::lround((1.55 - volts) / 0.00625), 0L, (long)SVI2_VID_OFF - 1);
    }
    long fine = 504 - std::lround(volts / 0.003125);
    if (p.vr_type == SVI_VR_TYPE_MP2882 || fine <= 0xFF)
        return (uint32_t)std::clamp(fine, 0L, 504L);
    return (uint32_t)std::clamp(504 - std::lround(volts / 0.00625), 0x100L, 504L);
}

uint32_t direct_word(Device &d, int p)
{
    settle(d, p);
    Svi2 &s = d.block<Svi2>();
    int m = svi2_planes[p].master;
    if (FIELD_EX32(d.load(svi2_masters[m].tel_ctrl), SVI0_TEL_CTRL, STATE) != SVI_TEL_RUN)
        return 0;
    uint32_t w = FIELD_DP32(0u, SVI_TEL, CURRENT, current_code(d, p));
    return s.master[m].tel_dead ? w : FIELD_DP32(w, SVI_TEL, VOLTAGE, voltage_code(s.plane[p], output_volts(d, p)));
}

// The firmware keeps its copy of the telemetry only while it owns the
// telemetry (the SMU I/O owner bit clear); for SVI2 also only from the
// telemetry revision that carries the copy on. Otherwise the copy words are
// never filled and read 0.
bool firmware_keeps_copy(Device &d, bool svi2)
{
    if (FIELD_EX32(d.load(R_SMUIO_TEL_OWNER), SMUIO_TEL_OWNER, HOST))
        return false;
    return !svi2 || d.load(R_MP1_TEL_REV) > MP1_TEL_REV_COPY_MIN;
}

uint32_t firmware_word(Device &d, int p)
{
    if (d.block<Firmware>().state != FwState::Full)
        return 0;
    bool svi3 = svi3_drives_rails(d);
    if (!firmware_keeps_copy(d, !svi3))
        return 0;
    if (svi3)
        return p < 3 ? svi3_firmware_word(d, p) : 0;
    uint32_t w = direct_word(d, p);
    return FIELD_DP32(w, SVI_TEL, CURRENT, std::min(FIELD_EX32(w, SVI_TEL, CURRENT) + 1, 255u));
}

void write_command(Device &d, int m, uint32_t reg, uint32_t v)
{
    Svi2 &s = d.block<Svi2>();
    int p = m * 2 + (int)(FIELD_EX32(v, SVI_CMD, PLANE) & 1);
    settle(d, p);
    Plane &pl = s.plane[p];
    pl.pending = true;
    pl.next = FIELD_EX32(v, SVI_CMD, VID);
    pl.done_at = now_s() + s.latency_s;
    s.master[m].commands++;
    d.store(reg, v);
}

void write_tel_ctrl(Device &d, int m, uint32_t v)
{
    uint32_t before = FIELD_EX32(d.load(svi2_masters[m].tel_ctrl), SVI0_TEL_CTRL, STATE);
    if (before != SVI_TEL_RUN && FIELD_EX32(v, SVI0_TEL_CTRL, STATE) == SVI_TEL_RUN)
        d.block<Svi2>().master[m].restarts++;
    d.store(svi2_masters[m].tel_ctrl, v);
}

// Power-up with the given strap codes: every regulator at its master's boot VID.
void power_up(Device &d, uint32_t s0, uint32_t s1)
{
    uint32_t straps = FIELD_DP32(0u, SVI_BOOT_STRAPS, SVI0, s0);
    straps = FIELD_DP32(straps, SVI_BOOT_STRAPS, SVI1, s1);
    d.store(R_SVI_BOOT_STRAPS, straps);
    Svi2 &s = d.block<Svi2>();
    for (int p = 0; p < SVI2_PLANES; p++) {
        s.plane[p].vid = svi2_boot_vids[svi2_planes[p].master == 0 ? s0 : s1];
        s.plane[p].pending = false;
    }
}

void attach(Device &d)
{
    // The board's boot-voltage straps: power_up sets them with the VIDs the
    // regulators boot at; the host reads them for the boot VIDs.
    d.declare(R_SVI_BOOT_STRAPS, RegInfo{});
    // Plane 0's load-line field (the other planes' share their master's
    // control register): read by output_volts.
    d.declare(R_SVI0_PLANE0_LOADLINE, RegInfo{});
    power_up(d, 1, 0); // SVI0 at 1.0 V, SVI1 at 1.1 V
    Svi2 &s = d.block<Svi2>();
    const double loads[SVI2_PLANES] = {40.0, 12.0, 6.0, 6.0};
    for (int p = 0; p < SVI2_PLANES; p++)
        s.plane[p].load = loads[p];
    // Set by the firmware and the SMU I/O block; they decide whether the
    // firmware's telemetry copy is kept (firmware_keeps_copy).
    d.declare(R_MP1_TEL_REV, RegInfo{0x1B00, 0, 0});
    d.declare(R_SMUIO_TEL_OWNER, RegInfo{});
    for (int m = 0; m < 2; m++) {
        uint32_t ctrl = svi2_masters[m].ctrl, cmd = m == 0 ? R_SVI0_CMD : R_SVI1_CMD;
        d.store(svi2_masters[m].tel_ctrl, SVI_TEL_RUN);
        d.on_read(ctrl, [m](Device &dv, uint32_t r) {
            return FIELD_DP32(dv.load(r), SVI0_CTRL, BUSY, busy(dv, m) ? 1u : 0u);
        });
        d.on_write(ctrl, [](Device &dv, uint32_t r, uint32_t v) { dv.store(r, FIELD_DP32(v, SVI0_CTRL, BUSY, 0u)); });
        d.on_write(cmd, [m](Device &dv, uint32_t r, uint32_t v) { write_command(dv, m, r, v); });
        d.on_write(svi2_masters[m].tel_ctrl, [m](Device &dv, uint32_t, uint32_t v) { write_tel_ctrl(dv, m, v); });
    }
    for (int p = 0; p < SVI2_PLANES; p++) {
        const svi2_plane_regs &r = svi2_planes[p];
        d.on_read(r.comp, [p](Device &dv, uint32_t) {
            settle(dv, p);
            return dv.block<Svi2>().plane[p].pending ? R_SVI_COMP_PENDING_MASK : 0u;
        });
        d.on_read(r.vid, [p](Device &dv, uint32_t) {
            settle(dv, p);
            return FIELD_DP32(0u, SVI_VID, VID, dv.block<Svi2>().plane[p].vid);
        });
        d.on_read(r.tel, [p](Device &dv, uint32_t) { return direct_word(dv, p); });
        d.on_read(r.fw_tel, [p](Device &dv, uint32_t) { return firmware_word(dv, p); });
        for (uint32_t ro : {r.comp, r.vid, r.tel, r.fw_tel})
            d.declare(ro, READ_ONLY);
    }
}

BlockRegistrar reg_svi2("svi2", attach);

std::string cmd_svi2(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Svi2 &s = d->block<Svi2>();
    if (a.size() == 2) {
        std::string r = ok(std::to_string(SVI2_PLANES + 2));
        for (int p = 0; p < SVI2_PLANES; p++) {
            settle(*d, p);
            const Plane &pl = s.plane[p];
            double volts = vid_volts(pl.vid);
            r += svi_fmt("\n%d %s vid 0x%02x %.5f V %.3f A%s%s%s%s", p, svi2_planes[p].name, pl.vid, volts,
                         svi2_plane_amps(*d, p),
                     pl.vr_type == SVI_VR_TYPE_MP2855 || pl.vr_type == SVI_VR_TYPE_MP2882
                         ? svi_fmt(" vrtype %u", pl.vr_type).c_str()
                         : "",
                     pl.pending ? " pending" : "", pl.no_complete ? " nocomplete" : "", pl.ignore ? " ignore" : "");
        }
        for (int m = 0; m < 2; m++)
            r += svi_fmt("\nsvi%d commands %llu restarts %llu%s%s", m, (unsigned long long)s.master[m].commands,
                     (unsigned long long)s.master[m].restarts, s.master[m].stuck_busy ? " busy" : "",
                     s.master[m].tel_dead ? " teldead" : "");
        return r;
    }
    uint64_t n, n2;
    bool on;
    double x;
    const std::string &w = a[2];
    if (a.size() == 5 && w == "load" && parse_number(a[3], &n) && n < SVI2_PLANES && parse_decimal(a[4], 0, 1000, &x)) {
        s.plane[n].load = x;
        return ok();
    }
    if (a.size() == 5 && w == "strap" && parse_number(a[3], &n) && n < 4 && parse_number(a[4], &n2) && n2 < 4) {
        power_up(*d, (uint32_t)n, (uint32_t)n2);
        return ok();
    }
    if (a.size() == 5 && w == "vrtype" && parse_number(a[3], &n) && n < SVI2_PLANES && parse_number(a[4], &n2) &&
        n2 < 256) {
        s.plane[n].vr_type = (uint32_t)n2;
        return ok();
    }
    if (a.size() == 4 && w == "latency" && parse_number(a[3], &n) && n <= 1000000) {
        s.latency_s = (double)n * 1e-6;
        return ok();
    }
    if (a.size() == 5 && parse_on_off(a[4], &on) && parse_number(a[3], &n)) {
        if ((w == "busy" || w == "teldead") && n < 2) {
            (w == "busy" ? s.master[n].stuck_busy : s.master[n].tel_dead) = on;
            return ok();
        }
        if ((w == "nocomplete" || w == "ignore") && n < SVI2_PLANES) {
            settle(*d, (int)n);
            (w == "nocomplete" ? s.plane[n].no_complete : s.plane[n].ignore) = on;
            return ok();
        }
    }
    return usage();
}

ControlRegistrar r_svi2("svi2",
                        "svi2 DEV [load PLANE AMPS|strap C0 C1|latency US|vrtype P T|busy M on|off|nocomplete P on|off|"
                        "ignore P on|off|teldead M on|off]  SVI2 planes and faults",
                        cmd_svi2);

} // namespace

double svi2_plane_amps(Device &d, int plane)
{
    if (plane < 0 || plane >= SVI2_PLANES)
        return 0.0;
    return d.block<Svi2>().plane[plane].load * plant_load(d, SVI_LOAD_WEIGHT[plane]);
}

double svi2_power_above_reference(Device &d, double t)
{
    double k = plant_load_factor(d, t) - 1.0, w = 0;
    for (int p = 0; p < SVI2_PLANES; p++)
        w += svi2_plane_volts(d, p) * d.block<Svi2>().plane[p].load * SVI_LOAD_WEIGHT[p] * k;
    return w;
}

double svi_power_above_reference(Device &d, double t)
{
    return svi3_drives_rails(d) ? svi3_power_above_reference(d, t) : svi2_power_above_reference(d, t);
}

double svi2_plane_volts(Device &d, int plane)
{
    if (plane < 0 || plane >= SVI2_PLANES)
        return 0.0;
    return output_volts(d, plane);
}

std::string svi_fmt(const char *f, ...)
{
    char b[192];
    va_list ap;
    va_start(ap, f);
    vsnprintf(b, sizeof(b), f, ap);
    va_end(ap);
    return b;
}

} // namespace sim
