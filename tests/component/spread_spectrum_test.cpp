// Spread spectrum against the emulated PLLs: the sweep computed from a
// ratio, the order of the switch-on, switch-off and its wait, and the clocks
// without it.
#include <gtest/gtest.h>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/spread_spectrum.h"
#include "support/clock_fixture.h"
#include "support/fake_clock.h"

using SpreadSpectrum = ClockFixture;

namespace {
// fclk's PLL, layout C at 0x17300, running FBMULT 0x24 on 100 MHz.
constexpr uint32_t SS_CTRL = 0x17327, FRAC = 0x17321, STEP_CTRL = 0x17322, STEP = 0x1731D, SS_CFG = 0x17329,
                   SS_LOW = 0x1731C, FB = 0x1730D;
} // namespace

TEST_F(SpreadSpectrum, SweepFromTheRatio)
{
    struct {
        uint32_t id;
        float ss;
        uint32_t low;
        uint16_t step;
        float stepf;
    } cases[] = {
        // The graphics PLL (60 x 50 MHz) sweeps 3 % at most, fabric and memory 2 %.
        {0, 0.05f, 0x3333003A, 94, 0x1.797cc2p+6f},
        {0, 0.03f, 0x3333003A, 94, 0x1.797cc2p+6f},
        {0, 0.01f, 0x6666003B, 31, 0x1.f75104p+4f},
        {2, 0.05f, 0x47AD0023, 18, 0x1.2dfd68p+4f},
        {3, 0.01f, 0xA6650022, 9, 0x1.2599eep+3f},
        // No ratio below 0.
        {2, -0.01f, 0x24, 0, 0.0f},
        {0, -0.01f, 0x3C, 0, 0.0f},
    };
    for (auto &c : cases) {
        uint32_t low = 0;
        uint16_t step = 0xFFFF;
        EXPECT_EQ(populate_spread_spectrum_setting(0, c.id, &low, &step, c.ss), c.stepf) << c.id << " " << c.ss;
        EXPECT_EQ(low, c.low) << c.id << " " << c.ss;
        EXPECT_EQ(step, c.step) << c.id << " " << c.ss;
    }
}

TEST_F(SpreadSpectrum, SwitchedOnOnceAndOffOnce)
{
    reset_counts();
    enable_spread_spectrum(0, 2, 0.02f);
    EXPECT_EQ(log(), (WriteLog{{SS_CTRL, 0x2000}, {FRAC, 0x10}, {STEP_CTRL, 0x100}, {STEP, 18}, {SS_CFG, 0},
                               {SS_LOW, 0x47AD0023}, {FB, 0x24}}));
    EXPECT_EQ(is_spread_spectrum_enable(0, 2), 1);
    reset_counts();
    enable_spread_spectrum(0, 2, 0.01f);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(accesses(), 1u);

    FakeDelayClock clock;
    reset_counts();
    disable_spread_spectrum(0, 2);
    EXPECT_EQ(log(), (WriteLog{{SS_CTRL, 0}, {FB, 0x24}, {STEP_CTRL, 0xC800}}));
    EXPECT_EQ(FakeDelayClock::sleeps, std::vector<uint64_t>{1});
    reset_counts();
    disable_spread_spectrum(0, 2);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(accesses(), 1u);
}

// A down-spread sweep runs the clock at the middle of its sweep on average:
// fclk at 1.2 GHz spread by 2 % averages 1 % lower.
TEST_F(SpreadSpectrum, TheClockAveragesTheMiddleOfTheSweep)
{
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.2f, 2e-6f);
    enable_spread_spectrum(0, 2, 0.02f);
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.188f, 1e-5f);
    FakeDelayClock clock;
    disable_spread_spectrum(0, 2);
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.2f, 2e-6f);
}

TEST_F(SpreadSpectrum, ClocksWithoutItAreNotTouched)
{
    for (uint32_t id : {1u, 5u, 6u, 10u, 13u, 14u}) {
        reset_counts();
        uint32_t low = 7;
        EXPECT_EQ(populate_spread_spectrum_setting(0, id, &low, nullptr, 0.02f), 0.0f);
        EXPECT_EQ(low, 7u);
        enable_spread_spectrum(0, id, 0.02f);
        disable_spread_spectrum(0, id);
        EXPECT_EQ(is_spread_spectrum_enable(0, id), 0);
        EXPECT_EQ(accesses(), 0u) << id;
    }
}

TEST_F(SpreadSpectrum, SwitchOffWaitsAtLeastTheWalkBack)
{
    struct {
        const char *what;
        uint32_t step, low;
        uint64_t wait_us;
    } cases[] = {
        // 2 x 65536 / 1 update steps take 1.31 us: rounded up.
        {"one whole step below at step 1", 1, 0x23, 2},
        {"a step of 0 counts as 1", 0, 0x23, 2},
        {"bottom above the nominal value", 18, 0x25, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        poke(SS_CTRL, 0x2000);
        poke(STEP, c.step);
        poke(SS_LOW, c.low);
        FakeDelayClock clock;
        disable_spread_spectrum(0, 2);
        EXPECT_EQ(FakeDelayClock::sleeps, std::vector<uint64_t>{c.wait_us});
    }
}
