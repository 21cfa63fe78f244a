// The clock stretcher and droop detector against the emulated block: the
// enable cache, power up and down, the lock dropped and restored around
// amount and threshold updates, relock with its two time-outs and the safe
// states they leave, the graphics hand-off, the DFS output 1 divider and the
// mode switches.
#include <gtest/gtest.h>

#include <functional>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/gfx_clock.h"
#include "support/fake_clock.h"
#include "support/gfx_fixture.h"

using Stretcher = GfxFixture;

TEST_F(Stretcher, EnableQueryIsCachedAndFollowsPowerUpAndDown)
{
    reset_counts();
    EXPECT_EQ(cks_is_enable(0), 0);
    EXPECT_EQ(cks_is_enable(0), 0);
    EXPECT_EQ(reads_of(0x180A2), 1u); // read once, then cached

    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    EXPECT_EQ(cks_is_enable(0), 1);
    EXPECT_EQ(reg(0x180B3) & 0x10110, 0x10110u); // ready, both DLLs locked
    EXPECT_EQ(reg(0x180A5), 1u);                 // in the clock path
    EXPECT_EQ(reg(0x180A4) | reg(0x180AE), 0u);  // out of reset
    EXPECT_EQ(reg(0x180A8), 0x517u);
    EXPECT_EQ(reg(0x180B2) >> 12 & 7, 2u);

    // A later process sees the enable bit the device kept.
    cks_forget_caches();
    EXPECT_EQ(cks_is_enable(0), 1);

    cks_ddt_pwr_dn(0);
    reset_counts();
    EXPECT_EQ(cks_is_enable(0), 0);
    EXPECT_EQ(reads_of(0x180A2), 0u);
    EXPECT_EQ(reg(0x180A1), 0u);
    EXPECT_EQ(reg(0x180A2), 0u);
    EXPECT_EQ(reg(0x180A5), 0u);
}

TEST_F(Stretcher, PowerUpThatNeverGetsReadyPowersTheBlockDown)
{
    ASSERT_EQ(ctl("cks 0 fault ready on"), "ok");
    FakeDelayClock clock(1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cks_ddt_pwr_up_init(0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("clock stretcher not ready after power-up"), std::string::npos) << err;
    EXPECT_EQ(cks_is_enable(0), 0);
    EXPECT_EQ(reg(0x180A1), 0u);
    EXPECT_EQ(reg(0x180A5), 0u);
    EXPECT_LE(reads_of(0x180B3), 2001u);
}

TEST_F(Stretcher, UpdatesDropTheLockAndRestoreIt)
{
    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    const struct {
        const char *name;
        uint32_t lock, reg, mask, want;
        std::function<int()> op;
    } cases[] = {
        {"amount", 0x180A3, 0x180A8, 0xF00, 0x300, [] { return update_cks_stretch_amount(0, 3); }},
        {"pcc amount", 0x180A3, 0x180A6, 0xF000000, 0x9000000, [] { return update_cks_stretch_amount_pcc(0, 9); }},
        {"threshold", 0x180AD, 0x180B2, 0x7000, 0x5000, [] { return update_dd_stretch_thresh(0, 5); }},
        {"low bandwidth", 0x180AD, 0x180B2, 0x7FF8000, 0x1000000 | (0x55u << 15), [] {
             cks_low_bw_config(0, 3, 0x1D5, 0x2A);
             return 0;
         }},
    };
    for (auto &c : cases) {
        for (uint32_t held : {1u, 0u}) {
            SCOPED_TRACE(std::string(c.name) + " lock " + std::to_string(held));
            poke(c.lock, held);
            reset_counts();
            ASSERT_EQ(c.op(), 0);
            WriteLog w = log();
            ASSERT_GE(w.size(), 3u);
            EXPECT_EQ(w.front(), std::make_pair(c.lock, 0u));
            EXPECT_EQ(w.back(), std::make_pair(c.lock, held));
            EXPECT_EQ(reg(c.reg) & c.mask, c.want);
            EXPECT_EQ(reg(c.lock), held);
        }
    }
    EXPECT_EQ(reg(0x180B1) >> 24 & 0x7F, 0x2Au);

    // Values that do not fit their fields are refused before any write.
    reset_counts();
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_cks_stretch_amount(0, 16), -1);
    EXPECT_EQ(update_cks_stretch_amount_pcc(0, 17), -1);
    EXPECT_EQ(update_dd_stretch_thresh(0, 8), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("stretch amount 16 out of range (0..15)"), std::string::npos) << err;
    EXPECT_NE(err.find("droop threshold 8 out of range (0..7)"), std::string::npos) << err;
    EXPECT_TRUE(log().empty());
}

TEST_F(Stretcher, RelockResultsAndTheSafeStatesTheyLeave)
{
    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    const struct {
        const char *fault;
        int rc;
        const char *out;
        uint32_t cks_lock, dd_lock, dd_active, mode, force;
    } cases[] = {
        {nullptr, 0, "", 1, 1, 1, 0x101, 0},
        {"cks-lock", -1, "STRETCHER DLL lock timeout 10100\n", 0, 0, 0, 0, 0},
        {"dd-lock", -2, "DD0 DLL lock timeout 10010\n", 1, 1, 0, 0x101, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "none");
        ASSERT_EQ(ctl("cks 0 faults off"), "ok");
        if (c.fault) {
            ASSERT_EQ(ctl(std::string("cks 0 fault ") + c.fault + " on"), "ok");
        }
        poke(0x180A6, 1); // forced stretching is removed by the relock
        reset_counts();
        FakeDelayClock clock(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(relock_cks_ddt(0), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_LE(reads_of(0x180B3), 2002u); // two waits of at most 1001 reads
        EXPECT_EQ(reg(0x180A3), c.cks_lock);
        EXPECT_EQ(reg(0x180AD), c.dd_lock);
        EXPECT_EQ(reg(0x180AF), c.dd_active);
        EXPECT_EQ(reg(0x180AB), c.mode);
        EXPECT_EQ(reg(0x180A6) & 1, c.force);
    }
}

TEST_F(Stretcher, HandOffRelocksOnlyAboveSevenHundredMegahertz)
{
    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    const struct {
        float f;
        uint32_t lock;
    } cases[] = {{0.6f, 0}, {0.7f, 1}, {0.69f, 0}, {0.6f, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.f);
        ASSERT_EQ(set_gfxclk_frequency(0, false, c.f), 0);
        EXPECT_EQ(reg(0x180A3), c.lock);
        EXPECT_EQ(reg(0x180B3) >> 4 & 1, c.lock);
        EXPECT_EQ(reg(0x180CF) & 1, 0u);
    }

    // With the stretcher off, neither DFS output 1 nor the mux is touched.
    cks_ddt_pwr_dn(0);
    reset_counts();
    ASSERT_EQ(set_gfxclk_frequency(0, false, 0.8f), 0);
    EXPECT_TRUE(log_of({0x1804A, 0x180CF, 0x180A3}).empty());
}

TEST_F(Stretcher, Dfs1DividerFollowsTheLargerDidAndTheAmount)
{
    const struct {
        uint32_t running, next, amount, dfs1;
    } cases[] = {
        {8, 8, 4, 8},     // divider 2.0 / 0.875 * 4 / 5 + 0.24 = 2.0686
        {40, 20, 4, 38},  // the running divider is the larger
        {20, 40, 1, 34},  // the new one is
        {100, 64, 1, 93}, // 36 / 0.952 * 4 / 5 + 0.49 = 30.73
        {120, 120, 5, 118},
        {127, 8, 3, 127}, // above 62: divider 128
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.running);
        direct_prog_did(0, 0, c.running);
        poke(0x180A8, c.amount << 8);
        reset_counts();
        ASSERT_EQ(GfxSetChangeDfs1Did(0, c.next), 0);
        EXPECT_EQ(log_of({0x1804A}), (WriteLog{{0x1804A, c.dfs1}}));
        EXPECT_EQ(get_clock_hw_did(0, 10), c.dfs1);
    }
}

TEST_F(Stretcher, ModeSwitchesAndStaticStretch)
{
    const struct {
        bool pcc, flag, off;
        uint32_t mode, ss_ctrl, psm_b8;
    } cases[] = {
        {false, false, true, 0x100, 0x00, 7},  // DD spread off, DDT off
        {false, true, false, 0x100, 0x01, 0x110}, // PSM on, DDT off, DD spread on
        {false, false, false, 0x101, 0x00, 1},  // PSM off, DDT on
        {true, false, true, 0x001, 0x00, 7},   // PCC spread off, PCC off
        {true, true, false, 0x001, 0x10, 0x100},
        {true, false, false, 0x101, 0x00, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pcc << c.flag << c.off);
        poke(0x180AB, 0x101); // both modes on, both spread switches on
        poke(0x180C3, 0x11);
        poke(0x180B8, 7);
        if (c.pcc)
            cks_switch_pcc_mode(0, c.flag, c.off);
        else
            cks_switch_dd_mode(0, c.flag, c.off);
        EXPECT_EQ(reg(0x180AB), c.mode);
        EXPECT_EQ(reg(0x180C3) & (c.pcc ? 0x10 : 0x01), c.ss_ctrl);
        EXPECT_EQ(reg(0x180B8), c.psm_b8);
    }
    cks_switch_dd_mode(0, true, false);
    EXPECT_EQ(reg(0x180B9), 0x1003300u);
    EXPECT_EQ(reg(0x180BA), 0x3000000u);
    EXPECT_EQ(reg(0x180BB), 1u);

    force_static_stretch_trigger(0, true);
    EXPECT_EQ(reg(0x180C3) >> 24 & 1, 1u);
    update_static_stretch_compare(0, 100);
    EXPECT_EQ(reg(0x180BE), (110u << 16) | 100u);
    update_static_stretch_compare(0, 0x20005);
    EXPECT_EQ(reg(0x180BE), 0x20005u);
}

TEST_F(Stretcher, ForcingOnlyWhenEnabled)
{
    reset_counts();
    cks_force_stretch_mode(0);
    cks_unforce_stretch_mode(0);
    gfx_swtich_clk_mux_mode(0, 2); // no stretcher: stays out of the path
    EXPECT_TRUE(log_of({0x180A6, 0x180AF}).empty());
    EXPECT_EQ(reg(0x180A5), 0u);

    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    cks_force_stretch_mode(0);
    EXPECT_EQ(reg(0x180A6) & 1, 1u);
    EXPECT_EQ(reg(0x180AF), 0u);
    cks_unforce_stretch_mode(0);
    EXPECT_EQ(reg(0x180A6) & 1, 0u);
    EXPECT_EQ(reg(0x180AF), 1u);

    gfx_swtich_clk_mux_mode(0, 1);
    EXPECT_EQ(reg(0x180CF) & 1, 1u);
    gfx_swtich_clk_mux_mode(0, 0);
    EXPECT_EQ(reg(0x180A5), 0u);
    EXPECT_EQ(reg(0x180CF) & 1, 0u);
    gfx_swtich_clk_mux_mode(0, 2);
    EXPECT_EQ(reg(0x180A5), 1u);
}
