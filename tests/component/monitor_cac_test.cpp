// The monitor's CAC modes against the emulator: the one-sample screens, the
// loops into their own CSV files, and the loops' ends (grab count, a file
// that cannot be opened or written, a signal).
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "libsmu/hw/misc/board_table.h"
#include "libsmu/hw/smuio/svi_cal.h"
#include "libsmu/util/signal.h"
#include "monitor-cac.h"
#include "smn/smn.h"
#include "support/capture.h"
#include "support/fake_clock.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {
using cac_fn = int (*)(int, const monitor_config &, const cac_config &);

struct Mode {
    const char *name;
    cac_fn run;
    const char *header; // the CSV header on this device
};
const Mode gc = {"gc", monitor_gc_cac_info, "Time,VornID,VornSID,current,seq,"};
const Mode rsmu = {"rsmu", monitor_rsmu_cac_info, "Time,VornID,VornSID,current,power,total,seq,"};

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// Whether any descriptor of this process still has the file open (a log
// the mode forgot to close).
bool still_open(const std::string &path)
{
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, (size_t)n) == path)
            found = true;
    }
    closedir(d);
    return found;
}

// The current the board's calibration makes of a plane's telemetry code, as
// "%f" prints it. The loads set below are whole codes; the firmware's copy of
// the telemetry, which the modes read, reports one code more than the
// instantaneous reading.
constexpr uint32_t BOARD = 1;
std::string amps(int plane, uint32_t code)
{
    const svi2_plane_cal &c = board_lookup(BOARD).svi2[plane];
    char buf[32];
    snprintf(buf, sizeof(buf), "%f", (double)((float)code * c.slope + c.offset));
    return buf;
}
const std::string gfx_amps = amps(0, 34), soc_amps = amps(1, 18);

} // namespace

class MonitorCacTest : public SimFixture {
  protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        svi_reset_cal();
        sim::Options o;
        // Distinct loads on the gfx and SoC planes, so a reading of the wrong
        // plane shows.
        o.sets = {"svi2 0 load 0 33", "svi2 0 load 1 17"};
        start(o);
        smn_open(0);
        cfg.sid = "SID7";
        cfg.board_type = BOARD;
    }
    void TearDown() override
    {
        smn_close(0);
        svi_reset_cal();
        SimFixture::TearDown();
    }
    void clear()
    {
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
    }
    uint64_t accesses() { return device(0).counters.smn_reads + device(0).counters.smn_writes; }

    FakeDelayClock clock; // wall time 1970-01-01 00:00:01; waits cost nothing
    monitor_config cfg;
    cac_config cac;
    TempDir dir;
};

TEST_F(MonitorCacTest, LoopsWithoutAFileEndAtOnce)
{
    // Modes 6 and 8 without -s: status 0, nothing printed, nothing read.
    for (const Mode *m : {&gc, &rsmu}) {
        SCOPED_TRACE(m->name);
        clear();
        cfg.interval = 10;
        int r = -2;
        std::string out = captured_stdout([&] { r = m->run(0, cfg, cac); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(accesses(), 0u);
        EXPECT_TRUE(FakeDelayClock::sleeps.empty());
    }
}

TEST_F(MonitorCacTest, GcSampleShowsTheGfxPlaneCurrent)
{
    // Plane 0 through the firmware's telemetry copy with the board's
    // calibration; no signals on this device.
    cfg.interval = 0;
    int r = -2;
    std::string out = captured_stdout([&] { r = monitor_gc_cac_info(0, cfg, cac); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, "gfx current: " + gfx_amps + " A\n");
}

TEST_F(MonitorCacTest, RsmuSampleScreen)
{
    cfg.interval = 0;
    int r = -2;
    std::string out = captured_stdout([&] { r = monitor_rsmu_cac_info(0, cfg, cac); });
    EXPECT_EQ(r, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("#############################################\n"
                                            "\\[1970-01-01 00:00:01\\] cac monitor\n"
                                            "Soc Current: " + soc_amps + " A\n"
                                            "Soc Power  : ([0-9]+\\.[0-9]{6}) W\n"
                                            "=======================>cac group\n"
                                            " {31}total: 0\n")))
        << out;
    // The SoC plane's power, at its telemetry voltage (well inside 0.5-1.5 V).
    double volts = std::stod(m[1]) / std::stod(soc_amps);
    EXPECT_GT(volts, 0.5);
    EXPECT_LT(volts, 1.5);
}

TEST_F(MonitorCacTest, LoopsLogWholeRowsUntilTheGrabCount)
{
    for (const Mode *m : {&gc, &rsmu}) {
        SCOPED_TRACE(m->name);
        std::string path = dir.path() + "/" + m->name + ".csv";
        cfg.csv_file = path.c_str();
        cfg.interval = 25;
        cfg.grab_count = 3;
        FakeDelayClock::sleeps.clear();
        int r = -2;
        std::string out = captured_stdout([&] { r = m->run(0, cfg, cac); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(out, ""); // a loop with a file shows nothing
        std::vector<std::string> lines = lines_of(path);
        ASSERT_EQ(lines.size(), 4u) << read_file(path);
        EXPECT_EQ(lines[0], m->header);
        // The gfx row has the current, the SoC row current and power.
        std::string values = m->run == monitor_gc_cac_info ? gfx_amps + "," : soc_amps + ",[0-9]+\\.[0-9]{6},0,";
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(std::regex_match(lines[(size_t)i + 1],
                                         std::regex("\\[1970-01-01 00:00:01\\],0,SID7," + values +
                                                    std::to_string(i) + ",")))
                << lines[(size_t)i + 1];
        EXPECT_EQ(read_file(path).back(), '\n');
        EXPECT_FALSE(still_open(path));
        // The interval between cycles, none after the last.
        EXPECT_EQ(FakeDelayClock::sleeps, (std::vector<uint64_t>{25000, 25000}));
    }
}

TEST_F(MonitorCacTest, OneSampleWithAFileLogsOneRowAndShowsIt)
{
    std::string path = dir.path() + "/one.csv";
    cfg.csv_file = path.c_str();
    cfg.interval = 0;
    std::string out = captured_stdout([&] { EXPECT_EQ(monitor_gc_cac_info(0, cfg, cac), 0); });
    EXPECT_EQ(out, "gfx current: " + gfx_amps + " A\n");
    EXPECT_EQ(read_file(path), std::string(gc.header) + "\n[1970-01-01 00:00:01],0,SID7," + gfx_amps + ",0,\n");
}

TEST_F(MonitorCacTest, FileErrors)
{
    for (const Mode *m : {&gc, &rsmu}) {
        SCOPED_TRACE(m->name);
        cfg.interval = 5;
        cfg.grab_count = 3;
        // A file that cannot be opened: -1 with the open error, before any
        // register is read.
        clear();
        cfg.csv_file = "/nonexistent-dir/cac.csv";
        int r = -2;
        std::string err = captured_stderr([&] { r = m->run(0, cfg, cac); });
        EXPECT_EQ(r, -1);
        EXPECT_NE(err.find("[ERROR]:fopen(/nonexistent-dir/cac.csv) error (No such file or directory)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(accesses(), 0u);
        // Rows that cannot be written: reported once, the loop goes on to
        // its count, and the status says rows were lost.
        cfg.csv_file = "/dev/full";
        FakeDelayClock::sleeps.clear();
        err = captured_stderr([&] { r = m->run(0, cfg, cac); });
        EXPECT_EQ(r, -1);
        size_t first = err.find("CSV write error");
        ASSERT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find("CSV write error", first + 1), std::string::npos) << err;
        EXPECT_EQ(FakeDelayClock::sleeps.size(), 2u);
        EXPECT_FALSE(still_open("/dev/full"));
    }
}

namespace {
// A wait that brings a SIGTERM with it during the third interval.
int interval_waits = 0;
void sleep_then_signal(uint64_t us)
{
    if (us == 25000 && ++interval_waits == 3)
        raise(SIGTERM);
}
} // namespace

TEST_F(MonitorCacTest, SignalEndsTheLoopWithWholeRowsSynced)
{
    for (const Mode *m : {&gc, &rsmu}) {
        SCOPED_TRACE(m->name);
        std::string path = dir.path() + "/" + m->name + "-sig.csv";
        cfg.csv_file = path.c_str();
        cfg.interval = 25;
        cfg.grab_count = 0; // no limit: only the signal ends it
        // The loop runs in a child process, whose stop flag stays its own.
        EXPECT_EXIT(
            {
                delay_clock_ops.sleep_us = sleep_then_signal;
                int r = m->run(0, cfg, cac);
                fflush(stdout);
                _exit(still_open(path) ? 99 : r == -SIGTERM ? 0 : 100 + (r & 0x3f));
            },
            testing::ExitedWithCode(0), "");
        std::string text = read_file(path);
        std::vector<std::string> lines = lines_of(path);
        ASSERT_EQ(lines.size(), 4u) << text; // header and the three cycles before the stop
        EXPECT_EQ(lines[0], m->header);
        for (int i = 0; i < 3; i++) {
            const std::string &l = lines[(size_t)i + 1];
            EXPECT_EQ(l.substr(l.size() - 3), "," + std::to_string(i) + ",") << l;
        }
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(MonitorCacTest, Svi3BoardReadsItsOwnInterface)
{
    // A board whose planes sit on SVI3: the modes read SVI3 telemetry, not
    // the SVI2 masters'.
    TearDown();
    sim::Options o;
    o.sets = {"board 0 18"};
    o.firmware = "boot"; // no firmware copies: each interface's own registers
    start(o);
    smn_open(0);
    cfg.board_type = 18;
    cfg.interval = 0;
    clear();
    std::string out = captured_stdout([&] { EXPECT_EQ(monitor_rsmu_cac_info(0, cfg, cac), 0); });
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Soc Current: ([0-9.]+) A\nSoc Power  : ([0-9.]+) W\n"))) << out;
    EXPECT_GT(std::stod(m[1]), 0.5);
    EXPECT_GT(std::stod(m[2]), 0.5);
    for (const svi2_plane_regs &p : svi2_planes)
        EXPECT_EQ(device(0).counters.reads_by_reg.count(p.tel), 0u) << p.name;
}

TEST_F(MonitorCacTest, PlaneReadingsAgreeWithTheMonitorsOwn)
{
    // The modes read the plane through the board's own interface and
    // calibration, so they show what the monitor's power table shows for
    // the same plane: an SVI2 board and an SVI3 board (whose SoC plane
    // calibration has an offset), with the full firmware's telemetry copy.
    struct {
        uint32_t board;
        const char *sets;
    } boards[] = {{17, "svi2 0 load 1 17"}, {18, "svi3 0 load 1 17"}};
    for (auto &b : boards) {
        SCOPED_TRACE(b.board);
        TearDown();
        sim::Options o;
        o.sets = {"board 0 " + std::to_string(b.board), b.sets};
        start(o);
        smn_open(0);
        cfg.board_type = b.board;
        cfg.interval = 0;
        std::string gc_out = captured_stdout([&] { EXPECT_EQ(monitor_gc_cac_info(0, cfg, cac), 0); });
        std::string soc_out = captured_stdout([&] { EXPECT_EQ(monitor_rsmu_cac_info(0, cfg, cac), 0); });

        pm_info pm{};
        pm_info_init(0, &pm, b.board, 0);
        grab_pm_info(0, &pm, MON_GFX_POWER | MON_SOC_POWER, 0, nullptr);
        char want[128];
        snprintf(want, sizeof(want), "gfx current: %f A\n", (double)pm.current[0]);
        EXPECT_EQ(gc_out, want);
        snprintf(want, sizeof(want), "Soc Current: %f A\nSoc Power  : %f W\n", (double)pm.current[1],
                 (double)pm.chip_power[1]);
        EXPECT_NE(soc_out.find(want), std::string::npos) << soc_out << "want\n" << want;
        EXPECT_GT(pm.current[1], 1.0f);
    }
}
