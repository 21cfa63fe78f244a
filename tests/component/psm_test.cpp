// The AVFS broadcast interface and the PSM reader against the emulated
// block: the command words in order, the restart at domain 0, the bound on
// a block that never finishes, and readings that follow the die.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "libsmu/hw/misc/psm.h"
#include "plant.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class PsmTest : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        smn_open(0);
        psm_reset();
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    // The writes to the AVFS and clock-block PSM registers since the last call.
    Writes writes()
    {
        return emu_->with([](sim::Emulator &e) {
            Writes w;
            for (auto &[reg, v] : e.dev(0)->write_log)
                if ((reg >= 0x5ACE0 / 4 && reg <= 0x5AD3C / 4) || (reg >= 0x602E0 / 4 && reg <= 0x60300 / 4))
                    w.push_back({reg * 4, v});
            e.dev(0)->write_log.clear();
            return w;
        });
    }
    // One parameter send as the registers see it (SMN byte addresses).
    static void send(Writes &w, uint32_t lo, uint32_t hi)
    {
        for (uint32_t i = 0; i < 6; i++) {
            w.push_back({0x5AD10 + 8 * i, lo});
            w.push_back({0x5AD14 + 8 * i, hi});
        }
        for (uint32_t i = 0; i < 6; i++)
            w.push_back({0x5ACE0 + 8 * i, 0x305F});
        w.push_back({0x602E4, lo});
        w.push_back({0x602E8, hi});
        w.push_back({0x602EC, 1});
        w.push_back({0x602E0, 0x110});
    }
    static void read_cmd(Writes &w)
    {
        for (uint32_t i = 0; i < 6; i++)
            w.push_back({0x5ACE0 + 8 * i, 0x30BF});
    }
    uint64_t reads_of(uint32_t byte_addr)
    {
        return emu_->with([&](sim::Emulator &e) { return e.dev(0)->counters.reads_by_reg[byte_addr / 4]; });
    }
    void reset_counters()
    {
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
    }
    FakeDelayClock clock_{10};
};

TEST_F(PsmTest, CommandWordsInOrder)
{
    uint32_t rec[PSM_RECORD_ENTRIES];
    writes();
    ASSERT_EQ(psm_read(0, 1, 50, rec), 0);
    Writes want;
    send(want, 0x01003380, 0x02000000);
    send(want, 0x01003381, 0x02000000);
    send(want, 0x01003380, 0x03000000);
    read_cmd(want);
    EXPECT_EQ(writes(), want);
    // The measurement window went through the delay module.
    EXPECT_NE(std::find(FakeDelayClock::sleeps.begin(), FakeDelayClock::sleeps.end(), 50000u),
              FakeDelayClock::sleeps.end());

    // A later call in min mode sends twice, the pulse in the first send.
    ASSERT_EQ(psm_read(0, 0, 10, rec), 0);
    want.clear();
    send(want, 0x01003301, 0x02000000);
    send(want, 0x01003300, 0x03000000);
    read_cmd(want);
    EXPECT_EQ(writes(), want);

    // psm_read_once: three sends, then the read at once.
    ASSERT_EQ(psm_read_once(0, 1, rec), 0);
    want.clear();
    send(want, 0x01010306, 0x03000000);
    send(want, 0x01010307, 0x03000000);
    send(want, 0x01010306, 0x03000000);
    read_cmd(want);
    EXPECT_EQ(writes(), want);

    avfs_rd_init(0);
    EXPECT_EQ(writes(), (Writes{{0x5ACE4, 106}, {0x5ACEC, 118}, {0x5ACF4, 131}, {0x5ACFC, 120}, {0x5AD04, 129},
                                {0x5AD0C, 138}}));
}

TEST_F(PsmTest, LateDomainRestartsAtDomainZero)
{
    ASSERT_EQ(ctl("psm 0 lag 3 2"), "ok");
    reset_counters();
    ASSERT_EQ(boardcast_read_avfs_register_dw(0, 1), 0);
    // Domains 0..3 are read three times (twice with domain 3 unfinished),
    // the later ones once.
    for (uint32_t i = 0; i < 6; i++)
        EXPECT_EQ(reads_of(0x5ACE0 + 8 * i), i <= 3 ? 3u : 1u) << i;
    // Every result word and its companion are read once.
    EXPECT_EQ(reads_of(0x5AD70), 1u);
    EXPECT_EQ(reads_of(0x5AD74), 1u);
    EXPECT_EQ(reads_of(0x5AD70 + 8 * 66), 1u);

    // The write passes each domain the word the domain before it finished with.
    ASSERT_EQ(ctl("psm 0 lag 0 4"), "ok");
    reset_counters();
    const uint32_t pair[2] = {0x01003300, 0x02000000};
    ASSERT_EQ(boardcast_write_avfs_register_2dw(0, 0, pair), 0);
    EXPECT_EQ(reads_of(0x5ACE0), 5u);
    EXPECT_EQ(reads_of(0x5ACE8), 1u);
}

TEST_F(PsmTest, NeverDoneIsBoundedAndReported)
{
    ASSERT_EQ(ctl("psm 0 never-done on"), "ok");
    FakeDelayClock::tick = 50000; // each poll reads the clock once: 20 polls to the bound
    uint32_t rec[PSM_RECORD_ENTRIES];
    memset(rec, 0xAA, sizeof(rec));
    testing::internal::CaptureStderr();
    EXPECT_EQ(psm_read(0, 1, 10, rec), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ERROR]:[VORN 0] AVFS domain 0 did not finish command 0x305f within 1000 ms"),
              std::string::npos)
        << err;
    for (uint32_t v : rec)
        ASSERT_EQ(v, 0u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(boardcast_read_avfs_register_dw(0, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("command 0x30bf"), std::string::npos);
}

// The readings follow the die's voltage and temperature, and the mode says
// which extreme the sensors track.
TEST_F(PsmTest, ReadingsFollowTheDie)
{
    uint32_t cool[PSM_RECORD_ENTRIES], hot[PSM_RECORD_ENTRIES], high[PSM_RECORD_ENTRIES], low[PSM_RECORD_ENTRIES];
    auto die_at = [&](double t) {
        emu_->with([&](sim::Emulator &e) {
            sim::Plant &p = e.dev(0)->block<sim::Plant>();
            p.forced = true;
            p.forced_temp = t;
        });
    };
    avfs_rd_init(0);
    die_at(30);
    ASSERT_EQ(psm_read(0, 1, 1, cool), 0);
    die_at(95);
    ASSERT_EQ(psm_read(0, 1, 1, hot), 0);
    ASSERT_EQ(ctl("psm 0 volts 0.95"), "ok");
    ASSERT_EQ(psm_read(0, 1, 1, high), 0);
    ASSERT_EQ(psm_read(0, 0, 1, low), 0);
    EXPECT_LT(hot[138], cool[138]);  // graphics mean speed drops with heat
    EXPECT_GT(high[138], hot[138]);  // and rises with voltage
    EXPECT_GT(high[134], 0u);
    for (int k = 0; k < PSM_SOC_SENSORS; k++) {
        EXPECT_GT(high[PSM_REC_SOC_EXT + k], high[PSM_REC_SOC_AVG + k]) << k;  // maxima
        EXPECT_LT(low[PSM_REC_SOC_EXT + k], low[PSM_REC_SOC_AVG + k]) << k;    // minima
    }
    EXPECT_GT(high[141], high[139]);
    EXPECT_LT(low[141], low[139]);
    EXPECT_GT(high[142], 0u);
    EXPECT_GT(high[143], 0u);
    // The clock block's PSM tracks maxima or minima by its own parameter.
    EXPECT_GT(high[PSM_REC_CLKB0], low[PSM_REC_CLKB0]);
    EXPECT_GT(high[PSM_REC_CLKB1], low[PSM_REC_CLKB1]);
    EXPECT_EQ(ctl("psm 0").substr(0, 12), "ok mode min ");
}

TEST_F(PsmTest, SensorsMeasureOnceTheirDomainIsSetUpAndClockPsmInItsLastPhase)
{
    uint32_t rec[PSM_RECORD_ENTRIES];
    // No domain set up: every sensor word reads 0.
    ASSERT_EQ(psm_read(0, 1, 1, rec), 0);
    for (int e = 0; e < PSM_REC_SUMMARY; e++)
        ASSERT_EQ(rec[e], 0u) << e;
    // Domain 0 alone set up: its sensors (numbered first) measure, the rest
    // still read 0.
    smn_write(0, R_AVFS_CONFIG0, 106);
    ASSERT_EQ(psm_read(0, 1, 1, rec), 0);
    const int first_other = 12; // sensors 0 to 11 are domain 0's
    for (int k = 0; k < PSM_SOC_SENSORS; k++)
        EXPECT_EQ(rec[PSM_REC_SOC_AVG + k] != 0, k < first_other) << k;
    for (int k = 0; k < PSM_GFX_SENSORS; k++)
        EXPECT_EQ(rec[PSM_REC_GFX_AVG + k], 0u) << k;

    // The clock block's PSM: a start with the first sends' phase leaves
    // nothing to read; the last phase opens the window.
    uint32_t clkb[2];
    const uint32_t first[2] = {PSM_PARAM_LO_BASE | R_PSM_PARAM_LO_MAX_MASK, PSM_PARAM_HI_FIRST};
    const uint32_t last[2] = {PSM_PARAM_LO_BASE | R_PSM_PARAM_LO_MAX_MASK, PSM_PARAM_HI_LAST};
    write_clkb_psm_parameter(0, last);
    write_clkb_psm_parameter(0, first);
    read_clkb_psm_data(0, clkb);
    EXPECT_EQ(clkb[0], 0u);
    EXPECT_EQ(clkb[1], 0u);
    write_clkb_psm_parameter(0, last);
    read_clkb_psm_data(0, clkb);
    EXPECT_NE(clkb[0], 0u);
    EXPECT_NE(clkb[1], 0u);
}

} // namespace
