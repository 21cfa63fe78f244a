// The SMU's SPI ROM controller and the 16 MiB flash behind it (erased to
// 0xFF). A transfer copies up to 256 bytes from the flash into the data
// window and raises the done flag after a settable number of polls (or
// never). While the full firmware runs it owns the SPI bus: a transfer
// started without its grant never finishes.
#include <cstdio>
#include <cstring>

#include "errlog_fixture.h"
#include "firmware.h"
#include "libsmu/hw/smuio/rom_regs.h"
#include "pmfw_settings.h"
#include "sim.h"

namespace sim {

namespace {

struct Rom {
    std::vector<uint8_t> flash; // allocated (erased) on first use
    uint64_t done_after = 0;    // polls of the done flag before it reads 1
    bool never = false;         // transfers never finish
    bool pending = false;       // a transfer waits for its done flag
    uint64_t polls_left = 0;
    uint32_t offset = 0, count = 0; // of the pending transfer
    uint64_t transfers = 0, refused = 0;

    uint8_t *bytes()
    {
        if (flash.empty())
            flash.assign(ROM_SIZE, 0xFF);
        return flash.data();
    }
};

Rom &rom(Device &d)
{
    return d.block<Rom>();
}

// The transfer lands in the window: register k holds bytes 4k..4k+3, the
// lowest-addressed byte in bits 7:0. Window bytes past the count keep what
// they held.
void complete(Device &d, Rom &r)
{
    const uint8_t *f = r.bytes();
    for (uint32_t k = 0; k < (r.count + 3) / 4; k++) {
        uint32_t w = d.load(R_ROM_DATA0 + k);
        for (uint32_t b = 0; b < 4 && 4 * k + b < r.count; b++) {
            uint32_t at = (r.offset + 4 * k + b) % ROM_SIZE; // 24-bit offsets wrap
            w = (w & ~(0xFFu << (8 * b))) | (uint32_t)f[at] << (8 * b);
        }
        d.store(R_ROM_DATA0 + k, w);
    }
    d.store(R_ROM_DONE, 1);
    r.pending = false;
}

void start(Device &d, uint32_t value)
{
    Rom &r = rom(d);
    uint32_t n = FIELD_EX32(value, ROM_START, COUNT);
    uint32_t cmd = d.load(R_ROM_CMD_ADDR);
    bool enabled = (d.load(R_ROM_CMD_ENABLE) & ROM_CMD_ENABLE_VALUE) != 0;
    if ((value & ~R_ROM_START_COUNT_MASK) != ROM_START_READ || n < 1 || n > ROM_CHUNK || !enabled ||
        FIELD_EX32(cmd, ROM_CMD_ADDR, OPCODE) != ROM_OPCODE_READ)
        return;
    r.transfers++;
    bool bus_free = d.block<Firmware>().state != FwState::Full || pmfw_settings(d).spi_granted;
    if (!bus_free)
        r.refused++;
    r.pending = true;
    r.offset = FIELD_EX32(cmd, ROM_CMD_ADDR, OFFSET);
    r.count = n;
    r.polls_left = r.never || !bus_free ? UINT64_MAX : r.done_after;
}

uint32_t read_done(Device &d, uint32_t reg)
{
    Rom &r = rom(d);
    if (r.pending) {
        if (r.polls_left == 0)
            complete(d, r);
        else if (r.polls_left != UINT64_MAX)
            r.polls_left--;
    }
    return d.load(reg);
}

void attach(Device &d)
{
    d.on_write(R_ROM_START, [](Device &dv, uint32_t reg, uint32_t v) {
        dv.store(reg, v);
        start(dv, v);
    });
    d.on_read(R_ROM_DONE, read_done);
    d.declare(R_ROM_DATA0, R_ROM_DATA0 + ROM_DATA_WORDS - 1, READ_ONLY);
    // Read when a transfer starts: the command enable and the command with
    // its address.
    d.declare(R_ROM_CMD_ENABLE, RegInfo{});
    d.declare(R_ROM_CMD_ADDR, RegInfo{});
}

BlockRegistrar reg("rom", attach);


// rom DEV                          transfers, refusals and the done setting
// rom DEV done N|never             the done flag after N polls, or never
// rom DEV erase                    the whole flash back to 0xFF
// rom DEV errlog                   the error-log fixture into its region
// rom DEV write OFF BYTE...        bytes into the flash
// rom DEV read OFF [N]             up to 64 bytes of the flash
std::string cmd_rom(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Rom &r = rom(*d);
    uint64_t n, off;
    if (a.size() == 2)
        return ok("transfers " + std::to_string(r.transfers) + " refused " + std::to_string(r.refused) + " done " +
                  (r.never ? std::string("never") : std::to_string(r.done_after)));
    if (a.size() == 4 && a[2] == "done") {
        if (a[3] == "never")
            r.never = true;
        else if (parse_number(a[3], &n)) {
            r.never = false;
            r.done_after = n;
        } else
            return error("usage: rom DEV done N|never");
        return ok();
    }
    if (a.size() == 3 && a[2] == "erase") {
        memset(r.bytes(), 0xFF, ROM_SIZE);
        return ok();
    }
    if (a.size() == 3 && a[2] == "errlog") {
        auto recs = errlog_fixture::build(r.bytes() + errlog_fixture::REGION_OFFSET, errlog_fixture::REGION_SIZE);
        return ok(std::to_string(recs.size()) + " records");
    }
    if (a.size() >= 5 && a[2] == "write" && parse_number(a[3], &off) && off <= ROM_SIZE &&
        a.size() - 4 <= ROM_SIZE - off) {
        std::vector<uint8_t> b;
        for (size_t i = 4; i < a.size(); i++) {
            if (!parse_number(a[i], &n) || n > 0xFF)
                return error("bad byte " + a[i]);
            b.push_back((uint8_t)n);
        }
        memcpy(r.bytes() + off, b.data(), b.size());
        return ok();
    }
    if ((a.size() == 4 || a.size() == 5) && a[2] == "read" && parse_number(a[3], &off)) {
        n = 16;
        if (a.size() == 5 && (!parse_number(a[4], &n) || n > 64))
            return error("at most 64 bytes");
        if (off > ROM_SIZE || n > ROM_SIZE - off) // no wrap past the check
            return error("beyond the flash");
        std::string s;
        for (uint64_t i = 0; i < n; i++) {
            char b[4];
            snprintf(b, sizeof(b), "%02x", r.bytes()[off + i]);
            s += (i ? " " : "") + std::string(b);
        }
        return ok(s);
    }
    return usage();
}

ControlRegistrar creg("rom", "rom DEV [done N|never | erase | errlog | write OFF BYTE... | read OFF [N]]  SPI flash",
                      cmd_rom);

} // namespace

} // namespace sim
