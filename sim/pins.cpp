// The SMU I/O pads, the thermal block's pins and the SMUSBI pin. A pad reads
// the level it drives when it is a software output; otherwise, with its
// input enabled, the level of the I2C line when the pad is given to the SCL
// or SDA function (high: the emulated buses are released between
// transfers), the VID bit it drives when it is an SMIO VID output (its bit
// set in the S0 or S1 output bits: it drives the bit of the set the VID
// select names), else the level the board drives onto it ("pins DEV ext PAD
// 0|1"), or its pull-up or pull-down, or 0 when it floats. Every change of
// pad 16 (the regulator bus gate) is kept in a history for the control
// socket.
#include <cstdio>

#include "libsmu/hw/smuio/pins_regs.h"
#include "sim.h"

namespace sim {

namespace {

constexpr size_t HISTORY_MAX = 4096;

struct Pins {
    uint32_t ext_driven = 0; // pads the board drives
    uint32_t ext_level = 0;
    uint32_t thm_level = 0;  // thermal pins' external levels (bits 0..5), bit 6 the SMUSBI pin
    std::vector<std::string> gate_history;
    uint64_t gate_dropped = 0;
    std::string gate_state = "released";
};

Pins &pins(Device &d)
{
    return d.block<Pins>();
}

bool bit(uint32_t v, int n)
{
    return (v >> n & 1) != 0;
}

uint32_t pad_levels(Device &d)
{
    Pins &p = pins(d);
    uint32_t mode = d.load(R_PAD_GPIO_MODE), oe = d.load(R_PAD_OUT_ENABLE), out = d.load(R_PAD_OUT_VALUE);
    uint32_t ie = d.load(R_PAD_IN_ENABLE), pu = d.load(R_PAD_PULL_UP), pd = d.load(R_PAD_PULL_DOWN);
    uint32_t i2c = (d.load(R_PAD_SCL_SEL) | d.load(R_PAD_SDA_SEL)) & PAD_I2C_SEL_MASK & ~mode;
    uint32_t s0 = d.load(R_PAD_SMIO_S0), s1 = d.load(R_PAD_SMIO_S1);
    uint32_t vid_pads = (s0 | s1) & ~mode & ~i2c;
    uint32_t vid = d.load(R_PAD_SMIO_VID_SEL) ? s1 : s0;
    uint32_t v = 0;
    for (int n = 0; n < PAD_COUNT; n++) {
        bool level;
        if (bit(mode, n) && bit(oe, n))
            level = bit(out, n);
        else if (!bit(ie, n))
            level = false;
        else if (bit(i2c, n))
            level = true; // the idle I2C line
        else if (bit(vid_pads, n))
            level = bit(vid, n);
        else if (bit(p.ext_driven, n))
            level = bit(p.ext_level, n);
        else
            level = bit(pu, n) && !bit(pd, n);
        v |= (uint32_t)level << n;
    }
    return v;
}

// What pad 16 does now: "low", "high" (a driven software output) or
// "released".
std::string gate_state(Device &d)
{
    uint32_t mode = d.load(R_PAD_GPIO_MODE), oe = d.load(R_PAD_OUT_ENABLE), out = d.load(R_PAD_OUT_VALUE);
    if (!bit(mode, PAD_VR_GATE) || !bit(oe, PAD_VR_GATE))
        return "released";
    return bit(out, PAD_VR_GATE) ? "high" : "low";
}

void note_gate(Device &d)
{
    Pins &p = pins(d);
    std::string s = gate_state(d);
    if (s == p.gate_state)
        return;
    p.gate_state = s;
    if (p.gate_history.size() >= HISTORY_MAX) {
        p.gate_history.erase(p.gate_history.begin());
        p.gate_dropped++;
    }
    p.gate_history.push_back(s);
}

uint32_t pin_read(Device &d, uint32_t reg)
{
    uint32_t v = d.load(reg);
    int n = reg == R_SMUSBI_PIN0 ? THM_PINS : (int)(reg - R_THM_PIN0);
    bool level = (v & THM_PIN_SOFTWARE) == THM_PIN_SOFTWARE ? (bool)FIELD_EX32(v, THM_PIN, OUT_LEVEL)
                                                            : bit(pins(d).thm_level, n);
    return FIELD_DP32(v, THM_PIN, IN_LEVEL, level);
}

void attach(Device &d)
{
    for (uint32_t reg : {R_PAD_GPIO_MODE, R_PAD_OUT_VALUE, R_PAD_OUT_ENABLE})
        d.on_write(reg, [](Device &dv, uint32_t r, uint32_t v) {
            dv.store(r, v);
            note_gate(dv);
        });
    d.on_read(R_PAD_IN_VALUE, [](Device &dv, uint32_t) { return pad_levels(dv); });
    d.declare(R_PAD_IN_VALUE, READ_ONLY);
    // Read by pad_levels: the input enables, the pulls, the I2C function
    // selects and the SMIO VID outputs with their select.
    for (uint32_t r : {R_PAD_IN_ENABLE, R_PAD_PULL_UP, R_PAD_PULL_DOWN, R_PAD_SCL_SEL, R_PAD_SDA_SEL,
                       R_PAD_SMIO_VID_SEL, R_PAD_SMIO_S0, R_PAD_SMIO_S1})
        d.declare(r, RegInfo{});
    d.declare(R_PAD_GPIO_STRAPS, READ_ONLY);
    d.declare(R_PAD_DFT_STRAPS, READ_ONLY);
    for (uint32_t reg = R_THM_PIN0; reg < R_THM_PIN0 + THM_PINS; reg++) {
        d.on_read(reg, pin_read);
        d.declare(reg, {0, R_THM_PIN_IN_LEVEL_MASK, 0});
    }
    d.on_read(R_SMUSBI_PIN0, pin_read);
    d.declare(R_SMUSBI_PIN0, {0, R_THM_PIN_IN_LEVEL_MASK, 0});
}

BlockRegistrar reg("pins", attach);

std::string hexs(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", v);
    return b;
}

// pins DEV                            pad registers and levels
// pins DEV ext PAD 0|1|float          the level the board drives onto a pad
// pins DEV thm PIN 0|1                a thermal pin's level (PIN 6: SMUSBI)
// pins DEV straps GPIO DFT            the strap registers
// pins DEV gate [clear]               pad 16's history
std::string cmd_pins(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Pins &p = pins(*d);
    uint64_t n, v, w;
    if (a.size() == 2)
        return ok("mode " + hexs(d->load(R_PAD_GPIO_MODE)) + " out " + hexs(d->load(R_PAD_OUT_VALUE)) + " oe " +
                  hexs(d->load(R_PAD_OUT_ENABLE)) + " ie " + hexs(d->load(R_PAD_IN_ENABLE)) + " pu " +
                  hexs(d->load(R_PAD_PULL_UP)) + " pd " + hexs(d->load(R_PAD_PULL_DOWN)) + " in " +
                  hexs(pad_levels(*d)));
    if (a.size() == 5 && a[2] == "ext" && parse_number(a[3], &n) && n < PAD_COUNT) {
        uint32_t b = 1u << n;
        if (a[4] == "float")
            p.ext_driven &= ~b;
        else if (parse_number(a[4], &v) && v <= 1) {
            p.ext_driven |= b;
            p.ext_level = v ? p.ext_level | b : p.ext_level & ~b;
        } else
            return error("usage: pins DEV ext PAD 0|1|float");
        return ok();
    }
    if (a.size() == 5 && a[2] == "thm" && parse_number(a[3], &n) && n <= THM_PINS && parse_number(a[4], &v) &&
        v <= 1) {
        p.thm_level = v ? p.thm_level | 1u << n : p.thm_level & ~(1u << n);
        return ok();
    }
    if (a.size() == 5 && a[2] == "straps" && parse_number(a[3], &v) && parse_number(a[4], &w) &&
        v <= 0xFFFFFFFFull && w <= 0xFFFFFFFFull) {
        d->store(R_PAD_GPIO_STRAPS, (uint32_t)v);
        d->store(R_PAD_DFT_STRAPS, (uint32_t)w);
        return ok();
    }
    if ((a.size() == 3 || a.size() == 4) && a[2] == "gate") {
        if (a.size() == 4) {
            if (a[3] != "clear")
                return error("usage: pins DEV gate [clear]");
            p.gate_history.clear();
            p.gate_dropped = 0;
            return ok();
        }
        // "ok STATE history S1 S2 ...": the state now, then every change in order.
        std::string s = p.gate_state + " history";
        for (auto &h : p.gate_history)
            s += " " + h;
        return ok(s);
    }
    return error("usage: pins DEV [ext PAD 0|1|float | thm PIN 0|1 | straps GPIO DFT | gate [clear]]");
}

ControlRegistrar creg("pins", "pins DEV [ext PAD 0|1|float | thm PIN 0|1 | straps GPIO DFT | gate [clear]]  SMU I/O pads",
                      cmd_pins);

} // namespace

} // namespace sim
