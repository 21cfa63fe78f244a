// The clock-domain library against the emulated PLL and DFS blocks: every
// clock programmed and read back, the read-back's folding of bypass, post
// divider and deep sleep, the order of writes of each procedure, and every
// bounded wait against a block that never answers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/deepsleep.h"
#include "support/clock_fixture.h"
#include "support/debug_capture.h"
#include "support/fake_clock.h"

using Clocks = ClockFixture;

namespace {

// Documented register numbers of each clock: DFS bypass request, running
// multiplier and DID.
struct ClockRegs {
    uint32_t id, bypass_req, fbmult, did;
};
const ClockRegs kRegs[] = {
    {0, 0x18061, 0x1800E, 0x18040},  {1, 0x17082, 0x17011, 0x1704D},  {2, 0x17356, 0x1730D, 0x1733F},
    {3, 0x17156, 0x1710D, 0x1713F},  {4, 0x17256, 0x1720D, 0x1723F},  {5, 0x17082, 0x17011, 0x17057},
    {6, 0x1B161, 0x1B10E, 0x1B140},  {7, 0x1B161, 0x1B10E, 0x1B14A},  {8, 0x1B061, 0x1B00E, 0x1B054},
    {9, 0x1B161, 0x1B10E, 0x1B154},  {10, 0x18061, 0x1800E, 0x1804A}, {11, 0x17082, 0x17011, 0x17061},
    {12, 0x17082, 0x17011, 0x1706B}, {13, 0x18061, 0x1800E, 0x18054},
};
const float kTargets[CLOCK_DOMAINS] = {1.2f, 0.6f, 1.4f, 0.9f, 0.9f, 0.5f, 0.6f, 0.7f, 0.4f, 0.625f, 0.8f, 0.35f, 0.45f, 0.55f};
// One tracer count at the default window is 1 kHz.
constexpr float kTracerSlack = 1.5e-6f;

} // namespace

TEST_F(Clocks, EveryClockProgrammedUnderBypassAndReadBack)
{
    for (const char *image : {"booted", "poweron"}) {
        for (auto &r : kRegs) {
            SCOPED_TRACE(std::string(image) + " " + get_clock_name(r.id));
            ASSERT_EQ(ctl(std::string("clock 0 image ") + image), "ok");
            float fref = get_reference_clock_frequency(0, r.id);
            uint32_t w = 0, did = 0;
            float real = r.id == 0 ? generate_gfxclock_setting(&w, &did, false, kTargets[r.id], fref, 0.0f)
                                   : generate_clock_setting(&w, &did, kTargets[r.id], fref, 0.0f);
            reset_counts();
            ASSERT_EQ(enter_dfs_bypass(0, r.id), 0);
            direct_prog_fbmult(0, r.id, w);
            direct_prog_did(0, r.id, did);
            ASSERT_EQ(exit_dfs_bypass(0, r.id), 0);
            WriteLog expect = {{r.bypass_req, 1}, {r.fbmult, w}, {r.did, did}, {r.bypass_req, 0x10000}};
            EXPECT_EQ(log_of({r.bypass_req, r.fbmult, r.did}), expect);

            float dfs = 0, vco = 0;
            EXPECT_EQ(get_clock_setting_freqency(0, r.id, &dfs, &vco), real);
            EXPECT_EQ(dfs, real);
            EXPECT_EQ(vco, caculate_vco_frequency(w, fref));
            EXPECT_EQ(get_clock_hw_fbmult(0, r.id), w);
            EXPECT_EQ(get_clock_hw_did(0, r.id), did);
            float t = get_clock_tracer_frequency(0, r.id);
            EXPECT_LE(t, real + kTracerSlack);
            EXPECT_GE(t, real - kTracerSlack);
        }
    }
}

TEST_F(Clocks, InPlaceChangesReachTheClock)
{
    // fclk from 1.2 GHz to 1.5 GHz stepped, then its divider for 1.0 GHz.
    float fref = get_reference_clock_frequency(0, 2);
    uint32_t w = 0, did = 0;
    float real = generate_clock_setting(&w, &did, 1.5f, fref, 0.0f);
    ASSERT_EQ(did, 8u);
    ASSERT_EQ(change_did(0, 2, did), 0);
    ASSERT_EQ(baby_step(0, 2, w, 0x8000), 0);
    EXPECT_EQ(get_clock_setting_freqency(0, 2, nullptr, nullptr), real);
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), real, kTracerSlack);
    EXPECT_EQ(FIELD_EX32(reg(0x17322), PLL_STEP_CTRL, MODE), 200u); // stepping ended
    ASSERT_EQ(prog_fbmult(0, 2, 0x24), 0);
    EXPECT_EQ(get_clock_setting_freqency(0, 2, nullptr, nullptr), caculate_frequency(0x24, 8, fref));
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.8f, kTracerSlack);
    // A fractional multiplier switches the PLL's fractional mode on first.
    ctl("clock 0 image poweron");
    reset_counts();
    direct_prog_fbmult(0, 2, 0x7FFF0020);
    EXPECT_EQ(log(), (WriteLog{{0x17321, 0x10}, {0x1730D, 0x7FFF0020}}));
    ASSERT_EQ(direct_prog_fbmult_and_startup_pll(0, 3, 0x7FFF0021), 0);
    EXPECT_EQ(get_clock_hw_fbmult(0, 3), 0x7FFF0021u);
}

TEST_F(Clocks, ReadBackFoldsBypassPostDividerAndDeepSleep)
{
    // uclk: 3.5 GHz / 3.5 = 1.0 GHz on the 100 MHz reference.
    struct Case {
        const char *what;
        std::function<void()> setup;
        float freq, dfs;
    } cases[] = {
        {"plain", [] {}, 1.0f, 1.0f},
        {"bypass divider 2 while bypassed",
         [] {
             postdfs_bypass_mux_div(0, 3, 2);
             ASSERT_EQ(enter_dfs_bypass(0, 3), 0);
         },
         0.05f, 1.0f},
        {"bypassed wins over post divider and deep sleep",
         [this] {
             direct_set_postdiv_divid(0, 3, 3);
             set_deepsleep_allow(0, 3, 1);
             ctl("clock 0 idle uclk on");
             ASSERT_EQ(enter_dfs_bypass(0, 3), 0);
         },
         0.1f, 1.0f},
        {"bypass divider 1.5 on the running clock", [] { postdfs_bypass_mux_div(0, 3, 1); }, 1.0f / 1.5f, 1.0f},
        {"post divider 3", [] { direct_set_postdiv_divid(0, 3, 3); }, 1.0f / 3.0f, 1.0f},
        {"post divider 0 with its enable set", [this] { ctl("clock 0 state uclk postdiv0"); }, 1.0f, 1.0f},
        {"deep sleep divide by 8",
         [this] {
             set_deepsleep_divider(0, 3, 3);
             set_deepsleep_allow(0, 3, 1);
             ctl("clock 0 idle uclk on");
         },
         0.125f, 1.0f},
        {"deep sleep allowed but busy",
         [] {
             set_deepsleep_divider(0, 3, 3);
             set_deepsleep_allow(0, 3, 1);
         },
         1.0f, 1.0f},
        {"DID 0 gives the reference", [this] { ctl("clock 0 state uclk did0"); }, 0.1f, 0.1f},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        ctl("clock 0 idle uclk off");
        c.setup();
        float dfs = 0;
        EXPECT_EQ(get_clock_setting_freqency(0, 3, &dfs, nullptr), c.freq);
        EXPECT_EQ(dfs, c.dfs);
        EXPECT_NEAR(get_clock_tracer_frequency(0, 3), c.freq, kTracerSlack);
    }
}

TEST_F(Clocks, ReadBackReadsFiveRegistersAndWritesNone)
{
    // Reference divider, DFS status (its DID handshake also gives the bypass
    // and deep-sleep bits), multiplier, bypass mux, post-divider enable.
    reset_counts();
    get_clock_setting_freqency(0, 9, nullptr, nullptr);
    EXPECT_EQ(accesses(), 5u);
    EXPECT_TRUE(log().empty());
}

TEST_F(Clocks, TracerWindowZeroIsRestartedAndARunningTracerKeepsItsWindow)
{
    ctl("clock 0 state fclk tracer-window0");
    reset_counts();
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.2f, kTracerSlack);
    EXPECT_EQ(log(), (WriteLog{{0x17370, 0x10186A0}}));

    poke(0x17370, 0x1000000 | 50000);
    usleep(2000);
    reset_counts();
    EXPECT_NEAR(get_clock_tracer_frequency(0, 2), 1.2f, 2.5e-6f);
    EXPECT_TRUE(log().empty());
}

TEST_F(Clocks, TracerCountStopsAtItsLargestValue)
{
    // fclk at 50 GHz / 0.25 counted over the longest window (0.168 s).
    direct_prog_fbmult(0, 2, 0x1F4);
    direct_prog_did(0, 2, 1);
    poke(0x17370, 0x1FFFFFF);
    usleep(200000);
    EXPECT_EQ(reg(0x17372), 0xFFFFFFFFu);
}

TEST_F(Clocks, MultiplierAndDividerChangesKeepDeepSleepInRange)
{
    // fclk runs FBMULT 0x24 (36), DID 12. With no minimum the deep-sleep
    // exponent is always 5; the block starts at 0 with deep sleep allowed.
    const uint32_t FB = 0x1730D, DID = 0x1733F, DSDIV = 0x17340, ALLOW = 0x17341, PDEN = 0x17345;
    const WriteLog ds = {{ALLOW, 0}, {PDEN, 0}, {DSDIV, 5}, {ALLOW, 1}};
    auto then = [](WriteLog a, const WriteLog &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        std::function<int()> change;
        WriteLog expect;
    } cases[] = {
        {"lower multiplier", [] { return prog_fbmult(0, 2, 0x20); }, then(ds, {{FB, 0x20}})},
        {"higher multiplier", [] { return prog_fbmult(0, 2, 0x28); }, then({{FB, 0x28}}, ds)},
        {"same multiplier", [] { return prog_fbmult(0, 2, 0x24); }, {{FB, 0x24}}},
        {"only the exponent differs", [] { return prog_fbmult(0, 2, 0x3024); }, {{FB, 0x3024}}},
        {"stepped down", [] { return baby_step(0, 2, 0x20, 0x8000); }, then(ds, {{FB, 0x20}})},
        {"stepped up", [] { return baby_step(0, 2, 0x28, 0x8000); }, then({{FB, 0x28}}, ds)},
        {"larger divider", [] { return change_did(0, 2, 14); }, then(ds, {{DID, 14}})},
        {"smaller divider", [] { return change_did(0, 2, 10); }, then({{DID, 10}}, ds)},
        {"same divider", [] { return change_did(0, 2, 12); }, {{DID, 12}}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        poke(ALLOW, 1);
        reset_counts();
        EXPECT_EQ(c.change(), 0);
        EXPECT_EQ(log_of({FB, DID, DSDIV, ALLOW, PDEN}), c.expect);
    }
}

TEST_F(Clocks, WarmResetOrderAndEffect)
{
    // waflclk: layout B at 0x1B000, 5.0 GHz / 16.
    const uint32_t EN = 0x1B007, CFG = 0x1B067, REQ = 0x1B068;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keep" : "no keep");
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        uint32_t cfg = keep ? 0x10 : 0x11;
        ASSERT_EQ(startup_clk_fuse_initial(0, 8, 0.4f), 0);
        reset_counts();
        EXPECT_EQ(clock_warm_reset(0, 8, true, keep), 0);
        EXPECT_EQ(log_of({EN, CFG, REQ}), (WriteLog{{EN, 0}, {CFG, cfg}, {REQ, 1}}));
        EXPECT_EQ(get_clock_setting_freqency(0, 8, nullptr, nullptr), 0.1f); // held on the reference
        reset_counts();
        EXPECT_EQ(clock_warm_reset(0, 8, false, keep), 0);
        EXPECT_EQ(log_of({EN, CFG, REQ}), (WriteLog{{EN, 1}, {CFG, cfg}, {REQ, 0}}));
        // Without keeping values the PLL restarts from its start-up registers.
        EXPECT_EQ(get_clock_setting_freqency(0, 8, nullptr, nullptr), keep ? 0.3125f : 0.4f);
    }
}

TEST_F(Clocks, StartupSettings)
{
    // Below the reference the start-up registers are only switched off.
    reset_counts();
    EXPECT_EQ(startup_clk_fuse_initial(0, 2, 0.05f), 0);
    EXPECT_EQ(log(), (WriteLog{{0x17308, 0}, {0x1730C, 0}, {0x17302, 0}}));

    // The owner of the graphics PLL writes its multiplier; a clock on the
    // same PLL rebuilds it with its fraction: 3.25 GHz / 4.5 for 0.8 GHz,
    // where the integer part alone would have given divider 4.
    ctl("clock 0 image poweron");
    reset_counts();
    EXPECT_EQ(startup_clk_fuse_initial(0, 13, 1.625f), 0);
    EXPECT_EQ(log(), (WriteLog{{0x18009, 0}, {0x1800D, 0}, {0x18000, 0x20}, {0x18004, 0x7FFF}, {0x1800C, 8},
                               {0x18002, 1}}));
    reset_counts();
    EXPECT_EQ(startup_clk_fuse_initial(0, 10, 0.8f), 0);
    EXPECT_EQ(log(), (WriteLog{{0x18009, 0}, {0x1800D, 0}, {0x18008, 18}, {0x18002, 1}}));
    // A whole multiplier marks its fraction 0.
    EXPECT_EQ(startup_clk_fuse_initial(0, 8, 0.4f), 0);
    EXPECT_EQ(reg(0x1B004), 0x10000u);
    EXPECT_EQ(reg(0x1B00C), 32u);
    // gfxclk takes the graphics series (1.0 GHz: divider 3.25); its DFS
    // setting shares its register with the fraction and is written last.
    reset_counts();
    EXPECT_EQ(startup_clk_fuse_initial(0, 0, 1.0f), 0);
    EXPECT_EQ(log(), (WriteLog{{0x18009, 0}, {0x1800D, 0}, {0x18000, 0x20}, {0x18004, 0x7FFF}, {0x18004, 13},
                               {0x18002, 1}}));
    // No clock 14: nothing is touched.
    reset_counts();
    EXPECT_EQ(startup_clk_fuse_initial(0, 14, 0.8f), -1);
    EXPECT_EQ(accesses(), 0u);
}

TEST_F(Clocks, StartupTargetOutOfReachEndsBeforeAnyWrite)
{
    // gfxclk: 3 GHz on the 50 MHz reference needs a 5.25 GHz VCO; gfxclk1
    // on a start-up multiplier of 511 x 50 MHz cannot divide down to 0.1 GHz.
    struct {
        uint32_t id;
        float f;
        const char *report;
    } cases[] = {
        {0, 3.0f, "must be in +range\\(2.0Ghz~5.0Ghz\\)"},
        {10, 0.1f, "freq 100.00Mhz is below the lowest dfs output"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        poke(0x18000, 0x1FF);
        reset_counts();
        EXPECT_EXIT(startup_clk_fuse_initial(0, c.id, c.f), testing::ExitedWithCode(255), c.report);
        EXPECT_TRUE(log().empty());
    }
}

TEST_F(Clocks, DutyChangeRestartsThePllOnceUnderBypass)
{
    // gfxclk1: output 1 of the graphics PLL (layout B).
    const uint32_t REQ = 0x18061, CFG = 0x18062, FUSE = 0x18008, EN = 0x18007;
    reset_counts();
    EXPECT_EQ(set_clock_duty_fuse(0, 10, 2), 0);
    EXPECT_EQ(log(), (WriteLog{{REQ, 1}, {CFG, 0x10}, {FUSE, 0x1000}, {EN, 0}, {EN, 1}, {REQ, 0x10000}}));
    EXPECT_EQ(get_clk_fsm_status(0, 10) & 0x10010u, 0x10000u); // enabled, not bypassed
    reset_counts();
    EXPECT_EQ(set_clock_duty_fuse(0, 10, 1), 0);
    EXPECT_EQ(log(), (WriteLog{{FUSE, 0x800}}));
    reset_counts();
    EXPECT_EQ(set_clock_duty_fuse(0, 10, 1), 0);
    EXPECT_TRUE(log().empty());
}

TEST_F(Clocks, BypassMuxCodesAreHeldInRange)
{
    const uint32_t MUX = 0x17147;
    struct {
        bool select;
        uint32_t value, field;
    } cases[] = {{true, 4, 4}, {true, 7, 0}, {false, 1, 1}, {false, 7, 3}};
    for (auto &c : cases) {
        poke(MUX, 0x00030007);
        if (c.select) {
            postdfs_bypass_mux_select(0, 3, c.value);
            EXPECT_EQ(reg(MUX), 0x00030000u | c.field) << c.value;
        } else {
            postdfs_bypass_mux_div(0, 3, c.value);
            EXPECT_EQ(reg(MUX), 0x00000007u | (c.field << 16)) << c.value;
        }
    }
}

TEST_F(Clocks, PowerDownAndUp)
{
    // The graphics PLL runs on the 50 MHz reference in the booted image.
    const uint32_t PWR = 0x1805F, MHZ = 0x18027, REFCLK = 0x18024;
    struct {
        uint32_t mode, word;
    } modes[] = {{0, 0x10}, {1, 0x100}, {2, 0x1000}, {7, 0x100}};
    for (auto &m : modes) {
        SCOPED_TRACE(m.mode);
        reset_counts();
        EXPECT_EQ(power_down_pll(0, 0, m.mode), 0);
        EXPECT_EQ(log(), (WriteLog{{PWR, m.word}}));
        EXPECT_EQ(get_clock_setting_freqency(0, 0, nullptr, nullptr), 0.05f);
        EXPECT_EQ(power_up_pll(0, 0), 0);
        EXPECT_EQ(reg(MHZ) >> 24, 50u);
        EXPECT_EQ(reg(PWR), 1u);
        EXPECT_EQ(get_clock_setting_freqency(0, 0, nullptr, nullptr), 1.5f);
    }
    set_pll_pwdn_state(0, 0, 7);
    EXPECT_EQ(reg(REFCLK), 0x01300000u);
}

TEST_F(Clocks, BoundedWaitsFailWhenTheBlockNeverAnswers)
{
    struct Case {
        const char *fault;
        std::function<int()> op;
        const char *message;
    } cases[] = {
        {"bypass-stuck on", [] { return enter_dfs_bypass(0, 2); }, nullptr},
        {"bypass-stuck on", [] { return exit_dfs_bypass(0, 2); }, nullptr},
        {"fsm 4 0", [] { return enter_dfs_bypass(0, 2); }, nullptr},
        {"fsm 4 1", [] { return exit_dfs_bypass(0, 2); }, nullptr},
        {"fsm 8 0", [] { return direct_prog_fbmult_and_startup_pll(0, 2, 0x24); }, nullptr},
        {"fsm 8 0", [] { return baby_step(0, 2, 0x20, 0x8000); }, nullptr},
        {"fsm 4 0", [] { return clock_warm_reset(0, 2, true, true); }, nullptr},
        {"fsm 8 0", [] { return clock_warm_reset(0, 2, false, true); }, nullptr},
        {"fsm 12 0", [] { return power_down_pll(0, 2, 1); }, nullptr},
        {"fsm 8 1", [] { return power_up_pll(0, 2); }, nullptr},
        {"fsm 16 1", [] { return set_clock_duty_fuse(0, 2, 1); }, nullptr},
        {"handshake-stuck on", [] { return change_did(0, 2, 14); },
         "[ERROR]:ERROR: change_did, fclk change did timeout (set did e)\n"},
        {"did-differs on", [] { return change_did(0, 2, 14); },
         "[ERROR]:ERROR: change_did, fclk change did failed                (set did e but current did f)\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(ctl("clock 0 image booted"), "ok");
        ASSERT_EQ(ctl(std::string("clock 0 fault fclk ") + c.fault), "ok");
        reset_counts();
        // Every reading of the clock moves it on by 100 ms: a wait bounded in
        // time gives up after a few dozen polls; one bounded only by its read
        // count would poll a million times.
        FakeDelayClock clock(100000);
        uint64_t t0 = FakeDelayClock::now_us;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.op(), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_LE(FakeDelayClock::now_us - t0, 11000000u) << "no wait outlasts the 10 s start-up bound";
        EXPECT_LT(accesses(), 500u);
        if (c.message) {
            EXPECT_EQ(err, c.message);
        }
        ctl("clock 0 faults off");
    }
}

TEST_F(Clocks, WaitFailuresLeaveTheSafeState)
{
    FakeDelayClock clock(1000);
    // A request that was never taken is not followed by a wait for its effect.
    ctl("clock 0 fault fclk bypass-stuck on");
    reset_counts();
    EXPECT_EQ(enter_dfs_bypass(0, 2), -1);
    EXPECT_EQ(reads_of(0x17359), 0u);
    ctl("clock 0 fault fclk bypass-stuck off");
    // A stepped change that never settles leaves the step control stepping.
    ctl("clock 0 fault fclk fsm 8 0");
    EXPECT_EQ(baby_step(0, 2, 0x20, 0x8000), -1);
    EXPECT_EQ(FIELD_EX32(reg(0x17322), PLL_STEP_CTRL, MODE), 1u);
    // A release that the PLL never confirms still releases the reset.
    reset_counts();
    EXPECT_EQ(clock_warm_reset(0, 2, false, true), -1);
    EXPECT_EQ(log().back(), (std::pair<uint32_t, uint32_t>{0x1735D, 0}));
    ctl("clock 0 fault fclk fsm 8 off");
    // A PLL that does not report its stop is restarted and left in bypass no longer.
    ctl("clock 0 fault fclk fsm 16 1");
    reset_counts();
    EXPECT_EQ(set_clock_duty_fuse(0, 2, 2), -1);
    EXPECT_EQ(log_of({0x17306, 0x17356}),
              (WriteLog{{0x17356, 1}, {0x17306, 0}, {0x17306, 1}, {0x17356, 0x10000}}));
    ctl("clock 0 fault fclk fsm 16 off");
    // The divider read-back gives up after its budget with the last value.
    ctl("clock 0 fault fclk handshake-stuck on");
    EXPECT_EQ(get_clock_hw_did(0, 2), 12u);
}

TEST_F(Clocks, NoClockBeyondTheTableIsTouched)
{
    for (uint32_t id : {14u, 15u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        reset_counts();
        EXPECT_EQ(get_clock_setting_freqency(0, id, nullptr, nullptr), 0.0f);
        EXPECT_EQ(get_clock_tracer_frequency(0, id), 0.0f);
        EXPECT_EQ(enter_dfs_bypass(0, id), 0);
        EXPECT_EQ(exit_dfs_bypass(0, id), 0);
        EXPECT_EQ(prog_fbmult(0, id, 0x24), -1);
        EXPECT_EQ(change_did(0, id, 12), -1);
        EXPECT_EQ(baby_step(0, id, 0x24, 1), -1);
        EXPECT_EQ(clock_warm_reset(0, id, true, false), -1);
        EXPECT_EQ(set_clock_duty_fuse(0, id, 1), -1);
        EXPECT_EQ(power_down_pll(0, id, 0), -1);
        EXPECT_EQ(power_up_pll(0, id), -1);
        direct_prog_fbmult(0, id, 0x24);
        direct_prog_did(0, id, 12);
        postdfs_bypass_mux_select(0, id, 1);
        set_deepsleep_allow(0, id, 1);
        direct_set_deepsleep_divid(0, id, 3);
        direct_set_postdiv_divid(0, id, 2);
        clock_stop_dfsclk(0, id, 1);
        debug_log(0, id);
        EXPECT_EQ(accesses(), 0u);
    }
}

TEST_F(Clocks, AMissingDeviceReadsAsZeroRegisters)
{
    FakeDelayClock clock(1000);
    // Every read fails: the registers count as 0, so DID 0 on a 100 MHz
    // reference, whatever the stack held.
    EXPECT_EQ(get_clock_setting_freqency(5, 2, nullptr, nullptr), 0.1f);
    EXPECT_EQ(get_clock_hw_fbmult(5, 2), 0u);
}

TEST_F(Clocks, DebugLogReadsOnlyWhenItPrints)
{
    reset_counts();
    debug_log(0, 2);
    EXPECT_EQ(accesses(), 0u);
    std::string out = stdout_with_debug("0x2", [] { debug_log(0, 2); });
    EXPECT_NE(out.find("[DEBUG:libsmu/hw/clock/clocks +"), std::string::npos) << out;
    EXPECT_NE(out.find(":debug_log]: Final fclk: freq 1200.000000MHZ, fbmult 0x00000024(int 36 frac 0 fid = "
                       "36.000000) did 0xc(div 3.000000)\n"),
              std::string::npos)
        << out;
}

TEST_F(Clocks, EmulatorImagesAndSwitches)
{
    std::string s = ctl("clock 0");
    EXPECT_EQ(s.rfind("ok 14 booted\n", 0), 0u) << s;
    EXPECT_NE(s.find("\n2 fclk pll 0x17300 fbmult 0x00000024 did 12 bypass 0 freq 1200.000MHz"), std::string::npos) << s;
    for (const char *bad : {"clock 0 image sleepy", "clock 0 fault nosuch bypass-stuck on", "clock 0 fault fclk fsm 32 1",
                            "clock 0 fault fclk wobbly on", "clock 0 idle fclk maybe", "clock 0 state fclk did7",
                            "clock 9 image booted"})
        EXPECT_EQ(ctl(bad).rfind("error", 0), 0u) << bad;

    // The power-on image from the command line: every output on its reference.
    sim::Options o;
    o.sets = {"clock all image poweron"};
    open(o);
    EXPECT_EQ(ctl("clock 0").rfind("ok 14 poweron\n", 0), 0u);
    for (uint32_t id = 0; id < CLOCK_DOMAINS; id++) {
        float dfs = 0, vco = 0;
        EXPECT_EQ(get_clock_setting_freqency(0, id, &dfs, &vco), 0.1f) << id;
        EXPECT_EQ(vco, 3.0f) << id; // FID 30 on 100 MHz
    }
}
