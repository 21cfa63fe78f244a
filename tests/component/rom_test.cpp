// ROM reads through the emulated SPI ROM controller: the command words and
// window reads of a transfer, the range checks, the done flag's time-out and
// the SPI bus grant around the reads.
#include <cstring>

#include <gtest/gtest.h>

#include "errlog_fixture.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/smuio/rom.h"
#include "smn/smn.h"
#include "support/capture.h"
#include "support/fake_clock.h"
#include "support/mailbox_log.h"
#include "support/run.h"

namespace {

class RomTest : public SimFixture {
  protected:
    void SetUp() override
    {
        // The small boot firmware leaves the SPI bus to the host; the grant
        // tests start the full firmware.
        sim::Options o;
        o.firmware = "boot";
        start(o);
        ASSERT_EQ(ctl("rom 0 errlog").rfind("ok", 0), 0u);
        smn_open(0);
        enable_rom_command(0); // the controller takes commands from here on
        expected_.assign(errlog_fixture::REGION_SIZE, 0);
        errlog_fixture::build(expected_.data(), expected_.size());
        device(0).counters.reset();
        device(0).write_log.clear();
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    std::vector<uint8_t> expected_;
    FakeDelayClock clock_{10};
};

// The writes of the ROM controller's own registers, in order.
std::vector<std::pair<uint32_t, uint32_t>> rom_writes(const sim::Device &d)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto &w : d.write_log)
        if (w.first >= R_ROM_CMD_ENABLE && w.first < R_ROM_DATA0 + ROM_DATA_WORDS)
            out.push_back(w);
    return out;
}

// Standard output and standard error of one call, together.
std::string captured(const std::function<void()> &f)
{
    std::string out;
    std::string err = captured_stderr([&] { out = captured_stdout(f); });
    return out + err;
}

} // namespace

TEST_F(RomTest, ThreeHundredBytesInTwoTransfers)
{
    const uint32_t off = errlog_fixture::REGION_OFFSET;
    uint32_t buf[76];
    memset(buf, 0xA5, sizeof(buf));
    ASSERT_EQ(rom_read(0, (int)off, buf, 300), 0);
    EXPECT_EQ(memcmp(buf, expected_.data(), 300), 0);
    EXPECT_EQ(buf[75], 0xA5A5A5A5u); // 300 bytes are 75 words: nothing past them
    std::vector<std::pair<uint32_t, uint32_t>> want = {
        {R_ROM_CMD_ADDR, off << 8 | 0x03},         {R_ROM_START, 0x70000 + 256}, {R_ROM_DONE, 0},
        {R_ROM_CMD_ADDR, (off + 256) << 8 | 0x03}, {R_ROM_START, 0x70000 + 44},  {R_ROM_DONE, 0},
    };
    EXPECT_EQ(rom_writes(device(0)), want);
    auto &reads = device(0).counters.reads_by_reg;
    EXPECT_EQ(reads[R_ROM_DATA0], 2u);
    EXPECT_EQ(reads[R_ROM_DATA0 + 10], 2u); // the second transfer's 11 words
    EXPECT_EQ(reads[R_ROM_DATA0 + 11], 1u);
    EXPECT_EQ(reads[R_ROM_DATA0 + 63], 1u);
    EXPECT_EQ(reads[R_ROM_DONE], 2u); // done on the first poll of each transfer
}

TEST_F(RomTest, ErrorLogRegionReadsAsTheFixture)
{
    // Whole 2048-byte pieces, as the error-log copy reads them, over every
    // record of the fixture and the erased space after them.
    auto recs = errlog_fixture::build(expected_.data(), expected_.size());
    uint32_t end = recs.back().offset + recs.back().size_align;
    ASSERT_LT(end, 3u * 2048);
    std::vector<uint32_t> buf(3 * 2048 / 4);
    for (uint32_t at = 0; at < 3 * 2048; at += 2048)
        ASSERT_EQ(rom_read(0, (int)(errlog_fixture::REGION_OFFSET + at), buf.data() + at / 4, 2048), 0);
    EXPECT_EQ(memcmp(buf.data(), expected_.data(), 3 * 2048), 0);
    EXPECT_EQ(buf[end / 4], 0xFFFFFFFFu);
    // The flash outside the region is erased.
    uint32_t w[2] = {0, 0};
    ASSERT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET - 8, w, 8), 0);
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
    EXPECT_EQ(w[1], 0xFFFFFFFFu);
}

TEST_F(RomTest, RangesOutsideTheFlashTouchNothing)
{
    struct Case {
        int offset;
        uint32_t length;
        int result;
    } cases[] = {
        {0, 0, 0},
        {0x100, 0, 0},
        {-1, 4, -1},
        {-256, 0, -1},
        {(int)ROM_SIZE - 4, 8, -1},
        {(int)ROM_SIZE, 1, -1},
        {0, 0xFFFFFFFFu, -1}, // would wrap a 32-bit end
    };
    uint32_t buf[4] = {1, 2, 3, 4};
    for (const Case &c : cases)
        captured([&] { EXPECT_EQ(rom_read(0, c.offset, buf, c.length), c.result) << c.offset << "+" << c.length; });
    EXPECT_EQ(device(0).counters.smn_reads + device(0).counters.smn_writes, 0u);
    EXPECT_EQ(buf[0], 1u);
    // The last word of the flash is readable.
    EXPECT_EQ(rom_read(0, (int)ROM_SIZE - 4, buf, 4), 0);
    EXPECT_EQ(buf[0], 0xFFFFFFFFu);
}

TEST_F(RomTest, DoneFlagLateOrNever)
{
    ctl("rom 0 done 5");
    uint32_t buf[2] = {};
    ASSERT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET, buf, 8), 0);
    EXPECT_EQ(memcmp(buf, expected_.data(), 8), 0);
    EXPECT_EQ(device(0).counters.reads_by_reg[R_ROM_DONE], 6u);

    // A transfer that never finishes: the window is not read, the flag is
    // cleared and the read fails with a message.
    ctl("rom 0 done never");
    device(0).counters.reset();
    buf[0] = 0x12345678;
    std::string out = captured([&] { EXPECT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET, buf, 600), -1); });
    EXPECT_NE(out.find("ROM transfer not done"), std::string::npos) << out;
    EXPECT_EQ(device(0).counters.reads_by_reg[R_ROM_DONE], ROM_DONE_POLLS);
    EXPECT_EQ(device(0).counters.reads_by_reg[R_ROM_DATA0], 0u);
    EXPECT_EQ(device(0).counters.writes_by_reg[R_ROM_START], 1u); // no second transfer
    EXPECT_EQ(device(0).counters.writes_by_reg[R_ROM_DONE], 1u);
    EXPECT_EQ(buf[0], 0x12345678u);
}

TEST_F(RomTest, SpiBusGrantedAroundTheReads)
{
    ctl("firmware 0 full");
    ASSERT_EQ(enable_rom(0), 0);
    EXPECT_EQ(device(0).load(R_ROM_CMD_ENABLE), 0x04000000u);
    EXPECT_EQ(clock_.sleeps, std::vector<uint64_t>{1000000}); // a second for the firmware to let go
    uint32_t buf[1];
    EXPECT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET, buf, 4), 0);
    EXPECT_EQ(disable_rom(0), 0);
    std::vector<SentMessage> want = {{1, MSG_SPIBUS, 0}, {1, MSG_SPIBUS, 1}};
    EXPECT_EQ(sent_messages(device(0)), want);

    // Without the grant the firmware keeps the bus: the transfer never ends.
    captured([&] { EXPECT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET, buf, 4), -1); });
}

TEST_F(RomTest, RefusedGrantAfterTheCommandEnable)
{
    ctl("firmware 0 full");
    ctl("firmware 0 fail 80 0xFF");
    captured([&] { EXPECT_NE(enable_rom(0), 0); });
    EXPECT_EQ(device(0).load(R_ROM_CMD_ENABLE), 0x04000000u);
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(RomTest, BootFirmwareLeavesTheBusToTheHost)
{
    ASSERT_EQ(enable_rom(0), 0);
    uint32_t buf[1];
    EXPECT_EQ(rom_read(0, (int)errlog_fixture::REGION_OFFSET, buf, 4), 0);
    EXPECT_EQ(memcmp(buf, expected_.data(), 4), 0);
    EXPECT_EQ(disable_rom(0), 0);
    EXPECT_TRUE(sent_messages(device(0)).empty());
}

TEST_F(RomTest, ControlRefusesRangesBeyondTheFlash)
{
    // Offsets near the top of 64 bits must not wrap past the range check.
    for (const char *c : {"rom 0 write 0xFFFFFFFFFFFFFFFF 1", "rom 0 write 0xFFFFFFFFFFFFFFFE 1 2 3",
                          "rom 0 write 0x1000000 1", "rom 0 write 0xFFFFFF 1 2", "rom 0 read 0xFFFFFFFFFFFFFFF8 16",
                          "rom 0 read 0xFFFFFFFFFFFFFFFF", "rom 0 read 0xFFFFF8 16"})
        EXPECT_EQ(ctl(c).rfind("error", 0), 0u) << c;
    EXPECT_EQ(ctl("rom 0 write 0xFFFFFE 1 2"), "ok");
    EXPECT_EQ(ctl("rom 0 read 0xFFFFFE 2"), "ok 01 02");
}
