// The graphics clock against the emulated PLL, stretcher, AFLL and SVI2
// blocks: the order of writes of both change sequences, the voltage moved
// ahead of a rise and behind a fall in AFLL mode, the calibration against the
// emulated droop detector, the mode switches, the start-up, and the refusals.
#include <gtest/gtest.h>

#include <functional>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/gfx_clock.h"
#include "libsmu/hw/clock/spread_spectrum.h"
#include "support/fake_clock.h"
#include "support/gfx_fixture.h"

using GfxClock = GfxFixture;
using Events = std::vector<std::string>;

TEST_F(GfxClock, PllModeChangeOrder)
{
    // Booted: 3.0 GHz VCO on 50 MHz, DID 8. The stretcher is powered and
    // spread spectrum is on at the start.
    ASSERT_EQ(cks_ddt_pwr_up_init(0), 0);
    enable_spread_spectrum(0, 0, 0.01f);
    const struct {
        float f, ss;
        uint32_t did_before, did_after;
        Events order;
    } steps[] = {
        // A larger divider before the multiplier step; spread spectrum back on.
        {1.0f, 0.02f, 8, 9,
         {"ss-off", "fbmult", "dfs1", "mux1", "lock=0", "did", "fbmult", "ss-on", "fbmult", "lock=1", "mux0"}},
        // A smaller divider after it; with ss 0 spread spectrum stays off.
        {1.6f, 0.0f, 9, 7, {"ss-off", "fbmult", "dfs1", "mux1", "lock=0", "fbmult", "did", "lock=1", "mux0"}},
        // An unchanged divider is not written.
        {2.0f, 0.0f, 7, 7, {"dfs1", "mux1", "lock=0", "fbmult", "lock=1", "mux0"}},
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.f);
        ASSERT_EQ(get_clock_hw_did(0, 0), s.did_before);
        reset_counts();
        ASSERT_EQ(set_gfxclk_frequency_with_ss_percentage(0, false, s.f, s.ss), 0);
        EXPECT_EQ(events(), s.order);
        EXPECT_EQ(get_clock_hw_did(0, 0), s.did_after);
        EXPECT_EQ(is_spread_spectrum_enable(0, 0), s.ss > 0.0f);
        EXPECT_NEAR(get_clock_setting_freqency(0, 0, nullptr, nullptr), s.f, 0.001f);
        EXPECT_EQ(reg(0x180A3), 1u); // relocked above 0.7 GHz
    }
    // A chosen VCO: 4.0 GHz on 50 MHz is multiplier 80, divided by 4 for 1.0 GHz.
    ASSERT_EQ(set_gfxclk_frequency_and_vco(0, 1.0f, 4.0f, 0.0f), 0);
    EXPECT_EQ(reg(0x1800E) & 0x1FF, 80u);
    EXPECT_EQ(get_clock_hw_did(0, 0), 16u);
    EXPECT_FALSE(is_spread_spectrum_enable(0, 0));

    // PLL mode leaves the voltage alone.
    EXPECT_FLOAT_EQ(svi_get_plane_volatge(0, 0), 1.0f);
}

TEST_F(GfxClock, AfllModeMovesVoltageAndLadderAroundTheChange)
{
    afll_start(0.8f);
    uint32_t before = reg(0x1802C);
    reset_counts();
    // 1.6 GHz needs 0.975 V: ladder through code -12 + 10, plane, then the
    // clock (DID 8 to 7 after the multiplier step).
    ASSERT_EQ(set_gfxclk_frequency(0, false, 1.6f), 0);
    EXPECT_EQ(events(), (Events{"ladder", "ladder", "ladder", "svi", "jump", "jump", "jump", "fbmult", "did", "jump"}));
    WriteLog ladder = log_of({0x1802C});
    uint32_t w1 = (before & ~0x81FF0000u) | (0x1FEu << 16);
    uint32_t w2 = w1 | 0x88000000u;
    uint32_t w3 = (w2 & ~0x09FF0000u) | (0x1F4u << 16);
    EXPECT_EQ(ladder, (WriteLog{{0x1802C, w1}, {0x1802C, w2}, {0x1802C, w3}}));
    EXPECT_FLOAT_EQ(svi_get_plane_volatge(0, 0), 0.975f);

    // 1.2 GHz needs 0.8375 V: the clock first (DID unchanged), then the
    // plane, then the ladder (code -83, no overshoot on the way down).
    reset_counts();
    ASSERT_EQ(set_gfxclk_frequency(0, false, 1.2f), 0);
    EXPECT_EQ(events(), (Events{"jump", "jump", "jump", "fbmult", "jump", "svi", "ladder", "ladder", "ladder"}));
    EXPECT_EQ(log_of({0x1802C}).front().second >> 16 & 0x1FF, 0x1ADu);
    EXPECT_EQ(ladder_field(), 0x1ADu);
    EXPECT_FLOAT_EQ(svi_get_plane_volatge(0, 0), 0.8375f);
    EXPECT_NEAR(get_clock_setting_freqency(0, 0, nullptr, nullptr), 1.2f, 0.001f);

    // 1.15 GHz has the same target: neither plane nor ladder moves.
    reset_counts();
    ASSERT_EQ(set_gfxclk_frequency(0, false, 1.15f), 0);
    for (auto &e : events())
        EXPECT_TRUE(e != "svi" && e != "ladder") << e;
}

TEST_F(GfxClock, FailedRaiseLeavesTheClockAndPutsTheLadderBack)
{
    afll_start(0.8f);
    uint32_t fbmult = reg(0x1800E);
    ASSERT_EQ(ctl("svi2 0 ignore 0 on"), "ok"); // the regulator keeps its voltage
    reset_counts();
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_gfxclk_frequency(0, false, 1.6f), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("gfx voltage not raised to 0.975000 V, gfxclk not changed"), std::string::npos) << err;
    for (auto &e : events())
        EXPECT_TRUE(e != "did" && e != "fbmult" && e != "jump") << e;
    EXPECT_EQ(reg(0x1800E), fbmult);
    EXPECT_EQ(ladder_field(), 0x19Au); // code -102 of 0.8 V at scale 1.0
    EXPECT_FLOAT_EQ(svi_get_plane_volatge(0, 0), 0.8f);
}

// A lowering whose clock change fails keeps the plane and the ladder at the
// voltage the clock may still need.
TEST_F(GfxClock, FailedChangeKeepsTheHigherVoltage)
{
    afll_start(0.975f);
    uint32_t ladder = ladder_field();
    ASSERT_EQ(ctl("clock 0 fault gfxclk fsm 8 0"), "ok"); // the multiplier step never locks
    reset_counts();
    FakeDelayClock clock(1000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_gfxclk_frequency(0, false, 1.2f), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("gfxclk change failed, gfx voltage kept at 0.975000 V"), std::string::npos) << err;
    for (auto &e : events())
        EXPECT_TRUE(e != "svi" && e != "ladder") << e;
    EXPECT_FLOAT_EQ(svi_get_plane_volatge(0, 0), 0.975f);
    EXPECT_EQ(ladder_field(), ladder);
}

TEST_F(GfxClock, AfllOperationsRefuseAnUnusablePlaneVoltage)
{
    afll_start(0.8f);
    ASSERT_EQ(svi_set_plane_voltage(0, 0, 0.0f), 0); // VID 248 reads 0 V
    const struct {
        const char *name;
        std::function<int()> op;
    } ops[] = {
        {"set_gfxclk_frequency", [] { return set_gfxclk_frequency(0, false, 1.6f); }},
        {"run_afll_btc", [] { return run_afll_btc(0, nullptr); }},
        {"apply_afll_setting", [] { return apply_afll_setting(0); }},
        {"gfxclk_inittial", [] { return gfxclk_inittial(0, true, 1.2f); }},
        {"calculate_hw_rladr_scale", [] { return calculate_hw_rladr_scale(0, false) < 0.0f ? -1 : 0; }},
        {"switch_to_afll_mode", [] {
             if (switch_to_pll_mode(0) < 0)
                 return 0;
             return switch_to_afll_mode(0);
         }},
    };
    for (auto &o : ops) {
        SCOPED_TRACE(o.name);
        testing::internal::CaptureStderr();
        bool switching = std::string(o.name) == "switch_to_afll_mode";
        if (!switching)
            reset_counts();
        int rc = o.op();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(err.find("unusable, AFLL not touched"), std::string::npos) << err;
        if (!switching) {
            EXPECT_TRUE(log().empty());
        }
    }
    EXPECT_EQ(check_afll_status(0), 0); // the switch back was refused before the PLL went down
    EXPECT_EQ(get_afll_rladr_scale(0), 1.0f);
}

TEST_F(GfxClock, CalibrationFindsTheDetectorEdge)
{
    // The emulated detector fires from the code of the plane voltage at the
    // hardware's scale; the calibration keeps 99 % of the scale it finds.
    const struct {
        float volts;
        const char *hw_scale;
        uint32_t field;
        float scale;
    } cases[] = {
        {1.0f, "1.03", 0x015, 1.01997066f},  // edge at 31, searched upwards from 26
        {0.8f, "1.03", 0x1AD, 1.02006507f},  // edge at -74, from -82
        {1.0f, "1.0", 0x1F6, 0.99000001f},   // edge at 0, searched downwards from 26
        {0.975f, "1.06", 0x027, 1.04967391f}, // edge at 49, from 13
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.volts);
        ASSERT_EQ(svi_set_plane_voltage(0, 0, c.volts), 0);
        ASSERT_EQ(ctl(std::string("afll 0 scale ") + c.hw_scale), "ok");
        float s = 0;
        ASSERT_EQ(run_afll_btc(0, &s), 0);
        EXPECT_EQ(s, c.scale);
        EXPECT_EQ(get_afll_rladr_scale(0), c.scale);
        EXPECT_EQ(ladder_field(), c.field);
        EXPECT_EQ(reg(0x1802C) >> 31, 1u);       // ladder in use again
        EXPECT_EQ(reg(0x1802B) >> 30 & 1, 1u);
    }
}

TEST_F(GfxClock, StuckDetectorEndsTheCalibrationWithTheStateRestored)
{
    afll_start(1.0f);
    update_afll_rladr_scale(0, 1.01f);
    // At 1.0 V the search starts at code 26 and runs to the end of the
    // 9-bit range: up to 257 when the detector never fires, down to -256
    // when it always does.
    const struct {
        const char *stuck, *where;
    } cases[] = {{"0", "stopped at code 257 after 231 of at most 512 steps"},
                 {"1", "stopped at code -256 after 282 of at most 512 steps"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.stuck);
        ASSERT_EQ(ctl(std::string("afll 0 stuck ") + c.stuck), "ok");
        uint32_t ctrl = reg(0x1802B), cfg2 = reg(0x1802C), droop = reg(0x1802D);
        reset_counts();
        FakeDelayClock clock;
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_afll_btc(0, nullptr), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("AFLL BTC coarse search found no droop edge (") + c.where +
                           "), rladr scale kept at 1.010000"),
                  std::string::npos)
            << err;
        EXPECT_LE(reads_of(0x18030), 513u);
        EXPECT_EQ(reg(0x1802B), ctrl);
        EXPECT_EQ(reg(0x1802C), cfg2);
        EXPECT_EQ(reg(0x1802D), droop);
        EXPECT_EQ(get_afll_rladr_scale(0), 1.01f);
    }
}

TEST_F(GfxClock, ScaleReadBackTakesTheSignOfTheField)
{
    ASSERT_EQ(svi_set_plane_voltage(0, 0, 1.0f), 0);
    const struct {
        uint32_t field;
        float scale;
    } cases[] = {{0x100, 1280.0f / 1024.0f}, {0x101, 769.0f / 1024.0f}, {0x015, 1045.0f / 1024.0f}};
    for (auto &c : cases) {
        poke(0x1802C, c.field << 16);
        EXPECT_EQ(calculate_hw_rladr_scale(0, true), c.scale) << c.field;
    }
}

TEST_F(GfxClock, ModeSwitchesPowerThePllAroundTheLoopSettings)
{
    afll_start(1.0f);
    const std::set<uint32_t> regs = {0x1805F, 0x18015, 0x18017, 0x18019, 0x1801B};
    reset_counts();
    ASSERT_EQ(switch_to_pll_mode(0), 0);
    EXPECT_EQ(log_of(regs), (WriteLog{{0x1805F, 0x100},
                                      {0x18015, 0x2903800},
                                      {0x18017, 0x2903800},
                                      {0x18019, 0x2903800},
                                      {0x1801B, 0x2903800},
                                      {0x1805F, 1}}));
    EXPECT_EQ(check_afll_status(0), 0);
    reset_counts();
    ASSERT_EQ(switch_to_pll_mode(0), 0); // already there: nothing written
    EXPECT_TRUE(log().empty());

    update_afll_rladr_scale(0, 1.02f);
    ASSERT_EQ(switch_to_afll_mode(0), 0);
    EXPECT_EQ(check_afll_status(0), 1);
    EXPECT_EQ(reg(0x18015), 0xA00A00u);
    EXPECT_EQ(ladder_field(), 21u); // ceil(1024 * 1.02 - 1024) at 1.0 V
    EXPECT_EQ(reg(0x1802C) >> 27 & 0x13, 0x12u); // bits 31 and 28 set, 27 clear
    // The mode word's loop configuration field (0x2A4 from reset) copied
    // with bits 0-1 set and bits 8-9 made 1.
    EXPECT_EQ(reg(0x1802A) >> 16 & 0x3FF, 0x1A7u);
    EXPECT_NEAR(get_clock_setting_freqency(0, 0, nullptr, nullptr), 1.5f, 0.001f);
}

TEST_F(GfxClock, StartUpCalibratesAndEntersAfllMode)
{
    ASSERT_EQ(ctl("clock 0 image poweron"), "ok"); // graphics PLL on 100 MHz
    ASSERT_EQ(svi_set_plane_voltage(0, 0, 1.0f), 0);
    // A detector that never fires leaves the ladder uncalibrated: the clock
    // stays in PLL mode and the start-up fails.
    ASSERT_EQ(ctl("afll 0 stuck 0"), "ok");
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfxclk_inittial(0, true, 1.2f), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("AFLL not calibrated, gfxclk stays in PLL mode"), std::string::npos) << err;
    EXPECT_EQ(check_afll_status(0), 0);
    EXPECT_EQ(get_afll_rladr_scale(0), 1.0f);
    ASSERT_EQ(ctl("afll 0 stuck off"), "ok");

    reset_counts();
    ASSERT_EQ(gfxclk_inittial(0, true, 1.2f), 0);
    EXPECT_EQ(get_reference_clock_frequency(0, 0), 0.05f);
    EXPECT_NEAR(get_clock_setting_freqency(0, 0, nullptr, nullptr), 1.2f, 0.001f);
    EXPECT_EQ(check_afll_status(0), 1);
    EXPECT_EQ(get_afll_rladr_scale(0), 1.01997066f);
    EXPECT_EQ(reg(0x1803A), 0xF110000u);
    // The curve entries, position and value, in order.
    std::vector<std::pair<uint32_t, uint32_t>> curve;
    for (auto &w : log_of({0x1802C}))
        if (w.second & 0x3FFF)
            curve.push_back({w.second >> 8 & 0x3F, w.second & 0xFF});
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (uint32_t i = 0; i < 8; i++)
        want.push_back({i, afll_curve_table[i]});
    ASSERT_GE(curve.size(), 8u);
    curve.resize(8);
    EXPECT_EQ(curve, want);
    // The block took each entry at its strobe: data first, then the strobe.
    std::string st = ctl("afll 0");
    EXPECT_NE(st.find(" curve aa aa aa ab ab bb bb cc"), std::string::npos) << st;
}
