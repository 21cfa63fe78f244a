/*
 * Simulates voltage regulators on a PMBus from a table of families, which gives each type its
 * commands and number formats. A bus write reaches accept(), which stores the bytes for the
 * selected page and turns some of them into a rail's setpoint, limit or on state. A read reaches
 * reply(), which encodes telemetry from the rail at that moment or returns stored bytes. Registers
 * are kept per page in vals_ and electrical state in rails, so a step or scale register written
 * earlier changes how later codes are understood. Text commands create, list and inspect
 * regulators and alter them from outside the bus.
 */
#include "pmbus.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libsmu/hw/smuio/pmbus_regs.h"
#include "sim.h"

namespace sim {

// How a reading is encoded from a rail.
enum Enc : uint8_t {
    // A quantity with this encoding has no command: the constructor registers none and reply()
    // passes over it.
    E_NONE = 0,
    E_LIN11,   // LINEAR11
    E_VOUT,    // LINEAR16 in the page's VOUT_MODE, or the VID code in VID mode
    E_VID,     // the VID code in the family's step, whatever VOUT_MODE says
    E_LSB,     // (v - offset) / lsb, within mask
    E_PLUS75,  // byte = degrees + 75 (modulo 256)
    E_SIGNMAG, // magnitude in bits 8:0, sign in bit 9
    E_S8,      // signed byte of degrees
    E_ISCALE7, // amperes over the multiplier of page 0's 0x78 code
    E_ISCALE14, // amperes over the multiplier of page 2's 0x0B code
    E_VSTEP14, // 1/256 V when page 0's 0x5E bit 11 is set, else 5 mV
};

// Indexes the tel table and selects the rail value in encode(), where the default branch covers
// Q_POUT.
enum Quantity : uint8_t { Q_TEMP, Q_VIN, Q_VOUT, Q_IOUT, Q_IIN, Q_PIN, Q_POUT, Q_COUNT };

// One telemetry command: its code, its reply length in bytes and how encode() forms the word. lsb
// and offset matter to E_LSB alone; mask is the highest code, at which the encodings that use it
// saturate.
struct Tel {
    uint8_t cmd = 0;
    uint8_t len = 2;
    Enc enc = E_NONE;
    double lsb = 1.0, offset = 0.0;
    uint16_t mask = 0xFFFF;
};

// How VOUT_COMMAND (or type 13's byte pair) becomes a setpoint.
enum SetRule : uint8_t { S_VOUT_MODE, S_STEP7, S_STEP14, S_BYTES13 };
// The step of a VID code.
enum VidRule : uint8_t { V_5MV, V_MP2855, V_MP2882 };

// The fixed description of one family. vid matters only where VOUT_MODE is not linear or the
// encoding is E_VID.
struct PmbusFamily {
    int type;
    const char *kind;
    std::vector<uint8_t> ic_device_id, mfr_model, mfr_id;
    bool paged;
    int pages;
    uint8_t vout_mode;
    Tel tel[Q_COUNT];
    SetRule set;
    VidRule vid;
    std::vector<std::pair<uint8_t, uint16_t>> words; // family registers (word, writable) and reset values
    std::vector<uint8_t> bytes;                       // family registers of one byte
};

namespace {

std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + strlen(s)); }

Tel lin11(uint8_t cmd) { return {cmd, 2, E_LIN11, 1, 0, 0xFFFF}; }
// The arguments put mask before offset, the reverse of Tel's order.
Tel lsb(uint8_t cmd, double l, uint16_t mask, double offset = 0, uint8_t len = 2) { return {cmd, len, E_LSB, l, offset, mask}; }

// The common starting point, from which make_families() overwrites what differs: LINEAR11
// telemetry and a LINEAR16 voltage with exponent -9, so 1.0 V is code 512. An unpaged family gets
// one page whatever is passed.
PmbusFamily standard(int type, const char *kind, std::vector<uint8_t> dev_id, bool paged, int pages)
{
    PmbusFamily f{};
    f.type = type;
    f.kind = kind;
    f.ic_device_id = std::move(dev_id);
    f.mfr_model = text("GENERIC");
    f.mfr_id = text("KS");
    f.paged = paged;
    f.pages = paged ? pages : 1;
    f.vout_mode = pmbus_vout_mode_byte(-9);
    f.tel[Q_TEMP] = lin11(PMBUS_READ_TEMPERATURE_1);
    f.tel[Q_VIN] = lin11(PMBUS_READ_VIN);
    f.tel[Q_VOUT] = {PMBUS_READ_VOUT, 2, E_VOUT, 1, 0, 0xFFFF};
    f.tel[Q_IOUT] = lin11(PMBUS_READ_IOUT);
    f.tel[Q_IIN] = lin11(PMBUS_READ_IIN);
    f.tel[Q_PIN] = lin11(PMBUS_READ_PIN);
    f.tel[Q_POUT] = lin11(PMBUS_READ_POUT);
    f.set = S_VOUT_MODE;
    f.vid = V_5MV;
    return f;
}

// Families with only temperature, voltages and output current.
PmbusFamily vio(PmbusFamily f)
{
    f.tel[Q_IIN] = f.tel[Q_PIN] = f.tel[Q_POUT] = Tel{};
    return f;
}

std::vector<PmbusFamily> make_families()
{
    std::vector<PmbusFamily> v;
    v.push_back(standard(1, "ir35217", {0x5F}, false, 1));
    v.push_back(standard(2, "xpde132g5d", {0x7C}, true, 2));
    {
        PmbusFamily f = vio(standard(3, "mp2855", {0x55}, true, 30));
        f.mfr_model = text("5582PM");
        f.vout_mode = 0x21; // VID mode
        // Limits VID codes only; encode() does not apply it when VOUT_MODE is linear.
        f.tel[Q_VOUT].mask = 0x7FF;
        f.vid = V_MP2855;
        f.words = {{PMBUS_MP2855_MODE, 0x4000}}; // 5 mV steps, SVI interface
        v.push_back(f);
    }
    v.push_back(standard(4, "pi3040", text("PI3040C"), true, 2));
    for (int t : {5, 6}) {
        PmbusFamily f = vio(standard(t, t == 5 ? "mp2882" : "mp2882b", {0x56}, true, 2));
        if (t == 5)
            f.mfr_model = text("2882PM");
        // VOUT_MODE stays linear here, so readings and commands differ in format: at 1.0 V a
        // reading is 200 at the reset step, while VOUT_COMMAND holds 512.
        f.tel[Q_VOUT] = {PMBUS_READ_VOUT, 2, E_VID, 1, 0, 0xFFF};
        f.vid = V_MP2882;
        f.words = {{PMBUS_MP2882_VSTEP, 0x4000}, {PMBUS_VOUT_DROOP, 0x0005}}; // 5 mV steps
        v.push_back(f);
    }
    {
        PmbusFamily f = vio(standard(7, "mp2825", {0x25}, true, 3));
        f.tel[Q_TEMP] = {PMBUS_T7_TEMP, 2, E_S8, 1, 0, 0xFF};
        f.tel[Q_VIN] = lsb(PMBUS_T7_VIN, 0.03125, 0x3FF);
        f.tel[Q_VOUT] = lsb(PMBUS_T7_VOUT, 0.005, 0x3FF);
        f.tel[Q_IOUT] = {PMBUS_T7_IOUT, 2, E_ISCALE7, 1, 0, 0x3FF};
        f.set = S_STEP7;
        f.words = {{PMBUS_T7_ISCALE, 6}, {PMBUS_T7_VSTEP, 0}};
        v.push_back(f);
    }
    v.push_back(standard(8, "vr8", {0x08}, true, 3));
    v.push_back(standard(9, "xpde192c3b", {0x8C}, true, 2));
    v.push_back(standard(10, "xpde19283b", {0x83}, true, 2));
    {
        PmbusFamily f = vio(standard(11, "mpq8655", {0x65}, false, 1));
        f.tel[Q_TEMP] = {PMBUS_READ_TEMPERATURE_1, 2, E_SIGNMAG, 1, 0, 0x3FF};
        f.tel[Q_VIN] = lsb(PMBUS_READ_VIN, 0.025, 0x3FF);
        f.tel[Q_VOUT] = lsb(PMBUS_READ_VOUT, 0.00125, 0x1FFF);
        f.tel[Q_IOUT] = lsb(PMBUS_READ_IOUT, 0.0625, 0x3FFF);
        v.push_back(f);
    }
    for (int t : {12, 13}) {
        PmbusFamily f = vio(standard(t, t == 12 ? "ism6636b" : "ism6636c", {0x36}, false, 1));
        f.tel[Q_TEMP] = {PMBUS_T12_TEMP, 1, E_PLUS75, 1, 0, 0xFF};
        f.tel[Q_VIN] = lsb(PMBUS_T12_VIN, 0.0625, 0xFF, 0, 1);
        // Type 13 reads the same register in finer steps: 1.0 V is code 20 on type 12 and 70 on
        // type 13, which tops out at 2.85 V.
        f.tel[Q_VOUT] = t == 12 ? lsb(PMBUS_T12_VOUT, 0.02, 0xFF, 0.6, 1) : lsb(PMBUS_T12_VOUT, 0.01, 0xFF, 0.3, 1);
        // 1.5 A reads (1.5 + 2.5) / 0.04 = 100, and anything above 7.7 A reads 255.
        f.tel[Q_IOUT] = lsb(PMBUS_T12_IOUT, 0.04, 0xFF, -2.5, 1);
        if (t == 13) {
            f.set = S_BYTES13;
            f.bytes = {PMBUS_T13_VCODE_HI, PMBUS_T13_VCODE_LO};
        }
        v.push_back(f);
    }
    {
        PmbusFamily f = vio(standard(14, "vr14", {0x14}, true, 3));
        f.tel[Q_TEMP] = lsb(PMBUS_READ_TEMPERATURE_1, 1, 0xFF);
        f.tel[Q_VIN] = lsb(PMBUS_READ_VIN, 0.0625, 0x3FF);
        f.tel[Q_VOUT] = {PMBUS_READ_VOUT, 2, E_VSTEP14, 1, 0, 0x3FF};
        f.tel[Q_IOUT] = {PMBUS_READ_IOUT, 2, E_ISCALE14, 1, 0, 0x7FF};
        f.set = S_STEP14;
        f.words = {{PMBUS_T14_VSTEP, 0}, {PMBUS_T14_ISCALE, 6}};
        v.push_back(f);
    }
    {
        PmbusFamily f = vio(standard(15, "vr15", {0x15}, false, 1));
        // Readings count 1/1024 V but VOUT_COMMAND still counts 1/512 V, so 1.0 V is 1024 in one
        // and 512 in the other.
        f.tel[Q_VOUT] = lsb(PMBUS_READ_VOUT, 1.0 / 1024, 0xFFFF);
        v.push_back(f);
    }
    {
        // Built without vio(), so input current and input power remain. Temperature counts
        // hundredths: 45 C reads 4500.
        PmbusFamily f = standard(16, "vr16", {0x16}, false, 1);
        f.tel[Q_TEMP] = lsb(PMBUS_READ_TEMPERATURE_1, 0.01, 0xFFFF);
        f.tel[Q_VOUT] = lin11(PMBUS_READ_VOUT);
        f.tel[Q_POUT] = Tel{};
        v.push_back(f);
    }
    v.push_back(standard(17, "vr17", {0x17}, true, 3));
    v.push_back(standard(18, "vr18", {0x18}, true, 3));
    return v;
}

const std::vector<PmbusFamily> &families()
{
    // Built on first use and not changed afterwards, so the pointers family() gives out stay
    // valid.
    static const std::vector<PmbusFamily> f = make_families();
    return f;
}

// Null for an unknown type, which make() turns into a refusal.
const PmbusFamily *family(int type)
{
    for (auto &f : families())
        if (f.type == type)
            return &f;
    return nullptr;
}

// The multiplier of a current scale code: 1/32 .. 2 for codes 1 to 7.
double iscale(uint32_t code, double zero_code)
{
    static const double mult[8] = {0, 1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2};
    // Only the low three bits count. The caller says what code 0 means: 0 for type 7, which then
    // reads no current, and 1 for type 14.
    return (code & 7) ? mult[code & 7] : zero_code;
}

uint32_t clamp_code(double c, uint32_t mask)
{
    // The negated test sends NaN to 0 together with zero and negative values.
    if (!(c > 0))
        return 0;
    // Saturates before the cast, which is undefined for a double too large for the integer. The
    // cast drops fractions, so callers round first.
    return c > mask ? mask : (uint32_t)c;
}

std::string hexw(uint32_t v)
{
    char s[12];
    snprintf(s, sizeof(s), "%x", v);
    return s;
}

} // namespace

// The order of the steps matters: the command list gives set_reg() its lengths, the reset values
// give vid_step() its mode bits, and only then can a nominal voltage become a VOUT_COMMAND code.
Regulator::Regulator(const PmbusFamily &f, int n) : f_(f)
{
    rails.resize((size_t)n);
    vals_.resize((size_t)n);
    auto add = [&](uint8_t code, uint8_t len, bool writable, std::vector<uint8_t> value = {}) {
        Command c;
        c.len = len;
        c.writable = writable;
        c.value = value.empty() ? std::vector<uint8_t>(len, 0) : value;
        commands[code] = c;
    };
    auto block = [&](uint8_t code, const std::vector<uint8_t> &value) {
        Command c;
        c.block = true;
        c.writable = false;
        c.value = value;
        commands[code] = c;
    };
    if (f.paged)
        add(PMBUS_PAGE, 1, true);
    add(PMBUS_OPERATION, 1, true, {PMBUS_OPERATION_ON});
    add(PMBUS_VOUT_MODE, 1, false, {f.vout_mode});
    add(PMBUS_VOUT_COMMAND, 2, true);
    add(PMBUS_OVP_LIMIT, 2, true);
    block(PMBUS_IC_DEVICE_ID, f.ic_device_id);
    block(PMBUS_MFR_MODEL, f.mfr_model);
    block(PMBUS_MFR_ID, f.mfr_id);
    for (auto &t : f.tel)
        if (t.enc != E_NONE)
            add(t.cmd, t.len, false);
    // Low byte first, the order in which reg() puts the bytes together.
    for (auto &[code, reset] : f.words)
        add(code, 2, true, {(uint8_t)reset, (uint8_t)(reset >> 8)});
    for (uint8_t code : f.bytes)
        add(code, 1, true);
    // Every page starts from the reset values and its rail's setpoint.
    for (int p = 0; p < n; p++) {
        // Read-only commands are not copied: reply() computes telemetry and leaves the identity
        // blocks to the base class. PAGE is left out because it belongs to the device, not to a
        // page.
        for (auto &[code, c] : commands)
            if (c.writable && code != PMBUS_PAGE)
                vals_[(size_t)p][code] = c.value;
        // Read-only on the bus, yet kept per page because encode() and accept() look up the
        // voltage format through reg().
        vals_[(size_t)p][PMBUS_VOUT_MODE] = {f.vout_mode};
        // The limit counts 10 mV, so 1.2 V is stored as 120.
        set_reg(p, PMBUS_OVP_LIMIT, (uint32_t)std::lround(rails[(size_t)p].ovp * 100));
    }
    for (int p = 0; p < n; p++) {
        // The setpoint code of the nominal voltage, in the family's format.
        PmbusRail &r = rails[(size_t)p];
        // Stays 0 where no code comes from a plain division, which skips the last write below.
        double step = 0;
        int e;
        switch (f.set) {
        case S_STEP7:
            step = 0.005;
            break;
        case S_STEP14:
            // The inverse of the decoding in accept(): 1.0 V gives 200 - 49 = 151.
            set_reg(p, PMBUS_VOUT_COMMAND, (uint32_t)std::lround(r.nominal * 200 - 49));
            break;
        case S_BYTES13:
            break;
        default:
            // Exponent -9 makes the step 1/512 V. In VID mode the step comes from the family
            // registers, which is why their reset values must already be in place.
            if (pmbus_vout_mode_linear(f.vout_mode, &e))
                step = std::ldexp(1.0, e);
            else
                step = vid_step(p);
        }
        if (step > 0)
            set_reg(p, PMBUS_VOUT_COMMAND, (uint32_t)std::lround(r.nominal / step));
    }
}

std::shared_ptr<Regulator> Regulator::make(int type, int pages)
{
    const PmbusFamily *f = family(type);
    // An unpaged family takes 0 or 1 page and a paged one 0 to 32; 0 picks the family's own count,
    // such as 30 for type 3.
    if (!f || pages < 0 || pages > 32 || (!f->paged && pages > 1))
        return nullptr;
    return std::shared_ptr<Regulator>(new Regulator(*f, pages ? pages : f->pages));
}

std::string Regulator::kind() const { return f_.kind; }

// Refuses a chosen run of address phases, counting reads and writes alike. With nak_skip 2 and
// nak_count 1, two phases get the base class's answer, the third is refused and the fourth is back
// with the base class.
bool Regulator::ack_address(bool read)
{
    if (nak_skip) {
        nak_skip--;
    } else if (nak_count) {
        nak_count--;
        return false;
    }
    return SmbusDevice::ack_address(read);
}
int Regulator::type() const { return f_.type; }

// Joins at most four stored bytes, low byte first. A page out of range or a register without a
// value gives 0, the same as a stored 0.
uint32_t Regulator::reg(int p, uint8_t code) const
{
    if (p < 0 || p >= pages())
        return 0;
    auto it = vals_[(size_t)p].find(code);
    if (it == vals_[(size_t)p].end())
        return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < it->second.size() && i < 4; i++)
        v |= (uint32_t)it->second[i] << (8 * i);
    return v;
}

// Stores past accept(), so no setpoint, limit or damage count moves. The length comes from the
// command list, or is 2 for an unlisted code, and higher bytes of value are dropped. p must be a
// valid page; unlike in reg(), it is not checked.
void Regulator::set_reg(int p, uint8_t code, uint32_t value)
{
    auto it = commands.find(code);
    size_t len = it == commands.end() ? 2 : it->second.len;
    std::vector<uint8_t> b(len);
    for (size_t i = 0; i < len; i++)
        b[i] = (uint8_t)(value >> (8 * i));
    vals_[(size_t)p][code] = b;
}

// Looks at the mode registers on each call, so a mode written over the bus applies to the next
// code or reading.
double Regulator::vid_step(int p) const
{
    switch (f_.vid) {
    case V_MP2855:
        // Page 0 holds the mode for all pages. Field values 2 and 3 both select 2 mV.
        switch ((reg(0, PMBUS_MP2855_MODE) >> 14) & 3) {
        case 0:
            return 0.00625;
        case 1:
            return 0.005;
        default:
            return 0.002;
        }
    case V_MP2882: {
        uint32_t w = reg(p, PMBUS_MP2882_VSTEP);
        // m holds bits 11:10 above bits 15:14. A low pair of 1 means 5 mV whatever the high pair
        // says, as with 0x4000, where m is 1. Otherwise the high pair decides: 0x0800 gives m = 8
        // and 1/512 V.
        uint32_t m = (((w >> 10) & 3) << 2) | ((w >> 14) & 3);
        if ((m & 3) == 1)
            return 0.005;
        switch ((m >> 2) & 3) {
        case 2:
            return 1.0 / 512;
        case 3:
            return 1.0 / 256;
        default:
            return 0.00625;
        }
    }
    default:
        return 0.005;
    }
}

// The trip latches, so further writes add no count until the rail is cleared. A rail that is off
// does not trip, and the small margin keeps rounding from tripping a setpoint equal to the limit.
void Regulator::check_ovp(PmbusRail &r)
{
    if (!r.tripped && r.on && r.setpoint > r.ovp + 1e-9) {
        r.tripped = true;
        trips++;
    }
}

void Regulator::set_setpoint(int p, double volts)
{
    PmbusRail &r = rails[(size_t)p];
    // A setpoint written over the bus takes the rail over from the plane's
    // interface.
    r.setpoint = volts;
    r.follow_volts = nullptr;
    // Counts every bus write more than 20 % from nominal, in either direction and even with the
    // rail off: with 1.0 V nominal, 1.2 V passes while 1.21 V and 0.79 V each add one.
    if (std::fabs(volts - r.nominal) > 0.2 * r.nominal + 1e-9)
        damage++;
    check_ovp(r);
}

// Takes the quantity from the rail in the first switch and puts it into the family's format in the
// second.
uint32_t Regulator::encode(int p, int q) const
{
    const Tel &t = f_.tel[q];
    const PmbusRail &r = rails[(size_t)p];
    // Without output voltage there is no current. Input power assumes 90 % efficiency: 1 V at 90 A
    // is 90 W out and 100 W in, about 8.33 A from 12 V.
    double vout = r.vout(), iout = vout > 0 ? r.amps() : 0.0, pout = vout * iout, pin = pout / 0.9;
    double v = 0;
    switch (q) {
    case Q_TEMP:
        v = r.celsius();
        break;
    case Q_VIN:
        v = r.vin;
        break;
    case Q_VOUT:
        v = vout;
        break;
    case Q_IOUT:
        // iout_sense alters the reported current alone; the power readings use the unscaled one.
        v = iout * r.iout_sense;
        break;
    case Q_IIN:
        // The control command allows a vin of 0, which must not reach the division.
        v = r.vin > 0 ? pin / r.vin : 0;
        break;
    case Q_PIN:
        v = pin;
        break;
    default:
        v = pout;
    }
    uint16_t w = 0;
    int e;
    switch (t.enc) {
    case E_LIN11:
        return pmbus_to_linear11(v, &w) ? w : 0x7BFF; // the largest positive word
    case E_VOUT:
        // The page's own mode byte decides, and a failed linear conversion reads as full scale.
        if (pmbus_vout_mode_linear((uint8_t)reg(p, PMBUS_VOUT_MODE), &e))
            return pmbus_to_linear16(v, e, &w) ? w : 0xFFFF;
        return clamp_code(std::nearbyint(v / vid_step(p)), t.mask);
    case E_VID:
        return clamp_code(std::nearbyint(v / vid_step(p)), t.mask);
    case E_LSB:
        // Values at or below the offset read 0, so on type 12 a rail at 0 V looks like one at 0.6
        // V.
        return clamp_code(std::nearbyint((v - t.offset) / t.lsb), t.mask);
    case E_PLUS75:
        // 45 C becomes 120, and -80 C wraps round to 251.
        return (uint32_t)((long)std::lround(v) + 75) & 0xFF;
    case E_SIGNMAG:
        // -10 C becomes 0x20A; the magnitude saturates at 511.
        return (v < 0 ? 0x200u : 0u) | clamp_code(std::nearbyint(std::fabs(v)), 0x1FF);
    case E_S8:
        // Limited before the casts so that 130 C reads 127 instead of turning negative; -5 C is
        // 0xFB.
        return (uint32_t)(uint8_t)(int8_t)std::lround(std::fmax(-128, std::fmin(127, v)));
    case E_ISCALE7: {
        // Scale code 4 is 1/4 A per count, so 50 A reads 200 and the mask caps readings at 255.75
        // A. Scale code 0 reads 0 and avoids the division.
        double m = iscale(reg(0, PMBUS_T7_ISCALE), 0);
        return m > 0 ? clamp_code(std::nearbyint(v / m), t.mask) : 0;
    }
    case E_ISCALE14: {
        // With fewer than three pages, page 0 supplies the scale. The reset code 6 means 1 A per
        // count.
        uint32_t code = reg(2 < pages() ? 2 : 0, PMBUS_T14_ISCALE) & 7;
        return clamp_code(std::nearbyint(v / (code == 6 ? 1.0 : iscale(code, 1))), t.mask);
    }
    case E_VSTEP14:
        // Page 0's bit serves every page: 1.0 V reads 256 with it set and 200 without.
        return clamp_code(std::nearbyint(reg(0, PMBUS_T14_VSTEP) & (1u << 11) ? v * 256 : v / 0.005), t.mask);
    default:
        return 0;
    }
}

// Searches in a fixed order: page number, live telemetry, stored registers, base class. A value
// stored under a telemetry code by the 'reg' control word is therefore kept but not sent.
std::vector<uint8_t> Regulator::reply(uint8_t code)
{
    if (code == PMBUS_PAGE && f_.paged)
        return {(uint8_t)page};
    for (int q = 0; q < Q_COUNT; q++)
        if (f_.tel[q].enc != E_NONE && f_.tel[q].cmd == code) {
            uint32_t v = encode(page, q);
            if (f_.tel[q].len == 1)
                return {(uint8_t)v};
            return {(uint8_t)v, (uint8_t)(v >> 8)};
        }
    auto it = vals_[(size_t)page].find(code);
    if (it != vals_[(size_t)page].end())
        return it->second;
    return SmbusDevice::reply(code);
}

// Stores the bytes before decoding them, because reg() rebuilds the value from the store.
// Registers without a case below take effect when a later code or reading looks them up. Needs at
// least one data byte.
void Regulator::accept(uint8_t code, std::span<const uint8_t> data)
{
    if (code == PMBUS_PAGE) {
        // A page out of range is counted and the old selection kept, so the writes that follow
        // still go to the previous page.
        if (data[0] < pages())
            page = data[0];
        else
            bad_pages++;
        return;
    }
    vals_[(size_t)page][code].assign(data.begin(), data.end());
    uint32_t v = reg(page, code);
    PmbusRail &r = rails[(size_t)page];
    int e;
    switch (code) {
    case PMBUS_VOUT_COMMAND:
        switch (f_.set) {
        case S_STEP7:
            // Page 2 has a step bit of its own: code 100 there is 0.5 V, or 1.0 V with the bit
            // set.
            set_setpoint(page, v * (page == 2 && (reg(2, PMBUS_T7_VSTEP) & 2) ? 0.01 : 0.005));
            break;
        case S_STEP14:
            // Code 151 is (151 + 49) / 200 = 1.0 V, and code 0 is 0.245 V, not off.
            set_setpoint(page, ((v & 0x3FF) + 49) / 200.0);
            break;
        case S_BYTES13:
            break; // the code goes to 0x12/0x13
        default:
            // At exponent -9 code 512 is 1.0 V; with a VID step of 5 mV code 200 is.
            if (pmbus_vout_mode_linear((uint8_t)reg(page, PMBUS_VOUT_MODE), &e))
                set_setpoint(page, std::ldexp((double)v, e));
            else
                set_setpoint(page, v * vid_step(page));
        }
        break;
    case PMBUS_T13_VCODE_HI:
        // Writing the high byte applies the pair, so the low byte must be written first; alone it
        // is only stored. High 0x00 with low 0x78 is 120 * 0.005 + 0.4 = 1.0 V. The family test
        // keeps a write to this code from moving a rail elsewhere.
        if (f_.set == S_BYTES13)
            set_setpoint(page, (((v & 0xFF) << 8) | (reg(page, PMBUS_T13_VCODE_LO) & 0xFF)) * 0.005 + 0.4);
        break;
    case PMBUS_OVP_LIMIT:
        // Eight bits of 10 mV reach 2.55 V at most. The check follows at once because a limit
        // lowered below the present setpoint trips the rail too.
        r.ovp = (v & 0xFF) * 0.01;
        check_ovp(r);
        break;
    case PMBUS_OPERATION:
        // Switching the rail off or on leaves a latched trip in place.
        r.on = (v & PMBUS_OPERATION_ON) != 0;
        break;
    default:
        break;
    }
}

std::string Regulator::state() const
{
    // Device-wide counters and the base class's text share the first line; each rail then gets a
    // line of its own.
    std::string s = "type " + std::to_string(f_.type) + " pages " + std::to_string(pages()) + " page " +
                    std::to_string(page) + " damage " + std::to_string(damage) + " trips " + std::to_string(trips) +
                    " bad_pages " + std::to_string(bad_pages) + " " + SmbusDevice::state();
    for (int p = 0; p < pages(); p++) {
        const PmbusRail &r = rails[(size_t)p];
        char b[160];
        snprintf(b, sizeof(b), "\nrail %d setpoint %.5f vout %.5f nominal %.4f ovp %.2f load %.2f vin %.2f temp %.1f%s", p,
                 r.setpoint, r.vout(), r.nominal, r.ovp, r.amps(), r.vin, r.celsius(), r.tripped ? " tripped" : "");
        s += b;
    }
    return s;
}

// rail PAGE nominal|setpoint|load|vin|temp|rll VALUE | rail PAGE clear |
// reg PAGE CODE VALUE | reg PAGE CODE | nak-address SKIP COUNT |
// base words (cmd, get, pec-bad)
std::string Regulator::control(const std::vector<std::string> &w)
{
    // Words that fit none of the forms, a page out of range included, go on to the base class.
    uint64_t p, code, v;
    if (w.size() == 3 && w[0] == "nak-address" && parse_at_most(w[1], 1000000, &p) &&
        parse_at_most(w[2], 1000000, &v)) {
        nak_skip = p;
        nak_count = v;
        return ok();
    }
    if (w.size() >= 3 && w[0] == "rail" && parse_number(w[1], &p) && p < (uint64_t)pages()) {
        PmbusRail &r = rails[(size_t)p];
        if (w.size() == 3 && w[2] == "clear") {
            // Releases the latch but keeps the trips count. The limit is next tested when a
            // setpoint or limit is written over the bus.
            r.tripped = false;
            return ok();
        }
        double x;
        struct {
            const char *name;
            double *field, lo, hi;
        } fields[] = {{"nominal", &r.nominal, 0, 5},  {"setpoint", &r.setpoint, 0, 5}, {"load", &r.load, 0, 1000},
                      {"vin", &r.vin, 0, 60},        {"temp", &r.temp, -100, 200},   {"rll", &r.rll, 0, 0.01}};
        // Values go straight into the rail, without the damage count and limit check of
        // set_setpoint().
        for (auto &f : fields)
            if (w.size() == 4 && w[2] == f.name && parse_decimal(w[3], f.lo, f.hi, &x)) {
                *f.field = x;
                // Drops the source the rail was following so that the value set by hand stands;
                // the same holds for temp and setpoint.
                if (f.field == &r.load)
                    r.follow = nullptr;
                if (f.field == &r.temp)
                    r.follow_temp = nullptr;
                if (f.field == &r.setpoint)
                    r.follow_volts = nullptr;
                return ok();
            }
        return error("usage: rail PAGE nominal|setpoint|load|vin|temp|rll VALUE | rail PAGE clear");
    }
    if (w.size() >= 3 && w.size() <= 4 && w[0] == "reg" && parse_number(w[1], &p) && p < (uint64_t)pages() &&
        parse_at_most(w[2], 0xFF, &code)) {
        // Three words read the register in hex. Four write it through set_reg(), so a VOUT_COMMAND
        // set this way moves no rail.
        if (w.size() == 3)
            return ok(hexw(reg((int)p, (uint8_t)code)));
        if (!parse_at_most(w[3], 0xFFFF, &v))
            return error("bad value");
        set_reg((int)p, (uint8_t)code, (uint32_t)v);
        return ok();
    }
    return SmbusDevice::control(w);
}

std::vector<std::pair<uint8_t, Regulator *>> pmbus_regulators(Device &d)
{
    std::vector<std::pair<uint8_t, Regulator *>> r;
    // Covers the 7-bit address space in ascending order. The cast gives null for an empty address
    // and for other kinds of device, and the pointers collected do not own the regulators.
    for (unsigned a = 0; a < 0x80; a++)
        if (auto *reg = dynamic_cast<Regulator *>(i2c_device(d, 0, (uint8_t)a)))
            r.push_back({(uint8_t)a, reg});
    return r;
}

// Turns ADDR:TYPE[:PAGES] items into control commands: "64:3:4,65:1" becomes "pmbus all add 64 3
// 4" and "pmbus all add 65 1". Stops with false at the first bad item, leaving the commands before
// it in sets.
bool parse_regulators(const std::string &list, std::vector<std::string> *sets)
{
    sets->clear();
    size_t at = 0;
    // Because at may equal the size, an empty list or a trailing comma yields an empty item, which
    // fails for want of two fields.
    while (at <= list.size()) {
        size_t end = list.find(',', at);
        std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::vector<std::string> f;
        for (size_t i = 0, j; i <= item.size(); i = j + 1) {
            j = item.find(':', i);
            if (j == std::string::npos)
                j = item.size();
            f.push_back(item.substr(i, j - i));
        }
        uint64_t addr, type, pages = 0;
        // A regulator is built and dropped at once, just to test that type and page count go
        // together.
        if (f.size() < 2 || f.size() > 3 || !parse_at_most(f[0], 0x7F, &addr) || !parse_at_most(f[1], 99, &type) ||
            (f.size() == 3 && !parse_at_most(f[2], 32, &pages)) || !Regulator::make((int)type, (int)pages))
            return false;
        std::string set = "pmbus all add " + std::to_string(addr) + " " + std::to_string(type);
        if (f.size() == 3)
            set += ' ' + std::to_string(pages);
        sets->push_back(set);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return !sets->empty();
}

namespace {

// pmbus DEV add ADDR TYPE [PAGES] | pmbus DEV list
std::string cmd_pmbus(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    uint64_t addr, type, pages = 0;
    // Without PAGES the 0 stays, and make() uses the family's count.
    if (a.size() >= 5 && a.size() <= 6 && a[2] == "add" && parse_at_most(a[3], 0x7F, &addr) &&
        parse_at_most(a[4], 99, &type) && (a.size() == 5 || parse_at_most(a[5], 32, &pages))) {
        auto reg = Regulator::make((int)type, (int)pages);
        if (!reg)
            return error("no such regulator family or page count");
        // Attached to bus 0, the one pmbus_regulators() scans.
        i2c_attach(*d, 0, (uint8_t)addr, reg);
        return ok();
    }
    if (a.size() == 3 && a[2] == "list") {
        auto regs = pmbus_regulators(*d);
        // The count leads, followed by a line per regulator that starts with its address in hex.
        std::string r = ok(std::to_string(regs.size()));
        for (auto &[ad, reg] : regs)
            r += '\n' + hexw(ad) + " " + reg->kind() + " " + std::to_string(reg->type()) + " " +
                 std::to_string(reg->pages()) + " damage " + std::to_string(reg->damage) + " pec_errors " +
                 std::to_string(reg->pec_errors);
        return r;
    }
    return usage();
}

ControlRegistrar r_pmbus("pmbus", "pmbus DEV add ADDR TYPE [PAGES] | pmbus DEV list   PMBus regulators on bus 0",
                         cmd_pmbus);

} // namespace

} // namespace sim
