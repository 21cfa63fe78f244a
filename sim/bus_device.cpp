/*
 * Implements two device models that answer a bus controller byte by byte, plus the parsers for
 * their control words. The register device keeps its state in a wrapping pointer, which reads and
 * writes both advance. The SMBus device looks each code up in its command table: bytes are first
 * acknowledged one at a time, then the finished message is checked for length and PEC before
 * accept() stores it. A read builds its whole answer at the first byte through reply() and serves
 * later bytes from that copy.
 */
#include "bus_device.h"

#include <cstdio>

#include "libsmu/hw/smuio/smbus.h"
#include "sim.h"

namespace sim {

namespace {

std::string hex2(uint8_t b)
{
    char s[4];
    snprintf(s, sizeof(s), "%02x", b);
    return s;
}

// "0a0b0c" -> {0x0a, 0x0b, 0x0c}; false for anything else.
bool parse_bytes(const std::string &s, std::vector<uint8_t> *out)
{
    out->clear();
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        uint64_t v;
        // Both characters are checked first, so a sign or blank can't reach the number parser.
        if (!isxdigit((unsigned char)s[i]) || !isxdigit((unsigned char)s[i + 1]) ||
            !parse_number("0x" + s.substr(i, 2), &v))
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

} // namespace

bool parse_at_most(const std::string &s, uint64_t max, uint64_t *out)
{
    return parse_number(s, out) && *out <= max;
}

bool parse_byte(const std::string &s, uint8_t *out)
{
    uint64_t v;
    if (!parse_at_most(s, 0xFF, &v))
        return false;
    *out = (uint8_t)v;
    return true;
}

std::string BusDevice::control(const std::vector<std::string> &)
{
    return error("this device takes no such word");
}

void RegisterDevice::write(std::span<const uint8_t> bytes)
{
    // A plain read passes its empty command here, so returning early lets it continue from the
    // current pointer.
    if (bytes.empty())
        return;
    ptr = bytes[0];
    // The 8-bit pointer wraps by itself: the message ff 11 22 stores 11 at 0xff and 22 at 0x00.
    for (size_t i = 1; i < bytes.size(); i++)
        regs[ptr++] = bytes[i];
}

uint8_t RegisterDevice::read(std::span<const uint8_t> cmd, size_t index)
{
    if (index == 0)
        write(cmd); // the pointer (and any data) written before the read
    return regs[ptr++];
}

std::string RegisterDevice::state() const
{
    return "ptr " + hex2(ptr);
}

// get REG [N] | set REG HEXBYTES
std::string RegisterDevice::control(const std::vector<std::string> &w)
{
    uint8_t reg;
    uint64_t n = 1;
    if (w.size() >= 2 && w.size() <= 3 && w[0] == "get" && parse_byte(w[1], &reg) &&
        (w.size() == 2 || (parse_number(w[2], &n) && n >= 1 && n <= 256))) {
        std::string r;
        // Leaves the bus pointer alone and wraps like it: four registers from 0xfe are fe, ff, 00
        // and 01.
        for (uint64_t i = 0; i < n; i++)
            r += hex2(regs[(uint8_t)(reg + i)]);
        return ok(r);
    }
    std::vector<uint8_t> b;
    if (w.size() == 3 && w[0] == "set" && parse_byte(w[1], &reg) && parse_bytes(w[2], &b) && !b.empty() &&
        b.size() <= 256) {
        for (size_t i = 0; i < b.size(); i++)
            regs[(uint8_t)(reg + i)] = b[i];
        return ok();
    }
    return error("usage: get REG [N] | set REG HEXBYTES");
}

// The data bytes a write of c carries after its code, before the PEC; for a
// block, given the count byte (when it has arrived).
static size_t expected_data(const SmbusDevice::Command &c, std::span<const uint8_t> data)
{
    // The result for a block includes the count byte itself, so a count of 3 gives 4.
    if (!c.block)
        return c.len;
    return data.empty() ? 1 : 1 + (size_t)data[0];
}

bool SmbusDevice::ack_write(std::span<const uint8_t> bytes)
{
    auto it = commands.find(bytes[0]);
    if (it == commands.end())
        return false; // an unknown command code
    // A read-only command must still acknowledge its code, because the same byte also starts a
    // read.
    if (bytes.size() == 1)
        return true;
    if (!it->second.writable)
        return false;
    // Data, then one PEC byte at most.
    return bytes.size() - 1 <= expected_data(it->second, bytes.subspan(1)) + 1;
}

void SmbusDevice::write(std::span<const uint8_t> bytes)
{
    auto it = commands.find(bytes[0]);
    if (it == commands.end() || !it->second.writable)
        return;
    std::span<const uint8_t> data = bytes.subspan(1);
    size_t n = expected_data(it->second, data);
    if (it->second.block && data.empty()) {
        length_errors++;
        return;
    }
    // One byte beyond the expected data can only be the PEC. It covers the address byte with the
    // write bit clear (0x90 for address 0x48), the code and the data, but not itself.
    if (data.size() == n + 1) {
        uint8_t a = (uint8_t)(addr << 1);
        uint8_t pec = smbus_crc8_update(smbus_crc8_update(0, &a, 1), bytes.data(), bytes.size() - 1);
        if (pec != bytes.back()) {
            pec_errors++;
            return;
        }
        data = data.first(n);
    } else if (data.size() != n) {
        length_errors++;
        return;
    }
    writes++;
    accept(bytes[0], it->second.block ? data.subspan(1) : data);
}

std::vector<uint8_t> SmbusDevice::reply(uint8_t code)
{
    auto it = commands.find(code);
    if (it == commands.end())
        return {};
    const Command &c = it->second;
    std::vector<uint8_t> r;
    if (c.block) {
        r.push_back((uint8_t)c.value.size());
        r.insert(r.end(), c.value.begin(), c.value.end());
    } else {
        r = c.value;
        // Pads with zeros or cuts, so a fixed-size command answers exactly len bytes even if its
        // stored value has another size.
        r.resize(c.len);
    }
    return r;
}

void SmbusDevice::accept(uint8_t code, std::span<const uint8_t> data)
{
    commands[code].value.assign(data.begin(), data.end());
}

uint8_t SmbusDevice::read(std::span<const uint8_t> cmd, size_t index)
{
    // Building the frame once keeps data and PEC consistent for the whole message, even if an
    // override's telemetry changes meanwhile. The PEC runs over both address bytes (0x90 and 0x91
    // for address 0x48), the command and the reply.
    if (index == 0) {
        frame_ = cmd.empty() ? std::vector<uint8_t>() : reply(cmd[0]);
        uint8_t w = (uint8_t)(addr << 1), r = (uint8_t)(w | 1);
        uint8_t pec = smbus_crc8_update(0, &w, 1);
        pec = smbus_crc8_update(pec, cmd.data(), cmd.size());
        pec = smbus_crc8_update(pec, &r, 1);
        pec = smbus_crc8_update(pec, frame_.data(), frame_.size());
        // The complement differs from the right PEC in every bit, so it can never match by chance.
        frame_.push_back(bad_pec ? (uint8_t)~pec : pec);
    }
    return index < frame_.size() ? frame_[index] : 0xFF;
}

std::string SmbusDevice::state() const
{
    return "commands " + std::to_string(commands.size()) + " writes " + std::to_string(writes) + " pec_errors " +
           std::to_string(pec_errors) + " length_errors " + std::to_string(length_errors) + " bad_pec " +
           (bad_pec ? "on" : "off");
}

// cmd CODE LEN|block [HEXBYTES] [ro] | get CODE | pec-bad on|off
std::string SmbusDevice::control(const std::vector<std::string> &w)
{
    uint8_t code;
    bool on;
    if (w.size() == 2 && w[0] == "pec-bad" && parse_on_off(w[1], &on)) {
        bad_pec = on;
        return ok();
    }
    // Shows the stored bytes, not what reply() would encode. The count() test keeps the lookup
    // below from creating an entry for an unknown code.
    if (w.size() == 2 && w[0] == "get" && parse_byte(w[1], &code) && commands.count(code)) {
        std::string r;
        for (uint8_t b : commands[code].value)
            r += hex2(b);
        return ok(r);
    }
    if (w.size() >= 3 && w.size() <= 5 && w[0] == "cmd" && parse_byte(w[1], &code)) {
        Command c;
        uint64_t len = 0;
        if (w[2] == "block")
            c.block = true;
        else if (!parse_number(w[2], &len) || len > 255)
            return error("bad length");
        c.len = (uint8_t)len;
        size_t at = 3;
        // The value may be left out, so "ro" can stand in its place: "cmd 0x20 2 ro" stores two
        // zero bytes, leaves at on 3 and makes the command read-only.
        if (w.size() > at && w[at] != "ro") {
            // A fixed-size value must match its length exactly; a block may hold up to 255 bytes,
            // the most its count byte can express.
            if (!parse_bytes(w[at], &c.value) || (!c.block && c.value.size() != c.len) || c.value.size() > 255)
                return error("bad value");
            at++;
        } else if (!c.block) {
            c.value.assign(c.len, 0);
        }
        if (w.size() > at) {
            if (w[at] != "ro" || w.size() != at + 1)
                return error("usage: cmd CODE LEN|block [HEXBYTES] [ro]");
            c.writable = false;
        }
        // Replaces the whole entry, so defining a code again also resets its value and whether it
        // is writable.
        commands[code] = c;
        return ok();
    }
    return error("usage: cmd CODE LEN|block [HEXBYTES] [ro] | get CODE | pec-bad on|off");
}

} // namespace sim
