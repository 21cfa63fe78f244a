// The monitor's terminal displays from filled records.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "monitor.h"
#include "support/capture.h"

namespace {
// A final newline adds no extra element, while an empty line in the middle or at the end is kept
// as an empty string. The line counts below rely on both.
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}
// Strips the escape sequences that set colours, so that a string's size is its visible width.
std::string without_colours(const std::string &s)
{
    return std::regex_replace(s, std::regex("\033\\[[0-9;]*m"), "");
}
} // namespace

TEST(MonitorDisplay, FloorPlanPlacesEveryDiodeOnce)
{
    std::set<int> seen;
    int cells = 0;
    for (int r = 0; r < MON_PLAN_ROWS; r++)
        for (int c = 0; c < MON_PLAN_COLS; c++) {
            int i = monitor_plan_cell(r, c);
            if (i < 0)
                continue;
            cells++;
            EXPECT_LT(i, MON_RDIS);
            seen.insert(i);
        }
    // As many filled cells as diodes, as many distinct indices, and none at or above MON_RDIS:
    // together these prove that no diode is missing or drawn twice. A negative index marks an
    // empty cell.
    EXPECT_EQ(cells, MON_RDIS);
    EXPECT_EQ(seen.size(), (size_t)MON_RDIS);
    // Spot checks by name: rdi2l08 top left, rdi1r00 bottom right.
    EXPECT_EQ(monitor_plan_cell(0, 0), 2 * 32 + 8);
    // An index is 32 times the digit after rdi plus the number, with the r diodes 16 after the l
    // ones. So rdi2l08 is 64 + 8 = 72 and rdi1r00 is 32 + 16 + 0 = 48.
    EXPECT_EQ(monitor_plan_cell(18, 12), 32 + 16);
    EXPECT_EQ(monitor_plan_cell(11, 12), 32 + 6);
}

TEST(MonitorDisplay, FloorPlanFrameAndColours)
{
    auto ti = std::make_unique<temperature_info>();
    // The other diodes stay within 50 to 59, so the 80 and the 40 set next are the only extremes.
    // hotspot and rdi_min are filled by hand to agree with them.
    for (int i = 0; i < MON_RDIS; i++)
        ti->rdi[i] = 50.0f + (float)(i % 10);
    ti->rdi[2 * 32 + 8] = 80.0f; // top-left cell, the hottest
    ti->rdi[32 + 16] = 40.0f;    // bottom-right cell, the coolest
    ti->hotspot = 80.0f;
    ti->rdi_min = 40.0f;
    std::string out = captured_stdout([&] { display_temperature_info(ti.get(), MON_RDI_ALL | MON_FLOOR_PLAN); });
    auto l = lines_of(out);
    // Title, top edge, top rule, two lines for each of 19 rows, bottom rule, bottom edge and one
    // closing line make 44. Row r therefore has its names at l[3 + 2 * r] and its temperatures on
    // the line after.
    ASSERT_EQ(l.size(), 1u + 1 + 1 + 2 * 19 + 1 + 1 + 1) << out;
    EXPECT_EQ(l[0], "RDI temprature:");
    auto sp = [](int n) { return std::string(n, ' '); };
    EXPECT_EQ(l[1], sp(5) + "|" + sp(13) + "H" + sp(12) + "|" + sp(13) + "G" + sp(12) + "|tmon0-1|" + sp(13) + "F" +
                        sp(12) + "|" + sp(13) + "E" + sp(12) + "|");
    // Thirteen cells of nine columns give 117 dashes.
    std::string rule;
    for (int c = 0; c < 13; c++)
        rule += "---------";
    EXPECT_EQ(l[2], "**A***" + rule + "-");
    EXPECT_EQ(l[3].substr(0, 15), sp(5) + "| rdi2l08 ");
    EXPECT_EQ(l[4].substr(0, 6), sp(5) + "|");
    // Bold red marks the hottest cell, and bold green the coolest one further down. The visible
    // part, brackets and trailing space included, is nine columns.
    EXPECT_NE(l[4].find("\033[0m\033[1;31m[ 80.00] \033[0m"), std::string::npos) << l[4];
    // Row 1 holds a single diode; its twelve empty cells are still padded with nine spaces each,
    // which keeps the right edge in line.
    EXPECT_EQ(l[5], "-----| rdi2l00 " + sp(9 * 12) + "|--");
    // row 2: J on the left, D on the right
    EXPECT_EQ(l[7][4], 'J');
    EXPECT_EQ(l[7].back(), 'D');
    EXPECT_EQ(l[3 + 2 * 11 + 1].substr(0, 6), "tmon2|");
    EXPECT_EQ(l[3 + 2 * 12].substr(l[3 + 2 * 12].size() - 5), "|pcie");
    std::string last_row = l[3 + 2 * 18 + 1];
    EXPECT_NE(last_row.find("\033[0m\033[1;32m[ 40.00] \033[0m"), std::string::npos) << last_row;
    // Every cell is nine columns wide whatever its colour.
    for (int r = 0; r < 19; r++)
        EXPECT_EQ(without_colours(l[3 + 2 * r + 1]).size(), 5u + 1 + 13 * 9 + 1) << r;
    // Rows end at l[3 + 2 * 18 + 1] = l[40], so the bottom rule is l[41] and the edge labels
    // l[42].
    EXPECT_EQ(l[41], sp(5) + "-" + rule + "-");
    // The bottom edge line is as wide as the top one (two spaces between
    // the middle bars, from the space counts on either side).
    EXPECT_EQ(l[42].size(), l[1].size());
    EXPECT_EQ(l[42], sp(5) + "|" + sp(13) + "N" + sp(12) + "|" + sp(13) + "P" + sp(15) + "|" + sp(2) + "|" + sp(15) +
                         "Q" + sp(12) + "|" + sp(13) + "R" + sp(12) + "|");
}

TEST(MonitorDisplay, TemperatureLinesByMask)
{
    auto ti = std::make_unique<temperature_info>();
    ti->hotspot = 61.5f;
    ti->hotspot_min = 40;
    ti->hotspot_max = 70;
    ti->rdi[0] = 33.25f;
    ti->rdi_z[0] = 0xabc;
    ti->ext[1] = 25.5f;
    ti->ext_z[1] = 0x12;
    ti->mem[0] = 45;
    ti->mem_hotspot = 45;
    // 0xF0 takes in the diode and memory lists and both hotspots; the other two bits add the
    // external diodes and the raw codes in brackets.
    std::string all = captured_stdout([&] { display_temperature_info(ti.get(), 0xF0 | MON_EXT_DIODE | MON_RAW_CODES); });
    EXPECT_NE(all.find("RDI temprature:\n33.25(  abc), 0.00(    0), "), std::string::npos) << all;
    EXPECT_NE(all.find("RDI HotPot temprature: 61.50 (40.00~70.00)\n"), std::string::npos);
    EXPECT_NE(all.find("EXT RDI1 25.50(12)\n"), std::string::npos);
    // Only mem[0] was filled; a memory reading of 0 is shown as dashes, not as a temperature.
    EXPECT_NE(all.find("MEM temprature:\n 45 --- --- --- \n"), std::string::npos) << all;
    EXPECT_NE(all.find("MEM HotPot temprature: 45 \n"), std::string::npos);
    // In order: the title, six lines of diodes, the hotspot, three external diodes, the memory
    // title with its values, and the memory hotspot.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 6 + 1 + 3 + 2 + 1);
    std::string rdis = captured_stdout([&] { display_temperature_info(ti.get(), MON_RDI_ALL); });
    // The list bit alone still brings the hotspot line, but it ends after the value, without the
    // min~max range.
    EXPECT_NE(rdis.find("RDI HotPot temprature: 61.50\n"), std::string::npos) << rdis;
    // With no temperature bit in the mask not even a title may appear.
    EXPECT_EQ(captured_stdout([&] { display_temperature_info(ti.get(), MON_VR_ANY | MON_POWER_ANY); }), "");
}

TEST(MonitorDisplay, ClockTableShowsTheAskedClocks)
{
    clock_info ci{};
    // The init call supplies the clock names, so it has to come before the readings are set and
    // the tables are printed.
    clock_info_init(&ci);
    ci.setting[0] = 1500;
    ci.trace[0] = 1499.5f;
    ci.deep_sleep[0] = 1;
    ci.fsm_status[0] = 0x10111;
    ci.status[0] = (1u << 18) | (1u << 19);
    std::string out = captured_stdout([&] {
        display_clock_info(&ci, MON_GFX_FREQ | MON_CLOCK_STATUS);
        display_clock_fsm_status(&ci, MON_GFX_FREQ | MON_CLOCK_STATUS);
    });
    auto l = lines_of(out);
    // Each table has a title, a column line and two clocks, because MON_GFX_FREQ selects clock 10
    // as well as clock 0.
    ASSERT_EQ(l.size(), 2u + 2 + 2 + 2) << out; // two clocks in each table
    EXPECT_EQ(l[0], "### CLOCK INFO ###:");
    EXPECT_EQ(l[1], "SKEP       name: setting|    dfs|    vco|  trace| refclk|     ds");
    EXPECT_EQ(l[2], "SKEP     gfxclk: 1500.00|   0.00|   0.00|1499.50|   0.00|      1");
    EXPECT_NE(l[3].find(ci.name[10]), std::string::npos);
    EXPECT_EQ(l[4], "###CLOCK STATUS####:");
    EXPECT_EQ(l[6], "VORN     gfxclk:          1|         1|         1|              1|          1|         1|"
                    "            0|            1");
    // A clock bit without MON_CLOCK_STATUS leaves the status table out entirely.
    EXPECT_EQ(captured_stdout([&] { display_clock_fsm_status(&ci, MON_GFX_FREQ); }), "");
}

TEST(MonitorDisplay, PowerTableOnSvi3HasThreePlanes)
{
    pm_info pm{};
    const char *names[] = {"VDDCR_GFX", "VDDCR_SOC", "VDDIO_MEM", "VDD_EXTRA"};
    for (int p = 0; p < 4; p++)
        pm.plane_name[p] = names[p];
    pm.v_set[0] = 0.75f;
    pm.chip_power_total = 123.4567f;
    pm.board_power_total = 150;
    pm.svi3 = 1;
    std::string out = captured_stdout([&] { display_power_info(&pm, MON_POWER_ANY); });
    auto l = lines_of(out);
    // Four planes are named but only three are printed: title, columns, three planes, then the
    // chip and board totals, which puts the chip total at l[5].
    ASSERT_EQ(l.size(), 1u + 1 + 3 + 2) << out;
    EXPECT_EQ(l[1], "SKEP     vol name:    V(set)|   V(tel)|        I|   CHIP-P|  IR-Loss|     VR-P");
    EXPECT_EQ(l[2], "SKEP    VDDCR_GFX:   0.7500V|  0.0000V|  0.0000A|  0.0000W|  0.0000W|  0.0000W");
    EXPECT_EQ(l[5], "SKEP CHIP                   POWER   : 123.4567W");
    // Clearing svi3 brings the fourth plane back, so it was the flag that hid it.
    pm.svi3 = 0;
    EXPECT_NE(captured_stdout([&] { display_power_info(&pm, MON_MEM_POWER); }).find("VDD_EXTRA"), std::string::npos);
}

TEST(MonitorDisplay, RegulatorTableColumnsFollowTheMask)
{
    auto vr = std::make_unique<vr_info>();
    vr->plane_count = 3;
    const char *names[] = {"VDDCR_GFX", "VDDCR_SOC", "VDDIO_MEM"};
    for (int i = 0; i < 3; i++) {
        vr->name[i] = names[i];
        // Plane 1 is disabled, so its row must be missing from the table below.
        vr->enable[i] = i != 1;
        vr->current_in[i] = 1.5f + i;
        vr->temperature[i] = 40.0f + i;
    }
    std::string out =
        captured_stdout([&] { display_vr_info(vr.get(), MON_VR_ON | MON_VR_IIN | MON_VR_TEMP); });
    // Columns keep the table's own order, temperature before input current, whatever the order of
    // the mask bits. Plane 2 shows 40 + 2 and 1.5 + 2.
    EXPECT_EQ(out, "          plane name:temperture| currentin|\n"
                   "           VDDCR_GFX:     40.00|      1.50|\n"
                   "           VDDIO_MEM:     42.00|      3.50|\n");
    // MON_VR_ON switches the table on; column bits without it print nothing.
    EXPECT_EQ(captured_stdout([&] { display_vr_info(vr.get(), MON_VR_ANY); }), "");
}

TEST(MonitorDisplay, DtsSixteenALine)
{
    auto di = std::make_unique<dts_info>();
    // At sixteen readings a line, index 16 is the first value of the second line, l[1].
    di->temp[16] = 42.5f;
    di->cpo[0] = 0x1234;
    std::string out = captured_stdout([&] { display_dts_info(di.get(), MON_DTS | MON_DTS_CPO); });
    auto l = lines_of(out);
    // Four lines of temperatures, four of codes and a blank line at the end.
    ASSERT_EQ(l.size(), 4u + 4 + 1) << out;
    EXPECT_EQ(l[1].rfind("42.50, 0.00, ", 0), 0u) << l[1];
    EXPECT_EQ(l[4].rfind("0x00001234, 0x00000000, ", 0), 0u) << l[4];
    EXPECT_EQ(l[8], "");
    // The codes only accompany the temperatures: MON_DTS_CPO without MON_DTS prints nothing.
    EXPECT_EQ(captured_stdout([&] { display_dts_info(di.get(), MON_DTS_CPO); }), "");
}
