// The monitor's selection rules, the regulator rails' page and sense
// corrections, and the CSV columns chosen by the working mask.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "monitor-columns.h"
#include "monitor.h"

// Checks the rules that turn a mask, a board id or a rail number into a decision, then the CSV
// text built from the same masks. The selection and regulator tests compare plain function results
// with tables. The column tests build a list with monitor_csv_columns and render it as a header
// or, with a monitor_snapshot, as a row, so both texts come from one list and must agree in order
// and length. The tests share no state.
TEST(MonitorSelect, ClocksAndPlanesByMask)
{
    // Which mask bit each clock id and plane needs.
    for (uint32_t id = 0; id < MON_CLOCKS; id++) {
        // The bits do not follow the id order: id 1 needs 0x4 and id 2 needs 0x2, while ids 0 and
        // 10 share 0x1 and the rest fall to 0x8.
        uint32_t want = (id == 0 || id == 10) ? 0x1 : id == 1 ? 0x4 : id == 2 ? 0x2 : 0x8;
        EXPECT_TRUE(clock_grab_needed(id, want)) << id;
        EXPECT_FALSE(clock_grab_needed(id, MON_FREQ_ANY & ~want)) << id;
    }
    // Reading and showing are separate choices. They differ for plane 4, which is read with the
    // memory bit 0x400 but shown under 0x800.
    struct {
        int plane;
        uint32_t grab, display;
    } planes[] = {{0, 0x100, 0x100}, {1, 0x200, 0x200}, {2, 0x400, 0x400}, {3, 0x400, 0x400}, {4, 0x400, 0x800}};
    for (auto &p : planes) {
        EXPECT_TRUE(pm_grab_is_needed(p.plane, p.grab)) << p.plane;
        EXPECT_TRUE(pm_grab_is_needed(p.plane, MON_BOARD_POWER)) << p.plane;
        // Board power has to be cleared as well, because that bit alone makes each of these planes
        // needed, as the check above shows.
        EXPECT_FALSE(pm_grab_is_needed(p.plane, MON_POWER_ANY & ~(p.grab | MON_BOARD_POWER))) << p.plane;
        EXPECT_TRUE(pm_display_is_needed(p.plane, p.display)) << p.plane;
        EXPECT_FALSE(pm_display_is_needed(p.plane, MON_POWER_ANY & ~p.display)) << p.plane;
    }
}

TEST(MonitorVr, PageByBoard)
{
    // The page depends on board and rail together: rail 6 is page 2 on board 4, page 0 on board 17
    // and has none (-1) on board 787.
    struct {
        uint32_t board, rail;
        int page;
    } cases[] = {
        {2, 9, 1},     {2, 10, -1},   {18, 4, 0},     {1, 3, 1},   {1, 4, 0},   {4, 6, 2},  {4, 7, -1},
        {17, 5, 1},    {17, 6, 0},    {20, 8, 2},     {20, 9, -1}, {0x203, 5, 1}, {787, 6, -1},
        {529, 15, 1},  {9, 14, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(vr_rail_page(c.board, c.rail), c.page) << c.board << " rail " << c.rail;
}

TEST(MonitorVr, SenseCorrections)
{
    // The factors are spelled out as the arithmetic behind them, so board 4 rail 7 turns 1.0 into
    // 1.0 / 6.2 * 8.63, about 1.392. The last two rows show that other rails of a corrected board
    // pass through unchanged.
    struct {
        uint32_t board, rail;
        float in, out;
    } vout[] = {
        {18, 11, 1.0f, 1.0 / 2 / 2.55 * 3.85}, {2, 10, 1.0f, 1.0 / 2 / 3.1658168498168497 * 13.16581684981685},
        {2, 12, 2.0f, 2.0 / 2 / 5.1 * 6.4},    {4, 7, 1.0f, 1.0 / 6.2 * 8.63},
        {20, 10, 1.0f, 1.0 / 5.1 * 6.38},      {0x203, 7, 1.0f, 1.25},
        {18, 9, 1.0f, 1.0f},                   {4, 10, 1.0f, 1.0f},
    };
    for (auto &c : vout)
        EXPECT_NEAR(vr_correct_vout(c.board, c.rail, c.in), c.out, 1e-5) << c.board << " rail " << c.rail;
    // The table repeats a formula, so this pins a plain number too: 0.5 / 2.55 * 3.85 is about
    // 0.7549.
    EXPECT_NEAR(vr_correct_vout(18, 11, 1.0f), 0.755, 0.001);

    // Board 18 rail 1 is not a plain scale: 10 gives 3.58, but 5 gives 0 and not 1.79. Rail 2 of
    // that board keeps its 5.
    struct {
        uint32_t board, rail;
        float in, out;
    } iout[] = {
        {4, 0, 10, 20}, {787, 0, 10, 20}, {4, 1, 10, 10}, {2, 0, 10, 22.74f}, {18, 1, 10, 3.58f},
        {18, 1, 5, 0},  {18, 2, 5, 5},    {9, 0, 10, 10},
    };
    for (auto &c : iout)
        EXPECT_NEAR(vr_correct_iout(c.board, c.rail, c.in), c.out, 1e-4) << c.board << " rail " << c.rail;
}

namespace {
// Renders only the header, for four memory stacks and no regulator rails unless told otherwise.
std::string header(uint32_t wmask, int mcs = 4, uint32_t rails = 0)
{
    std::string h;
    record::csv_header(monitor_csv_columns(wmask, mcs, rails), &h);
    return h;
}
} // namespace

TEST(MonitorLogColumns, DefaultHeader)
{
    // The mask takes two steps, monitor_effective_mask and then monitor_working_mask, so a change
    // in either shows up in this header.
    monitor_config cfg;
    cfg.monitor_mask = monitor_effective_mask(MON_MASK_DEFAULT, false);
    std::string want = "Time,VornID,VornSID,ToolVersion,HotPot,HotPotHist,Hotmem,setFreq,Freq,socFreq,memFreq,"
                       "GfxVoltageSet,GfxVoltageTel,GfxCurrent,GfxPower,"
                       "SocVoltageSet,SocVoltageTel,SocCurrent,SocPower,"
                       "Mem0VoltageSet,Mem0VoltageTel,Mem0Current,Mem0Power,"
                       "Mem1VoltageSet,Mem1VoltageTel,Mem1Current,Mem1Power,ChipPower,BoardPower,";
    // Diode i is named by i / 32, then l or r by bit 16, then i % 16: 53 becomes rdi1r5 and 95
    // becomes rdi2r15.
    for (int i = 0; i < 96; i++)
        want += "rdi" + std::to_string(i / 32) + ((i & 16) ? "r" : "l") + std::to_string(i % 16) + ",";
    want += "mem0,mem1,mem2,mem3,seq,";
    EXPECT_EQ(header(monitor_working_mask(cfg)), want);
    // The names above are computed, so two literal spots guard the loop itself against a mistake.
    EXPECT_NE(want.find("rdi0l0,rdi0l1,"), std::string::npos);
    EXPECT_NE(want.find(",rdi2r15,mem0,"), std::string::npos);
}

TEST(MonitorLogColumns, HeaderVariants)
{
    monitor_config cfg;
    cfg.monitor_mask = 0xFFF;
    cfg.mini_output = 1;
    std::string mini = header(monitor_working_mask(cfg));
    // rfind from position 0 can match only at the start, which makes this a prefix test. VornSID,
    // ToolVersion and HotPotHist are missing from the short form.
    EXPECT_EQ(mini.rfind("Time,VornID,HotPot,Hotmem,setFreq,Freq,GfxVoltageSet,", 0), 0u) << mini;
    EXPECT_EQ(mini.find("seq,"), std::string::npos);
    EXPECT_EQ(mini.find("rdi"), std::string::npos);
    EXPECT_EQ(mini.find("SocVoltageSet"), std::string::npos);

    // Each diode is followed by a column named z for its raw code. The diode mask alone also
    // brings in HotPot, without HotPotHist.
    std::string raw = header(MON_FULL_CSV | MON_RDI_ALL | MON_RAW_CODES | MON_EXT_DIODE);
    EXPECT_NE(raw.find("HotPot,rdi0l0,z,rdi0l1,z,"), std::string::npos) << raw;
    EXPECT_NE(raw.find("rdi2r15,z,extdiode0,z,extdiode1,z,extdiode2,z,seq,"), std::string::npos) << raw;

    EXPECT_EQ(header(MON_FULL_CSV | MON_SENSOR | MON_DTS),
              "Time,VornID,VornSID,ToolVersion,dts1(soc),dts14(soc),dts20(gfx),dts40(gfx),dts53(gfx),"
              "sensor0,sensor1,sensor2,seq,");
    // Regulator columns need the rail switch and the output current.
    EXPECT_EQ(header(MON_FULL_CSV | MON_VR_ON | MON_VR_IOUT, 4, 3),
              "Time,VornID,VornSID,ToolVersion,vr0_0_temp,vr0_0_iout,vr0_1_temp,vr0_1_iout,vr1_0_temp,vr1_0_iout,seq,");
    // Without the rail switch the three rails add no columns. With it, rail i is named by i / 2
    // and i % 2, so rail 2 is vr1_0.
    EXPECT_EQ(header(MON_FULL_CSV | MON_VR_IOUT, 4, 3), "Time,VornID,VornSID,ToolVersion,seq,");
}

TEST(MonitorLogColumns, RowValuesLineUpWithTheHeader)
{
    // Zeroed fields print as zeros, so the few distinct values set below reveal a column that has
    // slipped by one place.
    monitor_snapshot s{};
    snprintf(s.stamp, sizeof(s.stamp), "[2026-01-02 03:04:05.006]");
    s.dev = 1;
    s.sid = "ABC";
    s.seq = 7;
    s.temp.hotspot = 61.5f;
    s.temp.hotspot_max = 70.25f;
    s.temp.rdi[95] = 42.0f;
    s.temp.rdi_z[95] = 0x1ab;
    s.temp.mem_hotspot = 55;
    s.clk.setting[0] = 1700;
    s.clk.trace[0] = 1650.5f;
    s.clk.trace[1] = 1000;
    // The memFreq column takes trace[3], not trace[2].
    s.clk.trace[3] = 1600;
    s.pm.v_set[3] = 1.2f;
    s.pm.chip_power[3] = 9.5f;
    s.pm.board_power_total = 300;
    s.dts.temp[53] = 33.0f;
    s.temp.sensor[2] = -30.0f;
    uint32_t m = MON_FULL_CSV | 0xFFF | MON_RAW_CODES | MON_DTS | MON_SENSOR;
    auto cols = monitor_csv_columns(m, 4, 0);
    char row[8192];
    ASSERT_GT(record::csv_row(cols, &s, row, sizeof(row)), 0);
    std::string r = row;
    // The 0.0.18 is the ToolVersion field written out, here and in the serial test below, so both
    // must follow a version change.
    EXPECT_EQ(r.rfind("[2026-01-02 03:04:05.006],1,ABC,0.0.18,61.500000,70.250000,55,1700.000000,1650.500000,"
                      "1000.000000,1600.000000,",
                      0),
              0u)
        << r;
    // Plane 3 fills the Mem1 columns: set voltage, telemetry, current and power, followed by
    // ChipPower and BoardPower.
    EXPECT_NE(r.find("1.200000,0.000000,0.000000,9.500000,0.000000,300.000000,"), std::string::npos) << r;
    // The last diode prints its code in hex without a prefix, then come four whole-number stack
    // temperatures, five dts values, three sensors and the sequence number.
    EXPECT_NE(r.find("42.000000,1ab,0,0,0,0,0.000000,0.000000,0.000000,0.000000,33.000000,"
                     "0.000000,0.000000,-30.000000,7,\n"),
              std::string::npos)
        << r;
}

TEST(MonitorLogColumns, ASerialWithASeparatorStaysOneField)
{
    // A serial typed with -S is quoted only when a reader would split it.
    struct {
        // The second string is the field as the row must hold it: wrapped in quotes, with each
        // inner quote doubled.
        const char *sid, *field;
    } cases[] = {
        {"ABC", "ABC"},
        {"A,B", "\"A,B\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
    };
    monitor_snapshot s{};
    snprintf(s.stamp, sizeof(s.stamp), "[2026-01-02 03:04:05.006]");
    s.dev = 1;
    s.seq = 7;
    // With no stacks, rails or reading bits only the fixed columns remain, so the whole row can be
    // compared.
    auto cols = monitor_csv_columns(MON_FULL_CSV, 0, 0);
    for (auto &c : cases) {
        s.sid = c.sid;
        char row[256];
        ASSERT_GT(record::csv_row(cols, &s, row, sizeof(row)), 0) << c.sid;
        EXPECT_EQ(std::string(row), std::string("[2026-01-02 03:04:05.006],1,") + c.field + ",0.0.18,7,\n");
    }
}

TEST(MonitorLogColumns, HeaderAndRowHaveOneLengthForAnyMask)
{
    // The fixed seed gives the same 300 combinations on each run, so a failure can be repeated
    // from its printed mask.
    std::mt19937 rng(19);
    monitor_snapshot s{};
    for (int n = 0; n < 300; n++) {
        uint32_t m = rng() & 0xFFFFFFF;
        uint32_t rails = rng() % 17;
        int mcs = (int)(rng() % 9);
        auto cols = monitor_csv_columns(m, mcs, rails);
        std::string h;
        record::csv_header(cols, &h);
        static char row[16384];
        ASSERT_GT(record::csv_row(cols, &s, row, sizeof(row)), 0);
        std::string r = row;
        ASSERT_EQ(r.back(), '\n');
        // Each field ends with a comma, the last one too, so the comma count is the column count.
        // This holds because the zeroed snapshot has no serial that brings a comma of its own.
        EXPECT_EQ(std::count(h.begin(), h.end(), ','), std::count(r.begin(), r.end(), ','))
            << std::hex << m << " rails " << rails;
        EXPECT_EQ(h.back(), ',');
    }
}
