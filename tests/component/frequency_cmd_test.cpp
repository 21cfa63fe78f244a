// The frequency command run in-process against the emulator with the fake
// clock: actions whose bounded waits run out (a DFS bypass that is never
// taken, a PLL that never locks) still run the configuration steps and end
// the command with -1, and the slow graphics ramp makes its settings and
// one-second pauses without sleeping for real.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "frequency.h"
#include "libsmu/hw/clock/clocks.h"
#include "support/clock_fixture.h"
#include "support/fake_clock.h"

namespace {

class FrequencyCmd : public ClockFixture {
  protected:
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "frequency");
        std::vector<char *> argv;
        for (auto &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        return frequency_handler((int)args.size(), argv.data());
    }
    int writes_to(uint32_t reg_num)
    {
        int n = 0;
        for (auto &w : log())
            n += w.first == reg_num;
        return n;
    }
};

} // namespace

TEST_F(FrequencyCmd, TimedOutActionsStillConfigureThenFail)
{
    struct Case {
        const char *fault; // on the clock of the command
        std::vector<std::string> args;
    } cases[] = {
        // fclk on a fixed VCO is programmed under bypass, which is never taken.
        {"clock 0 fault fclk bypass-stuck on", {"-m", "2", "-c", "fclk", "-f", "800", "--vco_frequency", "3600"}},
        // The start-up VCO of smnclk never locks.
        {"clock 0 fault smnclk fsm 8 0", {"-m", "7", "-c", "smnclk", "--vco_frequency", "4000"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        ASSERT_EQ(ctl(c.fault), "ok");
        uint32_t id = (uint32_t)clock_name_to_id(c.args[3].c_str());
        reset_counts();
        FakeDelayClock clock(100000); // every time reading moves on 100 ms
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--post_divider", "2"});
        EXPECT_EQ(run(args), -1);
        // The post divider (the last configuration step) was still written.
        EXPECT_GE(writes_to(clk_dfs_reg(id, DFS_POSTDIV)), 1);
        ASSERT_EQ(ctl("clock 0 faults off"), "ok");
    }
    // The same commands on a healthy block succeed.
    for (auto &c : cases) {
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        FakeDelayClock clock(100000);
        EXPECT_EQ(run(c.args), 0) << c.fault;
    }
}

// Without -s and -t the ramp starts at 300 MHz and makes 60 one-second steps:
// 61 settings, each followed by a pause of one second, then the target once
// more.
TEST_F(FrequencyCmd, SlowRampDefaultsMakeSixtyOneStepsAndTheTarget)
{
    reset_counts();
    FakeDelayClock clock;
    ASSERT_EQ(run({"-m", "6", "-f", "900"}), 0);
    EXPECT_EQ(writes_to(clk_pll_reg(0, PLL_FBMULT)), 62);
    uint64_t slept = 0;
    for (uint64_t us : FakeDelayClock::sleeps)
        slept += us;
    EXPECT_GE(slept, 61000000u);
    EXPECT_LT(slept, 62000000u);
    EXPECT_NEAR(get_clock_setting_freqency(0, 0, nullptr, nullptr), 0.9f, 0.001f);
}

// Deep-sleep and post-divider exponents above 5 (or negative) mean 0: deep
// sleep is switched off for the clock, the post divider left out.
TEST_F(FrequencyCmd, DividerExponentsOutOfRangeMeanOff)
{
    const uint32_t soc = 1;
    struct Case {
        const char *option, *value;
        dfs_reg reg;
        uint32_t want;
    } cases[] = {
        {"--deepsleep_divider", "3", DFS_DS_DIVIDER, 3}, {"--deepsleep_divider", "3", DFS_DS_ALLOW, 1},
        {"--deepsleep_divider", "7", DFS_DS_ALLOW, 0},   {"--deepsleep_divider", "4", DFS_DS_ALLOW, 1},
        {"--deepsleep_divider", "-2", DFS_DS_ALLOW, 0},  {"--post_divider", "3", DFS_POSTDIV_ENABLE, 1},
        {"--post_divider", "3", DFS_POSTDIV, 3},         {"--post_divider", "6", DFS_POSTDIV_ENABLE, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(run({"-m", "10", "-c", "socclk", c.option, c.value}), 0) << c.option << ' ' << c.value;
        EXPECT_EQ(reg(clk_dfs_reg(soc, c.reg)) & 7, c.want) << c.option << ' ' << c.value;
    }
}

// Mode 8 programs the start-up registers of the chosen clock for the -f
// target, mode 9 its duty code; the other clocks' start-up registers stay.
TEST_F(FrequencyCmd, FuseModesReachTheChosenClock)
{
    const uint32_t fclk = 2, gfx = 0;
    auto fuse_dfs = [&](uint32_t id) { return reg(pll_fuse_dfs_reg_num(clocks[id].pll, clocks[id].dfs_index)); };
    const uint32_t gfx_before = fuse_dfs(gfx);
    ASSERT_EQ(reg(clk_pll_reg(fclk, PLL_FUSE_ENABLE)), 0u);
    ASSERT_EQ(fuse_dfs(fclk), 0u);
    ASSERT_EQ(run({"-m", "8", "-c", "fclk", "-f", "800"}), 0);
    EXPECT_EQ(FIELD_EX32(reg(clk_pll_reg(fclk, PLL_FUSE_ENABLE)), PLL_FUSE_ENABLE, EN), 1u);
    EXPECT_NE(FIELD_EX32(fuse_dfs(fclk), PLL_FUSE_DFS, DID), 0u);
    ASSERT_EQ(run({"-m", "9", "-c", "fclk", "--ddca", "6"}), 0); // two bits kept: 2
    EXPECT_EQ(FIELD_EX32(fuse_dfs(fclk), PLL_FUSE_DFS, DUTY), 2u);
    EXPECT_EQ(fuse_dfs(gfx), gfx_before);
}
