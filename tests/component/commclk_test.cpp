// The common clocks against the emulated PLL and DFS blocks: multiplier and
// divider in the order the divider change asks for, divider alone (nothing
// written when it would not change), VCO alone, and the start-up forms.
#include <gtest/gtest.h>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/commclk.h"
#include "support/clock_fixture.h"
#include "support/debug_capture.h"

using Commclk = ClockFixture;

namespace {

// Documented register numbers: running multiplier, start-up multiplier,
// bypass request and DID of a few common clocks.
struct Regs {
    uint32_t id, fbmult, startup, bypass, did;
};
const Regs kSoc = {1, 0x17011, 0x17012, 0x17082, 0x1704D};
const Regs kSmn = {6, 0x1B10E, 0x1B10F, 0x1B161, 0x1B140};
const Regs kWafl = {8, 0x1B00E, 0x1B00F, 0x1B061, 0x1B054};

} // namespace

TEST_F(Commclk, MultiplierAndDividerInOrder)
{
    struct Case {
        const Regs &r;
        float f;
        bool did_first; // a smaller divider goes in first
    } cases[] = {{kSoc, 0.8f, true}, {kSoc, 0.3f, false}, {kSmn, 0.6f, true}, {kSmn, 0.2f, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.id << " " << c.f);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        uint32_t w = 0, did = 0;
        float real = generate_clock_setting(&w, &did, c.f, 0.1f, 0.0f);
        ASSERT_EQ(did < get_clock_hw_did(0, c.r.id), c.did_first);
        reset_counts();
        set_comm_clk_frequency(0, c.r.id, c.f);
        WriteLog expect = c.did_first ? WriteLog{{c.r.did, did}, {c.r.fbmult, w}} : WriteLog{{c.r.fbmult, w}, {c.r.did, did}};
        EXPECT_EQ(log_of({c.r.fbmult, c.r.did}), expect);
        EXPECT_EQ(get_clock_setting_freqency(0, c.r.id, nullptr, nullptr), real);
    }
}

TEST_F(Commclk, DividerAlone)
{
    // socclk runs 3.4 GHz / 8 = 425 MHz: asking for it again changes nothing.
    reset_counts();
    float r = 0;
    std::string out = stdout_with_debug("0x2", [&] { r = set_comm_dfs_frequency(0, 1, 0.425f); });
    EXPECT_EQ(r, 0.425f);
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(out.find("Final socclk"), std::string::npos);
    // 680 MHz is divider 5 (DID 20) on the same VCO.
    out = stdout_with_debug("0x2", [&] { r = set_comm_dfs_frequency(0, 1, 0.68f); });
    EXPECT_EQ(r, 0.68f);
    EXPECT_EQ(log_of({kSoc.did, kSoc.fbmult}), (WriteLog{{kSoc.did, 20}}));
    EXPECT_NE(out.find("Final socclk"), std::string::npos);
    EXPECT_EQ(get_clock_setting_freqency(0, 1, nullptr, nullptr), 0.68f);
    set_socclk_frequency(0, 0.85f);
    EXPECT_EQ(get_clock_hw_did(0, 1), 16u);
}

TEST_F(Commclk, VcoAndStartUpForms)
{
    reset_counts();
    EXPECT_EQ(commclk_vco_initial(0, 6, 3.0f), 0);
    EXPECT_EQ(log_of({kSmn.bypass, kSmn.fbmult}), (WriteLog{{kSmn.bypass, 1}, {kSmn.fbmult, 30}, {kSmn.bypass, 0x10000}}));
    EXPECT_EQ(get_clock_vco_freqency(0, 6, 0.1f), 3.0f);
    reset_counts();
    EXPECT_EQ(commclk_dfs_initial(0, 6, 0.5f), 0);
    EXPECT_EQ(log_of({kSmn.did, kSmn.fbmult}), (WriteLog{{kSmn.did, 24}}));
    EXPECT_EQ(get_clock_setting_freqency(0, 6, nullptr, nullptr), 0.5f);
    set_comm_pll_frequency(0, 6, 3.6f);
    EXPECT_EQ(get_clock_hw_fbmult(0, 6), 36u);
    reset_counts();
    EXPECT_EQ(commclk_vco_startup(0, 8, 4.0f), 0);
    EXPECT_EQ(log_of({kWafl.startup, kWafl.fbmult}), (WriteLog{{kWafl.startup, 40}}));
    EXPECT_EQ(get_clock_vco_freqency(0, 8, 0.1f), 4.0f);

    // Id 14 has no PLL of its own here.
    reset_counts();
    EXPECT_EQ(commclk_vco_initial(0, 14, 3.0f), -1);
    EXPECT_EQ(commclk_dfs_initial(0, 14, 0.5f), -1);
    EXPECT_EQ(commclk_vco_startup(0, 14, 3.0f), -1);
    EXPECT_EQ(set_comm_dfs_frequency(0, 14, 0.5f), 0.0f);
    set_comm_clk_frequency(0, 14, 0.5f);
    set_comm_pll_frequency(0, 14, 3.0f);
    EXPECT_EQ(accesses(), 0u);
}
