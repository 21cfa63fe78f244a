// The thermal block (THM): remote diodes, external diodes, the hotspot with
// its range, the critical-temperature trip with a fault latch, the diode
// calibration (in the THM registers or in the fuse words) and the
// simulated-temperature input of the fan controller.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "libsmu/hw/misc/fan_regs.h"
#include "libsmu/hw/thermal/thermal_regs.h"
#include "plant.h"
#include "fuse.h"
#include "libsmu/hw/misc/fuse.h"
#include "sim.h"
#include "tool_table.h"

namespace sim {

namespace {

constexpr int kCalIndexes = TMON_RDI_NUM + TMON_EXT_TDIODE_NUM;
constexpr uint32_t kFuseWords = R_THM_FUSE_W4 + 2 - R_THM_FUSE_DT0; // the trim array runs one word past W4
constexpr int kHotIndex = 43; // the diode at the hottest site
constexpr int kTripDefault = 118;
constexpr double kExtDrop[TMON_EXT_TDIODE_NUM] = {0.05, 0.07, 0.09};

struct Cal {
    int at, bt, ct, dt, coffset, zt, k; // k is +1 or -1
};

struct Thm {
    bool fuse_profile = false;
    Cal cal[kCalIndexes] = {}; // the calibration as stored, per index
    uint32_t *fuse = nullptr; // the calibration words within the fuse array
    bool invalid[kCalIndexes] = {}; // an RDI without a valid reading; an external diode left open
    int memo_t4[kCalIndexes];
    uint32_t memo_z[kCalIndexes];
    // Hotspot range since the last reset, whole degrees.
    int range_min = 0, range_max = 0;
    bool range_set = false;
    // Critical-temperature fault latch.
    bool ctf = false;
    std::string ctf_cause;
    double ctf_temp = 0;
    // Simulated temperature for the fan controller.
    bool sim_sel = false;
    uint32_t sim_temp = 0;
    Thm() { std::fill(std::begin(memo_t4), std::end(memo_t4), 1 << 30); }
};

double rdi_drop(int n)
{
    if (n == kHotIndex)
        return 0.0;
    if (n == 0)
        return 0.12; // the edge diode
    return 0.01 + 0.10 * ((n * 37) % TMON_RDI_NUM) / (TMON_RDI_NUM - 1.0);
}

// The calibrated reading of diode code z, in quarter degrees.
int quarter_degrees(const Cal &c, uint32_t z)
{
    int lin = regfields::sext32(((uint32_t)c.at * z) >> 11, 12);
    uint32_t d = z - (uint32_t)c.zt;
    int quad = (int)((((uint32_t)c.bt * d * d) >> 16) & 0xFF);
    return c.dt + lin - c.k * quad - c.ct - c.coffset;
}

// The diode code whose calibrated reading is nearest to t.
uint32_t diode_code(Thm &s, int n, double t)
{
    int want = (int)std::lround(t * 4.0);
    if (s.memo_t4[n] == want)
        return s.memo_z[n];
    uint32_t best = 0;
    int best_err = 1 << 30;
    for (uint32_t z = 0; z < 2048; z++) {
        int err = std::abs(quarter_degrees(s.cal[n], z) - want);
        if (err < best_err) {
            best_err = err;
            best = z;
        }
    }
    s.memo_t4[n] = want;
    s.memo_z[n] = best;
    return best;
}

// A trim slot of the fuse image, which may cross into the next word.
void fuse_put(uint32_t *w, unsigned pos, unsigned len, uint32_t v)
{
    regfields::Span at = regfields::span_of(pos, len);
    uint32_t high = w[at.last];
    regfields::deposit_across(&w[at.first], &high, at.shift, len, v);
    if (at.crosses())
        w[at.last] = high;
}

uint32_t fuse_get(const uint32_t *w, unsigned pos, unsigned len)
{
    regfields::Span at = regfields::span_of(pos, len);
    return regfields::extract_across(w[at.first], w[at.last], at.shift, len);
}

uint32_t &fuse_word(Thm &s, uint32_t reg)
{
    return s.fuse[reg - R_THM_FUSE_DT0];
}

unsigned slot_bit(int n)
{
    return THM_FUSE_DT_FIRST_BIT + THM_CAL_DT_BITS * (unsigned)thm_fuse_dt_slot(n);
}

// The device's calibration: groups 0 and 1 share their gains, each group
// has its offset, each diode its trim. Diodes that share a storage place
// (the first diode of a group and its external diode; RDI 95 and RDI 64,
// whose fuse slots coincide) share a trim.
void make_calibration(Device &d, Cal *cal)
{
    unsigned seed = 0x9E3779B9u * (unsigned)(d.index + 1);
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    Cal g01 = {1500 + (int)(next() % 40), 3, 700 + (int)(next() % 20), 0, 0, 1100, 1};
    Cal g2 = {1460 + (int)(next() % 40), 5, 690 + (int)(next() % 20), 0, 0, 1050, -1};
    const int coffset[3] = {12, -20, 5};
    for (int n = 0; n < kCalIndexes; n++) {
        int g = thm_cal_group(n);
        cal[n] = g < 2 ? g01 : g2;
        cal[n].coffset = coffset[g];
        cal[n].dt = (int)(next() % 81) - 40;
    }
    for (int g = 0; g < TMON_EXT_TDIODE_NUM; g++)
        cal[TMON_RDI_NUM + g].dt = cal[g * TMON_RDI_PER_TMON].dt;
    cal[95].dt = cal[64].dt;
}

void store_thm_registers(Device &d, const Cal *cal)
{
    const uint32_t c1[3] = {R_THM_CAL_C1_G01, R_THM_CAL_C1_G01, R_THM_CAL_C1_G2};
    const uint32_t c2[3] = {R_THM_CAL_C2_G01, R_THM_CAL_C2_G01, R_THM_CAL_C2_G2};
    const uint32_t c3[3] = {R_THM_CAL_C3_G0, R_THM_CAL_C3_G1, R_THM_CAL_C3_G2};
    for (int g = 0; g < 3; g++) {
        const Cal &c = cal[g * TMON_RDI_PER_TMON];
        // Unrelated bits are set so that a reader that does not mask shows.
        uint32_t v1 = 0x0015A5A5u;
        v1 = FIELD_DP32(v1, THM_CAL_C1, ZT, (uint32_t)c.zt);
        uint32_t v2 = 0xC0000000u;
        v2 = FIELD_DP32(v2, THM_CAL_C2, AT, (uint32_t)c.at);
        v2 = FIELD_DP32(v2, THM_CAL_C2, BT, (uint32_t)c.bt);
        v2 = FIELD_DP32(v2, THM_CAL_C2, CT, (uint32_t)c.ct);
        v2 = FIELD_DP32(v2, THM_CAL_C2, K, c.k > 0 ? 1u : 0u);
        uint32_t v3 = 0x5A5C0000u;
        v3 = FIELD_DP32(v3, THM_CAL_C3, COFFSET, (uint32_t)c.coffset);
        v3 = FIELD_DP32(v3, THM_CAL_C3, DT, (uint32_t)c.dt);
        d.store(c1[g], v1);
        d.store(c2[g], v2);
        d.store(c3[g], v3);
    }
    for (int n = 1; n < TMON_RDI_NUM; n++) {
        if (n % TMON_RDI_PER_TMON == 0)
            continue;
        uint32_t reg = n < 64 ? R_THM_CAL_TRIM_G01 + (uint32_t)(n - 1) / 4 : R_THM_CAL_TRIM_G2 + (uint32_t)(n - 65) / 4;
        unsigned shift = THM_CAL_DT_BITS * (unsigned)((n + 1) % 4);
        d.store(reg, regfields::deposit32(d.load(reg), shift, THM_CAL_DT_BITS, (uint32_t)cal[n].dt));
    }
}

void clear_thm_registers(Device &d)
{
    for (uint32_t r : {R_THM_CAL_C1_G01, R_THM_CAL_C2_G01, R_THM_CAL_C3_G0, R_THM_CAL_C3_G1, R_THM_CAL_C3_G2,
                       R_THM_CAL_C1_G2, R_THM_CAL_C2_G2})
        d.store(r, 0);
    for (uint32_t r = 0; r < 16; r++)
        d.store(R_THM_CAL_TRIM_G01 + r, 0);
    for (uint32_t r = 0; r < 8; r++)
        d.store(R_THM_CAL_TRIM_G2 + r, 0);
}

// The fuse words: the trims packed first, the group words laid over them
// (they share words 16 to 21 of the array, so the trims of some group-2
// diodes are whatever bits the group words leave there).
void build_fuse_image(Thm &s, Cal *cal)
{
    std::fill(s.fuse, s.fuse + kFuseWords, 0u);
    for (int n = 0; n < kCalIndexes; n++)
        fuse_put(s.fuse, slot_bit(n), THM_CAL_DT_BITS, (uint32_t)cal[n].dt);
    const Cal &a = cal[0], &b = cal[64];
    uint32_t &w0 = fuse_word(s, R_THM_FUSE_W0), &w1 = fuse_word(s, R_THM_FUSE_W1), &w2 = fuse_word(s, R_THM_FUSE_W2),
             &w3 = fuse_word(s, R_THM_FUSE_W3), &w4 = fuse_word(s, R_THM_FUSE_W4);
    w0 = FIELD_DP32(w0, THM_FUSE_W0, FROM_FUSE, 1);
    w0 = FIELD_DP32(w0, THM_FUSE_W0, AT, (uint32_t)a.at);
    w0 = FIELD_DP32(w0, THM_FUSE_W0, K, a.k > 0 ? 1u : 0u);
    w0 = FIELD_DP32(w0, THM_FUSE_W0, BT_LO, (uint32_t)a.bt);
    w1 = FIELD_DP32(w1, THM_FUSE_W1, BT_HI, (uint32_t)a.bt >> 2);
    w1 = FIELD_DP32(w1, THM_FUSE_W1, CT, (uint32_t)a.ct);
    w1 = FIELD_DP32(w1, THM_FUSE_W1, ZT, (uint32_t)a.zt);
    w3 = FIELD_DP32(w3, THM_FUSE_W3, COFFSET0, (uint32_t)cal[0].coffset);
    w3 = FIELD_DP32(w3, THM_FUSE_W3, COFFSET1, (uint32_t)cal[32].coffset);
    w1 = FIELD_DP32(w1, THM_FUSE_W1, AT2_LO, (uint32_t)b.at);
    w2 = FIELD_DP32(w2, THM_FUSE_W2, AT2_HI, (uint32_t)b.at >> 6);
    w2 = FIELD_DP32(w2, THM_FUSE_W2, K2, b.k > 0 ? 1u : 0u);
    w2 = FIELD_DP32(w2, THM_FUSE_W2, BT2, (uint32_t)b.bt);
    w2 = FIELD_DP32(w2, THM_FUSE_W2, CT2, (uint32_t)b.ct);
    w2 = FIELD_DP32(w2, THM_FUSE_W2, ZT2_LO, (uint32_t)b.zt);
    w3 = FIELD_DP32(w3, THM_FUSE_W3, ZT2_HI, (uint32_t)b.zt >> 8);
    w3 = FIELD_DP32(w3, THM_FUSE_W3, COFFSET2_LO, (uint32_t)b.coffset);
    w4 = FIELD_DP32(w4, THM_FUSE_W4, COFFSET2_HI, (uint32_t)b.coffset >> 7);
    for (int n = 0; n < kCalIndexes; n++)
        cal[n].dt = regfields::sext32(fuse_get(s.fuse, slot_bit(n), THM_CAL_DT_BITS), THM_CAL_DT_BITS);
}

// A fuse image with the flag clear, for the register profile.
void build_decoy_fuses(Thm &s)
{
    for (uint32_t i = 0; i < kFuseWords; i++)
        s.fuse[i] = 0xA5A5A5A5u ^ (i * 0x01010101u);
    uint32_t &w0 = fuse_word(s, R_THM_FUSE_W0);
    w0 = FIELD_DP32(w0, THM_FUSE_W0, FROM_FUSE, 0);
}

void set_profile(Device &d, bool fuse)
{
    Thm &s = d.block<Thm>();
    s.fuse = fuse_array(d) + (R_THM_FUSE_DT0 - R_FUSE_ARRAY);
    Cal cal[kCalIndexes];
    make_calibration(d, cal);
    s.fuse_profile = fuse;
    if (fuse) {
        clear_thm_registers(d);
        build_fuse_image(s, cal);
    } else {
        store_thm_registers(d, cal);
        build_decoy_fuses(s);
    }
    std::copy(std::begin(cal), std::end(cal), s.cal);
    std::fill(std::begin(s.memo_t4), std::end(s.memo_t4), 1 << 30);
}

int whole(double t, int max)
{
    return std::clamp((int)std::floor(t), 0, max);
}

int trip_temp(Device &d)
{
    return (int)FIELD_EX32(d.load(R_THM_TRIP), THM_TRIP, HW_TEMP) - THM_TRIP_OFFSET;
}

// A trip latches the fault once; the firmware counts it in the overload
// record it is building for this boot.
void latch(Device &d, Thm &s, const char *cause, double t)
{
    if (s.ctf)
        return;
    s.ctf = true;
    s.ctf_cause = cause;
    s.ctf_temp = t;
    errlog_record_trip(d, t);
}

void reset_range(Device &d)
{
    Thm &s = d.block<Thm>();
    int cur = whole(plant_hotspot(d), 511);
    s.range_min = s.range_max = cur;
    s.range_set = true;
}

uint32_t read_rdi(Device &d, int n)
{
    Thm &s = d.block<Thm>();
    double t = plant_site(d, rdi_drop(n));
    if (s.invalid[n])
        return 0;
    uint32_t code = (uint32_t)std::clamp(std::lround((t + 49.0) * 8.0), 0L, 4095L);
    uint32_t v = FIELD_DP32(0u, THM_RDI_STATUS, Z, diode_code(s, n, t));
    v = FIELD_DP32(v, THM_RDI_STATUS, VALID, 1);
    return FIELD_DP32(v, THM_RDI_STATUS, TEMP, code);
}

// 0xBB at offset 0 starts a conversion when the control register allows it.
void write_ext_data(Device &d, int e, uint32_t reg, uint32_t v)
{
    d.store(reg, v);
    uint32_t ctrl = d.load(R_THM_EXT_CTRL0 + THM_TMON_STRIDE * (uint32_t)e);
    if (v != THM_EXT_CONVERT || !FIELD_EX32(ctrl, THM_EXT_CTRL, CONVERT_EN))
        return;
    Thm &s = d.block<Thm>();
    double t = plant_site(d, kExtDrop[e]);
    // An open diode drives the converter to full scale.
    uint32_t z = s.invalid[TMON_RDI_NUM + e] ? R_THM_EXT_DATA_Z_MASK >> R_THM_EXT_DATA_Z_SHIFT
                                             : diode_code(s, TMON_RDI_NUM + e, t);
    d.store(reg + THM_EXT_DATA_CODE_WORD, FIELD_DP32(0u, THM_EXT_DATA, Z, z));
}

uint32_t read_hotspot(Device &d)
{
    double t = plant_hotspot(d);
    uint32_t v = FIELD_DP32(0u, THM_HOTSPOT_STATUS, TEMP, (uint32_t)whole(t, 511));
    return FIELD_DP32(v, THM_HOTSPOT_STATUS, AUX, (uint32_t)kHotIndex);
}

uint32_t read_range(Device &d)
{
    plant_advance(d);
    Thm &s = d.block<Thm>();
    if (!s.range_set)
        reset_range(d);
    uint32_t v = FIELD_DP32(0u, THM_HOTSPOT_RANGE, MAX, (uint32_t)s.range_max);
    return FIELD_DP32(v, THM_HOTSPOT_RANGE, MIN, (uint32_t)s.range_min);
}

void write_hotspot_ctrl(Device &d, uint32_t v)
{
    d.store(R_THM_HOTSPOT_CTRL, v);
    if (FIELD_EX32(v, THM_HOTSPOT_CTRL, RANGE_RESET) && FIELD_EX32(v, THM_HOTSPOT_CTRL, SEL) == THM_HOTSPOT_RESET_SEL &&
        FIELD_EX32(v, THM_HOTSPOT_CTRL, KEY) == THM_HOTSPOT_RESET_KEY)
        reset_range(d);
}

// The trip word changes only while THM control is in trip programming.
void write_trip(Device &d, uint32_t v)
{
    plant_advance(d);
    bool prog = FIELD_EX32(d.load(R_THM_CTRL), THM_CTRL, TRIP_PROG) == THM_CTRL_TRIP_PROG_ON;
    if (!prog)
        v = FIELD_DP32(v, THM_TRIP, HW_TEMP, FIELD_EX32(d.load(R_THM_TRIP), THM_TRIP, HW_TEMP));
    d.store(R_THM_TRIP, v);
    Thm &s = d.block<Thm>();
    double t = plant_hotspot(d);
    if (prog && FIELD_EX32(v, THM_TRIP, SW_TRIP) && FIELD_EX32(v, THM_TRIP, SW_TRIP_GO))
        latch(d, s, "software", t);
    if (t >= trip_temp(d))
        latch(d, s, "hardware", t);
}

void thm_defaults(Device &d)
{
    d.store(R_THM_CTRL, 0);
    d.store(R_THM_TRIP, FIELD_DP32(0u, THM_TRIP, HW_TEMP, (uint32_t)(kTripDefault + THM_TRIP_OFFSET)));
    Thm &s = d.block<Thm>();
    s.sim_sel = false;
    s.range_set = false;
}

// Releasing either reset of the thermal block returns it to its defaults.
void write_reset(Device &d, uint32_t reg, uint32_t v, uint32_t run)
{
    uint32_t old = d.load(reg) & run;
    d.store(reg, v);
    if (old != run && (v & run) == run) {
        plant_advance(d);
        thm_defaults(d);
    }
}

void attach(Device &d)
{
    d.declare(R_THM_CTRL, RegInfo{}); // its trip-programming field is read at each trip update
    // The calibration the THM profile holds (store_thm_registers): the host
    // only reads it.
    for (uint32_t r : {R_THM_CAL_C1_G01, R_THM_CAL_C2_G01, R_THM_CAL_C3_G0, R_THM_CAL_C3_G1, R_THM_CAL_C3_G2,
                       R_THM_CAL_C1_G2, R_THM_CAL_C2_G2})
        d.declare(r, READ_ONLY);
    d.declare(R_THM_CAL_TRIM_G01, R_THM_CAL_TRIM_G01 + 15, READ_ONLY);
    d.declare(R_THM_CAL_TRIM_G2, R_THM_CAL_TRIM_G2 + 7, READ_ONLY);
    set_profile(d, d.index % 2 == 1);
    thm_defaults(d);
    for (int n = 0; n < TMON_RDI_NUM; n++)
        d.on_read(thm_rdi_status_reg(n), [n](Device &dv, uint32_t) { return read_rdi(dv, n); });
    for (int e = 0; e < TMON_EXT_TDIODE_NUM; e++) {
        uint32_t reg = R_THM_EXT_DATA0 + THM_EXT_DATA_STRIDE * (uint32_t)e;
        d.on_write(reg, [e](Device &dv, uint32_t r, uint32_t v) { write_ext_data(dv, e, r, v); });
        // The converter's result (write_ext_data) and the control whose
        // enable a conversion needs.
        d.declare(reg + THM_EXT_DATA_CODE_WORD, READ_ONLY);
        d.declare(R_THM_EXT_CTRL0 + THM_TMON_STRIDE * (uint32_t)e, RegInfo{});
    }
    d.on_read(R_THM_HOTSPOT_STATUS, [](Device &dv, uint32_t) { return read_hotspot(dv); });
    d.on_read(R_THM_HOTSPOT_RANGE, [](Device &dv, uint32_t) { return read_range(dv); });
    d.on_write(R_THM_HOTSPOT_CTRL, [](Device &dv, uint32_t, uint32_t v) { write_hotspot_ctrl(dv, v); });
    d.on_write(R_THM_TRIP, [](Device &dv, uint32_t, uint32_t v) { write_trip(dv, v); });
    // The simulated-temperature controls share their numbers with the status
    // words of RDIs 72 and 73: writes reach the controls, reads the diodes.
    d.on_write(R_THM_SW_CTRL, [](Device &dv, uint32_t, uint32_t v) {
        plant_advance(dv);
        dv.block<Thm>().sim_sel = FIELD_EX32(v, THM_SW_CTRL, SEL) == THM_SW_SEL_SIMULATED;
    });
    d.on_write(R_THM_SW_TEMP, [](Device &dv, uint32_t, uint32_t v) {
        plant_advance(dv);
        dv.block<Thm>().sim_temp = FIELD_EX32(v, THM_SW_TEMP, TEMP);
    });
    d.on_write(R_THM_RESET_A, [](Device &dv, uint32_t r, uint32_t v) { write_reset(dv, r, v, R_THM_RESET_A_RUN_MASK); });
    d.on_write(R_THM_RESET_B, [](Device &dv, uint32_t r, uint32_t v) { write_reset(dv, r, v, R_THM_RESET_B_RUN_MASK); });
    d.store(R_THM_RESET_A, R_THM_RESET_A_RUN_MASK);
    d.store(R_THM_RESET_B, R_THM_RESET_B_RUN_MASK);
}

BlockRegistrar reg_thm("thermal", attach);

std::string fmt(const char *f, double v)
{
    char b[64];
    snprintf(b, sizeof(b), f, v);
    return b;
}

// thermal DEV [force T|off | invalid N on|off | calib thm|fuse | ctf clear]
std::string cmd_thermal(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Thm &s = d->block<Thm>();
    Plant &p = d->block<Plant>();
    if (a.size() == 2) {
        double t = plant_hotspot(*d);
        read_range(*d);
        std::string r = "hotspot " + fmt("%.2f", t) + " min " + std::to_string(s.range_min) + " max " +
                        std::to_string(s.range_max) + " trip " + std::to_string(trip_temp(*d)) + " ctf " +
                        (s.ctf ? "1 " + s.ctf_cause + " " + fmt("%.2f", s.ctf_temp) : std::string("0")) + " sim " +
                        (s.sim_sel ? std::to_string(s.sim_temp) : std::string("off")) + " calib " +
                        (s.fuse_profile ? "fuse" : "thm") + " force " +
                        (p.forced ? fmt("%g", p.forced_temp) : std::string("off"));
        return ok(r);
    }
    if (a.size() == 4 && a[2] == "force") {
        plant_advance(*d);
        if (a[3] == "off") {
            p.forced = false;
            return ok();
        }
        char *end = nullptr;
        double t = strtod(a[3].c_str(), &end);
        if (a[3].empty() || *end || !std::isfinite(t) || t < -60 || t > 460)
            return error("force takes degrees C from -60 to 460, or off");
        p.forced = true;
        p.forced_temp = t;
        thm_observe(*d, t);
        return ok();
    }
    uint64_t n;
    bool on;
    if (a.size() == 5 && a[2] == "invalid" && parse_number(a[3], &n) && n < (uint64_t)kCalIndexes &&
        parse_on_off(a[4], &on)) {
        s.invalid[n] = on;
        return ok();
    }
    if (a.size() == 4 && a[2] == "calib" && (a[3] == "thm" || a[3] == "fuse")) {
        set_profile(*d, a[3] == "fuse");
        return ok();
    }
    if (a.size() == 4 && a[2] == "ctf" && a[3] == "clear") {
        s.ctf = false;
        s.ctf_cause.clear();
        return ok();
    }
    return usage();
}

ControlRegistrar r_thermal("thermal",
                           "thermal DEV [force T|off|invalid N on|off|calib thm|fuse|ctf clear]  THM state and faults "
                           "(invalid 96-98: an external diode left open)",
                           cmd_thermal);

} // namespace

void thm_observe(Device &d, double hotspot)
{
    Thm &s = d.block<Thm>();
    int t = whole(hotspot, 511);
    if (s.range_set) {
        s.range_min = std::min(s.range_min, t);
        s.range_max = std::max(s.range_max, t);
    }
    if (hotspot >= trip_temp(d))
        latch(d, s, "hardware", hotspot);
}

double thm_fan_input(Device &d, double hotspot)
{
    Thm &s = d.block<Thm>();
    return s.sim_sel ? (double)s.sim_temp : hotspot;
}

} // namespace sim
