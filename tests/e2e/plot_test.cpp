// kestrel-plot on the three kinds of log: a monitor log from a run against
// kestrel-sim, a firmware monitor-table log and a fan demonstration log
// (small fixtures with the commands' own headers): a well-formed SVG with
// one panel per quantity and a line per column; and what it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/monitor_support.h"
#include "table.h"

namespace {

void write_text(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The SVG parsed by Python's XML parser: its text elements, one a line, or
// the parser's complaint (status 1).
RunResult svg_texts(const std::string &svg)
{
    return run_program({"python3", "-c",
                        "import sys, xml.etree.ElementTree as E\n"
                        "root = E.parse(sys.argv[1]).getroot()\n"
                        "assert root.tag.endswith('svg'), root.tag\n"
                        "for t in root.iter():\n"
                        "    if t.tag.endswith('text'): print(''.join(t.itertext()).strip())\n",
                        svg});
}

} // namespace

TEST(KestrelPlot, DrawsEachKindOfLog)
{
    TempDir dir;
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(sim.ok());
    std::string monitor_csv = dir.path() + "/monitor.csv";
    RunResult m = sim.kestrel({"monitor", "-m", "3", "--grap-count", "4", "-i", "20", "-s", monitor_csv});
    ASSERT_EQ(m.status, 0) << m.err;

    std::string table_csv = dir.path() + "/table_0.csv";
    write_text(table_csv, std::string(monitor_csv_header()) +
                              "Mon Dec 21 05:02:47 2026,1,10,5,2,2,0.85,0.8,1.1,1.1,0.85,0.8,60,50,55,45,1500,1500,"
                              "900,40,60,0,1,1,3000,2,250,300,\n"
                              "Mon Dec 21 05:02:49 2026,2,12,5,2,2,0.85,0.8,1.1,1.1,0.85,0.8,62,51,56,45,1450,1500,"
                              "900,40,60,0,1,1,3000,2,270,320,\n");
    std::string fan_csv = dir.path() + "/fan.log";
    write_text(fan_csv, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n"
                        "0, 0, 60.000000, 40.000000, 38.000000, 59.500000\n"
                        "500, 0, 62.000000, 45.000000, 41.000000, 60.250000\n"
                        "1000, 1, 63.000000, 50.000000, 47.000000, 61.000000\n");

    struct Case {
        std::string csv, kind;
        std::vector<std::string> titles; // panel titles and column names drawn
        std::vector<std::string> absent;
    } cases[] = {
        {monitor_csv, "monitor",
         {"Temperatures", "Clocks", "Power", "HotPot", "Freq", "setFreq", "GfxPower", "BoardPower"},
         {"Fan", "VornID", "GfxCurrent"}},
        {table_csv, "monitor-table",
         {"Temperatures", "Clocks", "Power", "T_hot", "T_edge", "F_gfx", "socketpower", "cardpower"},
         {"Fan", "seqId", "C_gfx"}},
        {fan_csv, "fan", {"Temperatures", "Fan", "temperature", "chip_filter", "fan_setting"}, {"Clocks", "Power"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        std::string svg = dir.path() + "/" + c.kind + ".svg";
        RunResult r = run_program({KESTREL_PLOT, c.csv, "-o", svg});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(c.kind + " log"), std::string::npos) << r.out;
        RunResult t = svg_texts(svg);
        ASSERT_EQ(t.status, 0) << t.err;
        std::vector<std::string> texts = monitor_lines(t.out);
        auto has = [&](const std::string &s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
        for (const std::string &s : c.titles)
            EXPECT_TRUE(has(s)) << s << " not drawn:\n" << t.out;
        for (const std::string &s : c.absent)
            EXPECT_FALSE(has(s)) << s << " drawn:\n" << t.out;
    }

    // Without -o the picture goes beside the log.
    ASSERT_EQ(run_program({KESTREL_PLOT, fan_csv}).status, 0);
    EXPECT_EQ(svg_texts(dir.path() + "/fan.svg").status, 0);
}

TEST(KestrelPlot, RefusesWhatItCannotDraw)
{
    TempDir dir;
    std::string other = dir.path() + "/other.csv", empty = dir.path() + "/empty.csv";
    write_text(other, "a,b,c\n1,2,3\n");
    write_text(empty, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n");
    struct Case {
        std::string csv, error;
    } cases[] = {
        {other, "not a monitor, monitor-table or fan log"},
        {empty, "no rows to draw"},
        {dir.path() + "/missing.csv", "No such file"},
    };
    for (const Case &c : cases) {
        RunResult r = run_program({KESTREL_PLOT, c.csv, "-o", dir.path() + "/out.svg"});
        EXPECT_EQ(r.status, 1) << c.csv;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    RunResult r = run_program({"sh", "-c", "ls -A '" + dir.path() + "'"});
    EXPECT_EQ(r.out, "empty.csv\nother.csv\n");
}

TEST(KestrelPlot, ALogsNameIsOnlyText)
{
    // The name goes into the picture's title: a line break in it must not
    // end gnuplot's command and start one of the name's own.
    TempDir dir;
    std::string name = "fan\n!touch ran\n.log";
    write_text(dir.path() + "/" + name, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n"
                                        "0, 0, 60.000000, 40.000000, 38.000000, 59.500000\n"
                                        "500, 0, 62.000000, 45.000000, 41.000000, 60.250000\n");
    RunResult r = run_program({"sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\" -o out.svg", "sh", dir.path(), KESTREL_PLOT,
                               name});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(access((dir.path() + "/ran").c_str(), F_OK), -1) << "gnuplot ran a command from the file name";
    EXPECT_EQ(svg_texts(dir.path() + "/out.svg").status, 0);
}
