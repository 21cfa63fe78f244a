// The I2C controllers against the emulated controller and bus devices: the
// timing of each speed class, combined transfers as the bus log shows them,
// NAKs, time-outs and faults with the controller left disabled, the reset
// state the preparation meets, and the loan of bus 0 from the firmware.
#include <gtest/gtest.h>

#include <functional>

#include "bus_device.h"
#include "libsmu/hw/smuio/i2c_con.h"
#include "smn/smn.h"
#include "support/debug_capture.h"
#include "support/fake_clock.h"
#include "support/mailbox_log.h"
#include "support/run.h"

namespace {

class I2cTest : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        smn_open(0);
        regs = std::make_shared<sim::RegisterDevice>();
        for (int i = 0; i < 256; i++)
            regs->regs[i] = (uint8_t)(0xA0 + i);
        smb = std::make_shared<sim::SmbusDevice>();
        smb->commands[0x01] = {false, 1, true, {0x11}};
        emu_->with([&](sim::Emulator &e) {
            sim::i2c_attach(*e.dev(0), 0, 0x50, regs);
            sim::i2c_attach(*e.dev(0), 0, 0x40, smb);
            sim::i2c_attach(*e.dev(0), 1, 0x50, std::make_shared<sim::RegisterDevice>());
        });
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    uint32_t reg(uint32_t addr)
    {
        return (uint32_t)std::stoul(ctl("smn 0 " + hex(addr)).substr(3), nullptr, 16);
    }
    static std::string hex(uint32_t v)
    {
        char b[16];
        snprintf(b, sizeof(b), "%x", v);
        return b;
    }
    std::vector<std::string> log(int bus)
    {
        return emu_->with([bus](sim::Emulator &e) { return sim::i2c_log(*e.dev(0), bus); });
    }
    void clear()
    {
        emu_->with([](sim::Emulator &e) {
            e.dev(0)->counters.reset();
            e.dev(0)->write_log.clear();
            sim::i2c_log_clear(*e.dev(0), 0);
            sim::i2c_log_clear(*e.dev(0), 1);
        });
    }
    // The command words written to bus 0's IC_DATA_CMD (register 0x16844).
    std::vector<uint32_t> data_cmds()
    {
        std::vector<uint32_t> r;
        for (auto &w : device(0).write_log)
            if (w.first == 0x16844)
                r.push_back(w.second);
        return r;
    }
    // Bus 0 is off: the enable bit clear and the status following it.
    void expect_disabled(int bus = 0)
    {
        uint32_t base = bus ? 0x5A200 : 0x5A100;
        EXPECT_EQ(reg(base + 0x6C) & 1, 0u);
        EXPECT_EQ(ctl("i2c 0 " + std::to_string(bus)).find("enable 0 enable_status 0"), 3u) << ctl("i2c 0 0");
    }
    std::shared_ptr<sim::RegisterDevice> regs;
    std::shared_ptr<sim::SmbusDevice> smb;
    // Every reading of the clock moves it 10 us: the 20 ms FIFO deadlines
    // count polls, not the time a loaded machine takes to answer them.
    FakeDelayClock clock_{10};
};

TEST_F(I2cTest, TimingOfEachSpeedClass)
{
    struct {
        uint32_t khz, con, hreg, lreg, h, l, spkreg, spk, hold, setup, rate, delay;
    } cases[] = {
        {0, 0x63, 0x5A114, 0x5A118, 480, 520, 0x5A1A0, 2, 20, 100, 99, 102},
        {100, 0x63, 0x5A114, 0x5A118, 480, 520, 0x5A1A0, 2, 20, 100, 99, 102},
        {101, 0x65, 0x5A11C, 0x5A120, 475, 514, 0x5A1A0, 5, 20, 40, 99, 102},
        {400, 0x65, 0x5A11C, 0x5A120, 120, 130, 0x5A1A0, 5, 20, 40, 380, 27},
        {401, 0x67, 0x5A124, 0x5A128, 119, 129, 0x5A1A4, 1, 3, 10, 389, 26},
        {1000, 0x67, 0x5A124, 0x5A128, 48, 52, 0x5A1A4, 1, 3, 10, 917, 11},
    };
    for (auto &c : cases) {
        uint32_t speed = c.khz;
        svii2c_configure(0, 0, speed);
        svii2c_set_clock(0, 0, speed);
        EXPECT_EQ(reg(0x5A100), c.con) << c.khz;
        EXPECT_EQ(reg(c.hreg), c.h) << c.khz;
        EXPECT_EQ(reg(c.lreg), c.l) << c.khz;
        EXPECT_EQ(reg(c.spkreg), c.spk) << c.khz;
        EXPECT_EQ(reg(0x5A17C), c.hold) << c.khz;
        EXPECT_EQ(reg(0x5A194), c.setup) << c.khz;
        EXPECT_EQ(svii2c_get_clock_rate_khz(0, 0), c.rate) << c.khz;
        EXPECT_EQ(svii2c_disable_delay_us(c.rate), c.delay) << c.khz;
    }
    // The registers go out in the order counts, spike length, hold, setup.
    clear();
    svii2c_set_clock(0, 0, 400);
    std::vector<uint32_t> order;
    for (auto &w : device(0).write_log)
        order.push_back(w.first);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x16847, 0x16848, 0x16868, 0x1685F, 0x16865}));
    // Any bus above 1 is bus 1 (whose clock the board leaves gated).
    svii2c_set_clock_gating(0, 5, 0);
    EXPECT_EQ(reg(0x5A320) & 0x11, 0u);
    svii2c_configure(0, 5, 1000);
    EXPECT_EQ(reg(0x5A200), 0x67u);
    EXPECT_EQ(reg(0x5A100), 0x67u); // bus 0 as the table left it
    svii2c_configure(0, 5, 100);
    EXPECT_EQ(reg(0x5A200), 0x63u);
    EXPECT_EQ(reg(0x5A100), 0x67u);
}

TEST_F(I2cTest, CombinedTransfersOnTheBus)
{
    uint8_t w1[1] = {0x10}, w2[2] = {0x20, 0x21}, c1[1] = {0x01}, r[3] = {};
    struct {
        const char *what;
        std::vector<svii2c_msg> msgs;
        const char *line;
        std::vector<uint32_t> cmds;
    } cases[] = {
        {"write then read", {{0x50, 0, 1, w1}, {0x50, I2C_M_RD, 3, r}}, "S 50:W 10 Sr 50:R b0 b1 b2 P",
         {0x010, 0x500, 0x100, 0x300}},
        {"two writes", {{0x50, 0, 1, w1}, {0x50, 0, 2, w2}}, "S 50:W 10 20 21 P", {0x010, 0x020, 0x221}},
        {"two targets", {{0x50, 0, 1, w1}, {0x40, 0, 1, c1}}, "S 50:W 10 Sr 40:W 01 P", {0x010, 0x601}},
        {"address bits above 7", {{0x1D0, I2C_M_RD, 2, r}}, "S 50:R 20 21 P", {0x100, 0x300}},
    };
    for (auto &c : cases) {
        clear();
        EXPECT_EQ(svii2c_xfer(0, 0, c.msgs.data(), (int)c.msgs.size()), (int)c.msgs.size()) << c.what;
        EXPECT_EQ(log(0), std::vector<std::string>{c.line}) << c.what;
        EXPECT_EQ(data_cmds(), c.cmds) << c.what;
        expect_disabled();
    }
    // The two writes were one write of 0x20 0x21 at 0x10; the plain read
    // went on from the pointer the write before it left at 0x10.
    EXPECT_EQ(regs->regs[0x10], 0x20);
    EXPECT_EQ(regs->regs[0x11], 0x21);
    EXPECT_EQ(r[0], 0x20);
    // Bus 1's controller, its own device.
    clear();
    svii2c_msg m[2] = {{0x50, 0, 1, w1}, {0x50, I2C_M_RD, 1, r}};
    EXPECT_EQ(svii2c_xfer(0, 1, m, 2), 2);
    EXPECT_EQ(log(1), std::vector<std::string>{"S 50:W 10 Sr 50:R 00 P"});
    EXPECT_TRUE(log(0).empty());
}

TEST_F(I2cTest, DebugLinesUnderTheBusMask)
{
    uint8_t w[1] = {0x10}, r[2] = {};
    svii2c_msg m[2] = {{0x50, 0, 1, w}, {0x50, I2C_M_RD, 2, r}};
    std::string out = stdout_with_debug("8", [&] { EXPECT_EQ(svii2c_xfer(0, 0, m, 2), 2); });
    const char *lines[] = {"write i2c0\n", "command addr 50\n", "send 10\n", "read i2c0\n", "restart\n",
                           "receive b0\n", "stop\n",  "receive b1\n"};
    size_t at = 0;
    for (const char *l : lines) {
        size_t p = out.find(std::string("[DEBUG:libsmu/hw/smuio/i2c_con +"), at);
        p = out.find(l, p);
        ASSERT_NE(p, std::string::npos) << l << " in order, in:\n" << out;
        at = p;
    }
    EXPECT_EQ(stdout_with_debug("4", [&] { svii2c_xfer(0, 0, m, 2); }), "");
}

TEST_F(I2cTest, CountZeroTouchesNothing)
{
    clear();
    EXPECT_EQ(svii2c_xfer(0, 0, nullptr, 0), 0);
    EXPECT_EQ(device(0).counters.smn_reads + device(0).counters.smn_writes, 0u);
}

// Each failure gives its result and its line, and the controller ends
// disabled. The fake clock runs 1 ms per reading, so a time-out is ~20 polls.
TEST_F(I2cTest, FailuresLeaveTheControllerDisabled)
{
    uint8_t cmd_ok[2] = {0x01, 0x22}, cmd_bad[1] = {0x7E}, w0[1] = {0x00}, big[20] = {}, r[2] = {};
    struct {
        const char *what, *fault;
        std::vector<svii2c_msg> msgs;
        int result;
        const char *err;
        const char *line;
    } cases[] = {
        // First, while the controller is still as the firmware left it (enabled).
        {"bus busy: warned, then done", "busy", {{0x50, 0, 2, cmd_ok}}, 1, "I2C(0) is busy!!!", "S 50:W 01 22 P"},
        {"no device", nullptr, {{0x33, 0, 2, cmd_ok}}, -19, "Received I2C_NAK_7B_ADDR_NOACK", "S 33:W NAK P"},
        {"no device, read", nullptr, {{0x33, I2C_M_RD, 2, r}}, -19, "Received I2C_NAK_7B_ADDR_NOACK", "S 33:R NAK P"},
        {"unknown command", nullptr, {{0x40, 0, 1, cmd_bad}}, -5, "Received I2C_NAK_TXDATA_NOACK", "S 40:W 7e NAK P"},
        {"read after a NAKed command", nullptr, {{0x40, 0, 1, cmd_bad}, {0x40, I2C_M_RD, 2, r}}, -5,
         "Received I2C_NAK_TXDATA_NOACK", "S 40:W 7e NAK P"},
        {"FIFO never drains", "drain", {{0x40, 0, 2, cmd_ok}}, -5, "I2C(0) TX TIMEOUT ERROR", nullptr},
        {"FIFO full", "drain", {{0x50, 0, 20, big}}, -5, "I2C(0) TX TIMEOUT ERROR", nullptr},
        {"no RX byte", "no-rx", {{0x50, 0, 1, w0}, {0x50, I2C_M_RD, 2, r}}, -5, "I2C(0) RX TIMEOUT ERROR",
         "S 50:W 00 Sr 50:R a0 P"},
        {"arbitration lost", "arb-lost", {{0x50, 0, 2, cmd_ok}}, -5, "", "S 50:W LOST"},
        {"clock gated", "gated", {{0x50, 0, 2, cmd_ok}}, -5, "I2C(0) TX TIMEOUT ERROR", nullptr},
        {"late address NAK, read", "late-nak", {{0x33, I2C_M_RD, 2, r}}, -19, "Received I2C_NAK_7B_ADDR_NOACK",
         "S 33:R NAK P"},
        {"late data NAK, write", "late-nak", {{0x40, 0, 1, cmd_bad}}, -5, "Received I2C_NAK_TXDATA_NOACK",
         "S 40:W 7e NAK P"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(ctl("i2c 0 0 faults off"), "ok");
        if (c.fault) {
            ASSERT_EQ(ctl(std::string("i2c 0 0 fault ") + c.fault + " on"), "ok");
        }
        clear();
        FakeDelayClock clk(1000);
        testing::internal::CaptureStderr();
        EXPECT_EQ(svii2c_xfer(0, 0, c.msgs.data(), (int)c.msgs.size()), c.result) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        if (!*c.err) {
            EXPECT_EQ(err, "") << c.what;
        }
        if (c.line) {
            EXPECT_EQ(log(0), std::vector<std::string>{c.line}) << c.what;
        }
        // No time-out takes more than its 20 ms of polls.
        EXPECT_LE(device(0).counters.reads_by_reg[0x1685C], 50u) << c.what;
        ASSERT_EQ(ctl("i2c 0 0 faults off"), "ok");
        expect_disabled();
    }
}

TEST_F(I2cTest, AnEnableThatNeverClears)
{
    ASSERT_EQ(ctl("i2c 0 0 fault enable-stuck on"), "ok");
    uint8_t w[1] = {0x10};
    svii2c_msg m = {0x50, 0, 1, w};
    FakeDelayClock clk;
    testing::internal::CaptureStderr();
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[ERROR]:VORN(0), i2c(0): Aborting from fini: status:0x00000006 enable:0x00000000 "
                   "enable_stat:0x00000001\n");
    // Every poll but the last waited the delay of the programmed 400 kHz.
    size_t waits = 0;
    for (uint64_t s : FakeDelayClock::sleeps)
        waits += s == 27;
    EXPECT_EQ(waits, 10000u + 2u); // the stuck disable, and the preparation's two polls
    EXPECT_EQ(reg(0x5A16C) & 1, 0u); // the enable bit is left clear after the abort
}

// The disable waits for the enable status at the rate the counts read back.
// Counts that read back as 0 kHz, or as a divisor that would wrap to 0 if
// taken whole, still wait between polls; a speed field of 0 reads the
// standard-mode counts.
TEST_F(I2cTest, DisableWaitsAtTheRateReadBack)
{
    struct {
        const char *what;
        uint32_t con, hcnt, lcnt, spklen;
        uint64_t delay;
    } cases[] = {
        {"counts at their widths: 0 kHz", 0x63, 0xFFFF, 0xFFFF, 0xFF, 10000},
        {"bits above the widths", 0x63, 0xFFFFFFF8, 0, 0, 10000}, // whole: a divisor of 2^32
        {"speed field 0", 0x61, 480, 520, 2, 102},
    };
    for (auto &c : cases) {
        // IC_CON, IC_SS_SCL_HCNT, IC_SS_SCL_LCNT and IC_FS_SPKLEN by number.
        smn_write(0, 0x16840, c.con);
        smn_write(0, 0x16845, c.hcnt);
        smn_write(0, 0x16846, c.lcnt);
        smn_write(0, 0x16868, c.spklen);
        // Switched on, its status following at once, then slow to go off.
        ASSERT_EQ(ctl("i2c 0 0 lag 0"), "ok");
        svii2c_enable(0, 0, 1);
        uint32_t on = 0;
        smn_read(0, 0x16867, &on); // IC_ENABLE_STATUS
        ASSERT_EQ(on, 1u) << c.what;
        ASSERT_EQ(ctl("i2c 0 0 lag 3"), "ok");
        FakeDelayClock clk;
        EXPECT_EQ(svii2c_enable(0, 0, 0), I2C_OK) << c.what;
        // Three polls see it still on, each followed by the delay.
        EXPECT_EQ(FakeDelayClock::sleeps, (std::vector<uint64_t>{c.delay, c.delay, c.delay})) << c.what;
        expect_disabled();
    }
}

// The preparation stops a controller it finds running: one switched off but
// still active is aborted before the wait for the bus, one that will not
// switch off is aborted once the disable gives up. IC_ENABLE's writes show it.
TEST_F(I2cTest, PreparationAbortsAControllerThatWillNotStop)
{
    struct {
        const char *what;
        std::function<void()> setup;
        std::vector<uint32_t> enable_writes;
    } cases[] = {
        {"switched off, status still on",
         [&] {
             ASSERT_EQ(ctl("i2c 0 0 lag 5"), "ok");
             smn_write(0, 0x1685B, 0);
         },
         {1, 3, 0}},
        {"will not switch off",
         [&] {
             ASSERT_EQ(ctl("i2c 0 0 fault enable-stuck on"), "ok");
             svii2c_enable(0, 0, 1);
         },
         {0, 1, 3}},
    };
    for (auto &c : cases) {
        ASSERT_EQ(ctl("i2c 0 image booted"), "ok");
        c.setup();
        clear();
        svii2c_initial(0, 0, 400);
        std::vector<uint32_t> en;
        for (auto &w : device(0).write_log)
            if (w.first == 0x1685B)
                en.push_back(w.second);
        EXPECT_EQ(en, c.enable_writes) << c.what;
        EXPECT_EQ(reg(0x5A100), 0x65u) << c.what; // configured all the same
        ASSERT_EQ(ctl("i2c 0 0 faults off"), "ok");
        ASSERT_EQ(ctl("i2c 0 0 lag 2"), "ok");
    }
}

// The preparation meets the controller as the board left it: it disables
// before it configures, and the wait between polls comes from the rate the
// old counts give.
TEST_F(I2cTest, PreparationFromTheResetState)
{
    struct {
        const char *image;
        std::vector<uint64_t> prep_sleeps;
    } cases[] = {
        {"booted", {27, 27}}, // the firmware's 400 kHz, still enabled
        {"poweron", {}},      // gated, already disabled
    };
    for (auto &c : cases) {
        ASSERT_EQ(ctl(std::string("i2c 0 image ") + c.image), "ok");
        clear();
        FakeDelayClock clk;
        svii2c_initial(0, 0, 100);
        EXPECT_EQ(FakeDelayClock::sleeps, c.prep_sleeps) << c.image;
        std::vector<uint32_t> order;
        for (auto &w : device(0).write_log)
            order.push_back(w.first);
        // Gate, enable (cleared), then the configuration.
        EXPECT_EQ(order, (std::vector<uint32_t>{0x168C8, 0x1685B, 0x16840, 0x16845, 0x16846, 0x16868, 0x1685F,
                                                0x16865}))
            << c.image;
        EXPECT_EQ(reg(0x5A320) & 1, 0u) << c.image;
        EXPECT_EQ(reg(0x5A100), 0x63u) << c.image;
    }
    // Power-on: bus 1 is gated too, and a transfer there ungates it.
    uint8_t w[1] = {0};
    svii2c_msg m = {0x50, 0, 1, w};
    EXPECT_EQ(reg(0x5A320) & 0x10, 0x10u);
    EXPECT_EQ(svii2c_xfer(0, 1, &m, 1), 1);
    EXPECT_EQ(reg(0x5A320) & 0x10, 0u);
}

TEST_F(I2cTest, BusZeroBorrowedFromTheFirmware)
{
    ASSERT_EQ(ctl("i2c 0 strict on"), "ok");
    uint8_t w[1] = {0};
    svii2c_msg m = {0x50, 0, 1, w};
    FakeDelayClock clk;
    // Without a grant, bus-0 traffic is counted; bus 1 never is.
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(svii2c_xfer(0, 1, &m, 1), 1);
    EXPECT_EQ(ctl("i2c 0 strict"), "ok on ungranted 1 granted 0");
    clear();
    EXPECT_EQ(svii2c_request(0, 0), 0);
    EXPECT_EQ(ctl("i2c 0 strict"), "ok on ungranted 1 granted 1");
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(svii2c_release(0, 0), 0);
    EXPECT_EQ(ctl("i2c 0 strict"), "ok on ungranted 1 granted 0");
    EXPECT_EQ(sent_messages(device(0)), (std::vector<SentMessage>{{1, 11, 0}, {1, 12, 0}}));
    // The fuse override of entry bus + 3 comes before the request.
    EXPECT_EQ(device(0).write_log[0], std::make_pair(0x401009u, 0xFFF00003u));
    EXPECT_EQ(device(0).write_log[1], std::make_pair(0x40100Au, 1u));
    EXPECT_NE(std::find(FakeDelayClock::sleeps.begin(), FakeDelayClock::sleeps.end(), 2000u),
              FakeDelayClock::sleeps.end()); // the release's 2 ms
    // After the release, traffic is counted again.
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(ctl("i2c 0 strict"), "ok on ungranted 2 granted 0");

    // Bus 1 (and any above) only overrides its fuse entry.
    clear();
    EXPECT_EQ(svii2c_request(0, 7), 0);
    EXPECT_EQ(svii2c_release(0, 7), 0);
    EXPECT_TRUE(sent_messages(device(0)).empty());
    EXPECT_EQ(device(0).write_log[0], std::make_pair(0x401009u, 0xFFF00004u));

    // A refused request is -1.
    ASSERT_EQ(ctl("firmware 0 fail 11 255"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(svii2c_request(0, 0), -1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(ctl("firmware 0 fail 11 0"), "ok");

    // Without the full firmware nothing is sent, the answer is "granted",
    // and the firmware does not own the bus.
    ASSERT_EQ(ctl("firmware 0 boot"), "ok");
    clear();
    EXPECT_EQ(svii2c_request(0, 0), 0);
    EXPECT_EQ(svii2c_xfer(0, 0, &m, 1), 1);
    EXPECT_EQ(svii2c_release(0, 0), 0);
    EXPECT_TRUE(sent_messages(device(0)).empty());
    EXPECT_EQ(ctl("i2c 0 strict"), "ok on ungranted 2 granted 0");
}

TEST_F(I2cTest, LogOverTheControlSocket)
{
    uint8_t w[2] = {0x05, 0x66}, r[1] = {};
    svii2c_msg m[2] = {{0x50, 0, 2, w}, {0x50, I2C_M_RD, 1, r}};
    EXPECT_EQ(svii2c_xfer(0, 0, m, 2), 2);
    EXPECT_EQ(ctl("i2c 0 0 log"), "ok 1\nS 50:W 05 66 Sr 50:R a6 P");
    EXPECT_EQ(ctl("i2c 0 0 dev 0x50 get 5"), "ok 66");
    EXPECT_EQ(ctl("i2c 0 0 log clear"), "ok");
    EXPECT_EQ(ctl("i2c 0 0 log"), "ok 0");
    EXPECT_EQ(ctl("i2c 0 0 dev 0x50 nak on"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(svii2c_xfer(0, 0, m, 2), -19);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctl("i2c 0 0 log"), "ok 1\nS 50:W NAK P");
    EXPECT_EQ(ctl("i2c 0 2 log").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("i2c 0 0 dev 0x51").rfind("error", 0), 0u);
}

} // namespace
