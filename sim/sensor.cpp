// LM95234: byte registers; channels 1 and 2 answer in the 13-bit format when
// their bit of the format register is set, every other channel in the
// 11-bit format. CT7424: two-byte registers, high byte first; its trim
// registers take writes only while the lock register is open (writes while
// locked are counted and dropped).
#include <cmath>

#include "sensor.h"

#include "libsmu/hw/misc/sensor_regs.h"
#include "sim.h"

namespace sim {

namespace {

// Two's complement of t / lsb in `bits` bits.
uint32_t code_of(double t, double lsb, unsigned bits)
{
    // Rounds to the nearest step, then clamps before masking. In 11 bits the range is -1024 to
    // 1023, so 200 degrees at 0.125 (1600 steps) becomes 1023, or 127.875 degrees; masked without
    // the clamp it would read as a negative temperature.
    long v = std::lround(t / lsb);
    long lo = -(1L << (bits - 1)), hi = (1L << (bits - 1)) - 1;
    v = v < lo ? lo : v > hi ? hi : v;
    // The mask leaves the sign in the top bit of the field: -1.0 at 0.125 is -8, which in 11 bits
    // is 0x7F8.
    return (uint32_t)v & ((1u << bits) - 1);
}

bool parse_celsius(const std::string &s, double *out)
{
    char *end = nullptr;
    // The whole string must be a number. An empty one needs its own test, because strtod then
    // leaves end at the terminator, and isfinite stops NaN, which passes both range comparisons.
    // *out is written only on success.
    double v = strtod(s.c_str(), &end);
    if (s.empty() || *end || !std::isfinite(v) || v < -256 || v > 256)
        return false;
    *out = v;
    return true;
}

// The control words both sensors take: temp CH CELSIUS.
bool temp_control(const std::vector<std::string> &w, double *temps, unsigned channels, std::string *answer)
{
    // True means the words were a temp command, good or bad, and *answer holds the reply; the
    // caller then returns it at once. On false *answer is untouched and the caller tries its other
    // commands.
    uint64_t ch;
    double t;
    if (w.size() == 3 && w[0] == "temp") {
        if (!parse_number(w[1], &ch) || ch >= channels || !parse_celsius(w[2], &t))
            *answer = error("usage: temp CH CELSIUS (CH 0 to " + std::to_string(channels - 1) + ")");
        else {
            temps[ch] = t;
            *answer = ok();
        }
        return true;
    }
    return false;
}

// Plain registers live in the inherited commands table. The temperature registers have entries
// there too, but their bytes are worked out from temps at the moment of the read.
class Lm95234 : public SmbusDevice {
  public:
    Lm95234()
    {
        // Both helpers make a one-byte register and differ in the writable flag, the third field.
        auto ro = [&](uint8_t code, uint8_t v) { commands[code] = {false, 1, false, {v}}; };
        auto rw = [&](uint8_t code, uint8_t v) { commands[code] = {false, 1, true, {v}}; };
        ro(LM95234_MANUFACTURER_ID, LM95234_MANUFACTURER);
        ro(LM95234_REVISION_ID, LM95234_REVISION);
        ro(LM95234_STATUS_1, 0);
        rw(LM95234_CONFIG_FORMAT, 0);
        rw(LM95234_DIODE_MODEL_SELECT, 0);
        rw(LM95234_REMOTE_TEMP_1_OFFSET, 0);
        rw(LM95234_REMOTE_TEMP_2_OFFSET, 0);
        for (uint8_t c = 0; c < LM95234_CHANNELS; c++) {
            // These zeros do not show in a temperature read, since reply() computes both bytes.
            ro((uint8_t)(LM95234_TEMP_HIGH + c), 0);
            ro((uint8_t)(LM95234_TEMP_LOW + c), 0);
        }
    }
    std::string kind() const override { return "lm95234"; }
    std::vector<uint8_t> reply(uint8_t code) override
    {
        bool high = code >= LM95234_TEMP_HIGH && code < LM95234_TEMP_HIGH + LM95234_CHANNELS;
        bool low = code >= LM95234_TEMP_LOW && code < LM95234_TEMP_LOW + LM95234_CHANNELS;
        if (!high && !low)
            return SmbusDevice::reply(code);
        // The low four bits serve as the channel index, which requires both register banks to
        // start at a multiple of 16.
        unsigned c = code & 0x0F;
        // The format is looked up at each temperature read, so a change to the register shows in
        // the next one.
        uint8_t fmt = commands[LM95234_CONFIG_FORMAT].value[0];
        bool f13 = (c == 1 && (fmt & LM95234_FORMAT_CH1)) || (c == 2 && (fmt & LM95234_FORMAT_CH2));
        // Both formats put whole degrees in the high byte and left-align the fraction in the low
        // one. 45.5 is 1456 in 13 bits (1456 >> 5 = 45, 16 << 3 = 0x80) and 364 in 11 bits (364 >>
        // 3 = 45, 4 << 5 = 0x80). Both saturate just below 128 degrees.
        uint32_t v = f13 ? code_of(temps[c], 0.03125, 13) : code_of(temps[c], 0.125, 11);
        uint8_t hb = (uint8_t)(f13 ? v >> 5 : v >> 3);
        uint8_t lb = (uint8_t)(f13 ? (v & 0x1F) << 3 : (v & 0x07) << 5);
        return {high ? hb : lb};
    }
    // temp CH CELSIUS | id MANUFACTURER REVISION | status V
    std::string control(const std::vector<std::string> &w) override
    {
        std::string a;
        uint8_t x, y;
        if (temp_control(w, temps, LM95234_CHANNELS, &a))
            return a;
        if (w.size() == 3 && w[0] == "id" && parse_byte(w[1], &x) && parse_byte(w[2], &y)) {
            // Goes straight to the table, so a test can change an identity that is set up as
            // read-only.
            commands[LM95234_MANUFACTURER_ID].value = {x};
            commands[LM95234_REVISION_ID].value = {y};
            return ok();
        }
        if (w.size() == 2 && w[0] == "status" && parse_byte(w[1], &x)) {
            commands[LM95234_STATUS_1].value = {x};
            return ok();
        }
        return SmbusDevice::control(w);
    }
    double temps[LM95234_CHANNELS] = {38.0, 45.5, 47.25, 41.0, 43.0};
};

// True for the offset and n-factor registers of the four remote channels, the ones accept() guards
// with the lock.
bool is_trim(uint8_t code)
{
    for (unsigned r = 0; r < 4; r++)
        if (code == CT7424_RS_OFS[r] || code == CT7424_RS_NFACTOR[r])
            return true;
    return false;
}

// The lock state is kept in flags beside the commands table: accept() moves them on writes to the
// lock register, and reply() turns them back into the register's two bytes.
class Ct7424 : public SmbusDevice {
  public:
    Ct7424()
    {
        auto cmd = [&](uint8_t code, bool writable, uint8_t b0, uint8_t b1) {
            commands[code] = {false, 2, writable, {b0, b1}};
        };
        cmd(CT7424_DEVICE_ID, false, CT7424_ID >> 8, CT7424_ID & 0xFF);
        cmd(CT7424_RD_OPEN_STATUS, false, 0, 0);
        // Later reads of this register follow the locked flag, and accept() returns before storing
        // a write to it, so these bytes are just the starting entry.
        cmd(CT7424_LOCK, true, CT7424_LOCKED[0], CT7424_LOCKED[1]);
        for (unsigned r = 0; r < 4; r++) {
            cmd(CT7424_RS_OFS[r], true, 0, 0);
            cmd(CT7424_RS_NFACTOR[r], true, 0, 0);
        }
        // The channel number is itself the register code, which is why reply() can index temps
        // with the code.
        for (uint8_t c = 0; c < CT7424_CHANNELS; c++)
            cmd(c, false, 0, 0);
    }
    std::string kind() const override { return "ct7424"; }
    std::vector<uint8_t> reply(uint8_t code) override
    {
        if (code < CT7424_CHANNELS) {
            // One 13-bit code over two bytes, left-aligned, with a step of 0.0625. 50.5 gives 808,
            // sent as 808 >> 5 = 0x19 and (808 & 0x1F) << 3 = 0x40, so the high byte counts in
            // steps of two degrees.
            uint32_t v = code_of(temps[code], 0.0625, 13);
            return {(uint8_t)(v >> 5), (uint8_t)((v & 0x1F) << 3)};
        }
        if (code == CT7424_LOCK)
            return locked ? std::vector<uint8_t>(CT7424_LOCKED, CT7424_LOCKED + 2)
                          : std::vector<uint8_t>(CT7424_UNLOCKED, CT7424_UNLOCKED + 2);
        return SmbusDevice::reply(code);
    }
    void accept(uint8_t code, std::span<const uint8_t> data) override
    {
        if (code == CT7424_LOCK) {
            // Only the two codes move the lock; anything else leaves it, and
            // a stuck lock stays as it is.
            if (stuck)
                return;
            // Both bytes must match; a half-right code changes nothing and is not counted in
            // locked_writes.
            if (data[0] == CT7424_UNLOCK_CODE[0] && data[1] == CT7424_UNLOCK_CODE[1])
                locked = false;
            else if (data[0] == CT7424_LOCK_CODE[0] && data[1] == CT7424_LOCK_CODE[1])
                locked = true;
            return;
        }
        // The bus side gets no error from here: a dropped write shows only in the counter and in
        // the old value on reading back.
        if (is_trim(code) && locked) {
            locked_writes++;
            return;
        }
        SmbusDevice::accept(code, data);
    }
    std::string state() const override
    {
        return SmbusDevice::state() + " lock " + (locked ? "locked" : "open") + " locked_writes " +
               std::to_string(locked_writes);
    }
    // temp CH CELSIUS | open MASK | id HI LO | lock on|off | stuck on|off
    std::string control(const std::vector<std::string> &w) override
    {
        std::string a;
        uint8_t x, y;
        if (temp_control(w, temps, CT7424_CHANNELS, &a))
            return a;
        if (w.size() == 2 && w[0] == "open" && parse_byte(w[1], &x)) {
            commands[CT7424_RD_OPEN_STATUS].value = {x, 0};
            return ok();
        }
        if (w.size() == 3 && w[0] == "id" && parse_byte(w[1], &x) && parse_byte(w[2], &y)) {
            commands[CT7424_DEVICE_ID].value = {x, y};
            return ok();
        }
        if (w.size() == 2 && w[0] == "lock" && (w[1] == "on" || w[1] == "off")) {
            // Sets the flag directly, even while stuck is on; stuck holds off only the codes
            // written over the bus.
            locked = w[1] == "on";
            return ok();
        }
        if (w.size() == 2 && w[0] == "stuck" && (w[1] == "on" || w[1] == "off")) {
            stuck = w[1] == "on";
            return ok();
        }
        return SmbusDevice::control(w);
    }
    double temps[CT7424_CHANNELS] = {40.0, 50.5, 52.25, 48.0, 46.0};
    // Starts locked, so trim writes are dropped until the unlock code arrives or the control
    // command opens it.
    bool locked = true;
    bool stuck = false;
    uint64_t locked_writes = 0;
};

} // namespace

std::shared_ptr<BusDevice> make_lm95234()
{
    return std::make_shared<Lm95234>();
}

std::shared_ptr<BusDevice> make_ct7424()
{
    return std::make_shared<Ct7424>();
}

namespace {

// sensor DEV add lm95234|ct7424 ADDR    fit a sensor on bus 0
std::string cmd_sensor(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    uint64_t addr;
    // Bus addresses have 7 bits, hence the 0x7F limit.
    if (a.size() == 5 && a[2] == "add" && (a[3] == "lm95234" || a[3] == "ct7424") && parse_at_most(a[4], 0x7F, &addr)) {
        i2c_attach(*d, 0, (uint8_t)addr, a[3] == "lm95234" ? make_lm95234() : make_ct7424());
        return ok();
    }
    return error("usage: sensor DEV add lm95234|ct7424 ADDR");
}

ControlRegistrar creg("sensor", "sensor DEV add lm95234|ct7424 ADDR  a board temperature sensor on bus 0", cmd_sensor);

} // namespace

} // namespace sim
