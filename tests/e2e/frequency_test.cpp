// The frequency command against kestrel-sim: usage texts byte for byte,
// refused options (nothing written), a clock set in one process and read
// back in the next, the boot-time clock set, the result check, the slow
// graphics ramp and failed actions reported as failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "libsmu/hw/clock/clock_regs.h"
#include "support/run.h"

namespace {

#include "frequency_usage.inc"

// The emulator's own output frequency of a clock (MHz), from its clock report.
double sim_mhz(const SimProcess &sim, int id)
{
    std::istringstream is(sim.ctl("clock 0"));
    std::string line;
    while (std::getline(is, line)) {
        if (line.rfind(std::to_string(id) + " ", 0) != 0)
            continue;
        size_t p = line.find(" freq ");
        return p == std::string::npos ? -1.0 : strtod(line.c_str() + p + 6, nullptr);
    }
    return -1.0;
}

// A voltage plane's output (V), from the emulator's own SVI report.
double plane_volts(const SimProcess &sim, int plane)
{
    std::istringstream is(sim.ctl("svi2 0"));
    std::string line;
    while (std::getline(is, line)) {
        double v;
        int p;
        if (sscanf(line.c_str(), "%d %*s vid %*x %lf V", &p, &v) == 2 && p == plane)
            return v;
    }
    return -1.0;
}

// The frequency mode 0 prints for a clock (MHz), or -1.
double read_mhz(const SimProcess &sim, const std::string &clock)
{
    RunResult r = sim.kestrel({"frequency", "-c", clock, "-m", "0"});
    size_t p = r.out.find(") frequency ");
    if (r.status != 0 || p == std::string::npos)
        return -1.0;
    return strtod(r.out.c_str() + p + 12, nullptr);
}

// Register writes in device 0's log since the last call, cleared after.
std::vector<std::pair<uint32_t, uint32_t>> writes(const SimProcess &sim)
{
    std::istringstream is(sim.ctl("log 0"));
    std::string line;
    std::getline(is, line); // "ok N"
    std::vector<std::pair<uint32_t, uint32_t>> out;
    while (std::getline(is, line)) {
        char *end;
        uint32_t reg = (uint32_t)strtoul(line.c_str(), &end, 16);
        out.push_back({reg, (uint32_t)strtoul(end, nullptr, 16)});
    }
    sim.ctl("log 0 clear");
    return out;
}

using Args = std::vector<std::string>;

Args freq(Args a)
{
    a.insert(a.begin(), "frequency");
    return a;
}

} // namespace

TEST(FrequencyCommand, UsageTexts)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const std::string shortform = std::string(kFreqUsageHead) + kFreqUsageShortTail;
    const std::string full = std::string(kFreqUsageHead) + kFreqUsageFullModes + kFreqUsageShortTail + kFreqUsageFullTail;
    for (const Args &a : {freq({}), freq({"-h"}), freq({"-x"}), freq({"--bogus"}), freq({"-f", "50"}), freq({"-c"})}) {
        RunResult r = sim.kestrel(a);
        EXPECT_EQ(r.status, 255) << a.back();
        EXPECT_EQ(r.out, shortform) << a.back();
    }
    RunResult r = sim.kestrel(freq({"--help"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, full);
    r = sim.kestrel(freq({"-v"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Version ", 0), 0u) << r.out;
}

// Each refused command line ends with -1 and writes nothing to the device.
TEST(FrequencyCommand, RefusedOptionsTouchNothing)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const Args cases[] = {
        {"-m", "2", "-f", "50"},                 // 0.05 GHz
        {"-m", "2", "-f", "2101"},               // above 2.1 GHz
        {"-m", "2", "-f", "nan"},                // non-finite values are inside no range
        {"-m", "2", "-f", "inf"},
        {"-m", "2", "-f", "800MHz"},             // trailing text
        {"-m", "7", "--vco_frequency", "1900"},  // below 2 GHz
        {"-m", "7", "--vco_frequency", "nan"},
        {"-m", "2", "-f", "800", "--ss_ratio", "0.5"},
        {"-m", "2", "-f", "800", "--ss_ratio", "-0.1"},
        {"-m", "2", "-f", "800", "--ss_ratio", "nan"},
        {"-m", "6", "-f", "800", "-s", "2100"},  // ramp start above 2 GHz
        {"-m", "11"},
        {"-m", "-1"},
        {"-m", "2x"},
        {"-c", "15", "-m", "0"},
        {"-c", "4294967296", "-m", "0"},
        {"-c", "fc", "-m", "0"},                 // no clock is named by these
        {"-c", "walfclk", "-m", "2", "-f", "800"},
        {"-c", "bogus", "-m", "2", "-f", "800"},
        {"-m", "2", "-c", "uclk", "-f", "800", "--ddr_pstate", "4"},
        {"-m", "6", "-f", "800", "-t", "0"},
        {"-m", "2"},                             // the target is missing
        {"-m", "6"},
        {"-m", "8", "-c", "fclk"},
        {"-m", "3"},                             // the level is missing
        {"-m", "7", "-c", "smnclk"},             // the VCO is missing
        {"-m", "10", "--check"},                 // nothing to check against
        {"-m", "0", "-c", "14"},                 // memclk has no entry of its own
        {"-m", "1", "-c", "memclk"},
        {"-m", "8", "-c", "memclk", "-f", "800"},
        {"-m", "9", "-c", "memclk"},
        {"-m", "10", "-c", "memclk", "--post_divider", "1"},
        {"-m", "10", "--cks_amount", "16"},      // wider than the field
        {"-m", "10", "--cks_dd_threshold", "8"},
        {"-m", "10", "--deepsleep_divider", "x"},
        {"-m", "0", "extra"},
        {"-d", "9", "-m", "0"},
        {"-E", "07:00", "-m", "0"},              // malformed address
        {"-E", "0f:00.0", "-m", "0"},            // no such device
    };
    writes(sim);
    for (const Args &a : cases) {
        RunResult r = sim.kestrel(freq(a));
        std::string line;
        for (const auto &s : a)
            line += s + " ";
        EXPECT_EQ(r.status, 255) << line << r.out << r.err;
        EXPECT_TRUE(writes(sim).empty()) << line;
    }
    // The edges of the ranges are inside them.
    EXPECT_EQ(sim.kestrel(freq({"-m", "10", "-c", "lclk", "-f", "2100"})).status, 0);
    EXPECT_EQ(sim.kestrel(freq({"-m", "10", "-c", "lclk", "-f", "100"})).status, 0);
}

// A clock set in one process reads back in the next at the generator's real
// frequency, with the HBM trained (fabric switch) and before it (direct).
TEST(FrequencyCommand, SetThenReadBackInAnotherProcess)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct Case {
        const char *clock;
        int id;
        const char *mhz;
    } cases[] = {
        {"gfxclk", 0, "900"},  {"socclk", 1, "600"}, {"fclk", 2, "1100"},   {"uclk", 3, "600"},
        {"uclk_b", 4, "400"},  {"mp0clk", 5, "400"}, {"smnclk", 6, "600"},  {"mp1clk", 7, "400"},
        {"8", 8, "500"},       {"lclk", 9, "700"},   {"gfxaltclk", 10, "450"}, {"encclk", 11, "200"},
        {"12", 12, "250"},     {"gfxmpclk", 13, "675"},
    };
    for (bool trained : {true, false}) {
        sim.ctl(std::string("umc 0 hbm-init ") + (trained ? "on" : "off"));
        for (const Case &c : cases) {
            if (!trained && c.id != 2 && c.id != 3 && c.id != 4)
                continue;
            RunResult r = sim.kestrel(freq({"-m", "2", "-c", c.clock, "-f", c.mhz}));
            ASSERT_EQ(r.status, 0) << c.clock << r.err;
            double got = read_mhz(sim, std::to_string(c.id));
            double real = sim_mhz(sim, c.id);
            EXPECT_NEAR(got, real, 0.006) << c.clock << " trained " << trained;
            EXPECT_NEAR(real, atof(c.mhz), 0.06 * atof(c.mhz)) << c.clock;
        }
        // memclk sets the memory clock and its fabric clock (0.2 GHz above).
        ASSERT_EQ(sim.kestrel(freq({"-m", "2", "-c", "memclk", "-f", "700"})).status, 0);
        EXPECT_NEAR(read_mhz(sim, "uclk"), sim_mhz(sim, 3), 0.006);
        EXPECT_NEAR(sim_mhz(sim, 3), 700.0, 0.5);
        EXPECT_NEAR(read_mhz(sim, "fclk"), sim_mhz(sim, 2), 0.006);
        EXPECT_NEAR(sim_mhz(sim, 2), 900.0, 0.5);
    }
    // Mode 1 prints the measured frequency.
    RunResult r = sim.kestrel(freq({"-m", "1", "-c", "fclk"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("INFO: TRACE fclk(2) frequency 900.00 MHZ(VCO "), std::string::npos) << r.out;
}

TEST(FrequencyCommand, BootTimeInitialisation)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (const Args &a : {Args{"-m", "2", "-c", "socclk", "-f", "800"}, Args{"-m", "2", "-c", "fclk", "-f", "1100"},
                          Args{"-m", "2", "-c", "gfxclk", "-f", "1000"}, Args{"-m", "2", "-c", "lclk", "-f", "600"}})
        ASSERT_EQ(sim.kestrel(freq(a)).status, 0);
    ASSERT_EQ(sim.kestrel(freq({"-m", "5"})).status, 0);
    for (int id = 0; id <= 13; id++)
        EXPECT_NEAR(read_mhz(sim, std::to_string(id)), sim_mhz(sim, id), 0.006) << id;
    struct {
        int id;
        double mhz;
    } boot[] = {{0, 300}, {1, 425}, {2, 500}, {3, 100}, {4, 100}, {7, 505.26}, {8, 312.5}, {9, 300}, {12, 100}};
    for (auto &b : boot)
        EXPECT_NEAR(sim_mhz(sim, b.id), b.mhz, 0.01) << b.id;
}

TEST(FrequencyCommand, CheckComparesTheMeasuredFrequency)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel(freq({"-m", "2", "-c", "fclk", "-f", "800", "--check"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("INFO: result fclk(2) frequency 800.00 Mhz\n"), std::string::npos) << r.out;
    // A post divider of 2 halves the output the tracer sees.
    r = sim.kestrel(freq({"-m", "2", "-c", "fclk", "-f", "800", "--post_divider", "2", "--check"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("INFO: result fclk(2) frequency 400.00 Mhz\nERROR: frequency frequency trace wrong\n"),
              std::string::npos)
        << r.out;
    // Mode 0 still prints the divider output.
    EXPECT_NEAR(read_mhz(sim, "fclk"), 800.0, 0.006);
}

// The ramp makes one graphics setting per step and the final one: the PLL
// multiplier is written once per setting.
TEST(FrequencyCommand, SlowRampSettingCount)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writes(sim);
    RunResult r = sim.kestrel(freq({"-m", "6", "-t", "1", "-s", "300", "-f", "600"}));
    ASSERT_EQ(r.status, 0) << r.err;
    size_t a = r.out.find("] 0.30\n["), b = r.out.find("] 0.60\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << r.out;
    const uint32_t fbmult = pll_reg_num(R_PLL_GFX, PLL_FBMULT);
    int n = 0;
    for (auto &w : writes(sim))
        n += w.first == fbmult;
    EXPECT_EQ(n, 3);
    EXPECT_NEAR(sim_mhz(sim, 0), 600.0, 0.01);
}

// A failed action still runs the configuration steps, then ends with -1.
TEST(FrequencyCommand, FailedActionsAreFailures)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel(freq({"-m", "3", "-l", "9", "-c", "lclk", "--enter_bypass", "1"}));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(sim.ctl("clock 0").find("9 lclk pll 0x1b100 fbmult 0x00000030 did 64 bypass 1"), std::string::npos)
        << sim.ctl("clock 0");
    // Without --enter_bypass every mode leaves the clock out of bypass.
    EXPECT_EQ(sim.kestrel(freq({"-m", "10", "-c", "lclk"})).status, 0);
    EXPECT_NE(sim.ctl("clock 0").find("9 lclk pll 0x1b100 fbmult 0x00000030 did 64 bypass 0"), std::string::npos);

    // Actions whose waits run out (a bypass never taken, a PLL that never
    // locks) are driven in-process on the fake clock, where the waits cost
    // nothing.

    // A DPM level sets every clock of the level (to the nearest divider), then the graphics plane to
    // the level's voltage (the SoC plane at 1.0 V); a negative level sets
    // the two planes alone.
    struct {
        const char *level;
        double gfx, uclk, fclk, soc, lclk, volts;
    } levels[] = {{"1", 600, 400, 1000, 971, 625, 0.925}, {"4", 1400, 800, 1300, 971, 1100, 0.96875}};
    for (auto &l : levels) {
        r = sim.kestrel(freq({"-m", "3", "-l", l.level}));
        EXPECT_EQ(r.status, 0) << r.err;
        const double want[] = {l.gfx, l.soc, l.fclk, l.uclk};
        for (int id = 0; id < 4; id++)
            EXPECT_NEAR(sim_mhz(sim, id), want[id], 1.0) << "level " << l.level << " clock " << id;
        EXPECT_NEAR(sim_mhz(sim, 9), l.lclk, 1.0) << "level " << l.level;
        EXPECT_NEAR(plane_volts(sim, 0), l.volts, 1e-6) << "level " << l.level;
        EXPECT_NEAR(plane_volts(sim, 1), 1.0, 1e-6) << "level " << l.level;
    }
    double fclk = sim_mhz(sim, 2);
    EXPECT_EQ(sim.kestrel(freq({"-m", "3", "-l", "-1"})).status, 0);
    EXPECT_NEAR(plane_volts(sim, 0), 0.9, 1e-6);
    EXPECT_NEAR(sim_mhz(sim, 2), fclk, 0.01);
}

// A reset of every clock (id 14) reaches the PLLs in their order; each reset
// request follows the reset configuration, which keeps register values only
// when asked.
TEST(FrequencyCommand, WarmResetOrderAndKeepFlag)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const uint32_t plls[] = {R_PLL_GFX, R_PLL_UMC0, R_PLL_UMC1, R_PLL_DF, R_PLL_GFX, R_PLL_WAFL, R_PLL_SMN};
    for (uint32_t mode : {2u, 3u}) {
        writes(sim);
        RunResult r = sim.kestrel(freq({"-m", "4", "-c", "memclk", "--reset_mode", std::to_string(mode)}));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint32_t> asserted;
        uint32_t cfg = 0;
        for (auto &w : writes(sim)) {
            for (uint32_t p : plls) {
                if (w.first == pll_reg_num(p, PLL_RESET_CFG))
                    cfg = w.second;
                if (w.first == pll_reg_num(p, PLL_RESET_REQ) && w.second == 1) {
                    asserted.push_back(p);
                    EXPECT_EQ((cfg & R_PLL_RESET_CFG_NOKEEP_MASK) != 0, mode == 2) << std::hex << p;
                    break; // the graphics PLL is listed twice
                }
            }
        }
        EXPECT_EQ(asserted, std::vector<uint32_t>(std::begin(plls), std::end(plls))) << mode;
    }
}
