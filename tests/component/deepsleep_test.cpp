// Deep sleep against the emulated DFS blocks and hub registers: the divider
// exponent and its permission, the per-clock sequences, the sideband masks,
// forced hub deep sleep and the post divider.
#include <gtest/gtest.h>

#include <functional>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/deepsleep.h"
#include "support/clock_fixture.h"

using DeepSleep = ClockFixture;

namespace {
// uclk's DFS block at 0x1713F.
constexpr uint32_t U_DSDIV = 0x17140, U_ALLOW = 0x17141, U_POSTDIV = 0x17144, U_PDEN = 0x17145, U_CTRL = 0x17146;
} // namespace

// The permission register is cleared before the exponent register is written, and its earlier
// value goes back last, so the exponent never changes while deep sleep is allowed. Exponent 0
// takes the short way: it clears the permission and leaves the old exponent 3 in its register.
TEST_F(DeepSleep, ExponentChangesWithDeepSleepForbiddenAndPostDividerOff)
{
    struct Case {
        const char *what;
        uint32_t current, allowed, k;
        WriteLog expect;
    } cases[] = {
        {"0 only forbids", 3, 1, 0, {{U_ALLOW, 0}}},
        {"the current exponent writes nothing", 3, 1, 3, {}},
        {"a new exponent", 3, 1, 4, {{U_ALLOW, 0}, {U_PDEN, 0}, {U_DSDIV, 4}, {U_ALLOW, 1}}},
        {"permission restored as it was", 0, 0, 2, {{U_ALLOW, 0}, {U_PDEN, 0}, {U_DSDIV, 2}, {U_ALLOW, 0}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        poke(U_DSDIV, c.current);
        poke(U_ALLOW, c.allowed);
        poke(U_PDEN, 1);
        // Counting starts after the pokes, so the log compared below belongs to the call alone.
        reset_counts();
        direct_set_deepsleep_divid(0, 3, c.k);
        EXPECT_EQ(log(), c.expect);
    }
}

// The result is the largest k for which frequency / 2^k is still at or above the minimum, capped
// at 5. At 1.2 GHz with a 40 MHz minimum, k = 4 gives 75 MHz and k = 5 would give 37.5 MHz, so the
// answer is 4. Equality is enough: 1.2 GHz / 2 meets 0.6 but not 0.61. From 100 MHz with a 10 MHz
// minimum, 12.5 MHz passes and 6.25 MHz does not, hence 3.
TEST_F(DeepSleep, LargestExponentKeepsTheMinimum)
{
    // fclk: 3.6 GHz / 3 = 1.2 GHz; DID 0 is the 100 MHz reference.
    struct {
        uint32_t did;
        float min;
        uint32_t k;
    } cases[] = {
        {12, 0.0f, 5}, {12, 0.04f, 4}, {12, 0.6f, 1}, {12, 0.61f, 0}, {0, 0.0f, 5}, {0, 0.01f, 3},
    };
    for (auto &c : cases) {
        // The minimum is kept per clock id and is not an argument of the calculation, so it has to
        // be set before each call. The multiplier 0x24 is 36 steps of 100 MHz, the 3.6 GHz VCO.
        update_deepsleep_minfreq(2, c.min);
        EXPECT_EQ(calculate_maximum_deepsleep_divider(0, 2, c.did, 0x24), c.k) << c.did << " " << c.min;
    }
    update_deepsleep_minfreq(2, 0.04f);
    // This form is given neither divider nor multiplier and works from the clock's present
    // setting. At 1.2 GHz that has to agree with the row for DID 12 and 0.04 above.
    EXPECT_EQ(get_maximun_deepsleep_divider(0, 2), 4u);
}

TEST_F(DeepSleep, PerClockSequences)
{
    // Where a sequence exists, enabling opens by clearing the clock's permission register and
    // closes by setting it, with hub, hysteresis, post divider and exponent writes in between.
    // Disabling clears the permission first and only then touches the hubs. The 15000 for gfxclk
    // is 10 us at 1.5 GHz.
    struct Case {
        uint32_t id;
        float min;
        WriteLog enable, disable;
    } cases[] = {
        {0, 0.0f,
         {{0x18042, 0}, {0x18043, 15000}, {0x18046, 0}, {0x18041, 5}, {0x18042, 1}},
         {{0x18042, 0}}},
        {1, 0.0f,
         {{0x1704F, 0}, {0x504000, 0x80000000}, {0x19585, 0x100}, {0x196C5, 0x100}, {0x1A193, 0}, {0x1A194, 0},
          {0x1A180, 2}, {0x17050, 0}, {0x1704F, 1}},
         {{0x1704F, 0}, {0x504000, 0}, {0x1A180, 0}, {0x4460063, 0}, {0x1A193, 0}, {0x1A194, 0}}},
        {2, 0.0f,
         {{0x17341, 0}, {0x17368, 0x10001}, {0x17342, 0}, {0x17345, 0}, {0x17340, 5}, {0x17341, 1}},
         {{0x17341, 0}, {0x17368, 0}}},
        {5, 0.0f,
         {{0x17059, 0}, {0x1705A, 0}, {0x1705D, 0}, {0x17058, 5}, {0x17059, 1}},
         {{0x17059, 0}}},
        // lclk at 0.3 GHz with a 50 MHz minimum divides by 4 at most.
        {9, 0.05f,
         {{0x1B156, 0}, {0x4460063, 0x4060}, {0x404E888, 1}, {0xD10, 0}, {0x1B157, 3}, {0x1B15A, 0}, {0x1B155, 2},
          {0x1B156, 1}},
         {{0x1B156, 0}, {0x4460063, 0}, {0x404E888, 0}, {0xD10, 4}}},
        // Clocks without a sequence are left alone.
        {3, 0.0f, {}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(get_clock_name(c.id));
        // The booted image is restored for each clock because the writes depend on what the
        // registers already hold: an exponent that is already in place is not written again. The
        // disable half deliberately runs on the state that the enable half leaves.
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        reset_counts();
        enable_deep_sleep(0, c.id, true, c.min);
        EXPECT_EQ(log(), c.enable);
        reset_counts();
        enable_deep_sleep(0, c.id, false, c.min);
        EXPECT_EQ(log(), c.disable);
    }
}

// Half of 300 MHz is 150 MHz, below the 200 MHz minimum, so the largest exponent is 0. That only
// forbids deep sleep: the exponent register 0x1B155 stays untouched, the permission is not given
// back, and the call still returns 0.
TEST_F(DeepSleep, LclkStaysForbiddenWhenTheMinimumIsAboveHalfItsFrequency)
{
    reset_counts();
    EXPECT_EQ(enable_lclk_deepsleep(0, 0.2f), 0);
    EXPECT_EQ(log_of({0x1B155, 0x1B156}), (WriteLog{{0x1B156, 0}}));
    EXPECT_EQ(get_deepsleep_allowed(0, 9), 0);
}

TEST_F(DeepSleep, SidebandMasks)
{
    const uint32_t ones = 0xFFFFFFFF;
    // Registers are preset to all ones to show which bits a call clears, or to 0 to show which it
    // sets. For 0x4460063, enabling type 0 clears bit 4 alone (0xFFFFFFEF), while disabling clears
    // bits 4, 5, 6 and 14 (0xFFFFBF8F). Types 4, 5 and 6 are accepted but write nothing. The table
    // gives the type first, whereas the functions take the id first.
    struct Case {
        uint32_t type, id;
        bool enable;
        uint32_t preset;
        WriteLog expect;
    } cases[] = {
        {0, 9, true, ones, {{0x4460063, 0xFFFFFFEF}, {0x404E888, ones}, {0xD10, 0xFFFFFFF9}}},
        {0, 9, false, ones, {{0x4460063, 0xFFFFBF8F}, {0x404E888, 0xFFFFFFFE}, {0xD10, 0xFFFFFFFD}}},
        {2, 1, true, ones,
         {{0x19585, 0xFFFFFDFF}, {0x196C5, 0xFFFFFDFF}, {0x1A193, 0xFFFEFFFF}, {0x1A194, 0xFFFEFFFF},
          {0x1A180, 0xFFFFFFFA}}},
        {2, 1, false, ones,
         {{0x1A180, 0xFFFFFFF8}, {0x4460063, 0xFFFEC7FF}, {0x1A193, 0xFFFEFFFF}, {0x1A194, 0xFFFEFFFF}}},
        {3, 1, true, 0, {{0x504000, 0x80000000}}},
        {3, 1, false, ones, {{0x504000, 0x7FFFFFFF}}},
        {7, 7, true, 0, {{0x1B173, 0x10002}}},
        {7, 7, false, ones, {{0x1B173, 0xFFFEFFFD}}},
        {4, 5, true, ones, {}},
        {5, 5, true, ones, {}},
        {6, 0, false, ones, {}},
    };
    // These are all the registers named in the rows above. A new row that touches another register
    // must add it here, or its result will depend on the rows before it.
    const uint32_t hub[] = {0x4460063, 0x404E888, 0xD10, 0x19585, 0x196C5, 0x1A193, 0x1A194, 0x1A180, 0x504000, 0x1B173};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.enable ? " on" : " off"));
        for (uint32_t r : hub)
            poke(r, c.preset);
        reset_counts();
        int rc = c.enable ? enable_deepsleep_sideband(0, c.id, c.type) : disable_deepsleep_sideband(0, c.id, c.type);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(log(), c.expect);
    }
    // Type 1 is a gap inside the valid range and 8 lies just past its end. Both are refused before
    // a register is even read.
    for (uint32_t type : {1u, 8u, 0xFFFFFFFFu}) {
        reset_counts();
        EXPECT_EQ(enable_deepsleep_sideband(0, 1, type), -1);
        EXPECT_EQ(disable_deepsleep_sideband(0, 1, type), -1);
        EXPECT_EQ(accesses(), 0u);
    }
}

TEST_F(DeepSleep, ForcedHubDeepSleep)
{
    // Forcing on first clears the hub's own enable bits and then sets its bit in 0x170C6, bit 0
    // for mmhub and bit 1 for syshub. Forcing off clears only that bit and does not bring the
    // hub's enable bits back.
    struct Case {
        std::function<int(int, bool)> force;
        bool on;
        WriteLog expect;
    } cases[] = {
        {force_mmhub_deepsleep, true, {{0x1A180, 0xFFFFFFF8}, {0x170C6, 0xFFFFFFFF}}},
        {force_mmhub_deepsleep, false, {{0x170C6, 0xFFFFFFFE}}},
        {force_syshub_deepsleep, true, {{0x504000, 0x7FFFFFFF}, {0x170C6, 0xFFFFFFFF}}},
        {force_syshub_deepsleep, false, {{0x170C6, 0xFFFFFFFD}}},
    };
    for (auto &c : cases) {
        for (uint32_t r : {0x1A180u, 0x504000u, 0x170C6u})
            poke(r, 0xFFFFFFFF);
        reset_counts();
        EXPECT_EQ(c.force(0, c.on), 0);
        EXPECT_EQ(log(), c.expect);
    }
}

TEST_F(DeepSleep, PostDividerRampStopAndGate)
{
    // The post divider is enabled only once its value is in place, and disabled before its value
    // becomes 0. Fields sharing a register must survive: from 0x13, a post divider of 5 gives 0x15
    // with the ramping bit 4 kept, and from 0x11, ungating clears bit 4 but leaves the stop bit 0.
    struct Case {
        const char *what;
        std::function<void()> op;
        WriteLog expect;
    } cases[] = {
        {"post divider 0 switches it off first", [] { direct_set_postdiv_divid(0, 3, 0); },
         {{U_PDEN, 0}, {U_POSTDIV, 0x10}}},
        {"post divider 5 switches it on after", [] { direct_set_postdiv_divid(0, 3, 5); },
         {{U_POSTDIV, 0x15}, {U_PDEN, 1}}},
        {"ramping disabled", [] { set_deepsleep_ramping_disable(0, 3, 2); }, {{U_POSTDIV, 0x13}}},
        {"ramping enabled", [] { set_deepsleep_ramping_disable(0, 3, 0); }, {{U_POSTDIV, 0x03}}},
        {"stop", [] { clock_stop_dfsclk(0, 3, 1); }, {{U_CTRL, 0x11}}},
        {"start", [] { clock_stop_dfsclk(0, 3, 0); }, {{U_CTRL, 0x10}}},
        {"ungate", [] { clock_gate_dfsclk(0, 3, 0); }, {{U_CTRL, 0x01}}},
        {"divider switches the post divider off", [] { set_deepsleep_divider(0, 3, 9); },
         {{U_PDEN, 0}, {U_DSDIV, 1}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        poke(U_POSTDIV, 0x13);
        poke(U_PDEN, 1);
        poke(U_CTRL, 0x11);
        poke(U_DSDIV, 0);
        reset_counts();
        c.op();
        EXPECT_EQ(log(), c.expect);
    }
    // A stopped clock counts nothing.
    clock_stop_dfsclk(0, 3, 1);
    EXPECT_EQ(get_clock_tracer_frequency(0, 3), 0.0f);
}

TEST_F(DeepSleep, HysteresisInClockCycles)
{
    // gfxclk at 1.5 GHz: 10 us are 15000 cycles; 0 needs no frequency.
    set_deepsleep_entry_hysteresis(0, 0, 10.0f);
    EXPECT_EQ(reg(0x18043), 15000u);
    reset_counts();
    set_deepsleep_entry_hysteresis(0, 0, 0.0f);
    EXPECT_EQ(log(), (WriteLog{{0x18043, 0}}));
    // The log holds writes only. A single access in total proves that no multiplier or divider was
    // read to work out the 0.
    EXPECT_EQ(accesses(), 1u);
}
