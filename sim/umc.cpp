// The memory controllers: the HBM-initialisation flag of every channel
// block, the memory P-state table, and behind each controller's window its
// HBM PHY, a register array with a P1500 test-port engine that answers the
// temperature instructions from the thermal plant. While the full firmware
// runs it also publishes the stack temperatures, one byte per stack.
//
// Control: umc DEV                            HBM state, P1500 counts, temperatures
//          umc DEV hbm-init on|off [U C]      every channel block, or one
//          umc DEV stack-temp S C|off         hold stack S at C degrees
//          umc DEV p1500-stuck on|off         the done flag never comes
//          umc DEV phy U ADDR [VALUE]         read, or write, a PHY register
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "firmware.h"
#include "libsmu/hw/umc/hbm_phy_regs.h"
#include "libsmu/hw/umc/umc_regs.h"
#include "plant.h"
#include "sim.h"

namespace sim {

namespace {

// The memory P-state table at power-on: 1000, 800, 400 and 100 MHz, all valid.
constexpr uint32_t kPstateTable = 0x8AA8D0E4;
// Stacks sit beside the die: their rise above ambient is a part of the hotspot's.
constexpr double kStackDrop[HBM_STACKS] = {0.30, 0.27, 0.33, 0.36};
// Channels of a stack run a quarter degree apart, the four sensors of a
// channel a degree apart.
constexpr double kChannelStep = 0.25, kSensorStep = 1.0;

struct Engine {
    std::vector<uint32_t> out; // words of a started read not yet shifted out
    size_t next = 0;
    uint32_t ch = 0;
};

struct Umc {
    bool hbm_init[UMC_INSTANCES][UMC_CHANNEL_BLOCKS];
    std::map<uint32_t, uint32_t> phy[UMC_INSTANCES]; // by PHY address
    Engine engine[UMC_INSTANCES];
    uint64_t instructions[UMC_INSTANCES] = {};
    bool stuck = false;
    bool held[HBM_STACKS] = {};
    double held_c[HBM_STACKS] = {};
    Umc()
    {
        for (auto &u : hbm_init)
            for (bool &c : u)
                c = true;
    }
};

double stack_temp(Device &d, uint32_t s)
{
    Umc &m = d.block<Umc>();
    return m.held[s] ? m.held_c[s] : plant_site(d, kStackDrop[s]);
}

// One 9-bit reading of t degrees C.
uint32_t reading(double t, bool valid)
{
    long v = std::lround(t) + HBM_TEMP_OFFSET_C;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    uint32_t r = FIELD_DP32(0, HBM_TEMP, VALUE, (uint32_t)v);
    return FIELD_DP32(r, HBM_TEMP, VALID, valid);
}

// The bits an instruction shifts out, len bits in words of 32.
std::vector<uint32_t> result(Device &d, uint32_t u, uint32_t instr, uint32_t ch, uint32_t len)
{
    Umc &m = d.block<Umc>();
    uint32_t s = u / 2;
    bool valid = FIELD_EX32(m.phy[u][PHY_TEMP_SETUP], PHY_TEMP_SETUP, EN);
    uint64_t bits = 0;
    if (instr == P1500_INSTR_STACK_TEMP)
        bits = reading(stack_temp(d, s), valid);
    else if (instr == P1500_INSTR_CHANNEL_TEMP)
        for (uint32_t k = 0; k < HBM_CHANNEL_SENSORS; k++)
            bits |= (uint64_t)reading(stack_temp(d, s) + kChannelStep * ch + kSensorStep * k, valid)
                    << (k * HBM_TEMP_READING_BITS);
    std::vector<uint32_t> out(len <= 32 ? 1 : (len + 31) / 32, 0);
    for (size_t i = 0; i < out.size() && i < 2; i++)
        out[i] = (uint32_t)(bits >> (32 * i));
    if (len < 32 * out.size() && len % 32)
        out.back() &= (1u << (len % 32)) - 1;
    return out;
}

void set_done(Umc &m, uint32_t u)
{
    if (!m.stuck)
        m.phy[u][PHY_P1500_STATUS] |= R_PHY_P1500_STATUS_DONE_MASK;
}

// A control word written to the test port.
void p1500(Device &d, uint32_t u, uint32_t word)
{
    Umc &m = d.block<Umc>();
    Engine &e = m.engine[u];
    if (FIELD_EX32(m.phy[u][PHY_PORT_MODE], PHY_PORT_MODE, MODE) != PHY_PORT_MODE_TEST ||
        !FIELD_EX32(m.phy[u][PHY_P1500_STATUS], PHY_P1500_STATUS, ENABLE) || !FIELD_EX32(word, P1500, START))
        return;
    m.instructions[u]++;
    uint32_t step = FIELD_EX32(word, P1500, STEP);
    if (step == P1500_STEP_SHIFT) {
        m.phy[u][PHY_P1500_DATA0 + e.ch] = e.next < e.out.size() ? e.out[e.next] : 0;
        e.next++;
        set_done(m, u);
        return;
    }
    if (step != P1500_STEP_SINGLE && step != P1500_STEP_START)
        return;
    uint32_t ch = FIELD_EX32(word, P1500, CH);
    std::vector<uint32_t> r =
        result(d, u, FIELD_EX32(word, P1500, INSTR), ch, FIELD_EX32(word, P1500, LENGTH));
    e = Engine();
    e.ch = ch;
    if (step == P1500_STEP_SINGLE)
        m.phy[u][PHY_P1500_DATA0 + ch] = r[0];
    else
        e.out = r;
    set_done(m, u);
}

void window_addr(Device &d, uint32_t u, uint32_t word)
{
    Umc &m = d.block<Umc>();
    d.store(umc_reg_num(R_PHY_WINDOW_ADDR, u), word);
    uint32_t a = FIELD_EX32(word, PHY_WINDOW_ADDR, ADDR);
    if (FIELD_EX32(word, PHY_WINDOW_ADDR, READ)) {
        d.store(umc_reg_num(R_PHY_WINDOW_READ, u), m.phy[u][a]);
        return;
    }
    uint32_t en = FIELD_EX32(word, PHY_WINDOW_ADDR, BYTE_EN), mask = 0;
    for (uint32_t b = 0; b < 4; b++)
        if (en & (1u << b))
            mask |= 0xFFu << (8 * b);
    if (!mask)
        return;
    uint32_t &r = m.phy[u][a];
    r = (r & ~mask) | (d.load(umc_reg_num(R_PHY_WINDOW_WRITE, u)) & mask);
    if (a == PHY_P1500_CTRL)
        p1500(d, u, FIELD_EX32(r, PHY_P1500_CTRL, WORD));
}

uint32_t fw_temps(Device &d)
{
    if (d.block<Firmware>().state != FwState::Full)
        return d.load(R_HBM_FW_TEMPS);
    uint32_t v = 0;
    for (uint32_t s = 0; s < HBM_STACKS; s++) {
        long t = std::lround(stack_temp(d, s));
        v |= (uint32_t)(t < 0 ? 0 : t > 255 ? 255 : t) << (8 * s);
    }
    return v;
}

void attach(Device &d)
{
    d.block<Umc>();
    for (uint32_t u = 0; u < UMC_INSTANCES; u++) {
        for (uint32_t c = 0; c < UMC_CHANNEL_BLOCKS; c++) {
            uint32_t reg = ctl_reg_num(R_UMC_CTL_HBM_STATUS, u, c);
            d.on_read(reg, [u, c](Device &dv, uint32_t r) {
                return FIELD_DP32(dv.load(r), UMC_CTL_HBM_STATUS, INIT_DONE, dv.block<Umc>().hbm_init[u][c]);
            });
            d.declare(reg, READ_ONLY);
        }
        d.on_write(umc_reg_num(R_PHY_WINDOW_ADDR, u), [u](Device &dv, uint32_t, uint32_t v) { window_addr(dv, u, v); });
        d.declare(umc_reg_num(R_PHY_WINDOW_READ, u), READ_ONLY);
    }
    // The memory P-state table the boot firmware writes; the host reads it
    // to choose a memory P-state.
    d.declare(R_UMC_PSTATE_TABLE, RegInfo{kPstateTable, 0, 0});
    d.on_read(R_HBM_FW_TEMPS, [](Device &dv, uint32_t) { return fw_temps(dv); });
}

BlockRegistrar r_umc("umc", attach);

// ---- control ----

std::string summary(Device &d)
{
    Umc &m = d.block<Umc>();
    int init = 0;
    for (auto &u : m.hbm_init)
        for (bool c : u)
            init += c;
    char line[256];
    int n = snprintf(line, sizeof(line), "hbm-init %d/%u p1500-stuck %d p1500", init, UMC_INSTANCES * UMC_CHANNEL_BLOCKS,
                     (int)m.stuck);
    for (uint32_t u = 0; u < UMC_INSTANCES && n > 0 && (size_t)n < sizeof(line); u++)
        n += snprintf(line + n, sizeof(line) - (size_t)n, " %llu", (unsigned long long)m.instructions[u]);
    for (uint32_t s = 0; s < HBM_STACKS && n > 0 && (size_t)n < sizeof(line); s++)
        n += snprintf(line + n, sizeof(line) - (size_t)n, " stack%u %.2f", s, stack_temp(d, s));
    return ok(line);
}

std::string cmd_umc(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Umc &m = d->block<Umc>();
    if (a.size() == 2)
        return summary(*d);
    bool on;
    uint64_t x, y, v;
    if (a[2] == "hbm-init" && (a.size() == 4 || a.size() == 6) && parse_on_off(a[3], &on)) {
        if (a.size() == 4) {
            for (auto &u : m.hbm_init)
                for (bool &c : u)
                    c = on;
            return ok();
        }
        if (!parse_number(a[4], &x) || !parse_number(a[5], &y) || x >= UMC_INSTANCES || y >= UMC_CHANNEL_BLOCKS)
            return usage();
        m.hbm_init[x][y] = on;
        return ok();
    }
    if (a[2] == "stack-temp" && a.size() == 5 && parse_number(a[3], &x) && x < HBM_STACKS) {
        if (a[4] == "off") {
            m.held[x] = false;
            return ok();
        }
        double c;
        if (!parse_decimal(a[4], -40, 215, &c))
            return error("stack-temp takes degrees from -40 to 215, or off");
        m.held[x] = true;
        m.held_c[x] = c;
        return ok();
    }
    if (a[2] == "p1500-stuck" && a.size() == 4 && parse_on_off(a[3], &on)) {
        m.stuck = on;
        return ok();
    }
    if (a[2] == "phy" && (a.size() == 5 || a.size() == 6) && parse_number(a[3], &x) && x < UMC_INSTANCES &&
        parse_number(a[4], &y) && y <= R_PHY_WINDOW_ADDR_ADDR_MASK) {
        if (a.size() == 5)
            return ok(std::to_string(m.phy[x][(uint32_t)y]));
        if (!parse_number(a[5], &v) || v > UINT32_MAX)
            return usage();
        m.phy[x][(uint32_t)y] = (uint32_t)v;
        return ok();
    }
    return usage();
}

ControlRegistrar r_ctl("umc",
                       "umc DEV [hbm-init on|off [U C] | stack-temp S C|off | p1500-stuck on|off | phy U ADDR [VALUE]]  "
                       "memory controllers, HBM PHYs and stack temperatures",
                       cmd_umc);

} // namespace

} // namespace sim
