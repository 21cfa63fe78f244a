// The built monitor command against kestrel-sim: the help texts, what the
// options and modes make a run do (seen in its output and its CSV file), and
// the over-temperature guard driven through the emulator's controls.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/monitor_support.h"

namespace {

class MonitorCommand : public ::testing::Test {
  protected:
    SimProcess sim_{{"--board", "17"}};
    TempDir dir_;
    std::string csv_ = dir_.path() + "/m.csv";

    RunResult run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "monitor");
        return sim_.kestrel(args, {{"TZ", "UTC"}}, 60);
    }
    std::vector<std::string> csv_lines() const { return monitor_lines(read_file(csv_)); }
};

TEST_F(MonitorCommand, HelpTexts)
{
    ASSERT_TRUE(sim_.ok());
    // The basic help for -h, for what is not an option, and for every value
    // the command refuses; --help alone gives the full one. The board's
    // rails in the full help come from the board the device reports.
    struct Case {
        std::vector<std::string> args;
        const char *golden;
    } cases[] = {
        {{"-h"}, "monitor_help.txt"},
        {{"--no-such-option"}, "monitor_help.txt"},
        {{"--vr-type", "1"}, "monitor_help.txt"},
        {{"-i", "12x"}, "monitor_help.txt"},
        {{"-m", "0x"}, "monitor_help.txt"},
        {{"--monitor-mask", ""}, "monitor_help.txt"},
        {{"--trace-clock", "walfclk"}, "monitor_help.txt"},
        {{"--trace-clock", "14"}, "monitor_help.txt"},
        {{"--trace-frequency", "-5"}, "monitor_help.txt"},
        {{"--help"}, "monitor_help_full_17.txt"},
        {{"--help", "--board_type", "18"}, "monitor_help_full_18.txt"},
    };
    for (const Case &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 255) << c.args[0];
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        monitor_expect_golden(c.golden, r.out);
    }
    RunResult v = run({"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Version 0.0.18(3.0.0.7ab8f1-53d2dd), Develop\n");
}

TEST_F(MonitorCommand, ModesAndOptionsShapeTheRun)
{
    ASSERT_TRUE(sim_.ok());
    struct Case {
        std::vector<std::string> args;
        size_t rows;              // CSV rows written
        const char *mask;         // "monitor.monitor_mask = ..." line
        std::vector<const char *> shown, hidden;
    } cases[] = {
        // Without -m: the loop with display, default mask 0xFFF (0x80 added).
        {{"--grap-count", "3", "-i", "1"}, 3, "fff", {"Grab 3 times\n", "### CLOCK INFO ###", "MEM temprature"}, {}},
        // Mode 0 takes one snapshot whatever the interval; so does grab count 0.
        {{"-m", "0", "-i", "500"}, 1, "fff", {"power infomation"}, {}},
        {{"-m", "1", "-i", "1", "--grap-count", "0"}, 1, "fff", {"Grab 1 times\n"}, {}},
        // A mode above 9 is mode 0 (one snapshot, whatever the grab count).
        {{"-m", "10", "-i", "500", "--grap-count", "2"}, 1, "fff", {}, {}},
        // A given mask is used as given (no 0x80): RDIs and their hotspot only.
        {{"-m", "0", "--monitor-mask", "0x20"},
         1,
         "20",
         {"RDI temprature:", "RDI HotPot temprature: "},
         {"CLOCK INFO", "power infomation", "MEM temprature"}},
        // Mode 2: the floor plan, or with raw codes the plain list.
        {{"-m", "2", "--monitor-mask", "0x20"}, 1, "800020", {"|tmon0-1|"}, {}},
        {{"-m", "2", "--monitor-mask", "0x400020"}, 1, "400020", {"("}, {"|tmon0-1|"}},
        // Mode 3 and the back-door interval: loops without display or wait.
        {{"-m", "3", "-i", "1", "--grap-count", "4"}, 4, "fff", {"BOARD [ZEB_SLT_M1]"}, {"=====", "CLOCK INFO"}},
        {{"-m", "1", "-i", "40404", "--grap-count", "2", "-f", "1"}, 2, "fff", {"CLOCK INFO"}, {"\033[H\033[J"}},
        {{"-m", "1", "-i", "1", "--grap-count", "2", "-f", "1"}, 2, "fff", {"\033[H\033[J\n"}, {}},
        // Mini output: nothing on the screen, the short CSV.
        {{"--mini-output-file", "-i", "1", "--grap-count", "2"}, 2, "fff", {}, {"=====", "CLOCK INFO"}},
        // Mode 9 reads and shows the regulators' temperatures without the bits.
        {{"-m", "9", "--monitor-mask", "0x1"}, 1, "81001", {"plane name:temperture", "VDDCR_GFX:"}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-s", csv_});
        RunResult r = run(args);
        std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(std::string("monitor.monitor_mask = ") + c.mask + "\n"), std::string::npos)
            << what << "\n" << r.out.substr(0, 200);
        for (const char *s : c.shown)
            EXPECT_NE(r.out.find(s), std::string::npos) << what << ": " << s;
        for (const char *s : c.hidden)
            EXPECT_EQ(r.out.find(s), std::string::npos) << what << ": " << s;
        std::vector<std::string> lines = csv_lines();
        ASSERT_EQ(lines.size(), c.rows + 1) << what;
        for (size_t i = 1; i < lines.size(); i++)
            EXPECT_EQ(monitor_fields(lines[i]), monitor_fields(lines[0])) << what << " row " << i;
        // Pad 16 is driven only for the regulators, and left high.
        bool regulators = strtoul(c.mask, nullptr, 16) & 0x80000;
        EXPECT_EQ(monitor_gate(sim_), regulators ? "high" : "released") << what;
    }
    // The mini CSV keeps the hotspots and drops the lists and the sequence.
    run({"--mini-output-file", "-m", "0", "-s", csv_});
    std::string head = csv_lines().at(0);
    EXPECT_EQ(head.rfind("Time,VornID,HotPot,Hotmem,", 0), 0u) << head;
    EXPECT_EQ(head.find("rdi0l0"), std::string::npos) << head;
    EXPECT_EQ(head.find("seq"), std::string::npos) << head;
}

TEST_F(MonitorCommand, CacModesThroughTheCommand)
{
    ASSERT_TRUE(sim_.ok());
    // 5 and 7 take one sample on the screen whatever the interval; 6 and 8
    // log to their own file and without one end at once, printing nothing.
    struct Case {
        std::vector<std::string> args;
        std::vector<const char *> shown, hidden;
        const char *header; // the log's header; nullptr: no log
    } cases[] = {
        {{"-m", "5", "-i", "500"}, {"gfx current: ", " A\n"}, {"Soc Current"}, nullptr},
        {{"-m", "7", "-i", "500"},
         {" cac monitor\nSoc Current: ", "=======================>cac group\n", "total: 0\n"},
         {"gfx current"},
         nullptr},
        {{"-m", "6", "-i", "1"}, {}, {"current"}, nullptr},
        {{"-m", "8", "-i", "1"}, {}, {"current"}, nullptr},
        {{"-m", "6", "-i", "1", "--grap-count", "2"}, {"Grab 2 times\n"}, {"current"},
         "Time,VornID,VornSID,current,seq,"},
        {{"-m", "8", "-i", "1", "--grap-count", "2"}, {"Grab 2 times\n"}, {"Current"},
         "Time,VornID,VornSID,current,power,total,seq,"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        std::string what = args[0] + " " + args[1];
        std::remove(csv_.c_str());
        if (c.header)
            args.insert(args.end(), {"-s", csv_});
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.err, "") << what;
        for (const char *s : c.shown)
            EXPECT_NE(r.out.find(s), std::string::npos) << what << ": " << s << "\n" << r.out;
        for (const char *s : c.hidden)
            EXPECT_EQ(r.out.find(s), std::string::npos) << what << ": " << s << "\n" << r.out;
        if (!c.header) {
            EXPECT_EQ(read_file(csv_), "") << what;
            continue;
        }
        std::vector<std::string> lines = csv_lines();
        ASSERT_EQ(lines.size(), 3u) << what;
        EXPECT_EQ(lines[0], c.header) << what;
        EXPECT_EQ(lines[2].substr(lines[2].size() - 3), ",1,") << what;
    }
}

TEST_F(MonitorCommand, DeviceAndFileErrors)
{
    ASSERT_TRUE(sim_.ok());
    RunResult r = run({"-m", "0", "-d", "3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[ERROR]:[VORN 3] cannot open the device\n");
    uint64_t writes = sim_.counter(0, "smn_writes");
    r = run({"-m", "0", "-s", dir_.path() + "/no/such/dir/m.csv"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("[ERROR]:fopen(" + dir_.path() + "/no/such/dir/m.csv) error (No such file or directory)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("BOARD ["), std::string::npos);
    EXPECT_EQ(sim_.counter(0, "smn_writes"), writes) << "nothing written to the device before the file failed";
    // A file that takes no rows: reported once, the loop goes on, -1 at the end.
    r = run({"-i", "1", "--grap-count", "3", "--monitor-mask", "0x1", "-s", "/dev/full"});
    EXPECT_EQ(r.status, 255);
    size_t first = r.err.find("rows are being lost");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rows are being lost", first + 1), std::string::npos) << r.err;
    size_t cycles = 0;
    for (const std::string &l : monitor_lines(r.out))
        cycles += l == "=====================================================";
    EXPECT_EQ(cycles, 3u);
    r = run({"-m", "0", "--node", "7"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Please Check Driver Status\n");
}

// The guard ends the loop only when the hotspot is above 200 C and the
// measured graphics clock above 2000 MHz at once; pad 16, held low for the
// regulators, goes high again and bus 0 is back with the firmware. The die
// is held at the temperature; the graphics tracer's count (kHz, SMN
// 0x601f4) is fed, since the emulated clock slows down on a hot die.
TEST_F(MonitorCommand, OverTemperatureGuard)
{
    ASSERT_TRUE(sim_.ok());
    struct Case {
        const char *hotspot, *tracer_khz_hex;
        bool trips;
    } cases[] = {
        {"210", "2191c0", true},  // 2200 MHz
        {"200", "2191c0", false}, // not above 200
        {"210", "1cfde0", false}, // 1900 MHz
        {"70", "2191c0", false},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.hotspot) + " C, tracer 0x" + c.tracer_khz_hex;
        ASSERT_EQ(sim_.ctl(std::string("seq 0 601f4 ") + c.tracer_khz_hex), "ok\n") << what;
        ASSERT_EQ(sim_.ctl(std::string("thermal 0 force ") + c.hotspot), "ok\n");
        RunResult r = run({"-i", "1", "--grap-count", "2", "--monitor-mask", "0x81011", "-s", csv_});
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out.find("may be ctf was happend!!!\n") != std::string::npos, c.trips) << what;
        std::vector<std::string> lines = csv_lines();
        EXPECT_EQ(lines.size(), c.trips ? 1u : 3u) << what;
        EXPECT_EQ(monitor_gate(sim_), "high") << what;
        EXPECT_FALSE(monitor_bus0_granted(sim_)) << what;
    }
}

} // namespace
