// The fabric and memory clocks against the emulated PLLs, data fabric and
// memory controllers: set and read back with the HBM trained (preload and
// fabric P-state change) and untrained (bypass), the order of the
// handshake, the memory P-state choice, spread spectrum around the change,
// the peer dies, and every handshake wait against a fabric that stays busy.
#include <gtest/gtest.h>

#include <functional>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/df.h"
#include "libsmu/hw/clock/memclk.h"
#include "libsmu/hw/clock/spread_spectrum.h"
#include "support/capture.h"
#include "support/clock_fixture.h"
#include "support/debug_capture.h"
#include "support/fake_clock.h"

namespace {

// Documented register numbers.
constexpr uint32_t kCstate = 0x75C0, kPstate = 0x75C1, kMaskClear = 0x7410, kTable = 0x17F0B;
struct PllRegs {
    uint32_t id, frac, fbmult, bypass, ss_ctrl, ss_low, cfg2, cfg3, did;
};
const PllRegs kFclk = {2, 0x17321, 0x1730D, 0x17356, 0x17327, 0x1731C, 0x17369, 0x1736A, 0x1733F};
const PllRegs kUclk = {3, 0x17121, 0x1710D, 0x17156, 0x17127, 0x1711C, 0x17169, 0x1716A, 0x1713F};
const PllRegs kUclkb = {4, 0x17221, 0x1720D, 0x17256, 0x17227, 0x1721C, 0x17269, 0x1726A, 0x1723F};
uint32_t mstate(uint32_t u)
{
    return 0x17F82 + (u << 18);
}


} // namespace

class Memclk : public ClockFixture {
  protected:
    std::set<uint32_t> handshake_regs()
    {
        std::set<uint32_t> r = {kCstate, kPstate, kMaskClear};
        for (auto *p : {&kFclk, &kUclk, &kUclkb})
            r.insert({p->frac, p->cfg2, p->cfg3});
        for (uint32_t u = 0; u < 8; u++)
            r.insert(mstate(u));
        return r;
    }
    std::set<uint32_t> direct_regs()
    {
        std::set<uint32_t> r;
        for (auto *p : {&kFclk, &kUclk, &kUclkb})
            r.insert({p->fbmult, p->bypass, p->did});
        return r;
    }
    std::string df(int dev = 0) { return ctl("df " + std::to_string(dev)); }
    uint64_t pstate_requests()
    {
        std::string r = df();
        return std::stoull(r.substr(r.find("pstate-requests ") + 16));
    }
    // Accesses of any register in [first, last].
    uint64_t touched(uint32_t first, uint32_t last)
    {
        return emu_->with([=](sim::Emulator &e) {
            uint64_t n = 0;
            for (auto &m : {e.dev(0)->counters.reads_by_reg, e.dev(0)->counters.writes_by_reg})
                for (auto &kv : m)
                    n += kv.first >= first && kv.first <= last ? kv.second : 0;
            return n;
        });
    }
    uint32_t load(int dev, uint32_t r)
    {
        return emu_->with([=](sim::Emulator &e) { return e.dev(dev)->load(r); });
    }
    float real_of(float f, uint32_t *w = nullptr, uint32_t *did = nullptr, float ss = 0.0f)
    {
        uint32_t a = 0, b = 0;
        float r = generate_clock_setting(&a, &b, f, 0.1f, ss);
        if (w)
            *w = a;
        if (did)
            *did = b;
        return r;
    }
};

TEST_F(Memclk, SetAndReadBackTrainedAndUntrained)
{
    struct Case {
        const char *name;
        std::function<int()> set;
        std::vector<std::pair<uint32_t, float>> expect; // clock id, target
    } cases[] = {
        {"fclk", [] { return set_fclk_frequency(0, 1.4f, 0.0f); }, {{2, 1.4f}}},
        {"uclk", [] { return set_uclk_frequency(0, -1, 0.9f, 0.0f); }, {{3, 0.9f}, {4, 0.9f}}},
        {"memclk", [] { return set_memclk_frequency(0, 0.9f, 0.0f); }, {{2, 1.1f}, {3, 0.9f}, {4, 0.9f}}},
        {"memclk 1.5", [] { return set_memclk_frequency(0, 1.5f, 0.0f); }, {{2, 1.2f}, {3, 1.5f}, {4, 1.5f}}},
    };
    for (bool trained : {true, false}) {
        for (auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (trained ? " trained" : " untrained"));
            ASSERT_EQ(ctl("clock 0 image booted"), "ok");
            ASSERT_EQ(ctl(std::string("umc 0 hbm-init ") + (trained ? "on" : "off")), "ok");
            uint64_t requests = pstate_requests();
            reset_counts();
            captured_stdout([&] { EXPECT_EQ(c.set(), 0); });
            bool fabric = false, memory = false;
            for (auto &e : c.expect)
                (e.first == 2 ? fabric : memory) = true;
            // Trained: preloads and the fabric's switch, no direct programming.
            // Untrained: bypass and direct programming, no fabric register.
            WriteLog hs = log_of({kCstate, kPstate, kMaskClear, kFclk.cfg2, kUclk.cfg2, kUclkb.cfg2, mstate(0)});
            WriteLog direct = log_of(direct_regs());
            if (trained) {
                EXPECT_TRUE(direct.empty());
                EXPECT_EQ(log_of({kFclk.cfg2}).size(), fabric ? 1u : 0u);
                EXPECT_EQ(log_of({kUclk.cfg2, kUclkb.cfg2}).size(), memory ? 2u : 0u);
                EXPECT_EQ(pstate_requests(), requests + 1);
            } else {
                EXPECT_TRUE(hs.empty());
                EXPECT_EQ(log_of({kFclk.bypass}), fabric ? (WriteLog{{kFclk.bypass, 1}, {kFclk.bypass, 0x10000}}) : WriteLog{});
                EXPECT_EQ(log_of({kUclk.bypass, kUclkb.bypass}).size(), memory ? 4u : 0u);
                EXPECT_EQ(pstate_requests(), requests);
            }
            for (auto &e : c.expect) {
                uint32_t w = 0, did = 0;
                float real = real_of(e.second, &w, &did);
                EXPECT_EQ(get_clock_hw_fbmult(0, e.first), w) << e.first;
                EXPECT_EQ(get_clock_hw_did(0, e.first), did) << e.first;
                EXPECT_EQ(get_clock_setting_freqency(0, e.first, nullptr, nullptr), real) << e.first;
            }
        }
    }
}

TEST_F(Memclk, MemoryChangeHandshakeInOrder)
{
    uint32_t w = 0, did = 0;
    real_of(0.9f, &w, &did);
    uint32_t pre = 0x80005001 | did << 16;
    reset_counts();
    ASSERT_EQ(set_uclk_frequency(0, -1, 0.9f, 0.0f), 0);
    WriteLog expect;
    for (uint32_t u = 0; u < 8; u++)
        expect.push_back({mstate(u), 1u << 2}); // memory P-state 1
    expect.insert(expect.end(), {
        {kUclk.frac, 0x10}, {kUclk.cfg2, pre}, {kUclk.cfg3, w},
        {kUclkb.frac, 0x10}, {kUclkb.cfg2, pre}, {kUclkb.cfg3, w},
        {kPstate, 0x400},                    // xGMI frequency status off
        {kMaskClear, 0}, {kPstate, 0x400},   // the change is not masked
        {kCstate, 0x20},                     // C-state request on
        {kCstate, 0}, {kPstate, 0x404},      // the change
        {kCstate, 0},                        // the first word again
        {kCstate, 0x20},                     // C-state request off
    });
    EXPECT_EQ(log_of(handshake_regs()), expect);
    EXPECT_NE(df().find("mem-pstate 1 1 1 1 1 1 1 1"), std::string::npos) << df();
    // The request bit cleared itself: a later read-modify-write of the
    // register does not ask for another change.
    EXPECT_EQ(reg(kPstate), 0x400u);
    set_df_disable_xgmi_freq_status(0);
    EXPECT_NE(df().find("pstate-requests 1 "), std::string::npos) << df();
}

// A handshake wait is bounded in time, but gives up only on a read made
// after its time ran out: a process that was not scheduled for the whole
// budget during a busy read still sees the change finish at the next read,
// and a handshake that stays busy is still given up on one read later.
TEST_F(Memclk, HandshakeWaitReadsOnceMoreAfterItsTimeRunsOut)
{
    FakeDelayClock clock(5000000); // every reading of the clock is 5 s later
    ASSERT_EQ(ctl("df 0 busy-reads 1"), "ok");
    reset_counts();
    EXPECT_EQ(df_pstate_change(0), 0);
    EXPECT_EQ(reads_of(kPstate), 3u); // the request's read-modify-write and two polls
    ASSERT_EQ(ctl("df 0 hold pstate on"), "ok");
    reset_counts();
    testing::internal::CaptureStderr();
    EXPECT_EQ(df_pstate_change(0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("data fabric P-state change: still busy, gave up"), std::string::npos) << err;
    EXPECT_EQ(reads_of(kPstate), 3u); // the request's read-modify-write and two polls
}

TEST_F(Memclk, PreloadTakesEffectAtTheChangeOnly)
{
    uint32_t w = 0, did = 0;
    float real = real_of(1.3f, &w, &did);
    uint32_t before = get_clock_hw_fbmult(0, 2);
    preload_clock_ids(0, 2, w, did);
    EXPECT_EQ(get_clock_hw_fbmult(0, 2), before);
    EXPECT_NE(get_clock_setting_freqency(0, 2, nullptr, nullptr), real);
    ASSERT_EQ(df_pstate_change(0), 0);
    EXPECT_EQ(get_clock_setting_freqency(0, 2, nullptr, nullptr), real);
    // The preload was taken: a second change switches nothing.
    ASSERT_EQ(ctl("clock 0 image booted"), "ok");
    ASSERT_EQ(df_pstate_change(0), 0);
    EXPECT_EQ(get_clock_hw_fbmult(0, 2), before);
}

// A masked change switches the PLLs to their preloads but leaves every
// memory controller in the P-state it had; the next unmasked change takes
// the preloaded one.
TEST_F(Memclk, MaskedChangeKeepsTheMemoryPstate)
{
    ASSERT_EQ(set_uclk_frequency(0, 1, 0.9f, 0.0f), 0);
    ASSERT_NE(df().find("mem-pstate 1 1 1 1 1 1 1 1"), std::string::npos) << df();
    preload_umc_pstate(0, 2);
    uint32_t w = 0, did = 0;
    float real = real_of(0.8f, &w, &did);
    preload_clock_ids(0, 3, w, did);
    df_pstate_change_mask(0, true);
    ASSERT_EQ(df_pstate_change(0), 0);
    EXPECT_EQ(get_clock_setting_freqency(0, 3, nullptr, nullptr), real);
    EXPECT_NE(df().find("masked 1 "), std::string::npos) << df();
    EXPECT_NE(df().find("mem-pstate 1 1 1 1 1 1 1 1"), std::string::npos) << df();
    df_pstate_change_mask(0, false);
    ASSERT_EQ(df_pstate_change(0), 0);
    EXPECT_NE(df().find("mem-pstate 2 2 2 2 2 2 2 2"), std::string::npos) << df();
}

TEST_F(Memclk, PstateChoice)
{
    struct Case {
        uint32_t table;
        float f;
        int p;
        float raised;
    } cases[] = {
        // 1000, 800, 400, 100 MHz
        {0x8AA8D0E4, 0.9f, 1, 0.9f},   // bucket 0 holds the last P-state at or above 700
        {0x8AA8D0E4, 0.3f, 2, 0.3f},
        {0x8AA8D0E4, 0.6f, 1, 0.7f},   // bucket 1 empty: bucket 0, request raised
        {0x8AA8D0E4, 1.2f, 1, 1.2f},
        {0x8AA8D0E4, 0.1f, 3, 0.1f},
        {0x8AA8D0E4, 0.05f, 3, 0.1f},  // below every threshold: P-state 3's bucket
        {0x00A80000, 0.9f, 2, 0.9f},   // only 400 MHz: the search goes down to it
        {0x85A8D0E4, 0.2f, 2, 0.25f},  // P-state 3 at 50 MHz has no bucket
        {0x85A8D0E4, 0.05f, -1, 0.1f},
        {0x00000000, 0.9f, -1, 0.9f},  // nothing valid
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.table << " " << c.f);
        poke(kTable, c.table);
        float f = c.f;
        captured_stdout([&] { EXPECT_EQ(generate_umc_pstate(0, &f), c.p); });
        EXPECT_FLOAT_EQ(f, c.raised);
    }
    poke(kTable, 0x0AA8D0E4); // P-state 3 invalid
    EXPECT_EQ(get_umc_pstate_frequency(0, 2), 400u);
    EXPECT_EQ(captured_stdout([&] { EXPECT_EQ(get_umc_pstate_frequency(0, 7), 0u); }), "umc_pstate: 3 is invalid!\n");
}

TEST_F(Memclk, PstateChoiceReported)
{
    setenv("QZVORNTOOL_DEBUG_LEVEL", "4", 1);
    smu_pr_reset();
    float f = 0.9f;
    std::string out = captured_stdout([&] { generate_umc_pstate(0, &f); });
    unsetenv("QZVORNTOOL_DEBUG_LEVEL");
    smu_pr_reset();
    EXPECT_EQ(out, "[INFO]: pstate 0: 1.000000 GHZ\n[INFO]:[pstate 1: 0.800000 GHZ]\n"
                   "[INFO]: pstate 2: 0.400000 GHZ\n[INFO]: pstate 3: 0.100000 GHZ\n");
}

TEST_F(Memclk, NoValidPstateMasksTheChange)
{
    poke(kTable, 0);
    reset_counts();
    std::string out = captured_stdout([] { EXPECT_EQ(set_uclk_frequency(0, -1, 0.9f, 0.0f), 0); });
    EXPECT_NE(out.find("umc_pstate: 0 is invalid!\n"), std::string::npos);
    for (uint32_t u = 0; u < 8; u++)
        EXPECT_TRUE(log_of({mstate(u)}).empty()) << u;
    EXPECT_EQ(log_of({kPstate})[1], (std::pair<uint32_t, uint32_t>{kPstate, 0x500})); // masked
    EXPECT_NE(df().find("masked 1 "), std::string::npos) << df();
    EXPECT_NE(df().find("mem-pstate 0 0 0 0 0 0 0 0"), std::string::npos) << df();
    // The memory clock changed all the same.
    EXPECT_EQ(get_clock_setting_freqency(0, 3, nullptr, nullptr), real_of(0.9f));
    // A P-state that does not exist is refused before anything is written.
    reset_counts();
    captured_stdout([] { EXPECT_EQ(set_uclk_frequency(0, 4, 0.9f, 0.0f), -1); });
    EXPECT_EQ(accesses(), 0u);
}

TEST_F(Memclk, SpreadSpectrumAroundTheChange)
{
    enable_spread_spectrum(0, 2, 0.01f);
    uint32_t fabric_low = reg(kFclk.ss_low);
    for (float f : {0.9f, 0.8f, 0.8f}) {
        SCOPED_TRACE(f);
        reset_counts();
        ASSERT_EQ(set_uclk_frequency(0, -1, f, 0.05f), 0); // at most 2 %
        // A memory change alone leaves the fabric PLL and its sweep alone.
        EXPECT_EQ(touched(0x17300, 0x173FF), 0u);
        EXPECT_EQ(is_spread_spectrum_enable(0, 2), 1);
        EXPECT_EQ(reg(kFclk.ss_low), fabric_low);
        uint32_t w = 0;
        real_of(f, &w, nullptr, 0.05f);
        EXPECT_EQ(get_clock_hw_fbmult(0, 3), w);
        for (auto *p : {&kUclk, &kUclkb}) {
            EXPECT_EQ(reg(p->ss_ctrl) & 0x2000, 0x2000u) << p->id;
            EXPECT_EQ(reg(p->ss_low), fid2fbmult(0.98f * fbmult2fid(w))) << p->id;
        }
    }
    // Without a ratio the sweep stays off after the change.
    ASSERT_EQ(set_uclk_frequency(0, -1, 0.9f, 0.0f), 0);
    EXPECT_EQ(is_spread_spectrum_enable(0, 3), 0);
    EXPECT_EQ(is_spread_spectrum_enable(0, 4), 0);
}

TEST_F(Memclk, BusyFabricWaitsAreBounded)
{
    FakeDelayClock fake(10000);
    // C-state request never finishes: no P-state change is asked for, the
    // C-state request is released, the preload stays unused.
    ASSERT_EQ(ctl("df 0 hold cstate on"), "ok");
    uint32_t before = get_clock_hw_fbmult(0, 2);
    reset_counts();
    std::string out = captured_stderr([] { EXPECT_EQ(set_fclk_frequency(0, 1.4f, 0.0f), -1); });
    EXPECT_NE(out.find("[ERROR]:[VORN 0] data fabric C-state request: still busy"), std::string::npos) << out;
    for (auto &w : log_of({kPstate}))
        EXPECT_EQ(w.second & 4, 0u);
    EXPECT_EQ(log_of({kCstate}).back().second & 0x20, 0x20u);
    EXPECT_LE(reads_of(kCstate), 2100u);
    EXPECT_EQ(get_clock_hw_fbmult(0, 2), before);

    // The P-state change never finishes.
    ASSERT_EQ(ctl("df 0 hold cstate off"), "ok");
    ASSERT_EQ(ctl("df 0 hold pstate on"), "ok");
    reset_counts();
    out = captured_stderr([] { EXPECT_EQ(set_fclk_frequency(0, 1.4f, 0.0f), -1); });
    EXPECT_NE(out.find("data fabric P-state change: still busy"), std::string::npos) << out;
    EXPECT_LE(reads_of(kPstate), 1001u);
    WriteLog c = log_of({kCstate});
    ASSERT_GE(c.size(), 3u);
    EXPECT_EQ(c[c.size() - 2], c[c.size() - 3]); // the first word of the change written back
}

TEST_F(Memclk, UntrainedPathStopsWhenBypassIsNotReached)
{
    FakeDelayClock fake(20000);
    ASSERT_EQ(ctl("umc 0 hbm-init off"), "ok");
    ASSERT_EQ(ctl("clock 0 fault uclkb bypass-stuck on"), "ok");
    reset_counts();
    captured_stdout([] { EXPECT_EQ(set_uclk_frequency(0, -1, 0.9f, 0.0f), -1); });
    EXPECT_TRUE(log_of({kUclk.fbmult, kUclkb.fbmult, kUclk.did, kUclkb.did}).empty());
    EXPECT_EQ(log_of({kUclk.bypass}), (WriteLog{{kUclk.bypass, 1}, {kUclk.bypass, 0x10000}}));
    ASSERT_EQ(ctl("clock 0 fault fclk bypass-stuck on"), "ok");
    reset_counts();
    captured_stdout([] { EXPECT_EQ(fclk_initial(0, 1.4f), -1); });
    EXPECT_TRUE(log_of({kFclk.fbmult, kFclk.did}).empty());
}

class PeerDies : public Memclk {
  protected:
    void SetUp() override
    {
        for (auto &c : clocks)
            c.ds_min_freq = 0.0f;
        sim::Options o;
        o.devices = 3;
        open(o);
    }
    bool peer_bit(int dev) { return load(dev, kPstate) & 0x8; }
};

TEST_F(PeerDies, EveryOtherDieIsConfigured)
{
    ASSERT_EQ(ctl("df 0 dies 3"), "ok");
    ASSERT_EQ(ctl("df 1 hold cstate on"), "ok");
    ASSERT_EQ(ctl("df 2 hold cstate on"), "ok");
    reset_counts();
    EXPECT_EQ(set_peer_die_df_cstate_request(0, 1), 0);
    EXPECT_TRUE(peer_bit(1));
    EXPECT_TRUE(peer_bit(2));
    EXPECT_TRUE(log().empty()); // die 0 itself is only read
    EXPECT_EQ(set_peer_die_df_cstate_request(0, 0), 0);
    EXPECT_FALSE(peer_bit(1));
    EXPECT_FALSE(peer_bit(2));
    // From die 2: dies 0 and 1.
    ASSERT_EQ(ctl("df 2 dies 3"), "ok");
    ASSERT_EQ(ctl("df 0 hold cstate on"), "ok");
    EXPECT_EQ(set_peer_die_df_cstate_request(2, 1), 0);
    EXPECT_TRUE(peer_bit(0));
    EXPECT_TRUE(peer_bit(1));
    EXPECT_FALSE(peer_bit(2));
    // One die alone: nothing.
    ASSERT_EQ(set_peer_die_df_cstate_request(0, 0), 0);
    ASSERT_EQ(ctl("df 0 dies 1"), "ok");
    EXPECT_EQ(set_peer_die_df_cstate_request(0, 1), 0);
    EXPECT_FALSE(peer_bit(1));
}

TEST_F(PeerDies, MissingOrSilentDiesAreReported)
{
    FakeDelayClock fake;
    ASSERT_EQ(ctl("df 0 dies 4"), "ok"); // die 3 is not a device here
    ASSERT_EQ(ctl("df 1 hold cstate on"), "ok");
    std::string out = captured_stderr([] { EXPECT_EQ(set_peer_die_df_cstate_request(0, 1), -1); });
    EXPECT_TRUE(peer_bit(1));
    EXPECT_FALSE(peer_bit(2)); // never entered its C-state
    EXPECT_NE(out.find("[ERROR]:[VORN 2] data fabric peer die C-state"), std::string::npos) << out;
    EXPECT_NE(out.find("die 3 of 4 is not a device here"), std::string::npos) << out;
}
