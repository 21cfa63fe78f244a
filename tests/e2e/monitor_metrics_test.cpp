// The monitor's machine-readable outputs from the built command against
// kestrel-sim: the exposition file checked by the collector's own checker,
// the JSON lines parsed by Python against it and against the CSV log, the
// screen unchanged by them, and the refusals before the device is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/monitor_support.h"

namespace {

// Default figures, regulators with their temperatures and output currents,
// the board sensor: every kind of family and label.
const std::string MASK = "0x8091f7f";

RunResult shell(const std::string &cmd)
{
    return run_program({"sh", "-c", cmd}, {}, 60);
}

// Output with every number replaced by '#'.
std::string figures_out(const std::string &s)
{
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    return std::regex_replace(s, number, "#");
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> v;
    for (auto &e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

// One test per board (an SVI2 board and an SVI3 board with their own planes
// and regulators), so that the two run side by side.
class MonitorMetricsBoard : public ::testing::TestWithParam<const char *> {};

TEST_P(MonitorMetricsBoard, ExpositionFileAndJsonLinesAgreeWithTheLog)
{
    SimProcess sim({"--board", GetParam()});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    std::string prom = dir.path() + "/kestrel.prom", json = dir.path() + "/k.json", csv = dir.path() + "/m.csv";
    std::vector<std::string> base = {"monitor", "-m", "1", "--grap-count", "2", "-i", "10", "--monitor-mask", MASK};
    std::vector<std::string> with = base;
    with.insert(with.end(), {"-s", csv, "--prometheus", prom, "--json", json});
    RunResult r = sim.kestrel(with, {{"TZ", "UTC"}}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    RunResult check = shell("promtool check metrics < '" + prom + "'");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out + check.err, "");
    RunResult py = run_program({"python3", METRICS_CHECK_PY, prom, json, csv, "2"});
    EXPECT_EQ(py.status, 0) << py.out << py.err;

    // Only the finished files: no temporary one left, readable by a
    // collector running as another user.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"k.json", "kestrel.prom", "m.csv"}));
    struct stat st;
    ASSERT_EQ(stat(prom.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The screen and the CSV log are the same without them, line for
    // line and character for character but for the figures (the diodes
    // move between runs).
    std::string plain_csv = dir.path() + "/plain.csv";
    std::vector<std::string> plain_args = base;
    plain_args.insert(plain_args.end(), {"-s", plain_csv});
    RunResult plain = sim.kestrel(plain_args, {{"TZ", "UTC"}}, 60);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(figures_out(r.out), figures_out(plain.out));
    EXPECT_EQ(figures_out(read_file(csv)), figures_out(read_file(plain_csv)));
}

INSTANTIATE_TEST_SUITE_P(Boards, MonitorMetricsBoard, ::testing::Values("17", "18"),
                         [](const auto &p) { return std::string("board") + p.param; });

TEST(MonitorMetrics, JsonLinesAppendAndGoToStandardOutput)
{
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    std::string json = dir.path() + "/k.json";
    for (int run = 0; run < 2; run++)
        ASSERT_EQ(sim.kestrel({"monitor", "-m", "0", "--json", json}).status, 0);
    RunResult n = shell("python3 -c 'import json,sys; print(len([json.loads(l) for l in open(sys.argv[1])]))' '" +
                        json + "'");
    EXPECT_EQ(n.out, "2\n") << n.err;
    // "-": the lines go to standard output after the screen's.
    RunResult r = sim.kestrel({"monitor", "-m", "3", "--grap-count", "2", "-i", "10", "--json", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = monitor_lines(r.out);
    size_t objects = 0;
    for (const std::string &l : lines)
        objects += !l.empty() && l[0] == '{';
    EXPECT_EQ(objects, 2u) << r.out;
}

TEST(MonitorMetrics, RefusedOutputsEndTheRunBeforeTheDeviceIsRead)
{
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--prometheus", dir.path() + "/none/k.prom"}, "cannot create a file in"},
        {{"--prometheus", dir.path()}, "is a directory"},
        {{"--json", dir.path() + "/none/k.json"}, "--json: cannot open"},
        // Refused before the CSV log is created.
        {{"--prometheus", dir.path() + "/none/k.prom", "-s", dir.path() + "/m.csv"}, "cannot create a file in"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"monitor", "-m", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = sim.kestrel(args);
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("BOARD ["), std::string::npos) << r.out;
    }
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(MonitorMetrics, TheToolRunsWithoutTheSerializerModule)
{
    // The shipped tool links nothing beyond the C library...
    RunResult needed = shell("readelf -d '" + std::string(KESTREL_PLAIN_BIN) + "' | grep NEEDED");
    ASSERT_EQ(needed.status, 0);
    for (const std::string &l : monitor_lines(needed.out))
        EXPECT_TRUE(l.find("[libc.so.6]") != std::string::npos || l.find("[libm.so.6]") != std::string::npos ||
                    l.find("[ld-linux") != std::string::npos)
            << l;
    // ...and a copy away from the module runs, refusing only --prometheus.
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    std::string copy = dir.path() + "/kestrel";
    std::filesystem::copy_file(KESTREL_PLAIN_BIN, copy);
    std::map<std::string, std::string> env = {{"KESTREL_SYSFS_ROOT", sim.root()}};
    EXPECT_EQ(run_program({copy, "monitor", "-m", "0"}, env).status, 0);
    RunResult r = run_program({copy, "monitor", "-m", "0", "--prometheus", dir.path() + "/k.prom"}, env);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("cannot load the exposition serializer"), std::string::npos) << r.err;
}

TEST(MonitorMetrics, ExpositionFileReplacesWhateverIsAtItsName)
{
    // A link planted at the name (the tool runs as root, the collector's
    // directory may be writable by others) is replaced, never written
    // through; a file there is replaced by a new one, never rewritten in
    // place, so a collector that opened the old one reads it whole.
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(sim.ok());
    TempDir dir, elsewhere;
    std::string prom = dir.path() + "/kestrel.prom", victim = elsewhere.path() + "/victim";
    {
        std::ofstream(victim) << "keep\n";
    }
    ASSERT_EQ(symlink(victim.c_str(), prom.c_str()), 0);
    RunResult r = sim.kestrel({"monitor", "-m", "0", "--prometheus", prom});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(victim), "keep\n");
    struct stat st;
    ASSERT_EQ(lstat(prom.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(read_file(prom).find("kestrel_monitor_sequence{"), std::string::npos) << read_file(prom);

    std::string held = dir.path() + "/held";
    ASSERT_EQ(link(prom.c_str(), held.c_str()), 0);
    std::string before = read_file(held);
    ASSERT_EQ(sim.kestrel({"monitor", "-m", "0", "--prometheus", prom}).status, 0);
    EXPECT_EQ(read_file(held), before) << "the old file was rewritten";
    ASSERT_EQ(stat(prom.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"held", "kestrel.prom"}));
}

namespace {
// Regulators (every reading of every rail), the remote and the external
// diodes.
const std::string VR_DIODE_MASK = "0x2ff020";
// Board 17's regulator of rails vr0_0 and vr0_1, which has all seven readings.
const std::string VR0_ADDR = "4d";
// Code word of external diode 2 (its data block at 0x59E00, the code at 8).
const std::string EXT2_CODE = "0x59e08";

std::string json_nulls_check()
{
    return (std::filesystem::path(METRICS_CHECK_PY).parent_path() / "json_nulls_check.py").string();
}

// An emulator whose die is held at one temperature, so that the diodes read
// the same in every run.
bool held_die(SimProcess &sim)
{
    return sim.ok() && sim.ctl("thermal 0 force 60").substr(0, 2) == "ok";
}

RunResult vr_ext_run(SimProcess &sim, const std::string &snapshots, const std::string &json,
                     const std::string &prom = "")
{
    std::vector<std::string> args = {"monitor", "-m",  "1",         "--grap-count", snapshots,
                                     "-i",      "10", "--monitor-mask", VR_DIODE_MASK, "--json", json};
    if (!prom.empty())
        args.insert(args.end(), {"--prometheus", prom});
    return sim.kestrel(args, {{"TZ", "UTC"}}, 60);
}
} // namespace

TEST(MonitorMetrics, ReadingsThatFailAreNullAndLeftOutOfTheExpositionFile)
{
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(held_die(sim));
    TempDir dir;
    std::string good = dir.path() + "/good.json", faulty = dir.path() + "/faulty.json",
                prom = dir.path() + "/k.prom";
    RunResult g = vr_ext_run(sim, "1", good);
    ASSERT_EQ(g.status, 0) << g.err;

    // A reading the regulator's family does not have is no reading either.
    RunResult absent = shell("python3 -c 'import json,sys; j=json.loads(open(sys.argv[1]).readline()); "
                             "c=j[\"kestrel_regulator_input_current_amperes\"]; print(c[\"vr0_0\"] is None, "
                             "c[\"vr1_0\"] is None)' '" + good + "'");
    EXPECT_EQ(absent.out, "False True\n") << absent.err;

    // Powers asked for alone are the regulators' own readings (no current
    // to work them out from): read where the run of every reading read them.
    std::string powers = dir.path() + "/powers.json";
    RunResult p = sim.kestrel({"monitor", "-m", "1", "--grap-count", "1", "-i", "10", "--monitor-mask", "0xe0000",
                               "--json", powers},
                              {{"TZ", "UTC"}}, 60);
    ASSERT_EQ(p.status, 0) << p.err;
    RunResult alone = shell(
        "python3 -c 'import json,sys; a,b=(json.loads(open(f).readline()) for f in sys.argv[1:]); "
        "fs=[f\"kestrel_regulator_{d}_power_watts\" for d in (\"input\",\"output\")]; "
        "print(all((a[f][k] is None)==(b[f][k] is None) and (a[f][k] is None or a[f][k]>0) for f in fs for k in b[f]), "
        "sum(a[f][k] is not None for f in fs for k in a[f]))' '" + powers + "' '" + good + "'");
    EXPECT_EQ(alone.out, "True 10\n") << alone.err;

    // The regulator of vr0 stops answering its address, remote diode 3's
    // status has no valid reading, external diode 1 is open (full-scale
    // code), diode 2's code word reads 0 (no conversion).
    ASSERT_EQ(sim.ctl("i2c 0 0 dev 0x" + VR0_ADDR + " nak on").substr(0, 2), "ok");
    ASSERT_EQ(sim.ctl("thermal 0 invalid 3 on").substr(0, 2), "ok");
    ASSERT_EQ(sim.ctl("thermal 0 invalid 97 on").substr(0, 2), "ok");
    ASSERT_EQ(sim.ctl("seq 0 " + EXT2_CODE + " 0").substr(0, 2), "ok");
    RunResult f = vr_ext_run(sim, "1", faulty, prom);
    ASSERT_EQ(f.status, 0) << f.err;
    RunResult py = run_program(
        {"python3", json_nulls_check(), good, faulty, "0:vr0_0", "0:vr0_1", "0:rdi0l3", "0:extdiode1", "0:extdiode2"});
    EXPECT_EQ(py.status, 0) << py.out << py.err;

    // The exposition file leaves the failed samples out and stays valid.
    std::string text = read_file(prom);
    for (const char *gone :
         {"rail=\"vr0_0\"", "rail=\"vr0_1\"", "diode=\"rdi0l3\"", "diode=\"extdiode1\"", "diode=\"extdiode2\""})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    for (const char *kept : {"rail=\"vr1_0\"", "diode=\"rdi0l2\"", "diode=\"extdiode0\""})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
    RunResult check = shell("promtool check metrics < '" + prom + "'");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The screen keeps showing what it showed before (the last value, or
    // the code's temperature): only the machine-readable outputs say null.
    EXPECT_NE(f.out.find("EXT RDI1 "), std::string::npos) << f.out;
}

TEST(MonitorMetrics, ARailThatFailsAfterAGoodReadIsNullNotItsLastValue)
{
    SimProcess sim({"--board", "17"});
    ASSERT_TRUE(held_die(sim));
    TempDir dir;
    std::string good = dir.path() + "/good.json", faulty = dir.path() + "/faulty.json";
    // The address phases the regulator sees in a run of one snapshot.
    ASSERT_EQ(sim.ctl("i2c 0 0 log clear").substr(0, 2), "ok");
    RunResult g = vr_ext_run(sim, "1", good);
    ASSERT_EQ(g.status, 0) << g.err;
    // Its address phases, counted in order, and where among them rail
    // vr0_0's input voltage is read (the first READ_VIN, 0x88).
    std::string log = sim.ctl("i2c 0 0 log");
    size_t phases = 0, vin_phase = std::string::npos;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (vin_phase == std::string::npos && line.find(VR0_ADDR + ":W 88 ") != std::string::npos)
            vin_phase = phases;
        for (const char *dir_bit : {":W", ":R"})
            for (size_t at = line.find(VR0_ADDR + dir_bit); at != std::string::npos;
                 at = line.find(VR0_ADDR + dir_bit, at + 1))
                phases++;
    }
    ASSERT_GT(phases, 0u) << log;
    ASSERT_NE(vin_phase, std::string::npos) << log;

    // One answer of rail vr0_0 is lost: the reading is null, and so is the
    // power worked out from it (the current is read, so the power is the
    // product), while the rest is read. Without its output mode, the first
    // answer of a run, the output voltage cannot be decoded (the screen
    // shows it taken as mode 0).
    const struct {
        size_t phase;
        const char *voltage, *power;
    } lost[] = {
        {0, "0:vr0_0:output_voltage", "0:vr0_0:output_power"},
        {vin_phase, "0:vr0_0:input_voltage", "0:vr0_0:input_power"},
    };
    for (const auto &l : lost) {
        SCOPED_TRACE(l.voltage);
        std::string one = dir.path() + "/one-lost.json";
        std::remove(one.c_str());
        ASSERT_EQ(sim.ctl("i2c 0 0 dev 0x" + VR0_ADDR + " nak-address " + std::to_string(l.phase) + " 1").substr(0, 2),
                  "ok");
        ASSERT_EQ(vr_ext_run(sim, "1", one).status, 0);
        RunResult r = run_program({"python3", json_nulls_check(), good, one, l.voltage, l.power});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    // Those phases pass, then the regulator stops answering: the second
    // snapshot of a run loses both of its rails.
    ASSERT_EQ(sim.ctl("i2c 0 0 dev 0x" + VR0_ADDR + " nak-address " + std::to_string(phases) + " 100000").substr(0, 2),
              "ok");
    RunResult f = vr_ext_run(sim, "2", faulty);
    ASSERT_EQ(f.status, 0) << f.err;
    RunResult py = run_program({"python3", json_nulls_check(), good, faulty, "1:vr0_0", "1:vr0_1"});
    EXPECT_EQ(py.status, 0) << py.out << py.err;
}
