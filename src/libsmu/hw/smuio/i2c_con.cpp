/*
 * Drives the I2C master controllers by polling their registers, without interrupts. svii2c_xfer is
 * the full path: it prepares the controller, sends or receives the messages in order, and switches
 * the controller off again whatever the outcome. Bytes and their restart and stop marks go through
 * one data register, and the status, interrupt and abort registers tell how they fared. Claiming
 * and releasing a bus are separate calls that svii2c_xfer does not make. No lock is taken here, so
 * users of one bus must not overlap.
 */
#include "libsmu/hw/smuio/i2c_con.h"

#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/smuio/dts.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static uint32_t rd(int dev, int bus, uint32_t off)
{
    uint32_t v = 0;
    smn_read(dev, i2c_reg(bus, off), &v);
    return v;
}

static void wr(int dev, int bus, uint32_t off, uint32_t v)
{
    smn_write(dev, i2c_reg(bus, off), v);
}

static int busno(int bus)
{
    return (int)i2c_bus_index(bus);
}

// Deadlines run on the monotonic clock: a step of the wall clock must neither
// end a wait early nor leave it unbounded.
static uint64_t deadline_after_ms(uint32_t ms)
{
    return monotonic_us() + (uint64_t)ms * 1000;
}

static bool past(uint64_t deadline)
{
    return monotonic_us() > deadline;
}

int svii2c_request(int dev, int bus)
{
    int b = busno(bus);
    // The override is written for whichever bus is asked for, while only bus 0 also needs the
    // firmware's consent. Release gives bus 0 back but does not undo the override.
    dts_fuse_override(dev, (uint32_t)b + 3, 1);
    return b == 0 ? smu_i2c_request(dev, b) : 0;
}

int svii2c_release(int dev, int bus)
{
    int b = busno(bus);
    return b == 0 ? smu_i2c_release(dev, b) : 0;
}

void svii2c_set_clock_gating(int dev, int bus, int gate)
{
    uint32_t bit = i2c_clock_gate_bit(busno(bus));
    smn_write_field(dev, R_I2C_CLOCK_GATE, bit, gate ? bit : 0);
}

uint32_t svii2c_get_clock_rate_khz(int dev, int bus)
{
    // The count registers differ by speed class, so the class is read from the controller first.
    // The result describes what is programmed now, not what a caller is about to set.
    uint32_t cls = FIELD_EX32(rd(dev, bus, R_IC_CON), IC_CON, SPEED);
    i2c_class_regs r = i2c_regs_of_class(cls);
    uint32_t hcnt = rd(dev, bus, r.hcnt), lcnt = rd(dev, bus, r.lcnt), spk = rd(dev, bus, r.spklen);
    return i2c_rate_khz(hcnt, lcnt, spk);
}

uint32_t svii2c_disable_delay_us(uint32_t rate_khz)
{
    // A rate below 1 kHz (counts near their maximum) still waits, at the
    // slowest delay, instead of returning before the controller is off.
    uint64_t hz = (uint64_t)(rate_khz ? rate_khz : 1) * 1000;
    // This is ten clock periods in microseconds, rounded up: 400 kHz gives 25, 100 kHz gives 100,
    // and a rate of 0 counts as 1 kHz and gives 10000.
    return (uint32_t)((hz + 9999999) / hz);
}

int svii2c_enable(int dev, int bus, int enable)
{
    uint32_t reg = i2c_reg(bus, R_IC_ENABLE);
    if (enable) {
        smn_write_field(dev, reg, R_IC_ENABLE_ENABLE_MASK, R_IC_ENABLE_ENABLE_MASK);
        return I2C_OK;
    }
    // Clearing the bit only asks for the stop; a running transfer can keep the controller on, so
    // the enable status is polled. At 400 kHz the waits add up to at most about 250 ms before
    // I2C_ABORT is returned. Enabling does not wait.
    smn_write_field(dev, reg, R_IC_ENABLE_ENABLE_MASK, 0);
    uint32_t delay = svii2c_disable_delay_us(svii2c_get_clock_rate_khz(dev, bus));
    for (int i = 0; i < I2C_DISABLE_POLLS; i++) {
        if (!FIELD_EX32(rd(dev, bus, R_IC_ENABLE_STATUS), IC_ENABLE_STATUS, IC_EN))
            return I2C_OK;
        udelay(delay);
    }
    return I2C_ABORT;
}

void svii2c_clear_intr_status(int dev, int bus)
{
    (void)rd(dev, bus, R_IC_CLR_INTR);
}

uint32_t svii2c_speed_constraint(uint32_t *speed_khz)
{
    // The caller's value is changed too, so that a later division by the speed cannot divide by
    // zero. The limits are inclusive: 100 is standard, 101 to 400 is fast, and anything above is
    // high speed.
    if (*speed_khz == 0)
        *speed_khz = 100;
    if (*speed_khz <= 100)
        return I2C_SPEED_STANDARD;
    if (*speed_khz <= 400)
        return I2C_SPEED_FAST;
    return I2C_SPEED_HIGH;
}

void svii2c_configure(int dev, int bus, uint32_t speed_khz)
{
    // The word is built from zero, not from the register, so fields not named here are cleared.
    uint32_t con = 0;
    con = FIELD_DP32(con, IC_CON, MASTER_MODE, 1);
    con = FIELD_DP32(con, IC_CON, SPEED, svii2c_speed_constraint(&speed_khz));
    con = FIELD_DP32(con, IC_CON, RESTART_EN, 1);
    con = FIELD_DP32(con, IC_CON, SLAVE_DISABLE, 1);
    wr(dev, bus, R_IC_CON, con);
}

svii2c_timing svii2c_timing_for(uint32_t speed_khz)
{
    struct class_timing {
        uint32_t spklen, hold, setup;
    };
    static const class_timing per_class[] = {
        {2, 20, 100}, // standard
        {5, 20, 40},  // fast
        {1, 3, 10},   // high speed
    };
    svii2c_timing t;
    // This call must come before the division, because it replaces a speed of 0.
    t.cls = svii2c_speed_constraint(&speed_khz);
    uint32_t period = I2C_REF_CLOCK_KHZ / speed_khz;
    // The low phase gets the larger share, and both divisions round down: a period of 250
    // reference clocks gives 120 high and 130 low.
    t.hcnt = period * 48 / 100;
    t.lcnt = period * 52 / 100;
    // Class numbers start at 1, so the table rows must stay in class order.
    const class_timing &c = per_class[t.cls - 1];
    t.spklen = c.spklen;
    t.hold = c.hold;
    t.setup = c.setup;
    return t;
}

void svii2c_set_clock(int dev, int bus, uint32_t speed_khz)
{
    svii2c_timing t = svii2c_timing_for(speed_khz);
    i2c_class_regs r = i2c_regs_of_class(t.cls);
    wr(dev, bus, r.hcnt, t.hcnt);
    wr(dev, bus, r.lcnt, t.lcnt);
    wr(dev, bus, r.spklen, t.spklen);
    wr(dev, bus, R_IC_SDA_HOLD, t.hold);
    wr(dev, bus, R_IC_SDA_SETUP, t.setup);
}

void svii2c_set_address(int dev, int bus, uint16_t addr)
{
    wr(dev, bus, R_IC_TAR, FIELD_DP32(0u, IC_TAR, ADDR, addr));
}

// The status of an abort, from its source bits; interrupts are cleared.
static int abort_status(int dev, int bus, uint32_t src)
{
    // An address NAK wins over a data NAK if both bits are set. The caller passes the source in
    // because clearing the interrupts also clears that register.
    int st = FIELD_EX32(src, IC_TX_ABRT_SOURCE, ADDR7_NOACK)    ? I2C_NAK_7B_ADDR_NOACK
           : FIELD_EX32(src, IC_TX_ABRT_SOURCE, TXDATA_NOACK) ? I2C_NAK_TXDATA_NOACK
                                                              : I2C_ABORT;
    svii2c_clear_intr_status(dev, bus);
    return st;
}

int svii2c_poll_tx_status(int dev, int bus)
{
    // The clock is read before the status: only a status read taken after
    // the deadline passed can time the wait out, so a host that was busy
    // elsewhere for the whole deadline still sees a FIFO that has drained.
    uint64_t deadline = deadline_after_ms(I2C_FIFO_TIMEOUT_MS);
    for (;;) {
        bool late = past(deadline);
        uint32_t st = rd(dev, bus, R_IC_STATUS);
        if (FIELD_EX32(st, IC_STATUS, TFE))
            break;
        if (late)
            return I2C_TIMEOUT;
    }
    // An empty FIFO alone does not prove success, since an abort flushes it too. The abort
    // interrupt is therefore checked after the drain.
    if (!FIELD_EX32(rd(dev, bus, R_IC_INTR_STAT), IC_INTR_STAT, TX_ABRT))
        return I2C_OK;
    return abort_status(dev, bus, rd(dev, bus, R_IC_TX_ABRT_SOURCE));
}

int svii2c_poll_rx_status(int dev, int bus)
{
    // The abort source is checked on every round, not only before the wait:
    // a NAK that arrives while waiting is the NAK, not a time-out.
    uint64_t deadline = deadline_after_ms(I2C_FIFO_TIMEOUT_MS);
    for (;;) {
        bool late = past(deadline);
        uint32_t src = rd(dev, bus, R_IC_TX_ABRT_SOURCE);
        // Only an address NAK ends the wait early. With any other abort source the loop goes on
        // until data arrives or the deadline passes.
        if (FIELD_EX32(src, IC_TX_ABRT_SOURCE, ADDR7_NOACK)) {
            svii2c_clear_intr_status(dev, bus);
            return I2C_NAK_7B_ADDR_NOACK;
        }
        if (FIELD_EX32(rd(dev, bus, R_IC_STATUS), IC_STATUS, RFNE))
            return I2C_OK;
        if (late)
            return I2C_TIMEOUT;
    }
}

static void report(int dev, int bus, int st, const char *dir)
{
    int b = busno(bus);
    switch (st) {
    case I2C_TIMEOUT:
        smu_printf(SMU_ERROR, 0, "[ERROR]:VORN(%d) I2C(%d) %s TIMEOUT ERROR !!!\n", dev, b, dir);
        break;
    case I2C_NAK_7B_ADDR_NOACK:
        smu_printf(SMU_ERROR, 0, "[ERROR]:VORN(%d) I2C(%d) Received I2C_NAK_7B_ADDR_NOACK !!!\n", dev, b);
        break;
    case I2C_NAK_TXDATA_NOACK:
        smu_printf(SMU_ERROR, 0, "[ERROR]:VORN(%d) I2C(%d) Received I2C_NAK_TXDATA_NOACK !!!\n", dev, b);
        break;
    // I2C_OK and I2C_ABORT print nothing here.
    default:
        break;
    }
}

// The command word's RESTART and STOP bits for byte i of n.
static uint32_t framing(uint32_t i, uint32_t n, uint32_t flags)
{
    uint32_t cmd = 0;
    // In a message of three bytes, restart can go only on byte 0 and stop only on byte 2. A single
    // byte can carry both.
    if (i == 0 && (flags & I2C_XFER_RESTART)) {
        SMU_DEBUG(DBG_SMBUS, "restart\n");
        cmd = FIELD_DP32(cmd, IC_DATA_CMD, RESTART, 1);
    }
    if (i + 1 == n && (flags & I2C_XFER_STOP)) {
        SMU_DEBUG(DBG_SMBUS, "stop\n");
        cmd = FIELD_DP32(cmd, IC_DATA_CMD, STOP, 1);
    }
    return cmd;
}

int svii2c_transmit(int dev, int bus, uint16_t addr, const uint8_t *data, uint32_t len, uint32_t flags)
{
    // One deadline for filling the whole FIFO, not one per byte.
    uint64_t deadline = deadline_after_ms(I2C_FIFO_TIMEOUT_MS);
    svii2c_set_address(dev, bus, addr);
    svii2c_enable(dev, bus, 1);
    // Leftover abort state from an earlier transfer is cleared before the first byte; otherwise it
    // would be taken for a failure of this one.
    svii2c_clear_intr_status(dev, bus);
    SMU_DEBUG(DBG_SMBUS, "command addr %x\n", addr);
    int st = I2C_OK;
    for (uint32_t i = 0; i < len;) {
        bool late = past(deadline);
        // A full FIFO retries the same byte without advancing i. The deadline matters only while
        // the FIFO is full, so a slow host that finds room still goes on.
        if (!FIELD_EX32(rd(dev, bus, R_IC_STATUS), IC_STATUS, TFNF)) {
            if (late) {
                st = I2C_TIMEOUT;
                break;
            }
            continue;
        }
        uint32_t cmd = framing(i, len, flags) | FIELD_DP32(0u, IC_DATA_CMD, DAT, data[i]);
        SMU_DEBUG(DBG_SMBUS, "send %x\n", cmd);
        wr(dev, bus, R_IC_DATA_CMD, cmd);
        i++;
    }
    // The drain has its own 20 ms limit, on top of the one for filling. With len 0 nothing is
    // queued, neither restart nor stop, and only this check runs.
    if (st == I2C_OK)
        st = svii2c_poll_tx_status(dev, bus);
    report(dev, bus, st, "TX");
    return st;
}

int svii2c_receive(int dev, int bus, uint16_t addr, uint8_t *buf, uint32_t len, uint32_t flags)
{
    svii2c_set_address(dev, bus, addr);
    svii2c_enable(dev, bus, 1);
    // Reads go one byte at a time: a read command is queued, then its byte is awaited, so the time
    // limit applies per byte. On failure the bytes already received stay in buf.
    for (uint32_t i = 0; i < len; i++) {
        // The wait below looks at the abort source first, so an old NAK must be gone before the
        // command is written.
        svii2c_clear_intr_status(dev, bus);
        uint32_t cmd = framing(i, len, flags) | FIELD_DP32(0u, IC_DATA_CMD, CMD, 1);
        wr(dev, bus, R_IC_DATA_CMD, cmd);
        int st = svii2c_poll_rx_status(dev, bus);
        if (st != I2C_OK) {
            report(dev, bus, st, "RX");
            return st;
        }
        // Reading the data register removes the byte from the receive FIFO, so it must be read
        // exactly once per command.
        buf[i] = (uint8_t)FIELD_EX32(rd(dev, bus, R_IC_DATA_CMD), IC_DATA_CMD, DAT);
        SMU_DEBUG(DBG_SMBUS, "receive %x\n", buf[i]);
    }
    return I2C_OK;
}

void svii2c_abort(int dev, int bus)
{
    uint32_t reg = i2c_reg(bus, R_IC_ENABLE);
    // The controller accepts an abort only while enabled, hence two separate writes in this order.
    // The function does not wait for the abort to finish.
    smn_write_field(dev, reg, R_IC_ENABLE_ENABLE_MASK, R_IC_ENABLE_ENABLE_MASK);
    smn_write_field(dev, reg, R_IC_ENABLE_ABORT_MASK, R_IC_ENABLE_ABORT_MASK);
}

int svii2c_activity_done(int dev, int bus)
{
    uint32_t st = rd(dev, bus, R_IC_ENABLE_STATUS), en = rd(dev, bus, R_IC_ENABLE);
    bool still_on = FIELD_EX32(st, IC_ENABLE_STATUS, IC_EN), on = FIELD_EX32(en, IC_ENABLE, ENABLE);
    if (!on && still_on)
        svii2c_abort(dev, bus); // switched off but still running: abort what it does
    else if (!on)
        return 1;
    // Reached when the controller is enabled, or after the abort above. The polls have no delay
    // between them, so the bound is 1024 register reads, not a fixed time.
    for (int i = 0; i < I2C_ACTIVITY_POLLS; i++)
        if (!FIELD_EX32(rd(dev, bus, R_IC_CLR_ACTIVITY), IC_CLR_ACTIVITY, ACTIVITY))
            return 1;
    return 0;
}

void svii2c_initial(int dev, int bus, uint32_t speed_khz)
{
    // The clock is ungated before the controller's own registers are used. A busy controller only
    // draws a warning. Disabling comes before the configuration and clock writes, because the
    // controller takes those settings only while it is off.
    svii2c_set_clock_gating(dev, bus, 0);
    if (!svii2c_activity_done(dev, bus))
        smu_printf(SMU_WARN, 0, "[WARNNING]:VORN(%d), I2C(%d) is busy!!!\n", dev, busno(bus));
    if (svii2c_enable(dev, bus, 0) != I2C_OK)
        svii2c_abort(dev, bus);
    svii2c_configure(dev, bus, speed_khz);
    svii2c_set_clock(dev, bus, speed_khz);
}

void svii2c_finit(int dev, int bus)
{
    if (svii2c_enable(dev, bus, 0) == I2C_OK)
        return;
    // The registers are read before the abort so that the message shows the state that blocked the
    // shutdown.
    uint32_t st = rd(dev, bus, R_IC_STATUS), en = rd(dev, bus, R_IC_ENABLE), es = rd(dev, bus, R_IC_ENABLE_STATUS);
    smu_printf(SMU_ERROR, 0,
               "[ERROR]:VORN(%d), i2c(%d): Aborting from fini: status:0x%08x enable:0x%08x enable_stat:0x%08x\n", dev,
               busno(bus), st, en, es);
    svii2c_abort(dev, bus);
    // The abort sets the enable bit; clear it again so that the controller
    // is left switched off whatever its status still says.
    smn_write_field(dev, i2c_reg(bus, R_IC_ENABLE), R_IC_ENABLE_ENABLE_MASK, 0);
}

int svii2c_write(int dev, int bus, const svii2c_msg *msg, uint32_t flags)
{
    SMU_DEBUG(DBG_SMBUS, "write i2c%d\n", busno(bus));
    return svii2c_transmit(dev, bus, msg->addr, msg->buf, msg->len, flags);
}

int svii2c_read(int dev, int bus, svii2c_msg *msg, uint32_t flags)
{
    SMU_DEBUG(DBG_SMBUS, "read i2c%d\n", busno(bus));
    return svii2c_receive(dev, bus, msg->addr, msg->buf, msg->len, flags);
}

int svii2c_xfer(int dev, int bus, svii2c_msg *msgs, int n)
{
    if (n <= 0)
        return 0;
    svii2c_initial(dev, bus, I2C_XFER_SPEED_KHZ);
    int ret = n;
    // The first message seeds the comparison, so it never gets a restart flag; its transfer begins
    // with an ordinary start.
    uint16_t addr = msgs[0].addr;
    bool rd_dir = msgs[0].flags & I2C_M_RD;
    for (int i = 0; i < n; i++) {
        uint32_t flags = 0;
        bool r = msgs[i].flags & I2C_M_RD;
        // A restart is needed only when the target or direction changes; otherwise the messages
        // run on as one stream. For a register read, a write message followed by a read message,
        // the first gets no flags and the second gets restart and stop.
        if (msgs[i].addr != addr || r != rd_dir) {
            addr = msgs[i].addr;
            rd_dir = r;
            flags |= I2C_XFER_RESTART;
        }
        if (i == n - 1)
            flags |= I2C_XFER_STOP;
        int st = r ? svii2c_read(dev, bus, &msgs[i], flags) : svii2c_write(dev, bus, &msgs[i], flags);
        if (st != I2C_OK) {
            // The statuses are separate bits, so this test picks out the address NAK alone. The
            // remaining messages are skipped, but the shutdown below still runs.
            ret = (st & I2C_NAK_7B_ADDR_NOACK) ? I2C_XFER_ENODEV : I2C_XFER_EIO;
            break;
        }
    }
    svii2c_finit(dev, bus);
    return ret;
}
