// The thermal-handler client against the emulated handler, in this process
// with a fake delay clock: every fault of the handler's script, the blocking
// set, the chip temperature by trace mode, and the control loop and cycle
// test run to their ends in fake time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <map>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "commands.h"
#include "ks_thermo.h"
#include "ks_thermo_client.h"
#include "libsmu/hw/thermal/thermal.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/loopback.h"
#include "support/run.h"
#include "support/spawn.h"
#include "thermo_handler.h"

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> r;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);)
        r.push_back(l);
    return r;
}

// The requests the handler received, without their ports.
std::vector<std::string> requests(const std::string &answer)
{
    auto l = lines_of(answer);
    if (!l.empty())
        l.erase(l.begin()); // "ok N"
    for (auto &r : l)
        r = r.substr(r.find(' ') + 1);
    return l;
}

// What the fake clock's sleeps should do on the way (a signal, a fault).
struct SleepHook {
    uint64_t at_us = 0; // fake time at which to act (0: never)
    std::function<void()> act;
} hook;

class ThermoClient : public SimFixture {
  protected:
    void SetUp() override
    {
        addr_ = test_loopback_addr();
        sim::Options o;
        o.firmware = "none";
        o.sets = {"thermo listen " + addr_};
        start(o);
        clock_ = std::make_unique<FakeDelayClock>();
        saved_sleep_ = delay_clock_ops.sleep_us;
        delay_clock_ops.sleep_us = hooked_sleep;
        hook = SleepHook();
        thermo_client_reset();
        ASSERT_EQ(thermo_set_address(addr_.c_str()), 0);
        server_port = 5002;
    }
    void TearDown() override
    {
        thermo_client_reset();
        delay_clock_ops.sleep_us = saved_sleep_;
        clock_.reset();
        SimFixture::TearDown();
    }
    static void hooked_sleep(uint64_t us)
    {
        FakeDelayClock::now_us += us;
        if (hook.at_us && FakeDelayClock::now_us >= hook.at_us) {
            hook.at_us = 0;
            hook.act();
        }
    }
    // Acts once the fake clock has moved on by us.
    void after(uint64_t us, std::function<void()> act)
    {
        hook.at_us = FakeDelayClock::now_us + us;
        hook.act = std::move(act);
    }
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"thermo", "-a", addr_});
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return thermo_handler((int)args.size(), argv.data());
    }
    uint64_t connections()
    {
        return emu_->with([](sim::Emulator &e) { return e.service<sim::Handler>().connections; });
    }
    std::string addr_;
    std::unique_ptr<FakeDelayClock> clock_;
    void (*saved_sleep_)(uint64_t) = nullptr;
};

} // namespace

TEST_F(ThermoClient, EveryFaultOfTheScriptGivesTheValueOrMinusOneAndTheRetryReadsIt)
{
    ctl("thermo site 3 set 31.25");
    ctl("thermo site 3 plate 31.25");
    struct {
        const char *fault;
        bool read; // the first read still gives the value
        bool times_out;
    } cases[] = {
        {"none", true, false},      {"err", true, false},         {"err-split", true, false},
        {"junk", true, false},      {"junk-lt", true, false},     {"bytes", true, false},
        {"nul-before", true, false}, {"oversize", false, false},  {"unclosed", false, true},
        {"nul-inside", false, false}, {"nan", false, false},      {"inf", false, false},
        {"overflow", false, false}, {"prefix", false, false},     {"stall", false, true},
        {"close", false, false},    {"reset", false, false},
    };
    struct result {
        int first, retry;
        float t, t_retry;
    };
    std::vector<result> got;
    std::vector<std::string> answers;
    testing::internal::CaptureStdout();
    // Without a socket, the first send connects.
    float first = 0.0f;
    int first_read = get_handler_sensor_temperature(3, &first);
    for (auto &c : cases) {
        answers.push_back(ctl(std::string("thermo fault temp:") + c.fault));
        // Only a reply that never comes may see the clock move during a wait.
        FakeDelayClock::tick = c.times_out ? 1000000 : 0;
        result g;
        g.first = get_handler_sensor_temperature(3, &g.t);
        FakeDelayClock::tick = 0;
        // The next request reads the site, on the same or a new connection.
        g.retry = get_handler_sensor_temperature(3, &g.t_retry);
        got.push_back(g);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("recv error message (<<ERR_BUSY>>)\n"), std::string::npos);
    EXPECT_NE(out.find("recv error reconnect server (Resource temporarily unavailable)\n"), std::string::npos);
    EXPECT_NE(out.find("recv remote close reconnect server\n"), std::string::npos);
    EXPECT_NE(out.find("recv error reconnect server (Connection reset by peer)\n"), std::string::npos);
    EXPECT_NE(out.find("E: recv sensor temp error <<ATC_TEMP_3_nan>>\n"), std::string::npos) << out;
    EXPECT_EQ(ctl("thermo fault"), "ok 0");
    EXPECT_EQ(first_read, 0);
    EXPECT_EQ(first, 31.25f);
    for (size_t i = 0; i < got.size(); i++) {
        auto &c = cases[i];
        EXPECT_EQ(answers[i], "ok") << c.fault;
        EXPECT_EQ(got[i].first, c.read ? 0 : -1) << c.fault;
        EXPECT_EQ(got[i].t, c.read ? 31.25f : THERMO_NO_READING) << c.fault;
        EXPECT_EQ(got[i].retry, 0) << c.fault;
        EXPECT_EQ(got[i].t_retry, 31.25f) << c.fault;
    }
}

// The local port of the client's connection, or 0.
static int client_port()
{
    struct sockaddr_in sa;
    socklen_t len = sizeof(sa);
    if (g_socket_id < 0 || getsockname(g_socket_id, (struct sockaddr *)&sa, &len) < 0)
        return 0;
    return ntohs(sa.sin_port);
}

static sim::EmulatorThread *stall_emu;
static int stall_port;

// Fake monotonic time that moves on by 1 s per reading only once the handler
// has taken its third request (the stalled set) and took no later one, and
// while the client is still on the connection that waited for it.
static uint64_t stalled_mono_us(void)
{
    size_t n = stall_emu->with([](sim::Emulator &e) { return e.service<sim::Handler>().requests; });
    if (n == 3) {
        if (!stall_port)
            stall_port = client_port();
        if (client_port() == stall_port)
            FakeDelayClock::now_us += 1000000;
    }
    return FakeDelayClock::now_us;
}

TEST_F(ThermoClient, BlockingSetRepeatsARefusedSetThenSetsThePartner)
{
    ASSERT_EQ(connect_to_server(server_ip_addr, server_port), 0);
    ctl("thermo fault set:setfail set:setfail set:stall");
    // The stall passes in fake time, which moves on only while the handler's
    // last request is the stalled one and the client still waits for its
    // reply on that connection: a reply that is merely slow on a busy host
    // is never given up on.
    stall_emu = emu_.get();
    stall_port = 0;
    delay_clock_ops.mono_us = stalled_mono_us;
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_handler_setting_temperature_block(3, 40.0f), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("setting 3, target 40.000000\n"), std::string::npos);
    EXPECT_NE(out.find("E: set point setting failed <<SET_ATC_TEMP_NG>>\n"), std::string::npos);
    auto reqs = requests(ctl("thermo log"));
    std::vector<std::string> want(4, "<<SET_ATC_TEMP_03_P0400>>");
    want.push_back("<<SET_ATC_TEMP_04_P0400>>");
    EXPECT_EQ(reqs, want);
    EXPECT_NE(ctl("thermo site 3").find("set 40.000000"), std::string::npos);
    EXPECT_NE(ctl("thermo site 4").find("set 40.000000"), std::string::npos);
    // Sets out of range, of no number, or without a socket are refused
    // outright, and not repeated.
    for (float t : {105.5f, -35.5f, NAN, INFINITY})
        EXPECT_EQ(set_handler_setting_temperature_block(3, t), -2) << t;
    EXPECT_EQ(set_hanlder_setting_temperature(25, 20.0f), -2);
    EXPECT_EQ(requests(ctl("thermo log")).size(), 5u);
}

TEST_F(ThermoClient, ChipTemperatureByTraceMode)
{
    ASSERT_EQ(smn_open(0), 0);
    ctl("thermal 0 force 61");
    for (int mode : {0, 1, 2, 3})
        EXPECT_FLOAT_EQ(get_chip_sensor_themperature(mode), 61.0f) << mode;
    // No diode gives a reading: the means fall back to the hotspot, never
    // to 0 or to no number.
    for (int i = 0; i < 96; i++)
        ctl("thermal 0 invalid " + std::to_string(i) + " on");
    EXPECT_FLOAT_EQ(get_chip_sensor_themperature(THERMO_TRACE_HOT_MEAN), 61.0f);
    EXPECT_FLOAT_EQ(get_chip_sensor_themperature(THERMO_TRACE_MEAN), 61.0f);
    smn_close(0);
}

// A cold plate under a heated die: the diodes spread between the plate and
// the hotspot, so each trace mode reads a number of its own, and some diodes
// lie below 70 % of the hotspot, which the 70 % mean leaves out.
TEST_F(ThermoClient, EachTraceModeReadsItsOwnDiodes)
{
    ctl("thermo tau 0.001");
    ctl("thermo site 2 set -35");
    ctl("plant 0 tau 0.01");
    ctl("plant 0 fan-tau 0.01");
    ctl("plant 0 power 100");
    ASSERT_EQ(smn_open(0), 0);
    // The plant follows the emulator's clock: thirty time constants of it,
    // then two full sweeps of the diodes must read the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> rdi, last;
    for (int sweep = 0; sweep < 200; sweep++) {
        rdi.clear();
        for (int i = 0; i < get_rdi_num(); i++)
            rdi.push_back(get_rdi_temp(0, i, nullptr));
        if (rdi == last)
            break;
        last = rdi;
    }
    ASSERT_EQ(rdi, last) << "the plant did not settle";
    float hot = 0;
    get_hotpot_temperature_info(0, nullptr, nullptr, &hot, nullptr, 1);
    float all = 0, warm = 0;
    int n_warm = 0;
    for (float t : rdi) {
        all += t;
        if (t >= 0.7f * hot) {
            warm += t;
            n_warm++;
        }
    }
    // The fixture shows the selection: diodes on both sides of 70 %.
    ASSERT_GT(n_warm, 0);
    ASSERT_LT(n_warm, (int)rdi.size());
    const float want[] = {all / (float)rdi.size(), hot, rdi[0], warm / (float)n_warm};
    for (int mode : {0, 1, 2, 3}) {
        EXPECT_FLOAT_EQ(get_chip_sensor_themperature(mode), want[mode]) << mode;
        for (int other = 0; other < mode; other++)
            EXPECT_NE(want[mode], want[other]) << mode << " " << other;
    }
    smn_close(0);
}

TEST_F(ThermoClient, StallCloseAndResetReconnectAndTheReadCompletes)
{
    ctl("thermo site 2 set 27.5");
    ctl("thermo site 2 plate 27.5");
    ctl("thermo fault stall close reset");
    FakeDelayClock::tick = 1000000;
    testing::internal::CaptureStdout();
    int r = run({"-f", "2"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("read Tempereture\n"), std::string::npos);
    EXPECT_NE(out.find("Header tempereture 27.50\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recv error reconnect server (Resource temporarily unavailable)\n"), std::string::npos);
    EXPECT_NE(out.find("recv remote close reconnect server\n"), std::string::npos);
    EXPECT_NE(out.find("(Connection reset by peer)"), std::string::npos);
    EXPECT_GE(connections(), 4u);
    EXPECT_EQ(requests(ctl("thermo log")), std::vector<std::string>(4, "<<R_ATC_TEMP_02>>"));
}

TEST_F(ThermoClient, SetAndWaitEndsAfterTenStableReadings)
{
    testing::internal::CaptureStdout();
    int r = run({"-f", "0", "-s", "5", "-t", "25", "-w", "10"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("write setpoint 25.000000, wait_stable = 10\nsetting 5, target 25.000000\nset ok\n"),
              std::string::npos)
        << out;
    std::vector<std::string> want = {"<<SET_ATC_TEMP_05_P0250>>", "<<SET_ATC_TEMP_06_P0250>>"};
    want.insert(want.end(), 11, "<<R_ATC_TEMP_05>>");
    EXPECT_EQ(requests(ctl("thermo log")), want);
}

TEST_F(ThermoClient, SetAndWaitStoppedByASignalIsNoSuccess)
{
    // The handler refuses every set; a signal ends the repeats.
    std::string faults = "thermo fault";
    for (int i = 0; i < 2000; i++)
        faults += " set:setfail";
    ctl(faults);
    after(50000, [] { raise(SIGTERM); });
    testing::internal::CaptureStdout();
    int r = run({"-f", "0", "-s", "5", "-t", "60"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.find("set ok"), std::string::npos) << out;
    EXPECT_NE(out.find("Received signal [Other]\n"), std::string::npos);
    EXPECT_NE(ctl("thermo site 5").find("set 25.000000"), std::string::npos);
}

namespace {

const std::regex kTraceRow(R"((\d+), (\d+), (-?\d+\.\d{6}), (-?\d+\.\d{6}), (-?\d+\.\d{6}), (-?\d+\.\d{6}), (\d+))");

} // namespace

TEST_F(ThermoClient, ControlLoopKeepsTheSetPointInItsLimitsUntilACriticalChip)
{
    TempDir dir;
    std::string log = dir.path() + "/trace.csv";
    ctl("plant 0 power 40");
    ctl("thermo tau 0.05");
    ctl("thermo site 2 set 30");
    // Forty seconds of fake time, then a critical chip; the wall clock is
    // set back an hour on the way, which the log's times do not see.
    after(40000000, [this] { ctl("thermal 0 force 115"); });
    delay_clock_ops.wall_ms = [] { return (long)(FakeDelayClock::now_us / 1000) - (FakeDelayClock::now_us > 20000000 ? 3600000L : 0L); };
    testing::internal::CaptureStdout();
    int r = run({"-f", "3", "-s", "2", "-t", "25", "-P", "0.8", "-I", "0.1", "-l", log});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("set Temperature 25.000000 (p:i:d 0.800000:0.100000:0.000000, coeff 1.000000 err "
                       "200.000000)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("CTF Trigger\n"), std::string::npos);

    auto rows = lines_of(read_file(log));
    ASSERT_GE(rows.size(), 30u);
    EXPECT_EQ(rows.front(), "time_ms, time_s, setting, chip, handler, chip_filter, error_count");
    EXPECT_TRUE(std::regex_match(rows.back(), std::regex(R"(\[-?\d+\], CTF trigger, current 115\.000000)")))
        << rows.back();
    for (size_t i = 1; i + 1 < rows.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rows[i], m, kTraceRow)) << rows[i];
        long ms = std::stol(m[1]);
        EXPECT_EQ(ms, 950L * (long)(i - 1)) << rows[i]; // elapsed time on the delay clock
        EXPECT_EQ(std::stol(m[2]), ms / 1000);
        float set = std::stof(m[3]);
        EXPECT_LE(set, 10.0f) << rows[i];
        EXPECT_GE(set, -35.0f) << rows[i];
    }
    // Every set goes to the site and then its partner, never above 10 C.
    int sets = 0;
    std::string last_site2;
    for (auto &q : requests(ctl("thermo log"))) {
        if (q.rfind("<<SET_ATC_TEMP_", 0) != 0)
            continue;
        std::string tail = q.substr(18);
        if (sets++ % 2 == 0) {
            EXPECT_EQ(q.substr(0, 18), "<<SET_ATC_TEMP_02_");
            last_site2 = tail;
        } else {
            EXPECT_EQ(q.substr(0, 18), "<<SET_ATC_TEMP_01_");
            EXPECT_EQ(tail, last_site2);
        }
        EXPECT_TRUE(tail[0] == 'N' || std::stoi(tail.substr(1, 4)) <= 100) << q;
        EXPECT_TRUE(tail[0] == 'P' || std::stoi(tail.substr(1, 4)) <= 350) << q;
    }
    EXPECT_EQ(sets, 2 * (int)(rows.size() - 2));
}

TEST_F(ThermoClient, ControlLoopEndsOnASignalWithTheLogSyncedAndClosed)
{
    TempDir dir;
    std::string log = dir.path() + "/trace.csv";
    after(5000000, [] { raise(SIGINT); });
    testing::internal::CaptureStdout();
    int r = run({"-f", "3", "-l", log});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("Received signal [SIGINT]\n"), std::string::npos);
    std::string text = read_file(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    auto rows = lines_of(text);
    EXPECT_GE(rows.size(), 5u);
    for (size_t i = 1; i < rows.size(); i++)
        EXPECT_TRUE(std::regex_match(rows[i], kTraceRow)) << rows[i];
}

TEST_F(ThermoClient, ControlLoopWithoutItsLogSteersNothing)
{
    struct {
        const char *log, *error;
    } cases[] = {
        {"/nonexistent-dir/trace.csv", "[ERROR]:cannot create /nonexistent-dir/trace.csv: No such file or directory\n"},
        {"/dev/full", "[ERROR]:writing /dev/full failed: No space left on device\n"},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = run({"-f", "3", "-l", c.log});
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, -1) << c.log;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_TRUE(requests(ctl("thermo log")).empty()) << c.log;
    }
}

namespace {

const std::regex kCycleName(R"(c-(\d+)-(1|26)to(0|-20|-35)\.csv)");
const std::regex kCycleRow(R"((\d+), (-?\d+\.\d{6}), (-?\d+\.\d{6}), (-?\d+\.\d{6}))");

// The cycle files in dir by cycle number.
std::map<int, std::string> cycle_files(const std::string &dir)
{
    std::map<int, std::string> r;
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(dir.c_str()), closedir);
    while (struct dirent *e = readdir(d.get())) {
        std::cmatch m;
        if (std::regex_match(e->d_name, m, kCycleName))
            r[std::stoi(m[1])] = e->d_name;
    }
    return r;
}

} // namespace

TEST_F(ThermoClient, CycleTestEndedByACriticalReading)
{
    TempDir dir;
    std::string prefix = dir.path() + "/c";
    // 120 s at the hot set point, then 515 steps: past the switch to cold.
    after((120 + 515) * 1000000ull, [this] { ctl("thermal 0 force 112"); });
    testing::internal::CaptureStdout();
    int r = run({"-f", "4", "-s", "7", "-l", prefix});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_NE(out.find("CTF Trigger\n"), std::string::npos);
    auto files = cycle_files(dir.path());
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files.begin()->first, 1);
    std::string name = files[1];
    EXPECT_NE(out.find("file_name " + dir.path() + "/" + name + "\n"), std::string::npos);
    auto rows = lines_of(read_file(dir.path() + "/" + name));
    std::cmatch m;
    std::regex_match(name.c_str(), m, kCycleName);
    float hot = std::stof(m[2]), cold = std::stof(m[3]);
    ASSERT_GE(rows.size(), 511u);
    ASSERT_LE(rows.size(), 521u);
    EXPECT_TRUE(std::regex_match(rows.back(), std::regex(R"(\[\d+\], CTF trigger)"))) << rows.back();
    for (size_t i = 0; i + 1 < rows.size(); i++) {
        std::smatch row;
        ASSERT_TRUE(std::regex_match(rows[i], row, kCycleRow)) << rows[i];
        EXPECT_EQ(std::stol(row[1]), (long)i);
        EXPECT_EQ(std::stof(row[2]), i < 501 ? hot : cold) << i;
        EXPECT_LT(std::stof(row[3]), 110.0f);
    }
    // The pair is set hot and then cold; the cycle ends with no further set.
    std::vector<std::string> sets;
    for (auto &q : requests(ctl("thermo log")))
        if (q.rfind("<<SET_ATC_TEMP_", 0) == 0)
            sets.push_back(q);
    char want[4][32];
    snprintf(want[0], 32, "<<SET_ATC_TEMP_07_P%04d>>", (int)(hot * 10));
    snprintf(want[1], 32, "<<SET_ATC_TEMP_08_P%04d>>", (int)(hot * 10));
    snprintf(want[2], 32, "<<SET_ATC_TEMP_07_%s%04d>>", cold < 0 ? "N" : "P", (int)(fabsf(cold) * 10));
    snprintf(want[3], 32, "<<SET_ATC_TEMP_08_%s%04d>>", cold < 0 ? "N" : "P", (int)(fabsf(cold) * 10));
    EXPECT_EQ(sets, (std::vector<std::string>{want[0], want[1], want[2], want[3]}));
}

TEST_F(ThermoClient, CycleTestInAnUnwritableDirectorySteersNothing)
{
    // A "directory" that is a file cannot take files, even for root.
    TempDir dir;
    std::string file = dir.path() + "/file";
    std::ofstream(file) << "x";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = run({"-f", "4", "-l", file + "/c"});
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, -1);
    EXPECT_NE(out.find("file_name " + file + "/c-1-"), std::string::npos) << out;
    EXPECT_NE(err.find("[ERROR]:cannot create " + file + "/c-1-"), std::string::npos) << err;
    EXPECT_NE(err.find(": Not a directory\n"), std::string::npos) << err;
    EXPECT_TRUE(requests(ctl("thermo log")).empty());
}

TEST_F(ThermoClient, TheDieSitsOnItsSitesPlate)
{
    ctl("plant 0 power 0");
    ctl("plant 0 tau 0.02");
    ctl("thermo tau 0.02");
    ctl("thermo site 2 set 60");
    // The die under site 2 follows the plate, not the room.
    auto hotspot = [this] {
        std::string r = ctl("thermal 0");
        return std::stod(r.substr(r.find("hotspot ") + 8));
    };
    for (int i = 0; i < 3000 && fabs(hotspot() - 60.0) > 0.5; i++)
        usleep(10000);
    EXPECT_NEAR(hotspot(), 60.0, 0.5);
    ctl("thermo couple 0 off");
    for (int i = 0; i < 3000 && fabs(hotspot() - 25.0) > 0.5; i++)
        usleep(10000);
    EXPECT_NEAR(hotspot(), 25.0, 0.5);
}

TEST_F(ThermoClient, HandlerControlRefusals)
{
    EXPECT_EQ(ctl("thermo listen 192.0.2.1").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo listen 0.0.0.0").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo fault stall bogus").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo fault"), "ok 0"); // nothing of a refused script is kept
    EXPECT_EQ(ctl("thermo fault read:stall").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo site 25").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo site 3 set nan").rfind("error", 0), 0u);
    EXPECT_EQ(ctl("thermo couple 0 25").rfind("error", 0), 0u);
    EXPECT_NE(ctl("thermo").find("listen " + addr_), std::string::npos);
}

TEST_F(ThermoClient, SeveralClientsEachWithTheirOwnRequests)
{
    ctl("thermo site 5 set 41.5");
    ctl("thermo site 5 plate 41.5");
    ASSERT_EQ(connect_to_server(server_ip_addr, server_port), 0);
    // Another client on another port sends half a request ...
    int other = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5009);
    inet_pton(AF_INET, addr_.c_str(), &sa.sin_addr);
    ASSERT_EQ(connect(other, (struct sockaddr *)&sa, sizeof(sa)), 0);
    ASSERT_EQ(send(other, "<<R_ATC_SET_", 12, 0), 12);
    // ... this client's request is answered meanwhile ...
    float t = 0.0f;
    EXPECT_EQ(get_handler_sensor_temperature(5, &t), 0);
    EXPECT_EQ(t, 41.5f);
    // ... and the other's, once whole, gets its own reply.
    ASSERT_EQ(send(other, "TEMP_05>>", 9, 0), 9);
    std::string reply;
    char buf[64];
    while (reply.find(">>") == std::string::npos) {
        ssize_t n = recv(other, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        reply.append(buf, (size_t)n);
    }
    EXPECT_EQ(reply, "<<ATC_SET_TEMP_5_41.500000>>");
    close(other);
    EXPECT_EQ(lines_of(ctl("thermo log")),
              (std::vector<std::string>{"ok 2", "5002 <<R_ATC_TEMP_05>>", "5009 <<R_ATC_SET_TEMP_05>>"}));
}
