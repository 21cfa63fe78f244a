// The PSM logger's CSV text and its watchdog budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "psmlogger.h"

namespace {

// Checks the text of the CSV header and row, the arithmetic of the watchdog budget and the filling
// of a bounded title area. The CSV tests split a line with columns() and compare cells by index,
// so header and row are tied by position: 147 cells without a tag, 148 with one. The row test uses
// a record whose entry k holds 1000 + k, so a printed number names the entry it came from.
// columns() yields no empty cell after a final comma, and callers strip the newline before
// splitting.
std::vector<std::string> columns(const std::string &line)
{
    std::vector<std::string> c;
    std::istringstream is(line);
    for (std::string f; std::getline(is, f, ',');)
        c.push_back(f);
    return c;
}

TEST(PsmLoggerCsv, HeaderInBothModesWithAndWithoutATag)
{
    std::string max = psm_log_header(1, nullptr);
    ASSERT_EQ(max.back(), '\n');
    ASSERT_EQ(max[max.size() - 2], ',');
    std::vector<std::string> c = columns(max.substr(0, max.size() - 1));
    // 3 + 15 pairs + 4 + 52 pairs + 4 + 2
    ASSERT_EQ(c.size(), 147u);
    // In the first group sensor i has its max at 3 + 2i and its average at 4 + 2i, so sensor 14
    // gives 31 and 32. The second group starts at 37, which puts sensor 51 at 139 and 140.
    struct At {
        size_t i;
        const char *name;
    } at[] = {
        {0, "time"},
        {1, "version"},
        {2, "temperature"},
        {3, "soc_psm_max_0"},
        {4, "soc_psm_avg_0"},
        {31, "soc_psm_max_14"},
        {32, "soc_psm_avg_14"},
        {33, "soc_psm_max_max"},
        {34, "soc_psm_max_avg"},
        {35, "soc_psm_avg_max"},
        {36, "soc_psm_avg_avg"},
        {37, "gfx_psm_max_0"},
        {38, "gfx_psm_avg_0"},
        {139, "gfx_psm_max_51"},
        {140, "gfx_psm_avg_51"},
        {141, "gfx_psm_max_max"},
        {142, "gfx_psm_max_avg"},
        {143, "gfx_psm_avg_max"},
        {144, "gfx_psm_avg_avg"},
        {145, "clkb_psm_max"},
        {146, "clkb_psm_avg"},
    };
    for (const At &a : at)
        EXPECT_EQ(c[a.i], a.name) << a.i;

    // The min form is the max form with every "max" read "min".
    std::string min = psm_log_header(0, nullptr), want = max;
    // Each pass removes one "max" and "min" cannot form a new one, so the search comes to an end.
    for (size_t p; (p = want.find("max")) != std::string::npos;)
        want.replace(p, 3, "min");
    EXPECT_EQ(min, want);
    EXPECT_EQ(min.substr(0, 74),
              "time,version,temperature,soc_psm_min_0,soc_psm_avg_0,soc_psm_min_1,soc_psm");

    // A tag adds one leading column, whatever the tag says.
    EXPECT_EQ(psm_log_header(1, "run7"), "tag," + max);
    // An empty string still counts as a tag; a null pointer is what leaves the column out.
    EXPECT_EQ(psm_log_header(0, ""), "tag," + min);
}

TEST(PsmLoggerCsv, RowTakesEachEntryFromItsPlaceInTheRecord)
{
    uint32_t rec[PSM_RECORD_ENTRIES];
    for (int k = 0; k < PSM_RECORD_ENTRIES; k++)
        rec[k] = 1000u + (uint32_t)k;
    struct tm t = {};
    // struct tm counts years from 1900 and months from 0, so these values print as 2026-01-02.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    std::string row = psm_log_row("bench-a", &t, 65.456f, rec);
    ASSERT_EQ(row.back(), '\n');
    std::vector<std::string> c = columns(row.substr(0, row.size() - 1));
    ASSERT_EQ(c.size(), 148u); // the tagged header's width
    EXPECT_EQ(c[0], "bench-a");
    EXPECT_EQ(c[1], "[2026-01-02 03:04:05]");
    EXPECT_EQ(c[2], "v0.0.0");
    EXPECT_EQ(c[3], "65.46");
    std::vector<std::string> want;
    // The record keeps the 15 averages first and the extremes after them, but the row pairs them
    // by sensor, extreme first: sensor 2 prints 1017, then 1002.
    for (int i = 0; i < 15; i++) {
        want.push_back(std::to_string(1015 + i)); // extreme
        want.push_back(std::to_string(1000 + i)); // average
    }
    // The four summaries are printed from the last entry to the first, to match the header's order
    // max_max, max_avg, avg_max, avg_avg.
    for (int k : {1137, 1136, 1135, 1134})
        want.push_back(std::to_string(k));
    for (int j = 0; j < 52; j++) {
        want.push_back(std::to_string(1082 + j));
        want.push_back(std::to_string(1030 + j));
    }
    // The second group's summaries are reversed in the same way, while the closing pair, 142 and
    // 143, keeps record order.
    for (int k : {1141, 1140, 1139, 1138, 1142, 1143})
        want.push_back(std::to_string(k));
    EXPECT_EQ(std::vector<std::string>(c.begin() + 4, c.end()), want);

    // Without a tag the row starts at the time.
    std::string plain = psm_log_row(nullptr, &t, 5.0f, rec);
    EXPECT_EQ(plain.substr(0, 39), "[2026-01-02 03:04:05],v0.0.0,5.00,1015,");
}

TEST(PsmLoggerWatchdog, BudgetIsLoopsTimesIntervalAndTrafficIn64Bits)
{
    // Each loop costs its interval plus 40, so 3 loops at 100 give 3 * 140 = 420. The last two
    // rows overflow at different steps: first the product, then the sum of interval and 40.
    struct Case {
        uint64_t loops, interval, budget;
    } cases[] = {
        {0, 100, 0},
        {1, 0, 40},
        {3, 100, 420},
        {1000, 1, 41000},
        {100000000, 1000, 104000000000ull},          // past 32 bits
        {UINT64_MAX / 41, 1, (UINT64_MAX / 41) * 41}, // the largest that fits
        {UINT64_MAX / 41 + 1, 1, UINT64_MAX},         // saturates
        {2, UINT64_MAX - 10, UINT64_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(psm_watchdog_budget_ms(c.loops, c.interval), c.budget) << c.loops << " x " << c.interval;
}

TEST(PsmLoggerWatchdog, TitleFillsTheAreaAndStopsBeforeItsEnd)
{
    // One byte of the area goes to the terminating NUL. The title has 25 characters, so 30 leaves
    // four spaces of padding, 26 fits exactly, 10 keeps nine characters and 1 holds the NUL alone.
    struct Case {
        size_t area;
        const char *want;
    } cases[] = {
        {30, "psmlogger timeout monitor    "},
        {26, "psmlogger timeout monitor"},
        {10, "psmlogger"},
        {1, ""},
    };
    for (const Case &c : cases) {
        std::string buf(c.area + 4, 'x'); // what lies beyond the area
        psm_write_title(buf.data(), buf.data() + c.area, "psmlogger timeout monitor");
        EXPECT_EQ(std::string(buf.c_str()), c.want) << c.area;
        EXPECT_EQ(buf.substr(c.area), "xxxx") << c.area;
    }
}

} // namespace
