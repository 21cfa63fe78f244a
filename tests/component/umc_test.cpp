// The memory controllers against the emulated UMCs and HBM PHYs: the
// initialisation check over every channel block, the PHY window with its
// byte enables, the P1500 engine's temperature reads, and the two paths of
// the memory temperature (the firmware's published bytes, the test port).
#include <gtest/gtest.h>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/hw/umc/umc_ops.h"
#include "support/capture.h"
#include "support/clock_fixture.h"
#include "support/fake_clock.h"

using Umc = ClockFixture;

namespace {

// Window registers of UMC instance 2s (stack s), by documented number.
uint32_t win_addr(uint32_t s)
{
    return 0x17FA4 + (2 * s << 18);
}
uint32_t win_read(uint32_t s)
{
    return 0x17FA5 + (2 * s << 18);
}
uint32_t win_write(uint32_t s)
{
    return 0x17FA6 + (2 * s << 18);
}

// The PHY writes of a window log: (PHY address, byte enables, data).
struct PhyWrite {
    uint32_t addr, enables, data;
    bool operator==(const PhyWrite &o) const { return addr == o.addr && enables == o.enables && data == o.data; }
};
std::ostream &operator<<(std::ostream &os, const PhyWrite &w)
{
    return os << "{" << w.addr << " en 0x" << std::hex << w.enables << " 0x" << w.data << std::dec << "}";
}


} // namespace

class UmcT : public Umc {
  protected:
    std::vector<PhyWrite> phy_writes(uint32_t s)
    {
        std::vector<PhyWrite> out;
        uint32_t data = 0;
        for (auto &w : log()) {
            if (w.first == win_write(s))
                data = w.second;
            else if (w.first == win_addr(s) && !(w.second & 0x10000))
                out.push_back({w.second & 0xFFFF, (w.second >> 21) & 0xF, data});
        }
        return out;
    }
    uint32_t phy(uint32_t u, uint32_t a)
    {
        std::string r = ctl("umc 0 phy " + std::to_string(u) + " " + std::to_string(a));
        return (uint32_t)std::stoul(r.substr(3));
    }
    uint64_t window_reads()
    {
        uint64_t n = 0;
        for (uint32_t s = 0; s < 4; s++)
            n += reads_of(win_read(s));
        return n;
    }
};

TEST_F(UmcT, InitStatusWalksEveryChannelBlock)
{
    EXPECT_EQ(umc_init_status(0), 0);
    // Documented numbers of a few channel blocks: 0x14021 + u << 18 + c << 10.
    for (uint32_t r : {0x14021u, 0x54021u, 0x14421u, 0x1D5C21u})
        EXPECT_EQ(reads_of(r), 1u) << std::hex << r;
    EXPECT_EQ(accesses(), 64u);

    // One untrained block: the walk stops there with the warning.
    ASSERT_EQ(ctl("umc 0 hbm-init off 3 5"), "ok");
    reset_counts();
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(umc_init_status(0), -1); }), "[warning]: hbm not init\n");
    EXPECT_EQ(accesses(), 3u * 8 + 5 + 1);
    ASSERT_EQ(ctl("umc 0 hbm-init on"), "ok");
    EXPECT_EQ(umc_init_status(0), 0);
    ASSERT_EQ(ctl("umc 0 hbm-init off"), "ok");
    EXPECT_EQ(umc_init_status(0), -1);
}

TEST_F(UmcT, AddressesOutsideTheControllersAreRefused)
{
    reset_counts();
    std::string err = captured_stderr([] {
        EXPECT_EQ(umc_register_write(0, 0x17FA6, 1, 8), -1);
        EXPECT_EQ(umc_register_read(0, 0x17FA6, 8), 0u);
        EXPECT_EQ(ctl_register_write(0, 0x14021, 1, 0, 8), -1); // block 8 would alias instance 1
        EXPECT_EQ(ctl_register_write(0, 0x14021, 1, 8, 0), -1);
        EXPECT_EQ(phy_register_write(0, 7, 3, 4), -1); // stack 4 names instance 8
        EXPECT_EQ(phy_register_write(0, 0x10000, 3, 0), -1); // would raise the read bit
        EXPECT_EQ(phy_register_write_field(0, 7, 0, 2, 4, 0), -1); // value wider than the field
        EXPECT_EQ(phy_register_write_field(0, 7, 30, 3, 1, 0), -1);
        EXPECT_EQ(phy_register_read(0, 7, 4), 0u);
    });
    EXPECT_EQ(accesses(), 0u);
    EXPECT_NE(err.find("[ERROR]:[VORN 0] no memory controller 0 channel block 8\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[ERROR]:[VORN 0] no memory stack 4\n"), std::string::npos) << err;
    // In range: instance 7, block 7.
    EXPECT_EQ(ctl_register_write(0, 0x14000, 0x5A, 7, 7), 0);
    EXPECT_EQ(log(), (WriteLog{{0x14000 + (7u << 18) + (7u << 10), 0x5A}}));
}

TEST_F(UmcT, WindowWritesOnlyTheEnabledBytes)
{
    ASSERT_EQ(ctl("umc 0 phy 2 64 2864434397"), "ok"); // 0xAABBCCDD at PHY 64 of stack 1
    reset_counts();
    // Bits 4-11 cross a byte: bytes 0 and 1 are written, 2 and 3 kept.
    ASSERT_EQ(phy_register_write_field(0, 64, 4, 8, 0x5A, 1), 0);
    EXPECT_EQ(log(), (WriteLog{{win_write(1), 0x5A0}, {win_addr(1), 64 | (0x3u << 21)}}));
    EXPECT_EQ(phy(2, 64), 0xAABB05A0u);
    // Bit 8 alone: byte 1 only (0x400000 in the address word).
    reset_counts();
    ASSERT_EQ(phy_register_write_field(0, 64, 8, 1, 1, 1), 0);
    EXPECT_EQ(log()[1], (std::pair<uint32_t, uint32_t>{win_addr(1), 64 | 0x400000u}));
    EXPECT_EQ(phy(2, 64), 0xAABB01A0u);
    // A whole write, then a read through the window latches the value.
    ASSERT_EQ(phy_register_write(0, 65, 0x12345678, 1), 0);
    EXPECT_EQ(phy(2, 65), 0x12345678u);
    reset_counts();
    EXPECT_EQ(phy_register_read(0, 65, 1), 0x12345678u);
    EXPECT_EQ(phy_register_read_field(0, 65, 4, 12, 1), 0x567u);
    EXPECT_EQ(log()[0], (std::pair<uint32_t, uint32_t>{win_addr(1), 65 | 0x1E10000u}));
    // Other instances are other arrays.
    EXPECT_EQ(phy(0, 65), 0u);
}

TEST_F(UmcT, StackTemperatureThroughTheTestPort)
{
    ASSERT_EQ(ctl("umc 0 stack-temp 2 41"), "ok");
    reset_counts();
    uint32_t raw = get_stack_temp(0, 800, 2);
    EXPECT_EQ(raw, 0x0A3u); // valid, 41 + 40
    EXPECT_EQ(hbm_reading_celsius(raw), 41.0f);
    std::vector<PhyWrite> expect = {
        {7, 0x1, 3},             // test port routed to the stack
        {331, 0xF, 0x105},       // set-up for 800 MHz
        {309, 0x1, 1},           // port enabled
        {308, 0xF, 0x01200F0D},  // the instruction
        {309, 0x2, 0},           // done cleared
    };
    EXPECT_EQ(phy_writes(2), expect);
    // The port stays routed: the next read does not route it again.
    reset_counts();
    get_stack_temp(0, 800, 2);
    EXPECT_EQ(phy_writes(2).front(), (PhyWrite{331, 0xF, 0x105}));
}

TEST_F(UmcT, ChannelTemperatureShiftsOutEveryWord)
{
    ASSERT_EQ(ctl("umc 0 stack-temp 1 50"), "ok");
    std::string before = ctl("umc 0");
    reset_counts();
    uint32_t raw = get_channel_temp(0, 1000, 1, 5);
    // Channel 5 runs 1.25 degrees above its stack, its sensors a degree apart.
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(hbm_reading_celsius(hbm_channel_reading(g_p1500_data_buffer, k)), 51.0f + (float)k) << k;
    EXPECT_EQ(raw, g_p1500_data_buffer[0]);
    std::vector<PhyWrite> w = phy_writes(1);
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[1], (PhyWrite{331, 0xF, 0x106})); // 1000 MHz rounds up to 6
    EXPECT_EQ(w[3], (PhyWrite{308, 0xF, 0x04851559}));
    EXPECT_EQ(w[5], (PhyWrite{308, 0xF, 7}));
    EXPECT_EQ(w[7], (PhyWrite{308, 0xF, 7}));
    EXPECT_EQ(reads_of(win_read(1)), 1u + 3 + 2); // port mode, done thrice, two data words
}

TEST_F(UmcT, ReadsTheBufferCannotHoldAreRefused)
{
    uint32_t out[P1500_BUFFER_WORDS] = {};
    reset_counts();
    std::string err = captured_stderr([&] {
        EXPECT_EQ(phy_p1500_read(0, 257, 0x15, 0, out, 0), -1);
        EXPECT_EQ(phy_p1500_read(0, 65, 0x15, 0, std::span<uint32_t>(out, 2), 0), -1);
        EXPECT_EQ(phy_p1500_read(0, 9, 0x0F, HBM_CHANNELS, out, 0), -1);
        EXPECT_EQ(phy_p1500_read(0, 9, 0x0F, 0, out, 4), -1);
    });
    EXPECT_EQ(accesses(), 0u);
    EXPECT_NE(err.find("p1500 read of 257 bits"), std::string::npos) << err;
    // 256 bits fill the buffer: one start and eight shifts.
    ASSERT_EQ(phy_register_write_field(0, 7, 0, 2, 3, 0), 0);
    EXPECT_EQ(phy_p1500_read(0, 256, 0x15, 0, out, 0), 0);
    EXPECT_NE(ctl("umc 0").find("p1500 9 "), std::string::npos);
}

TEST_F(UmcT, MemoryTemperatureFromTheFirmwareOrTheTestPort)
{
    for (int s = 0; s < 4; s++)
        ASSERT_EQ(ctl("umc 0 stack-temp " + std::to_string(s) + " " + std::to_string(57 + s)), "ok");
    // Full firmware: the published bytes, no PHY access.
    EXPECT_EQ(reg(0xEC4017), 0x3C3B3A39u);
    reset_counts();
    for (uint32_t s = 0; s < 4; s++)
        EXPECT_EQ(get_memory_temperature(0, s), 57.0f + (float)s) << s;
    EXPECT_EQ(get_memory_temperature(0, 4), 57.0f); // out of range reads stack 0
    EXPECT_EQ(get_memory_temperature(0, 9), 57.0f);
    EXPECT_EQ(reads_of(0xEC4017), 6u);
    EXPECT_EQ(window_reads(), 0u);
    EXPECT_EQ(log().size(), 0u);

    // Boot firmware publishes nothing: the test port answers.
    ASSERT_EQ(ctl("firmware 0 boot"), "ok");
    reset_counts();
    for (uint32_t s = 0; s < 4; s++)
        EXPECT_EQ(get_memory_temperature(0, s), 57.0f + (float)s) << s;
    EXPECT_EQ(get_memory_temperature(0, 4), 57.0f);
    EXPECT_EQ(reads_of(0xEC4017), 0u);
    EXPECT_GT(window_reads(), 0u);
    for (uint32_t s = 0; s < 4; s++)
        EXPECT_GT(reads_of(win_read(s)), 0u) << s;
}

TEST_F(UmcT, SetUpFollowsTheMeasuredMemoryClock)
{
    ASSERT_EQ(ctl("firmware 0 none"), "ok");
    ASSERT_EQ(ctl("umc 0 stack-temp 0 45"), "ok");
    // uclk at 800 MHz.
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, 0.8f, get_reference_clock_frequency(0, 3), 0.0f);
    ASSERT_EQ(enter_dfs_bypass(0, 3), 0);
    direct_prog_fbmult(0, 3, w);
    direct_prog_did(0, 3, did);
    ASSERT_EQ(exit_dfs_bypass(0, 3), 0);
    reset_counts();
    get_memory_temperature(0, 0);
    EXPECT_EQ(phy_writes(0)[1], (PhyWrite{331, 0xF, 0x105}));
    // A stopped memory clock measures 0 MHz: the ratio is taken as 1.
    poke(0x1713F + 7, 1);
    smn_write(0, 0x17170, 0); // restart the tracer
    reset_counts();
    EXPECT_EQ(get_memory_temperature(0, 0), 45.0f);
    EXPECT_EQ(phy_writes(0)[0], (PhyWrite{331, 0xF, 0x100}));
}

TEST_F(UmcT, MissingDoneFlagGivesNoStaleReading)
{
    ASSERT_EQ(ctl("firmware 0 boot"), "ok");
    ASSERT_EQ(ctl("umc 0 stack-temp 0 70"), "ok");
    ASSERT_EQ(get_memory_temperature(0, 0), 70.0f); // a valid reading is left in the data register
    ASSERT_EQ(ctl("umc 0 p1500-stuck on"), "ok");
    FakeDelayClock fake;
    reset_counts();
    EXPECT_EQ(get_memory_temperature(0, 0), 0.0f);
    EXPECT_EQ(phy_register_read(0, 311, 0) & 1, 1u); // the old reading is still there
    // Each wait gives up after its 501 polls when every access is instant
    // (each poll sleeps 1 us and its PHY read 1 us more), and sooner only
    // when the accesses themselves take time.
    struct {
        uint64_t tick_us;
        int polls;
    } waits[] = {{0, 501}, {2, 251}};
    for (auto &w : waits) {
        FakeDelayClock clk(w.tick_us);
        reset_counts();
        bool done = true;
        int polls = wait_p1500_done(0, 0, &done);
        EXPECT_FALSE(done) << w.tick_us;
        EXPECT_EQ(polls, w.polls) << w.tick_us;
        EXPECT_EQ(reads_of(win_read(0)), (uint64_t)polls) << w.tick_us;
    }
}
