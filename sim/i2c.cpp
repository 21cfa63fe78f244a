// The SMU I/O block's two I2C master controllers, at register level, with
// the devices attached to each bus (bus_device.h).
//
// A command word written to IC_DATA_CMD goes on the bus at once: the first
// one of a transfer issues START and the address phase; a RESTART bit, a
// change of direction or of target issues a repeated START; the STOP bit
// ends the transfer. The bus stays held between a write message without
// STOP and the read after it. A NAK (address or data) aborts: the FIFO is
// flushed, STOP goes out, the transmit-abort interrupt and its source bits
// are set and further commands are dropped until the interrupts are
// cleared (IC_CLR_INTR, clear on read). The enable status follows IC_ENABLE
// after a settable number of polls. Every transfer is logged per bus.
//
// Fault switches: the FIFO never drains, read commands produce no byte, the
// bus reads busy, arbitration is lost at START, the enable status never
// clears, the clock gate is stuck on, and an abort shows one register read
// after the FIFO has emptied (a NAK that arrives late).
#include <cstdio>
#include <deque>

#include "bus_device.h"
#include "firmware.h"
#include "libsmu/hw/smuio/i2c_regs.h"
#include "pmfw_settings.h"
#include "sim.h"

namespace sim {

namespace {

constexpr size_t kFifoDepth = 16;
constexpr size_t kLogMax = 4096;
constexpr uint32_t kEnableLag = 2; // enable-status polls before it follows
constexpr uint32_t kBlockRegs = I2C_BLOCK_STRIDE;

struct Faults {
    bool drain = false;        // the TX FIFO never drains
    bool no_rx = false;        // read commands produce no byte
    bool busy = false;         // bus activity never ends
    bool arb = false;          // arbitration lost at every START
    bool enable_stuck = false; // the enable status never clears
    bool gate = false;         // the clock gate bit cannot be cleared
    bool late_nak = false;     // an abort shows one register read late
};

struct Controller {
    uint32_t reg[kBlockRegs] = {}; // plain registers, by offset
    uint32_t enable = 0;           // IC_ENABLE bit 0
    bool en_status = false;
    bool was_enabled = false; // enabled since the enable-stuck fault was set
    uint32_t lag = kEnableLag, lag_left = 0;
    std::deque<uint32_t> tx; // commands waiting (only while the FIFO does not drain)
    std::deque<uint8_t> rx;
    bool intr_abrt = false;
    uint32_t abrt_src = 0;
    bool flushing = false;    // after an abort, until the interrupts are cleared
    int late = -1;            // register reads until a late abort shows
    uint32_t late_src = 0;
    // The transfer in progress.
    bool held = false;
    uint8_t addr = 0;
    bool reading = false;
    BusDevice *target = nullptr;
    std::vector<uint8_t> wbuf, cmdbuf;
    size_t rindex = 0;
    std::string cur;
    std::deque<std::string> log;
    std::map<uint8_t, std::shared_ptr<BusDevice>> devices;
    Faults f;
};

struct I2cBlock {
    Controller bus[I2C_BUSES];
    bool strict = false;
    uint64_t ungranted = 0;
};

I2cBlock &blk(Device &d)
{
    return d.block<I2cBlock>();
}

std::string hex2(uint32_t v)
{
    char s[12];
    snprintf(s, sizeof(s), "%02x", v);
    return s;
}

bool gated(Device &d, int b)
{
    return d.load(R_I2C_CLOCK_GATE) & i2c_clock_gate_bit(b);
}

void push_log(Controller &c)
{
    if (c.cur.empty())
        return;
    if (c.log.size() >= kLogMax)
        c.log.pop_front();
    c.log.push_back(c.cur);
    c.cur.clear();
}

void raise_abort(Controller &c, uint32_t src)
{
    c.tx.clear();
    c.flushing = true;
    if (c.f.late_nak) {
        c.late = 1;
        c.late_src |= src;
        return;
    }
    c.intr_abrt = true;
    c.abrt_src |= src;
}

// A write message ends: the device takes it, unless it is the command of a
// read that follows (then it is kept for the read).
void end_phase(Controller &c, bool into_read_of_same)
{
    if (!c.reading && c.target) {
        if (into_read_of_same)
            c.cmdbuf = c.wbuf;
        else {
            c.target->write(c.wbuf);
            c.cmdbuf.clear();
        }
    } else {
        c.cmdbuf.clear();
    }
    c.wbuf.clear();
}

// STOP. deliver: the message in progress completed (not NAKed).
void stop(Controller &c, bool deliver)
{
    if (!c.held)
        return;
    if (deliver)
        end_phase(c, false);
    if (c.target)
        c.target->stop();
    c.cur += " P";
    c.held = false;
    c.target = nullptr;
    c.wbuf.clear();
    c.cmdbuf.clear();
    push_log(c);
}

// START or repeated START with the address phase; false when the transfer
// ended there (NAK, arbitration lost).
bool address_phase(Device &d, int b, Controller &c, uint8_t tar, bool rd)
{
    if (c.held) {
        end_phase(c, rd && tar == c.addr && !c.reading);
        c.cur += " Sr";
    } else {
        c.cur.clear(); // not c.cur = "S": a false -Wrestrict of GCC 12 at -O2 (its bug 105651)
        c.cur += 'S';
        c.held = true;
        c.cmdbuf.clear();
        I2cBlock &k = blk(d);
        if (b == 0 && k.strict && d.block<Firmware>().state == FwState::Full && !pmfw_settings(d).i2c_granted)
            k.ungranted++;
    }
    c.addr = tar;
    c.reading = rd;
    c.rindex = 0;
    c.cur += ' ';
    c.cur += hex2(tar);
    c.cur += rd ? ":R" : ":W";
    if (c.f.arb) {
        c.cur += " LOST";
        c.held = false;
        c.target = nullptr;
        push_log(c);
        raise_abort(c, R_IC_TX_ABRT_SOURCE_ARB_LOST_MASK);
        return false;
    }
    auto it = c.devices.find(tar);
    c.target = it == c.devices.end() ? nullptr : it->second.get();
    if (!c.target || !c.target->ack_address(rd)) {
        c.cur += " NAK";
        c.target = nullptr;
        raise_abort(c, R_IC_TX_ABRT_SOURCE_ADDR7_NOACK_MASK);
        stop(c, false);
        return false;
    }
    return true;
}

void run_command(Device &d, int b, Controller &c, uint32_t cmd)
{
    bool rd = FIELD_EX32(cmd, IC_DATA_CMD, CMD);
    uint8_t tar = (uint8_t)FIELD_EX32(c.reg[R_IC_TAR], IC_TAR, ADDR);
    if (!c.held || FIELD_EX32(cmd, IC_DATA_CMD, RESTART) || rd != c.reading || tar != c.addr)
        if (!address_phase(d, b, c, tar, rd))
            return;
    if (rd) {
        uint8_t v = c.target->read(c.cmdbuf, c.rindex++);
        c.cur += ' ';
        c.cur += hex2(v);
        if (!c.f.no_rx && c.rx.size() < kFifoDepth)
            c.rx.push_back(v);
    } else {
        uint8_t v = (uint8_t)FIELD_EX32(cmd, IC_DATA_CMD, DAT);
        c.wbuf.push_back(v);
        c.cur += ' ';
        c.cur += hex2(v);
        if (!c.target->ack_write(c.wbuf)) {
            c.cur += " NAK";
            raise_abort(c, R_IC_TX_ABRT_SOURCE_TXDATA_NOACK_MASK);
            stop(c, false);
            return;
        }
    }
    if (FIELD_EX32(cmd, IC_DATA_CMD, STOP))
        stop(c, true);
}

void write_enable(Controller &c, uint32_t v)
{
    uint32_t en = FIELD_EX32(v, IC_ENABLE, ENABLE);
    if (en != c.enable)
        c.lag_left = c.lag;
    if (en)
        c.was_enabled = true;
    if (!en && c.enable) {
        // Switched off: the transfer in progress gets its STOP, the FIFOs
        // are flushed.
        stop(c, true);
        c.tx.clear();
        c.rx.clear();
        c.flushing = false;
    }
    c.enable = en;
    if (en && FIELD_EX32(v, IC_ENABLE, ABORT)) {
        c.tx.clear();
        if (c.held) {
            c.cur += " ABORT";
            stop(c, false);
        }
        raise_abort(c, R_IC_TX_ABRT_SOURCE_USER_ABRT_MASK);
    }
}

uint32_t read_enable_status(Controller &c, bool quiet)
{
    if (c.f.enable_stuck && c.was_enabled)
        return 1; // on since it was last enabled, whatever is asked
    bool want = c.enable;
    if (!quiet && c.en_status != want) {
        if (c.lag_left)
            c.lag_left--;
        else
            c.en_status = want;
    }
    return c.en_status;
}

uint32_t read_reg(Device &d, int b, uint32_t off)
{
    Controller &c = blk(d).bus[b];
    if (gated(d, b))
        return 0;
    if (!d.quiet && c.late >= 0 && c.late-- == 0) {
        c.intr_abrt = true;
        c.abrt_src |= c.late_src;
        c.late_src = 0;
    }
    switch (off) {
    case R_IC_DATA_CMD: {
        if (c.rx.empty())
            return 0;
        uint8_t v = c.rx.front();
        if (!d.quiet)
            c.rx.pop_front();
        return v;
    }
    case R_IC_INTR_STAT:
        return FIELD_DP32(0u, IC_INTR_STAT, TX_ABRT, c.intr_abrt);
    case R_IC_CLR_INTR: {
        uint32_t any = c.intr_abrt;
        if (!d.quiet) {
            c.intr_abrt = false;
            c.abrt_src = 0;
            c.flushing = false;
        }
        return any;
    }
    case R_IC_CLR_ACTIVITY:
        return c.held || c.f.busy;
    case R_IC_ENABLE:
        return c.enable;
    case R_IC_STATUS: {
        uint32_t s = 0;
        s = FIELD_DP32(s, IC_STATUS, ACTIVITY, c.held || c.f.busy);
        s = FIELD_DP32(s, IC_STATUS, TFNF, c.tx.size() < kFifoDepth);
        s = FIELD_DP32(s, IC_STATUS, TFE, c.tx.empty());
        s = FIELD_DP32(s, IC_STATUS, RFNE, !c.rx.empty());
        return s;
    }
    case R_IC_TX_ABRT_SOURCE:
        return c.abrt_src;
    case R_IC_ENABLE_STATUS:
        return read_enable_status(c, d.quiet);
    default:
        return c.reg[off];
    }
}

void write_reg(Device &d, int b, uint32_t off, uint32_t v)
{
    Controller &c = blk(d).bus[b];
    if (gated(d, b))
        return;
    switch (off) {
    case R_IC_DATA_CMD:
        if (!c.enable || c.flushing)
            return; // a disabled controller, or one flushing after an abort, drops commands
        if (c.f.drain) {
            if (c.tx.size() < kFifoDepth)
                c.tx.push_back(v);
            return;
        }
        run_command(d, b, c, v);
        return;
    case R_IC_ENABLE:
        write_enable(c, v);
        return;
    case R_IC_INTR_STAT:
    case R_IC_CLR_INTR:
    case R_IC_CLR_ACTIVITY:
    case R_IC_STATUS:
    case R_IC_TX_ABRT_SOURCE:
    case R_IC_ENABLE_STATUS:
        return; // read-only
    default:
        c.reg[off] = v;
    }
}

uint32_t stuck_gates(Device &d)
{
    uint32_t m = 0;
    for (int b = 0; b < I2C_BUSES; b++)
        if (blk(d).bus[b].f.gate)
            m |= i2c_clock_gate_bit(b);
    return m;
}

// The reset state of both controllers: at power-on (both clocks gated, the
// block's own reset values, high-speed class selected) or as the firmware
// leaves it on a booted board (bus 0 running at 400 kHz and enabled, bus 1
// at its reset values with its clock gated).
struct RegValue {
    uint32_t off, value;
};
constexpr RegValue kPowerOn[] = {
    {R_IC_CON, 0x7F},         {R_IC_TAR, 0x055},        {R_IC_SS_SCL_HCNT, 0x190}, {R_IC_SS_SCL_LCNT, 0x1D6},
    {R_IC_FS_SCL_HCNT, 0x3C}, {R_IC_FS_SCL_LCNT, 0x82}, {R_IC_HS_SCL_HCNT, 0x6},   {R_IC_HS_SCL_LCNT, 0x10},
    {R_IC_FS_SPKLEN, 5},      {R_IC_HS_SPKLEN, 1},      {R_IC_SDA_HOLD, 1},        {R_IC_SDA_SETUP, 0x64},
};
constexpr RegValue kBootedBus0[] = {
    {R_IC_CON, 0x65}, {R_IC_FS_SCL_HCNT, 120}, {R_IC_FS_SCL_LCNT, 130}, {R_IC_SDA_HOLD, 20}, {R_IC_SDA_SETUP, 40},
};

void apply_image(Device &d, bool booted)
{
    for (int b = 0; b < I2C_BUSES; b++) {
        Controller &c = blk(d).bus[b];
        stop(c, false);
        std::fill(std::begin(c.reg), std::end(c.reg), 0u);
        for (const RegValue &r : kPowerOn)
            c.reg[r.off] = r.value;
        c.enable = 0;
        c.en_status = false;
        c.tx.clear();
        c.rx.clear();
        c.intr_abrt = c.flushing = false;
        c.abrt_src = c.late_src = 0;
        c.late = -1;
    }
    uint32_t both = i2c_clock_gate_bit(0) | i2c_clock_gate_bit(1), gate = both;
    if (booted) {
        Controller &c = blk(d).bus[0];
        for (const RegValue &r : kBootedBus0)
            c.reg[r.off] = r.value;
        c.enable = 1;
        c.en_status = true;
        gate = i2c_clock_gate_bit(1);
    }
    d.store(R_I2C_CLOCK_GATE, (d.load(R_I2C_CLOCK_GATE) & ~both) | gate | stuck_gates(d));
}

void attach(Device &d)
{
    for (int b = 0; b < I2C_BUSES; b++) {
        uint32_t first = i2c_reg(b, 0);
        d.on_range(
            first, first + kBlockRegs - 1,
            [b, first](Device &dv, uint32_t reg) { return read_reg(dv, b, reg - first); },
            [b, first](Device &dv, uint32_t reg, uint32_t v) { write_reg(dv, b, reg - first, v); });
    }
    d.on_write(R_I2C_CLOCK_GATE, [](Device &dv, uint32_t reg, uint32_t v) { dv.store(reg, v | stuck_gates(dv)); });
    apply_image(d, true);
}

BlockRegistrar reg_i2c("i2c", attach);

bool parse_bus(const std::string &s, int *b)
{
    uint64_t n;
    if (!parse_at_most(s, I2C_BUSES - 1, &n))
        return false;
    *b = (int)n;
    return true;
}

bool parse_addr(const std::string &s, uint8_t *a)
{
    return parse_byte(s, a) && *a <= 0x7F;
}

std::string state_line(Device &d, int b)
{
    Controller &c = blk(d).bus[b];
    char s[256];
    i2c_class_regs r = i2c_regs_of_class(FIELD_EX32(c.reg[R_IC_CON], IC_CON, SPEED));
    snprintf(s, sizeof(s), "enable %u enable_status %d con 0x%x rate_khz %u gated %d held %d tx %zu rx %zu abort 0x%x",
             c.enable, c.en_status ? 1 : 0, c.reg[R_IC_CON], i2c_rate_khz(c.reg[r.hcnt], c.reg[r.lcnt], c.reg[r.spklen]),
             gated(d, b) ? 1 : 0, c.held ? 1 : 0, c.tx.size(), c.rx.size(), c.abrt_src);
    return s;
}

bool set_fault(Faults &f, const std::string &name, bool on)
{
    bool *p = name == "drain"     ? &f.drain
            : name == "no-rx"     ? &f.no_rx
            : name == "busy"      ? &f.busy
            : name == "arb-lost"  ? &f.arb
            : name == "enable-stuck" ? &f.enable_stuck
            : name == "gated"     ? &f.gate
            : name == "late-nak"  ? &f.late_nak
                                  : nullptr;
    if (!p)
        return false;
    *p = on;
    return true;
}

std::string cmd_i2c(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    I2cBlock &k = blk(*d);
    bool on;
    if (a.size() == 4 && a[2] == "image" && (a[3] == "poweron" || a[3] == "booted")) {
        apply_image(*d, a[3] == "booted");
        return ok();
    }
    if (a.size() == 3 && a[2] == "strict")
        return ok(std::string(k.strict ? "on" : "off") + " ungranted " + std::to_string(k.ungranted) + " granted " +
                  std::to_string(pmfw_settings(*d).i2c_granted));
    if (a.size() == 4 && a[2] == "strict" && parse_on_off(a[3], &on)) {
        k.strict = on;
        k.ungranted = 0;
        return ok();
    }
    int b;
    if (a.size() < 3 || !parse_bus(a[2], &b))
        return usage();
    Controller &c = k.bus[b];
    if (a.size() == 3)
        return ok(state_line(*d, b));
    const std::string &w = a[3];
    uint8_t addr;
    uint64_t n;
    if (w == "log" && a.size() == 5 && a[4] == "clear") {
        i2c_log_clear(*d, b);
        return ok();
    }
    if (w == "log" && a.size() == 4) {
        std::vector<std::string> lines = i2c_log(*d, b);
        std::string r = ok(std::to_string(lines.size()));
        for (auto &l : lines)
            r += "\n" + l;
        return r;
    }
    if (w == "lag" && a.size() == 5 && parse_number(a[4], &n) && n <= 100000) {
        c.lag = (uint32_t)n;
        return ok();
    }
    if (w == "fault" && a.size() == 6 && parse_on_off(a[5], &on) && set_fault(c.f, a[4], on)) {
        if (a[4] == "enable-stuck")
            c.was_enabled = false;
        if (a[4] == "gated")
            d->store(R_I2C_CLOCK_GATE, d->load(R_I2C_CLOCK_GATE) | stuck_gates(*d));
        return ok();
    }
    if (w == "faults" && a.size() == 5 && a[4] == "off") {
        c.f = Faults();
        c.en_status = c.enable; // a stuck enable status lets go
        return ok();
    }
    if (w == "attach" && a.size() == 6 && parse_addr(a[4], &addr) && (a[5] == "regs" || a[5] == "smbus")) {
        std::shared_ptr<BusDevice> dev;
        if (a[5] == "regs")
            dev = std::make_shared<RegisterDevice>();
        else
            dev = std::make_shared<SmbusDevice>();
        i2c_attach(*d, b, addr, dev);
        return ok();
    }
    if (w == "detach" && a.size() == 5 && parse_addr(a[4], &addr)) {
        i2c_detach(*d, b, addr);
        return ok();
    }
    if (w == "devices" && a.size() == 4) {
        std::string r = ok(std::to_string(c.devices.size()));
        for (auto &[ad, dev] : c.devices)
            r += '\n' + hex2(ad) + " " + dev->kind() + (dev->nak_address ? " nak" : "") + " " + dev->state();
        return r;
    }
    if (w == "dev" && a.size() >= 5 && parse_addr(a[4], &addr)) {
        BusDevice *dev = i2c_device(*d, b, addr);
        if (!dev)
            return error("no device at " + hex2(addr));
        if (a.size() == 5)
            return ok(dev->kind() + " " + dev->state());
        if (a.size() == 7 && a[5] == "nak" && parse_on_off(a[6], &on)) {
            dev->nak_address = on;
            return ok();
        }
        return dev->control(std::vector<std::string>(a.begin() + 5, a.end()));
    }
    return usage();
}

ControlRegistrar r_i2c("i2c",
                       "i2c DEV BUS [log [clear]|lag N|fault NAME on|off|faults off|attach ADDR regs|smbus|detach ADDR|"
                       "devices|dev ADDR ...] | i2c DEV image poweron|booted | i2c DEV strict [on|off]   I2C controllers "
                       "and bus devices; faults drain, no-rx, busy, arb-lost, enable-stuck, gated, late-nak",
                       cmd_i2c);

} // namespace

void i2c_attach(Device &d, int bus, uint8_t addr, std::shared_ptr<BusDevice> dev)
{
    Controller &c = blk(d).bus[i2c_bus_index(bus)];
    addr &= 0x7F;
    dev->dev = &d;
    dev->bus = (int)i2c_bus_index(bus);
    dev->addr = addr;
    auto it = c.devices.find(addr);
    if (it != c.devices.end() && c.target == it->second.get())
        stop(c, false);
    c.devices[addr] = std::move(dev);
}

void i2c_detach(Device &d, int bus, uint8_t addr)
{
    Controller &c = blk(d).bus[i2c_bus_index(bus)];
    auto it = c.devices.find(addr & 0x7F);
    if (it == c.devices.end())
        return;
    if (c.target == it->second.get())
        stop(c, false);
    c.devices.erase(it);
}

BusDevice *i2c_device(Device &d, int bus, uint8_t addr)
{
    Controller &c = blk(d).bus[i2c_bus_index(bus)];
    auto it = c.devices.find(addr & 0x7F);
    return it == c.devices.end() ? nullptr : it->second.get();
}

std::vector<std::string> i2c_log(Device &d, int bus)
{
    Controller &c = blk(d).bus[i2c_bus_index(bus)];
    std::vector<std::string> r(c.log.begin(), c.log.end());
    if (!c.cur.empty())
        r.push_back(c.cur); // the transfer still in progress
    return r;
}

void i2c_log_clear(Device &d, int bus)
{
    Controller &c = blk(d).bus[i2c_bus_index(bus)];
    c.log.clear();
    if (!c.held)
        c.cur.clear();
}

uint64_t i2c_ungranted(Device &d)
{
    return blk(d).ungranted;
}

} // namespace sim
