// SMBus transactions against emulated SMBus and register devices: the frames
// on the bus, PEC both ways, block reads and their count checks, refused
// arguments and NAKed addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "bus_device.h"
#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/smbus.h"
#include "smn/smn.h"
#include "support/debug_capture.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

// A block whose count changes from one read to the next.
class ShiftingBlock : public sim::SmbusDevice {
  public:
    // The stored value stays empty because reply() supplies the bytes for 0x9A itself.
    ShiftingBlock() { commands[0x9A] = {true, 0, true, {}}; }
    // The count flips before the code is looked at, so a read of another command would flip it
    // too. A block read asks twice, once for the count and once for the whole block, so it first
    // sees 2 and then 3. Three data bytes follow either count.
    std::vector<uint8_t> reply(uint8_t code) override
    {
        n_ = n_ == 2 ? 3 : 2;
        return code == 0x9A ? std::vector<uint8_t>{n_, 1, 2, 3} : sim::SmbusDevice::reply(code);
    }

  private:
    // Starting at 3 makes the first reply announce 2. The count-changed case in BlockReads expects
    // exactly that order.
    uint8_t n_ = 3;
};

class SmbusTest : public SimFixture {
  protected:
    // The devices can be attached only after start() has brought the emulator up. The values set
    // here are the ones the tests expect back, so changing one changes the expected frames and
    // PECs as well.
    void SetUp() override
    {
        start();
        smn_open(0);
        smb = std::make_shared<sim::SmbusDevice>();
        smb->commands[0x00] = {false, 1, true, {0x5A}};
        smb->commands[0x8B] = {false, 2, true, {0x34, 0x12}};
        smb->commands[0x9A] = {true, 0, true, {'a', 'b', 'c'}};
        smb->commands[0x9B] = {true, 0, true, {}};
        // Twelve bytes are more than the capacity of 8 that BlockReads offers, which makes this
        // the command for the refusal case.
        smb->commands[0x9C] = {true, 0, true, std::vector<uint8_t>(12, 7)};
        regs = std::make_shared<sim::RegisterDevice>();
        // The test keeps its own shared pointers to smb and regs so that it can inspect their
        // contents and counters after a transfer. The shifting block needs no such look and is
        // handed over outright.
        emu_->with([&](sim::Emulator &e) {
            sim::i2c_attach(*e.dev(0), 0, 0x40, smb);
            sim::i2c_attach(*e.dev(0), 0, 0x50, regs);
            sim::i2c_attach(*e.dev(0), 0, 0x41, std::make_shared<ShiftingBlock>());
        });
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    // Reading the log also empties it, so each expectation sees just the transactions since the
    // previous call. A test that skips a call finds the older frames in its next one.
    std::vector<std::string> log()
    {
        return emu_->with([](sim::Emulator &e) {
            std::vector<std::string> l = sim::i2c_log(*e.dev(0), 0);
            sim::i2c_log_clear(*e.dev(0), 0);
            return l;
        });
    }
    static std::string hex2(uint8_t b)
    {
        char s[4];
        snprintf(s, sizeof(s), "%02x", b);
        return s;
    }
    // The PEC byte of a whole frame as it went over the bus.
    static std::string pec(std::vector<uint8_t> bytes) { return hex2(smbus_crc8_update(0, bytes.data(), bytes.size())); }
    std::shared_ptr<sim::SmbusDevice> smb;
    std::shared_ptr<sim::RegisterDevice> regs;
    // Every reading of the clock moves it 10 us: the 20 ms FIFO deadlines
    // count polls, not the time a loaded machine takes to answer them.
    FakeDelayClock clock_{10};
};

TEST_F(SmbusTest, WritesAsTheDeviceTakesThem)
{
    const uint8_t zero[1] = {0x00}, xy[2] = {'x', 'y'}, aa[1] = {0xAA};
    EXPECT_EQ(smbus_write(0, 0x40, 0x00, zero, 1, 1), 1);
    // The trailing 0b is the PEC over 80 00 00. The first byte is address 0x40 shifted left with
    // the write bit 0, and it counts although the log shows it as 40:W.
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 00 00 0b P"});
    EXPECT_EQ(smb->commands[0x00].value, std::vector<uint8_t>{0x00});

    const uint8_t seven[1] = {0x7F};
    EXPECT_EQ(smbus_write(0, 0x40, 0x00, seven, 1, 0), 1);
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 00 7f P"});
    EXPECT_EQ(smb->commands[0x00].value, std::vector<uint8_t>{0x7F});

    // A block write puts the byte count 02 ahead of the data and includes it in the PEC, yet the
    // result counts the two data bytes alone.
    EXPECT_EQ(smbus_block_write(0, 0x40, 0x9A, xy, 2, 1), 2);
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 9a 02 78 79 " + pec({0x80, 0x9A, 0x02, 'x', 'y'}) + " P"});
    EXPECT_EQ(smb->commands[0x9A].value, (std::vector<uint8_t>{'x', 'y'}));

    // A 2-byte command goes out least significant byte first.
    EXPECT_EQ(smbus_write_long_cmd(0, 0x50, 0x0201, 2, aa, 1, 0), 1);
    // The register device takes the first byte, 01, as its register number and stores the rest
    // from there on: 02 lands in register 1 and aa in register 2.
    EXPECT_EQ(log(), std::vector<std::string>{"S 50:W 01 02 aa P"});
    EXPECT_EQ(regs->regs[1], 0x02);
    EXPECT_EQ(regs->regs[2], 0xAA);
    EXPECT_EQ(smb->pec_errors, 0u);
    // Three, not four: the long-command write went to the register device at 0x50.
    EXPECT_EQ(smb->writes, 3u);
}

// The device checks the PEC it is sent: a wrong one is counted and the write
// ignored, as is a write of the wrong length.
TEST_F(SmbusTest, DeviceRefusesABadPec)
{
    // The first frame is command 0x00, data 0x33 and a PEC of 0x00, where 0x92 would be right. The
    // second carries one data byte for a command that holds two. Both go out through svii2c_xfer
    // because smbus_write would append a matching PEC.
    uint8_t wrong[3] = {0x00, 0x33, 0x00}, shortw[2] = {0x8B, 0x01};
    svii2c_msg m = {0x40, 0, 3, wrong};
    // The transfer itself succeeds and returns 1 message. The refusal shows only in the device's
    // counters and in the value it kept.
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(smb->pec_errors, 1u);
    EXPECT_EQ(smb->commands[0x00].value, std::vector<uint8_t>{0x5A});
    m = {0x40, 0, 2, shortw};
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(smb->length_errors, 1u);
    EXPECT_EQ(smb->commands[0x8B].value, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(smb->writes, 0u);
}

TEST_F(SmbusTest, ReadsWithAndWithoutPec)
{
    uint8_t buf[8] = {};
    // A read's PEC spans both halves of the transaction: write address 0x80, command, read address
    // 0x81 after the repeated start, then the data.
    std::string p = pec({0x80, 0x8B, 0x81, 0x34, 0x12});
    EXPECT_EQ(smbus_read(0, 0x40, 0x8B, buf, 2, 1), 2);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(buf[1], 0x12);
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 8b Sr 40:R 34 12 " + p + " P"});
    EXPECT_EQ(smbus_read(0, 0x40, 0x8B, buf, 2, 0), 2);
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 8b Sr 40:R 34 12 P"});
    // The PEC covers every command byte.
    EXPECT_EQ(smbus_read_long_cmd(0, 0x40, 0x778B, 2, buf, 2, 1), 2);
    // The low byte 8b leads, so the device still answers with its 0x8B value, while the extra 77
    // changes the PEC.
    EXPECT_EQ(log(), std::vector<std::string>{"S 40:W 8b 77 Sr 40:R 34 12 " + pec({0x80, 0x8B, 0x77, 0x81, 0x34, 0x12}) +
                                              " P"});

    // A wrong PEC from the device fails the read though the data arrived.
    smb->bad_pec = true;
    memset(buf, 0, sizeof(buf));
    std::string out = stdout_with_debug("8", [&] { EXPECT_EQ(smbus_read(0, 0x40, 0x8B, buf, 2, 1), -1); });
    EXPECT_NE(out.find("smbus send: 0x00000080 0x0000008b 0x00000081 smbus recv 0x00000034 0x00000012"),
              std::string::npos)
        << out;
    char line[128];
    // The message is expected to show the complement of the right PEC: 9f becomes 60. The cast to
    // uint8_t drops the high bits that the complement sets in the wider type.
    snprintf(line, sizeof(line), "vorn(0) i2c(40) command(8b) len(2), Packet Error Checking Failed(%x)\n",
             (unsigned)(uint8_t)~std::stoul(p, nullptr, 16));
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // A PEC failure is not retried: one call, one transaction. The read after it passes with the
    // device still sending bad PECs, since no PEC is asked for.
    EXPECT_EQ(log().size(), 1u);
    EXPECT_EQ(smbus_read(0, 0x40, 0x8B, buf, 2, 0), 2);
}

TEST_F(SmbusTest, BlockReads)
{
    const uint8_t sentinel = 0xEE;
    // A block read is two transactions, the count alone and then the count again with the data,
    // hence the pairs of lines. A count above the capacity stops after the first one, with -12.
    struct {
        const char *what;
        uint8_t addr, cmd;
        uint32_t cap;
        int pec, result;
        std::vector<uint8_t> data;
        std::vector<std::string> lines;
    } cases[] = {
        {"count 3 with PEC", 0x40, 0x9A, 8, 1, 3, {'a', 'b', 'c'},
         {"S 40:W 9a Sr 40:R 03 P", "S 40:W 9a Sr 40:R 03 61 62 63 " + pec({0x80, 0x9A, 0x81, 3, 'a', 'b', 'c'}) + " P"}},
        {"count 3", 0x40, 0x9A, 8, 0, 3, {'a', 'b', 'c'}, {"S 40:W 9a Sr 40:R 03 P", "S 40:W 9a Sr 40:R 03 61 62 63 P"}},
        {"count 0", 0x40, 0x9B, 8, 0, 0, {}, {"S 40:W 9b Sr 40:R 00 P", "S 40:W 9b Sr 40:R 00 P"}},
        {"count equal to the capacity", 0x40, 0x9A, 3, 1, 3, {'a', 'b', 'c'},
         {"S 40:W 9a Sr 40:R 03 P", "S 40:W 9a Sr 40:R 03 61 62 63 " + pec({0x80, 0x9A, 0x81, 3, 'a', 'b', 'c'}) + " P"}},
        {"count above the capacity", 0x40, 0x9C, 8, 1, -12, {}, {"S 40:W 9c Sr 40:R 0c P"}},
        {"count changed", 0x41, 0x9A, 8, 0, -1, {}, {"S 41:W 9a Sr 41:R 02 P", "S 41:W 9a Sr 41:R 03 01 02 P"}},
    };
    for (auto &c : cases) {
        uint8_t buf[8];
        memset(buf, sentinel, sizeof(buf));
        std::string out =
            stdout_with_debug("8", [&] { EXPECT_EQ(smbus_block_read(0, c.addr, c.cmd, buf, c.cap, c.pec), c.result) << c.what; });
        EXPECT_EQ(out.find("Block Read Size Checking Failed") != std::string::npos, c.result == -1) << c.what;
        if (c.result == -1) {
            // len(2) is the count from the first transaction and the 3 in brackets the one from
            // the second.
            EXPECT_NE(out.find("vorn(0) i2c(41) command(9a) len(2), Block Read Size Checking Failed(3)\n"),
                      std::string::npos)
                << out;
        }
        EXPECT_EQ(log(), c.lines) << c.what;
        size_t n = c.data.size();
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.data) << c.what;
        // The buffer is checked past the data only on success, where n is at most 3 and buf[n]
        // lies inside the 8 bytes. With count 0 this shows that the first byte was left alone.
        if (c.result >= 0) {
            EXPECT_EQ(buf[n], sentinel) << c.what; // nothing past the count
        }
    }
}

TEST_F(SmbusTest, RefusedArgumentsTouchNothing)
{
    uint8_t buf[16] = {};
    // Zero and nine data bytes with a valid command length, then command lengths of five and zero
    // bytes with valid data. The four calls below give the last two arguments every combination of
    // 0 and 1.
    struct {
        uint32_t cmd_len, len;
    } cases[] = {{1, 0}, {1, 9}, {5, 1}, {0, 1}};
    for (auto &c : cases) {
        // Set-up and earlier passes have used registers too, so the counters start from zero for
        // each case. The sum below then proves that the refusal came before any register access.
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
        EXPECT_EQ(__smbus_read(0, 0x40, 0x8B, c.cmd_len, buf, c.len, 0, 0), -1) << c.cmd_len << " " << c.len;
        EXPECT_EQ(__smbus_read(0, 0x40, 0x9A, c.cmd_len, buf, c.len, 1, 1), -1) << c.cmd_len << " " << c.len;
        EXPECT_EQ(__smbus_write(0, 0x40, 0x8B, c.cmd_len, buf, c.len, 1, 0), -1) << c.cmd_len << " " << c.len;
        EXPECT_EQ(__smbus_write(0, 0x40, 0x9A, c.cmd_len, buf, c.len, 0, 1), -1) << c.cmd_len << " " << c.len;
        EXPECT_EQ(device(0).counters.smn_reads + device(0).counters.smn_writes, 0u);
    }
}

TEST_F(SmbusTest, AnAbsentTargetIsMinus19Everywhere)
{
    uint8_t buf[8] = {1, 2};
    testing::internal::CaptureStderr();
    EXPECT_EQ(smbus_read(0, 0x33, 0, buf, 1, 0), -19);
    EXPECT_EQ(smbus_read_long_cmd(0, 0x33, 0x1234, 2, buf, 1, 1), -19);
    EXPECT_EQ(smbus_block_read(0, 0x33, 0, buf, 8, 1), -19);
    EXPECT_EQ(smbus_write(0, 0x33, 0, buf, 1, 0), -19);
    EXPECT_EQ(smbus_write_long_cmd(0, 0x33, 0x1234, 2, buf, 2, 1), -19);
    EXPECT_EQ(smbus_block_write(0, 0x33, 0, buf, 2, 1), -19);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR]:VORN(0) I2C(0) Received I2C_NAK_7B_ADDR_NOACK !!!\n"), std::string::npos);
    // Six calls leave six lines: an unanswered address is not tried again, and the block read
    // gives up after its count transaction.
    EXPECT_EQ(log().size(), 6u);
}

} // namespace
