// The fan command against kestrel-sim: option handling and its texts, mode
// set-ups as register differences, the firmware hand-over under each
// firmware state, the display, and the closed-loop demonstration with its
// log, its exits and its end on a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/run.h"
#include "support/spawn.h"

#include "fan_usage.inc"

static const char kVersion[] = "Version 0.2.0(3.0.0.7ab8f1-53d2dd)\n";

// One control command's answer without its line end.
static std::string ctl(const SimProcess &s, const std::string &line)
{
    std::string r = s.ctl(line);
    while (!r.empty() && r.back() == '\n')
        r.pop_back();
    return r;
}

static uint32_t smn(const SimProcess &s, uint32_t addr)
{
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "smn 0 %x", addr);
    return (uint32_t)std::stoul(ctl(s, cmd).substr(3), nullptr, 16);
}

static uint32_t field(uint32_t v, int shift, int len)
{
    return (v >> shift) & ((1u << len) - 1);
}

static size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}


TEST(FanOptions, HelpVersionAndRefusedOptions)
{
    const std::string bad = std::string("error para!!!\n") + kFanUsage;
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{}, bad, 255},
        {{"-h"}, kFanUsage, 255},
        {{"--help"}, kFanUsage, 255},
        {{"--version"}, kVersion, 0},
        {{"-v"}, kVersion, 0},
        // the usage text's spellings are not the options
        {{"--dtf-ramp", "3"}, bad, 255},
        {{"--dtf-ramp=3"}, bad, 255},
        {{"--vorn", "0"}, bad, 255},
        {{"--spin-up-time", "2"}, bad, 255},
        {{"--nosuch"}, bad, 255},
        // numbers are numbers
        {{"-m", "1x"}, bad, 255},
        {{"--spr-duty", ""}, bad, 255},
        {{"--tt-p", "nan"}, bad, 255},
        {{"--tt-i", "inf"}, bad, 255},
        {{"--sr-rpm", "99999999999"}, bad, 255},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"fan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = kestrel("/nonexistent", args);
        EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    }
}

// Waits until a spawned demonstration has taken steps steps (however slowly
// a loaded machine lets it run), or has ended.
static void wait_steps(Spawned &p, size_t steps)
{
    for (int i = 0; i < 6000 && count(p.out_so_far(), ", setting ") < steps && !p.ended(); i++)
        usleep(10000);
}

class FanCommand : public ::testing::Test {
  protected:
    void start(std::vector<std::string> opts = {})
    {
        sim_ = std::make_unique<SimProcess>(opts);
        ASSERT_TRUE(sim_->ok());
    }
    RunResult fan(std::vector<std::string> args, double timeout = 60)
    {
        args.insert(args.begin(), "fan");
        return sim_->kestrel(args, {}, timeout);
    }
    void reset_counters() { ASSERT_EQ(ctl(*sim_, "counters 0 reset"), "ok"); }
    uint64_t counter(const std::string &name) { return sim_->counter(0, name); }
    std::unique_ptr<SimProcess> sim_;
};

// What a mode set-up changes in the three FDO control registers and the
// speed target, from the registers as they were.
TEST_F(FanCommand, ModeSetupsAsRegisterChanges)
{
    start({"--firmware", "none"});
    struct Case {
        std::vector<std::string> args;
        // expected registers from the ones before: ctrl0, ctrl1, ctrl2, target
        void (*expect)(uint32_t r[4]);
        const char *err; // the option warnings go to stderr
    } cases[] = {
        {{"-m", "1", "--spr-duty", "70"},
         [](uint32_t r[4]) {
             r[0] = (r[0] & ~0xFFu) | 87; // 125 * 70 / 100
             r[2] = (r[2] & ~(7u << 11)) | (1u << 11);
         },
         ""},
        {{"-m", "1", "--spr-duty", "0"},
         [](uint32_t r[4]) { r[2] = (r[2] & ~(7u << 11)) | (1u << 11); },
         "Fan duty cycle not among [1, 100], defaultis 30\n"},
        {{"-m", "2", "--dtf-tmax", "90"},
         [](uint32_t r[4]) { r[2] = (r[2] & ~((0xFFu << 17) | (7u << 11))) | (90u << 17) | (2u << 11); }, ""},
        {{"-m", "2", "--dtf-tmax", "0"},
         [](uint32_t r[4]) { r[2] = (r[2] & ~((0xFFu << 17) | (7u << 11))) | (1u << 17) | (2u << 11); }, ""},
        {{"-m", "2", "--dtf-tmin", "40", "--dtf-m", "48", "--dtf-fmin", "20", "--dtf-hyster", "9", "--dtf-tmin-hyster",
          "3", "--dtf-ramp-en", "1", "--dft-ramp", "200"},
         [](uint32_t r[4]) {
             r[0] = (r[0] & 0x0001FFFFu) | (9u << 17) | (1u << 23) | (200u << 24);
             r[1] = (r[1] & 0xFF0000FFu) | (20u << 8) | (48u << 16);
             r[2] = (r[2] & ~(0xFFu | (7u << 11) | (7u << 14))) | 40u | (2u << 11) | (3u << 14);
         },
         ""},
        {{"-m", "5", "--sr-rpm", "3000", "--sr-slew", "100"},
         [](uint32_t r[4]) {
             r[2] = (r[2] & ~((0x7Fu << 25) | (7u << 11))) | (100u << 25) | (5u << 11);
             r[3] = 500000;
         },
         ""},
        {{"-m", "0", "-f", "21"},
         [](uint32_t r[4]) {
             r[1] = (r[1] & ~0xFFu) | 148;
             r[2] = r[2] & ~(7u << 11);
         },
         ""},
        {{"-m", "1", "-T", "3", "-D", "80"},
         [](uint32_t r[4]) {
             r[0] = (r[0] & ~0xFFFFu) | (100u << 8) | 62; // spin-up 80 %, the default duty 50 %
             r[2] = (r[2] & ~((7u << 8) | (7u << 11))) | (3u << 8) | (1u << 11);
         },
         ""},
        // without a mode, the present one (fuse) is set up again
        {{"--dtf-tmax", "77"}, [](uint32_t r[4]) { r[2] = r[2] & ~(7u << 11); }, ""},
    };
    const uint32_t regs[4] = {0x59A30, 0x59A34, 0x59A38, 0x59A3C};
    for (auto &c : cases) {
        // Start each case from the same registers.
        ASSERT_EQ(ctl(*sim_, "smn 0 59A30 7e3e"), "ok");
        ASSERT_EQ(ctl(*sim_, "smn 0 59A34 20287d"), "ok");
        ASSERT_EQ(ctl(*sim_, "smn 0 59A38 be002d"), "ok");
        ASSERT_EQ(ctl(*sim_, "smn 0 59A3C 0"), "ok");
        uint32_t want[4];
        for (int i = 0; i < 4; i++)
            want[i] = smn(*sim_, regs[i]);
        c.expect(want);
        RunResult r = fan(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << c.args[1] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(smn(*sim_, regs[i]), want[i]) << c.args[0] << " " << c.args[1] << " register " << std::hex
                                                    << regs[i];
    }
}

TEST_F(FanCommand, OptionsFillOnlyTheirOwnFields)
{
    start({"--firmware", "none"});
    RunResult r = fan({"-p", "--sr-rpm", "3000", "--dtf-tmin", "40", "--debug", "136"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("rpm:            3000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tmin:           40\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tmax:           0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duty: \t        50\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("debug:          136\n" + std::string(59, '-') + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("fan_count"), std::string::npos);
}

TEST_F(FanCommand, DisplayWithoutModeChangesNothing)
{
    start();
    reset_counters();
    RunResult r = fan({"-p", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count(r.out, "Fan mode:                    \t Fuse mode\n"), 3u) << r.out;
    EXPECT_EQ(count(r.out, std::string(60, '-') + "\n"), 3u);
    EXPECT_NE(r.out.find("Fan frequency:                   25KHZ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fan spin up time:                200ms\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fan spin_up_duty:                100%\n"), std::string::npos) << r.out;
    EXPECT_EQ(counter("smn_writes"), 0u);
    EXPECT_EQ(counter("messages"), 0u);
}

TEST_F(FanCommand, DisplayConvergesToTheSpeedAskedFor)
{
    start({"--set", "plant all fan-tau 0.1"});
    RunResult r = fan({"-m", "5", "--sr-rpm", "3000", "--sr-slew", "127"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int rpm = 0;
    for (int i = 0; i < 50; i++) {
        usleep(100000);
        r = fan({"-p"});
        size_t p = r.out.find("Fan RPM:                         ");
        ASSERT_NE(p, std::string::npos) << r.out;
        rpm = atoi(r.out.c_str() + p + 33);
        if (i > 10 && rpm > 2910 && rpm < 3090)
            break;
    }
    EXPECT_NEAR(rpm, 3000, 90);
    EXPECT_NE(r.out.find("Fan mode:                    \t Speed Cruise Mode\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fan slew rate(1/256 * 40ns):     127\nFan target set period: 62500\n"), std::string::npos)
        << r.out;
}

TEST_F(FanCommand, ThermalCruiseDisplay)
{
    start({"--firmware", "none"});
    RunResult r = fan({"-m", "2", "--dtf-tmin", "40", "--dtf-tmax", "90", "--dtf-fmin", "20", "--dtf-m", "32",
                       "--debug", "60", "-p"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Fan mode:                    \t Thermal Cruise Mode\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tmin: \t\t\t\t 40C\nTmax: \t\t\t         90C\nFmin: \t\t\t\t 20\nFmax: \t\t\t\t 125\n"
                         "Slope: \t\t\t\t 32\npwm hystersis:\t\t\t 0\nTmin hystersis:\t\t\t 0\nramp_enable:\t\t\t 0\n"
                         "ramp_value:\t\t\t 0\n"),
              std::string::npos)
        << r.out;
    // The simulated 60 C drives the transfer function: 20 + 32 * 20 / 16.
    EXPECT_NE(ctl(*sim_, "thermal 0").find("sim 60"), std::string::npos);
    usleep(50000);
    EXPECT_EQ(field(smn(*sim_, 0x59A44), 9, 8), 60u);
    r = fan({"--debug", "135", "-p"});
    EXPECT_NE(ctl(*sim_, "thermal 0").find("sim off"), std::string::npos);
    r = fan({"--debug=-10", "-p"}); // taken modulo 256
    EXPECT_NE(ctl(*sim_, "thermal 0").find("sim 246"), std::string::npos);
}

TEST_F(FanCommand, FaultsShowAsErrorsNotAsNumbers)
{
    start({"--firmware", "none"});
    ASSERT_EQ(ctl(*sim_, "fan 0 tach zero"), "ok");
    RunResult r = fan({"-p"});
    EXPECT_NE(r.out.find("Fan RPM:                         0(Revolutions Per minute)\n"), std::string::npos) << r.out;
    ASSERT_EQ(ctl(*sim_, "fan 0 tach ones"), "ok");
    r = fan({"-p"});
    EXPECT_NE(r.out.find("Fan RPM:                         0(Revolutions Per minute)\n"), std::string::npos) << r.out;
    ASSERT_EQ(ctl(*sim_, "fan 0 fullscale 0"), "ok");
    r = fan({"-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Fan frequency:                   -1KHZ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Fan duty cycle: \t         -1%\n"), std::string::npos) << r.out;
    // A failed spin-up step fails the command even when the mode was set.
    r = fan({"-m", "5", "--sr-rpm", "3000", "-D", "50"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "set spin up duty error\n");
    EXPECT_EQ(field(smn(*sim_, 0x59A38), 11, 3), 5u);
    r = fan({"-m", "1", "--spr-duty", "40"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Fan Manual mode setup error\n");
    // Showing the state afterwards does not turn the failure into success.
    r = fan({"-m", "1", "--spr-duty", "40", "-p"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Fan Manual mode setup error\n");
    EXPECT_EQ(r.out.find("Fan mode:"), 0u) << r.out;
    // A hardware mode the display does not know fills the mode line.
    for (const char *c2 : {"smn 0 59A38 be182d", "smn 0 59A38 be382d"}) { // modes 3 and 7
        ASSERT_EQ(ctl(*sim_, c2), "ok");
        r = fan({"-p"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("Fan mode:                    \t detect error fan mode id\nFan frequency:"), 0u) << r.out;
    }
}

TEST_F(FanCommand, RefusedArgumentsTouchNoRegister)
{
    start();
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-m", "1", "--spr-duty", "150"}, "Fan duty cycle not among [1, 100], defaultis 30\nFan Manual mode setup error\n"},
        {{"-m", "1", "--spr-duty", "-5"}, "Fan duty cycle not among [1, 100], defaultis 30\nFan Manual mode setup error\n"},
        {{"-m", "0", "-f", "30"}, "Fan frequency not among [21, 28], default is 25Khz\nFan fuse mode setup error\n"},
        {{"-m", "2", "-f", "20"}, "Fan frequency not among [21, 28], default is 25Khz\nFan Thermal Cruise Mode setup error\n"},
        {{"-m", "5", "--sr-rpm", "-3000"}, "Fan Speed Cruise Mode setup error\n"},
        {{"-m", "1", "-D", "150"}, "set spin up duty error\n"},
        {{"-m", "3"}, "Fan mode id not in [0, 1, 2, 5, 6, 7], default is 0\n"},
        {{"-m", "-1"}, "Fan mode id not in [0, 1, 2, 5, 6, 7], default is 0\n"},
        {{"--spr-duty", "101"}, "Fan duty cycle not among [1, 100], defaultis 30\nFan Manual mode setup error\n"},
        {{"-m", "6", "--tt-trace-temp", "182"},
         "[ERROR]:Trace temperature 182 out of range [0, 181]: the hardware trip at target + 25 C must stay within "
         "206 C\n"},
        {{"-m", "6", "--tt-trace-temp", "-1"},
         "[ERROR]:Trace temperature -1 out of range [0, 181]: the hardware trip at target + 25 C must stay within "
         "206 C\n"},
        {{"-d", "9", "-m", "1"}, "Vorn id exceed 0 - 8 scope, default vorn id is 0\n[ERROR]:[VORN 9] cannot open the device\n"},
        {{"-d", "1", "-m", "1"}, "[ERROR]:[VORN 1] cannot open the device\n"},
        {{"-m", "6", "--tt-log", "/nonexistent/dir/trace.csv"},
         "[ERROR]:cannot create trace log /nonexistent/dir/trace.csv: No such file or directory\n"},
        // a log that cannot take its header stops the demonstration before it starts
        {{"-m", "6", "--tt-log", "/dev/full"},
         "[ERROR]:writing the trace log /dev/full failed: No space left on device\n"},
    };
    for (auto &c : cases) {
        reset_counters();
        RunResult r = fan(c.args);
        EXPECT_EQ(r.status, 255) << c.args[1];
        EXPECT_EQ(r.out, "") << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(counter("smn_reads") + counter("smn_writes"), 0u) << c.args[1];
        EXPECT_EQ(counter("messages"), 0u) << c.args[1];
    }
}

// The hand-over to and from the firmware, under each firmware state.
TEST_F(FanCommand, EveryModeUnderEachFirmware)
{
    for (const char *fw : {"none", "boot", "full"}) {
        start({"--firmware", fw});
        bool full = std::string(fw) == "full";
        for (const char *mode : {"0", "1", "2", "5", "6", "7"}) {
            bool seven = std::string(mode) == "7", six = std::string(mode) == "6";
            ASSERT_EQ(ctl(*sim_, "thermal 0 force off"), "ok");
            reset_counters();
            RunResult r;
            if (six) {
                // The demonstration ends at a critical reading after its first step.
                Spawned p = spawn_kestrel(sim_->root(), {"fan", "-m", "6"});
                wait_steps(p, 1);
                ASSERT_EQ(ctl(*sim_, "thermal 0 force 255"), "ok");
                r = p.wait(60);
            } else {
                r = fan({"-m", mode});
            }
            EXPECT_EQ(r.status, seven && !full ? 255 : 0) << fw << " " << mode << "\n" << r.out << r.err;
            EXPECT_EQ(counter("msg.1.48"), full && !seven ? 1u : 0u) << fw << " " << mode;
            EXPECT_EQ(counter("msg.1.46"), full && seven ? 1u : 0u) << fw << " " << mode;
            // The demonstration also asks first whether the firmware drives the fan
            // (the modes before it took the fan away, so it is not given back).
            EXPECT_EQ(counter("msg.1.50"), full ? (six ? 2u : 1u) : 0u) << fw << " " << mode;
            if (full) {
                EXPECT_NE(r.out.find(seven ? "[fan control by firmware] Enable\n" : "[fan control by firmware] Disable\n"),
                          std::string::npos)
                    << r.out;
            }
            if (seven && !full) {
                EXPECT_EQ(r.err, "[WARNNING]:[VORN 0] SMU Firmware Not Running\n") << fw;
            }
            if (!seven) {
                EXPECT_EQ(field(smn(*sim_, 0x59A38), 11, 3), six ? 1u : (uint32_t)atoi(mode)) << fw << " " << mode;
            }
            // The hotspot limit goes to whichever firmware runs; the boot firmware refuses it.
            EXPECT_EQ(counter("msg.1.59"), six && std::string(fw) != "none" ? 1u : 0u) << fw;
            if (six && std::string(fw) == "boot") {
                EXPECT_EQ(r.err, "[ERROR]:[VORN 0] Msg (0x3b:0x5a) response FAILED(0xfe), resp 0x0(0)\n");
            }
            if (six) {
                EXPECT_NE(r.out.find("May Be CTF Happen!!!"), std::string::npos) << fw << r.out;
            }
        }
    }
}

// The firmware gives up the fan when the tool takes it: the manual duty is
// then what the fan runs at.
TEST_F(FanCommand, HandOverLetsTheToolDriveTheFan)
{
    start();
    RunResult r = fan({"-m", "7"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(ctl(*sim_, "thermal 0 force 50"), "ok");
    usleep(50000);
    EXPECT_EQ(field(smn(*sim_, 0x59A44), 9, 8), 25u); // the firmware's 20 % at 50 C
    r = fan({"-m", "1", "--spr-duty", "90"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    usleep(50000);
    EXPECT_EQ(field(smn(*sim_, 0x59A44), 9, 8), 112u);
    // A firmware that refuses the hand-over ends the command before any set-up.
    ASSERT_EQ(ctl(*sim_, "firmware 0 fail 48 0xFF"), "ok");
    r = fan({"-m", "1", "--spr-duty", "30"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(field(smn(*sim_, 0x59A30), 0, 8), 112u);
}

// ---- the demonstration ----

struct Row {
    long ms, s;
    double temp, setting, previous, filtered;
};

// The log's rows; every line after the header must be a whole row, except a
// last line that may be the closing message.
static std::vector<Row> rows_of(const std::string &log, std::string *last_line)
{
    std::vector<Row> rows;
    std::istringstream is(log);
    std::string line;
    bool header = true;
    while (std::getline(is, line)) {
        if (header) {
            EXPECT_EQ(line, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter");
            header = false;
            continue;
        }
        Row r;
        char tail;
        if (sscanf(line.c_str(), "%ld, %ld, %lf, %lf, %lf, %lf%c", &r.ms, &r.s, &r.temp, &r.setting, &r.previous,
                   &r.filtered, &tail) == 6)
            rows.push_back(r);
        else if (last_line)
            *last_line = line;
    }
    EXPECT_TRUE(log.empty() || log.back() == '\n') << "a partial line ends the log";
    return rows;
}

class FanDemo : public FanCommand {
  protected:
    void SetUp() override
    {
        start({"--set", "plant all tau 0.3", "--set", "plant all fan-tau 0.1"});
        char tmpl[] = "/tmp/kestrel-fandemo.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        log_ = dir_ + "/trace.csv";
    }
    void TearDown() override
    {
        unlink(log_.c_str());
        rmdir(dir_.c_str());
    }
    // Runs the demonstration until it has taken steps steps (however slowly a
    // loaded machine lets it run), then signals it.
    RunResult run_steps(std::vector<std::string> args, size_t steps, int signo = SIGINT)
    {
        args.insert(args.begin(), {"fan", "-m", "6"});
        Spawned p = spawn_kestrel(sim_->root(), args);
        EXPECT_TRUE(p.ok());
        wait_steps(p, steps);
        p.signal(signo);
        return p.wait();
    }
    std::string dir_, log_;
};

TEST_F(FanDemo, ProportionalIntegralSettlesAtTheTarget)
{
    RunResult r = run_steps({"--tt-i", "0.02", "--tt-log", log_}, 600);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    EXPECT_NE(r.out.find("Received signal [SIGINT]\n"), std::string::npos);
    std::string last;
    std::vector<Row> rows = rows_of(read_file(log_), &last);
    ASSERT_GE(rows.size(), 600u);
    EXPECT_EQ(rows[0].ms, 0);
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_GE(rows[i].setting, 0.1);
        EXPECT_LE(rows[i].setting, 1.0);
        if (i >= rows.size() - 150) {
            EXPECT_NEAR(rows[i].temp, 85.0, 1.0) << rows[i].ms;
        }
    }
    for (size_t i = 1; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].previous, rows[i - 1].setting);
        EXPECT_EQ(rows[i].s, rows[i].ms / 1000);
        EXPECT_GE(rows[i].ms - rows[i - 1].ms, 10);
    }
    // One printed line per row, with the elapsed time.
    EXPECT_EQ(count(r.out, ", setting "), rows.size());
    EXPECT_NE(r.out.find("[0], setting "), std::string::npos);
    // The protective limits for 85 C: Tmax 90, the trip at 110, the firmware's hotspot limit 90.
    EXPECT_EQ(field(smn(*sim_, 0x59A38), 17, 8), 90u);
    EXPECT_EQ(field(smn(*sim_, 0x59808), 6, 8), 110u + 49u);
    EXPECT_EQ(ctl(*sim_, "pmfw 0 limit.thotspot"), "ok 90");
    EXPECT_NE(ctl(*sim_, "thermal 0").find("ctf 0"), std::string::npos);
    // The duty now driven is the last setting.
    // (the logged setting has six decimals: the percent may round either way)
    uint32_t duty = field(smn(*sim_, 0x59A30), 0, 8);
    int lo = (int)(100 * rows.back().setting - 1e-4), hi = (int)(100 * rows.back().setting + 1e-4);
    EXPECT_TRUE(duty == (uint32_t)(125 * lo / 100) || duty == (uint32_t)(125 * hi / 100)) << duty;
}

TEST_F(FanDemo, ProportionalAloneKeepsAnOffset)
{
    RunResult r = run_steps({"--tt-log", log_}, 400);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    std::vector<Row> rows = rows_of(read_file(log_), nullptr);
    ASSERT_GE(rows.size(), 400u);
    double lo = 1e9, hi = -1e9;
    for (size_t i = rows.size() - 100; i < rows.size(); i++) {
        lo = std::min(lo, rows[i].temp);
        hi = std::max(hi, rows[i].temp);
    }
    EXPECT_LT(hi - lo, 2.0);    // steady
    EXPECT_LT(hi, 85.0 - 10.0); // well below the target
}

TEST_F(FanDemo, IncrementalFormSettlesToo)
{
    RunResult r = run_steps({"--tt-pid-mode", "1", "--tt-p", "1", "--tt-i", "0.02", "--tt-log", log_}, 600);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    std::vector<Row> rows = rows_of(read_file(log_), nullptr);
    ASSERT_GE(rows.size(), 600u);
    for (size_t i = rows.size() - 120; i < rows.size(); i++)
        EXPECT_NEAR(rows[i].temp, 85.0, 1.0) << rows[i].ms;
}

TEST_F(FanDemo, DutyStaysWithinItsBounds)
{
    // Far below a high target the controller asks for less than nothing.
    RunResult r = run_steps({"--tt-trace-temp", "150", "--tt-p", "5", "--tt-min-duty", "0.25", "--tt-log", log_}, 20);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    std::vector<Row> rows = rows_of(read_file(log_), nullptr);
    ASSERT_GT(rows.size(), 10u);
    for (auto &row : rows)
        EXPECT_EQ(row.setting, 0.25);
    EXPECT_EQ(field(smn(*sim_, 0x59A30), 0, 8), 31u); // 125 * 25 / 100
    // And far above a low one (its trip still above the die), more than everything.
    ASSERT_EQ(ctl(*sim_, "thermal 0 force 60"), "ok");
    r = run_steps({"--tt-trace-temp", "40", "--tt-init-temp", "30", "--tt-log", log_}, 20);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    rows = rows_of(read_file(log_), nullptr);
    ASSERT_GT(rows.size(), 10u);
    for (auto &row : rows)
        EXPECT_EQ(row.setting, 1.0);
    EXPECT_EQ(field(smn(*sim_, 0x59A30), 0, 8), 125u);
}

TEST_F(FanDemo, EndsOnACriticalReading)
{
    Spawned p = spawn_kestrel(sim_->root(), {"fan", "-m", "6", "--tt-i", "0.02", "--tt-log", log_});
    wait_steps(p, 12);
    ASSERT_EQ(ctl(*sim_, "thermal 0 force 255"), "ok");
    RunResult r = p.wait(60);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string msg = "temperature(255.000000) is too high, May Be CTF Happen!!!\n";
    // Then the fan goes back to the firmware that drove it.
    const std::string back = msg + "[fan control by firmware] Enable\n";
    ASSERT_GE(r.out.size(), back.size());
    EXPECT_EQ(r.out.substr(r.out.size() - back.size()), back);
    std::string last;
    std::string log = read_file(log_);
    std::vector<Row> rows = rows_of(log, &last);
    EXPECT_GT(rows.size(), 10u);
    EXPECT_EQ(last + "\n", msg);
    EXPECT_EQ(log.substr(log.size() - msg.size()), msg);
}

// Every temperature source reaches the exit: a reading of 300 C everywhere.
// The hotspot (1) and the edge diode (2) are one register read each, so the
// exit reports 300 exactly. The means (0: all diodes, 3: those above 70 % of
// the hotspot) read the diodes one by one, so the force may land inside a
// step: that step's mean mixes the die's own readings with 300 C and may
// already end the loop, between 255 and 300.
TEST_F(FanDemo, EverySourceReachesTheExit)
{
    const std::string tail = ") is too high, May Be CTF Happen!!!\n", head = "temperature(";
    for (const char *src : {"0", "1", "2", "3"}) {
        SCOPED_TRACE(src);
        ASSERT_EQ(ctl(*sim_, "thermal 0 force off"), "ok");
        Spawned p = spawn_kestrel(sim_->root(), {"fan", "-m", "6", "--tt-trace-thm", src});
        wait_steps(p, 1);
        ASSERT_EQ(ctl(*sim_, "thermal 0 force 300"), "ok");
        RunResult r = p.wait(60);
        EXPECT_EQ(r.status, 0);
        size_t at = r.out.rfind(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_NE(r.out.find(tail, at), std::string::npos) << r.out;
        double t = std::stod(r.out.substr(at + head.size()));
        if (src[0] == '1' || src[0] == '2') {
            EXPECT_EQ(t, 300.0) << r.out;
        } else {
            EXPECT_GE(t, 255.0) << r.out;
            EXPECT_LE(t, 300.0) << r.out;
        }
    }
}

TEST_F(FanDemo, SignalLeavesWholeRowsAndAClosedLog)
{
    for (int signo : {SIGINT, SIGTERM, SIGQUIT}) {
        RunResult r = run_steps({"--tt-period", "5", "--tt-log", log_}, 30, signo);
        EXPECT_EQ(r.status, 256 - signo) << signo << r.err;
        EXPECT_NE(r.out.find(signo == SIGINT ? "Received signal [SIGINT]\n" : "Received signal [Other]\n"),
                  std::string::npos)
            << r.out;
        std::string log = read_file(log_);
        std::string last;
        std::vector<Row> rows = rows_of(log, &last);
        EXPECT_GT(rows.size(), 5u);
        EXPECT_EQ(last, "");
        // A period below 10 ms runs every 10 ms.
        for (size_t i = 1; i < rows.size(); i++)
            EXPECT_GE(rows[i].ms - rows[i - 1].ms, 10);
        // Closed: nothing is written after the command ended.
        usleep(100000);
        EXPECT_EQ(read_file(log_), log);
    }
    // Without a log the loop ends the same way.
    RunResult r = run_steps({}, 5);
    EXPECT_EQ(r.status, 256 - SIGINT);
    EXPECT_NE(r.out.find("Received signal [SIGINT]\n"), std::string::npos);
}

// A signal during the set-up (here a slow firmware) lets it finish and runs
// no step.
TEST_F(FanDemo, SignalDuringTheSetUp)
{
    ASSERT_EQ(ctl(*sim_, "firmware 0 latency 300"), "ok");
    Spawned p = spawn_kestrel(sim_->root(), {"fan", "-m", "6", "--tt-log", log_});
    usleep(300000);
    p.signal(SIGINT);
    RunResult r = p.wait();
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    EXPECT_EQ(r.out.find(", setting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Received signal [SIGINT]\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(log_), "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n");
    // The protective limits are in place all the same.
    EXPECT_EQ(field(smn(*sim_, 0x59808), 6, 8), 110u + 49u);
    EXPECT_EQ(ctl(*sim_, "pmfw 0 limit.thotspot"), "ok 90");
}

static uint32_t features(const SimProcess &s)
{
    return (uint32_t)std::stoul(ctl(s, "pmfw 0 features").substr(3));
}
static constexpr uint32_t kFanControl = 1u << 14;

// A target whose hardware trip (target + 25 C) would not lie above the die's
// hotspot would latch the critical fault at once: refused before anything
// is sent or written, with the fan left to the firmware.
TEST_F(FanDemo, TargetMustLeaveTheTripAboveTheHotspot)
{
    ASSERT_EQ(ctl(*sim_, "thermal 0 force 74"), "ok");
    ASSERT_NE(features(*sim_) & kFanControl, 0u);
    const uint32_t trip_before = smn(*sim_, 0x59808);
    struct {
        const char *target;
        int trip;
    } refused[] = {{"20", 45}, {"49", 74}};
    for (auto &c : refused) {
        reset_counters();
        RunResult r = fan({"-m", "6", "--tt-trace-temp", c.target});
        EXPECT_EQ(r.status, 255) << c.target;
        EXPECT_EQ(r.out, "") << c.target;
        EXPECT_EQ(r.err, "[ERROR]:[VORN 0] Trace temperature " + std::string(c.target) +
                             " C would put the hardware trip at " + std::to_string(c.trip) +
                             " C, not above the present hotspot 74 C; nothing changed\n");
        EXPECT_EQ(counter("smn_writes"), 0u) << c.target;
        EXPECT_EQ(counter("messages"), 0u) << c.target;
        EXPECT_EQ(smn(*sim_, 0x59808), trip_before);
        EXPECT_NE(ctl(*sim_, "thermal 0").find("ctf 0"), std::string::npos);
    }
    // One degree more and the trip lies above the hotspot.
    RunResult r = run_steps({"--tt-trace-temp", "50"}, 2);
    EXPECT_EQ(r.status, 256 - SIGINT) << r.err;
    EXPECT_EQ(field(smn(*sim_, 0x59808), 6, 8), 75u + 49u);
    EXPECT_NE(ctl(*sim_, "thermal 0").find("ctf 0"), std::string::npos);
}

// Whatever ends the demonstration, the firmware gets the fan back if it had
// it; if it did not, it is not given one.
TEST_F(FanDemo, GivesTheFanBackAsFound)
{
    ASSERT_NE(features(*sim_) & kFanControl, 0u);
    for (int signo : {SIGINT, SIGTERM}) {
        reset_counters();
        RunResult r = run_steps({}, 3, signo);
        EXPECT_EQ(r.status, 256 - signo);
        EXPECT_NE(features(*sim_) & kFanControl, 0u) << signo;
        EXPECT_EQ(counter("msg.1.48"), 1u); // taken
        EXPECT_EQ(counter("msg.1.46"), 1u); // given back
    }
    // Ended by a critical reading.
    Spawned p = spawn_kestrel(sim_->root(), {"fan", "-m", "6"});
    wait_steps(p, 3);
    ASSERT_EQ(ctl(*sim_, "thermal 0 force 255"), "ok");
    RunResult r = p.wait(60);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(features(*sim_) & kFanControl, 0u);
    ASSERT_EQ(ctl(*sim_, "thermal 0 force off"), "ok");
    ASSERT_EQ(ctl(*sim_, "thermal 0 ctf clear"), "ok");
    // The tool drove the fan before: nothing is handed to the firmware.
    ASSERT_EQ(fan({"-m", "1"}).status, 0);
    ASSERT_EQ(features(*sim_) & kFanControl, 0u);
    reset_counters();
    r = run_steps({}, 3);
    EXPECT_EQ(r.status, 256 - SIGINT);
    EXPECT_EQ(features(*sim_) & kFanControl, 0u);
    EXPECT_EQ(counter("msg.1.46"), 0u);
}
