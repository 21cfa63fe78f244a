// The monitor's CSV file and the trace clock names.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "monitor-csv.h"
#include "support/capture.h"
#include "support/run.h"
#include "support/spawn.h"

// Matching goes by prefix, so gfxc gives 0 and gfxm 13, and the underscore alone tells uclk_b (4)
// from uclkb (3). The highest number accepted is 13, so memclk is refused here although
// clock_name_to_id gives it 14.
TEST(MonitorTraceClock, NamesAndNumbers)
{
    struct {
        const char *text;
        int id;
    } cases[] = {
        {"gfxclk", 0}, {"gfxc", 0},   {"gfxaltclk", 10}, {"gfxm", 13},   {"fclk", 2},     {"lclk", 9},
        {"smnclk", 6}, {"mp0", 5},    {"mp1clk", 7},     {"socclk", 1},  {"waflclk", 8},  {"uclk_b", 4},
        {"uclkb", 3},  {"uclk", 3},   {"encclk", 11},    {"decclk", 11}, {"0", 0},        {"13", 13},
        // refused: beyond the clock table, the help's "walfclk", trailing
        // text, no digits, too short a prefix
        {"14", -1},    {"15", -1},    {"walfclk", -1},   {"3x", -1},     {"", -1},        {"gfx", -1},
        {"-1", -1},    {"xyz", -1},   {"memclk", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(monitor_trace_clock_id(c.text), c.id) << c.text;
    EXPECT_EQ(monitor_trace_clock_id(nullptr), -1);
}

TEST(MonitorCsvFile, HeaderThenOneWholeRowPerCycle)
{
    TempDir dir;
    std::string path = dir.path() + "/log.csv";
    monitor_csv csv;
    // This mask goes in as it stands, without monitor_working_mask; the 4 is the memory controller
    // count and the 0 the rail count.
    uint32_t m = MON_FULL_CSV | 0xFFF | MON_DTS;
    ASSERT_EQ(create_csv_file(&csv, path.c_str(), m, 4, 0), 0);
    auto s = std::make_unique<monitor_snapshot>();
    snprintf(s->stamp, sizeof(s->stamp), "[2026-01-02 03:04:05.006]");
    for (int i = 0; i < 3; i++) {
        s->seq = i;
        s->temp.hotspot = 50.0f + i;
        save_csv_file(&csv, s.get());
        // Each row is in the file as soon as it is saved.
        std::string now = read_file(path);
        // The file is read while the log is still open, so save_csv_file has to push each row out
        // of any buffer. After cycle i there are the header and i + 1 rows, hence 2 + i newlines.
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 2 + i);
    }
    EXPECT_EQ(close_csv_file(&csv), 0);
    std::istringstream in(read_file(path));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("Time,VornID,VornSID,ToolVersion,HotPot,", 0), 0u);
    for (auto &l : lines) {
        EXPECT_EQ(std::count(l.begin(), l.end(), ','), std::count(lines[0].begin(), lines[0].end(), ',')) << l;
        EXPECT_EQ(l.back(), ',');
    }
    EXPECT_NE(lines[3].find(",52.000000,"), std::string::npos);
    EXPECT_EQ(lines[3].substr(lines[3].size() - 3), ",2,");
}

TEST(MonitorCsvFile, WriteErrorsAreReportedOnceAndFailTheClose)
{
    monitor_csv csv;
    std::string err = captured_stderr([&] {
        // On Linux /dev/full opens normally but fails writes for lack of space, so creation still
        // returns 0 and the trouble shows up only later.
        ASSERT_EQ(create_csv_file(&csv, "/dev/full", MON_FULL_CSV | 0xFFF, 4, 0), 0);
        auto s = std::make_unique<monitor_snapshot>();
        for (int i = 0; i < 3; i++)
            save_csv_file(&csv, s.get());
        EXPECT_EQ(close_csv_file(&csv), -1);
    });
    size_t first = err.find("CSV write error");
    ASSERT_NE(first, std::string::npos) << err;
    // Three saves and the close all meet the failing device, yet a search past the first message
    // must find no second one.
    EXPECT_EQ(err.find("CSV write error", first + 1), std::string::npos) << err;
}

TEST(MonitorCsvFile, NoFileAndAFileThatCannotBeOpened)
{
    // A null path means no log was asked for, which is not an error. Saving must then return
    // before it touches the snapshot, which is null here.
    monitor_csv none;
    EXPECT_EQ(create_csv_file(&none, nullptr, 0xFFF, 4, 0), 0);
    monitor_snapshot *s = nullptr;
    save_csv_file(&none, s);
    EXPECT_EQ(close_csv_file(&none), 0);

    monitor_csv bad;
    std::string err = captured_stderr([&] {
        EXPECT_EQ(create_csv_file(&bad, "/nonexistent-dir/log.csv", 0xFFF, 4, 0), -1);
    });
    EXPECT_NE(err.find("[ERROR]:fopen(/nonexistent-dir/log.csv) error ("), std::string::npos) << err;
    EXPECT_EQ(bad.f, nullptr);
}
