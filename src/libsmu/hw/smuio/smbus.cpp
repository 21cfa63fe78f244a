/*
 * Builds SMBus frames in local buffers, hands them to the I2C layer and checks what comes back.
 * The public read and write variants are thin wrappers that fix the command length and block flag,
 * so the framing, PEC and error rules live in __smbus_read and __smbus_write. No state is kept
 * between calls.
 */
#include "libsmu/hw/smuio/smbus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/util/debug.h"

// Feeds one byte at a time so that each gets its debug line; the result equals a single
// smbus_crc8_update call over the whole buffer.
uint8_t smbus_crc8(uint8_t crc, const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        SMU_DEBUG(DBG_SMBUS, "Calc Feed 0x%x\n", p[i]);
        crc = smbus_crc8_update(crc, &p[i], 1);
    }
    return crc;
}

// The address bytes count towards the PEC although they aren't in the data buffers. For address
// 0x40 a read covers 0x80, the command, 0x81 and the received bytes; a write passes rn = 0 and
// stops after the written bytes.
uint8_t smbus_pec_calc(uint8_t addr, const uint8_t *w, uint32_t wn, const uint8_t *r, uint32_t rn)
{
    uint8_t a = (uint8_t)(addr << 1);
    uint8_t crc = smbus_crc8(0, &a, 1);
    if (wn)
        crc = smbus_crc8(crc, w, wn);
    if (rn) {
        a |= 1;
        crc = smbus_crc8(crc, &a, 1);
        crc = smbus_crc8(crc, r, rn);
    }
    SMU_DEBUG(DBG_SMBUS, "Final PEC Calc is 0x%x\n", crc);
    return crc;
}

// The command's bytes, least significant first.
static void split_command(uint32_t cmd, uint32_t n, uint8_t *out)
{
    for (uint32_t i = 0; i < n; i++)
        out[i] = (uint8_t)(cmd >> (8 * i));
}

int smbus_pec_check(uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *rx, uint32_t n)
{
    if (n == 0 || cmd_len > SMBUS_MAX_CMD)
        return 0;
    uint8_t c[SMBUS_MAX_CMD];
    split_command(cmd, cmd_len, c);
    return smbus_pec_calc(addr, c, cmd_len, rx, n - 1) == rx[n - 1];
}

// Bad arguments: nothing goes on the bus. A command of 0 bytes is refused
// too: every SMBus frame starts with its command code.
static bool bad_args(uint32_t cmd_len, uint32_t len)
{
    return len == 0 || len > SMBUS_MAX_DATA || cmd_len == 0 || cmd_len > SMBUS_MAX_CMD;
}

// One write-then-read transfer; 0, or the failure to return.
static int run_read(int dev, svii2c_msg *m)
{
    // The transfer returns the number of messages completed, so 2 is success. A short count from 0
    // to 1 becomes -1, and negative bus codes pass through.
    int r = svii2c_xfer(dev, SMBUS_BUS, m, 2);
    if (r == 2)
        return 0;
    return r < 0 ? r : -1;
}

static void dump(uint8_t addr, const uint8_t *c, uint32_t cn, const uint8_t *rx, uint32_t rn)
{
    char b[16];
    std::string s = "smbus send:";
    auto add = [&](uint32_t v) {
        // Each entry takes 11 characters plus the terminator, which fits the 16-byte buffer.
        snprintf(b, sizeof(b), " 0x%08x", v);
        s += b;
    };
    add((uint32_t)addr << 1);
    for (uint32_t i = 0; i < cn; i++)
        add(c[i]);
    add((uint32_t)addr << 1 | 1);
    s += " smbus recv";
    for (uint32_t i = 0; i < rn; i++)
        add(rx[i]);
    SMU_DEBUG(DBG_SMBUS, "%s\n", s.c_str());
}

int __smbus_read(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, uint8_t *buf, uint32_t len, int pec, int block)
{
    if (bad_args(cmd_len, len))
        return -1;
    addr &= 0x7F;
    // The receive buffer has room for a count byte, 8 data bytes and a PEC.
    uint8_t c[SMBUS_MAX_CMD], rx[1 + SMBUS_MAX_DATA + 1] = {};
    split_command(cmd, cmd_len, c);
    svii2c_msg m[2] = {{addr, 0, (uint16_t)cmd_len, c}, {addr, I2C_M_RD, 0, rx}};
    uint32_t blk = block ? 1 : 0, p = pec ? 1 : 0;
    if (blk) {
        // The count byte first, alone.
        m[1].len = 1;
        int r = run_read(dev, m);
        if (r)
            return r;
        // A count above the capacity comes back negated; it may coincide
        // with the bus codes -19 and -5, and callers treat every negative
        // value as a failure.
        if (rx[0] > len)
            return -(int)rx[0];
        // From here len is the device's count, at most the caller's capacity, so the second read
        // can't overrun rx or buf.
        len = rx[0];
    }
    uint32_t expected = len;
    // The second read fetches the whole frame again, count included: a 4-byte block with PEC is 1
    // + 4 + 1 = 6 bytes.
    uint32_t n = len + blk + p;
    m[1].len = (uint16_t)n;
    int r = run_read(dev, m);
    if (r)
        return r;
    dump(addr, c, cmd_len, rx, n);
    // The frame length was chosen from the first count. If the second differs, the data and PEC
    // positions no longer hold.
    if (blk && rx[0] != expected) {
        SMU_DEBUG(DBG_SMBUS, "vorn(%d) i2c(%x) command(%x) len(%x), Block Read Size Checking Failed(%d)\n", dev, addr,
                  cmd, expected, rx[0]);
        return -1;
    }
    // The check starts at rx[0], so a block's count byte is covered too.
    if (p && !smbus_pec_check(addr, cmd, cmd_len, rx, n)) {
        SMU_DEBUG(DBG_SMBUS, "vorn(%d) i2c(%x) command(%x) len(%x), Packet Error Checking Failed(%x)\n", dev, addr, cmd,
                  len, rx[n - 1]);
        return -1;
    }
    // A block may report zero bytes; that succeeds with 0 and leaves buf untouched.
    if (len)
        memcpy(buf, rx + blk, len);
    return (int)len;
}

int __smbus_write(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *data, uint32_t len, int pec,
                  int block)
{
    if (bad_args(cmd_len, len))
        return -1;
    addr &= 0x7F;
    uint8_t f[SMBUS_MAX_FRAME];
    uint32_t n = cmd_len;
    split_command(cmd, cmd_len, f);
    if (block)
        f[n++] = (uint8_t)len;
    memcpy(f + n, data, len);
    n += len;
    if (pec) {
        // Computed after the count and data are in place, since the PEC covers both, and then
        // appended as the last byte.
        uint8_t v = smbus_pec_calc(addr, f, n, nullptr, 0);
        f[n++] = v;
    }
    svii2c_msg m = {addr, 0, (uint16_t)n, f};
    int r = svii2c_xfer(dev, SMBUS_BUS, &m, 1);
    // Success reports only the data bytes, leaving out command, count and PEC.
    if (r == 1)
        return (int)len;
    return r < 0 ? r : -1;
}

int smbus_read(int dev, uint8_t addr, uint8_t cmd, uint8_t *buf, uint32_t len, int pec)
{
    return __smbus_read(dev, addr, cmd, 1, buf, len, pec, 0);
}

int smbus_read_long_cmd(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, uint8_t *buf, uint32_t len, int pec)
{
    return __smbus_read(dev, addr, cmd, cmd_len, buf, len, pec, 0);
}

// Here cap is a limit, not an exact length, but it must still be 1 to 8.
int smbus_block_read(int dev, uint8_t addr, uint8_t cmd, uint8_t *buf, uint32_t cap, int pec)
{
    return __smbus_read(dev, addr, cmd, 1, buf, cap, pec, 1);
}

int smbus_write(int dev, uint8_t addr, uint8_t cmd, const uint8_t *data, uint32_t len, int pec)
{
    return __smbus_write(dev, addr, cmd, 1, data, len, pec, 0);
}

int smbus_write_long_cmd(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *data, uint32_t len,
                         int pec)
{
    return __smbus_write(dev, addr, cmd, cmd_len, data, len, pec, 0);
}

int smbus_block_write(int dev, uint8_t addr, uint8_t cmd, const uint8_t *data, uint32_t len, int pec)
{
    return __smbus_write(dev, addr, cmd, 1, data, len, pec, 1);
}
