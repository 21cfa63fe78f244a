// kestrel thermo against a kestrel-sim serving the thermal handler on a
// loopback address of this test's own: options and their refusals, the
// ports the sites use, a handler that starts late, the control loop ended by
// a signal, and a chip that cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sstream>

#include "support/loopback.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

// Each test starts its own simulator, runs the thermo command against it as a separate process,
// and judges the run by exit status, printed text and what the handler logged. The fixture puts
// the handler's address in front of a case's options, and handler_log reads back the commands that
// arrived. Setpoints and the log live in the simulator and outlast a single run, so a later read
// in the same test may rely on an earlier set. The usage text below is compared byte for byte,
// spelling included.
const char kHelp[] =
    "thermo: thermostatics equiment monitor(Version 0.0.0(3.0.0.7ab8f1-53d2dd))\n"
    "Usage:\n"
    "\t -a,--handler_address=        : ATC handler server ip(default: 127.0.0.1)\n"
    "\t -p,--handler_port=           : ATC handler server port(5001~5012)\n"
    "\t -s,--site_num=               : Test Site No(1~24)\n"
    "\t -P,--proportion=             : PID proportion(float)\n"
    "\t -I,--integral=               : PID integral(float)\n"
    "\t -D,--proportion=             : PID differential coeff(float)\n"
    "\t -f,--function=               : 0 - set handler temperature\n"
    "\t                              : 1 - read handler set\n"
    "\t                              : 2 - read handler temperature\n"
    "\t                              : 3 - trace chip temperature with pid algo\n"
    "\t                              : 4 - cycle test function\n"
    "\t -t,--temperature=            : Target Temperature(float, default 25.0)\n"
    "\t -m,--pid_mode=               : PID Mode\n"
    "\t                              : 0 - location (default)\n"
    "\t                              : 1 - increment\n"
    "\t -T,--trace_mode=             : trace mode\n"
    "\t                              : 0 - mean\n"
    "\t                              : 1 - hotpot(default)\n"
    "\t                              : 2 - edge\n"
    "\t                              : 3 - 70% mean\n"
    "\t -c,--filter_coeff=           : Sample filter (0.1-1.0(default))\n"
    "\t -e,--filter_error=           : Discard out-of-range samples (eg: 5(degree centigrade))\n"
    "\t -w,--wait_stable=            : Wait Stable after set handler temperature(eg: 10-wait stable in 10 100ms )\n"
    "\t -l,--log_file=               : log file name(Save Trace log)\n"
    "\t -L,--limit=                  : target limit(temperature default 15)\n"
    "\t -h,--help                    : This Message\n"
    "\n\n";

// Returns one string per command the handler received, port first, such as "5012
// <<R_ATC_TEMP_02>>". A log without entries gives an empty vector.
std::vector<std::string> handler_log(const SimProcess &sim)
{
    std::vector<std::string> r;
    std::istringstream is(sim.ctl("thermo log"));
    std::string l;
    std::getline(is, l); // "ok N"
    while (std::getline(is, l))
        r.push_back(l);
    return r;
}

class Thermo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        addr_ = test_loopback_addr();
        sim_ = std::make_unique<SimProcess>(std::vector<std::string>{"--firmware", "none", "--handler", addr_});
        ASSERT_TRUE(sim_->ok());
    }
    RunResult thermo(std::vector<std::string> args, double timeout_s = 60)
    {
        // args is a copy, so the case keeps its own list. A case that passes -a itself runs with
        // two of them and expects the later one to be checked and refused.
        args.insert(args.begin(), {"thermo", "-a", addr_});
        return sim_->kestrel(args, {}, timeout_s);
    }
    std::string addr_;
    std::unique_ptr<SimProcess> sim_;
};

} // namespace

TEST_F(Thermo, HelpVersionAndRefusedOptionsReachNoHandler)
{
    // Some refused values sit just outside a range (5000, 0, 25); others break the parse: 50o1
    // holds a letter, and 1e99 is finite as a double but too large for a float. The two streams
    // are compared separately, because port and site refusals go to standard output and the
    // [ERROR] lines to standard error.
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 1, kHelp, ""},
        {{"-x"}, 1, kHelp, "thermo: invalid option -- 'x'\n"},
        {{"-v"}, 0, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n", ""},
        {{"-p", "6000"}, 255, "server port must be 5001 ~ 5012\n", ""},
        {{"-p", "5000"}, 255, "server port must be 5001 ~ 5012\n", ""},
        {{"-p", "50o1"}, 255, "server port must be 5001 ~ 5012\n", ""},
        {{"-s", "0"}, 255, "site_num must be 1 ~ 24\n", ""},
        {{"-s", "25"}, 255, "site_num must be 1 ~ 24\n", ""},
        {{"-s", "-1"}, 255, "site_num must be 1 ~ 24\n", ""},
        {{"-s", "100"}, 255, "site_num must be 1 ~ 24\n", ""},
        {{"-a", "handler.lab"}, 255, "", "[ERROR]:handler address must be a dotted IPv4 address: handler.lab\n"},
        {{"-a", "127.0.0.1000000000000"}, 255, "", "[ERROR]:handler address must be a dotted IPv4 address: 127.0.0.1000000000000\n"},
        {{"-P", "nan"}, 255, "", "[ERROR]:-P takes a finite number: nan\n"},
        {{"-t", "inf"}, 255, "", "[ERROR]:-t takes a finite number: inf\n"},
        {{"-L", "-inf"}, 255, "", "[ERROR]:-L takes a finite number: -inf\n"},
        {{"-c", "nan"}, 255, "", "[ERROR]:-c takes a finite number: nan\n"},
        {{"-e", "1e99"}, 255, "", "[ERROR]:-e takes a finite number: 1e99\n"},
        {{"-w", "ten"}, 255, "", "[ERROR]:-w takes a count: ten\n"},
    };
    for (auto &c : cases) {
        RunResult r = thermo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    EXPECT_NE(sim_->ctl("thermo").find(" connections 0 "), std::string::npos) << sim_->ctl("thermo");
}

TEST_F(Thermo, SitesSetThemselvesAndTheirPartnerOnTheirPort)
{
    // Setting a site also sets its partner, the named site first: 5 brings 6, and 6 brings 5. With
    // -s and no -p the port follows the pair, so 5 and 6 use 5003 and 24 uses 5012. Temperatures
    // travel as a sign letter and tenths of a degree: 85 becomes P0850, -12.5 becomes N0125.
    // Targets out of range are clamped, -99 to N0350 and 150 to P1000. Function 7 is not in the
    // usage text and reads the temperature as function 2 does.
    struct {
        std::vector<std::string> args;
        std::vector<std::string> log;
    } cases[] = {
        {{"-f", "0", "-s", "121", "-t", "85"}, {"5011 <<SET_ATC_TEMP_22_P0850>>", "5011 <<SET_ATC_TEMP_21_P0850>>"}},
        {{"-f", "0", "-s", "5", "-t", "-12.5"}, {"5003 <<SET_ATC_TEMP_05_N0125>>", "5003 <<SET_ATC_TEMP_06_N0125>>"}},
        {{"-f", "0", "-s", "6", "-t", "-99"}, {"5003 <<SET_ATC_TEMP_06_N0350>>", "5003 <<SET_ATC_TEMP_05_N0350>>"}},
        {{"-f", "0", "-s", "6", "-p", "5001", "-t", "150"},
         {"5001 <<SET_ATC_TEMP_06_P1000>>", "5001 <<SET_ATC_TEMP_05_P1000>>"}},
        {{"-f", "1", "-p", "5012"}, {"5012 <<R_ATC_SET_TEMP_02>>"}},
        {{"-f", "2"}, {"5012 <<R_ATC_TEMP_02>>"}}, // the defaults: site 2 on port 5012
        {{"-f", "7", "-s", "24"}, {"5012 <<R_ATC_TEMP_24>>"}},
    };
    for (auto &c : cases) {
        sim_->ctl("thermo log clear");
        RunResult r = thermo(c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(handler_log(*sim_), c.log) << c.args[1] << " " << c.args[3];
    }
    // Site 22 got its 85 degrees from the first case, given there as 121. Clearing the log left
    // the setpoint in place, and no later case sets 21 or 22.
    RunResult r = thermo({"-f", "1", "-s", "22"});
    EXPECT_EQ(r.out, "read setpoint\nsetting point tempereture 85.00\n");
}

TEST_F(Thermo, HandlerThatListensTwoSecondsLateIsReached)
{
    // The listener has to be down when thermo starts, so that its first connection attempts are
    // refused and the retry path runs.
    sim_->ctl("thermo stop");
    ASSERT_EQ(sim_->ctl("thermo listen " + addr_ + " after 2000"), "ok\n");
    sim_->ctl("thermo site 2 set 18.5");
    sim_->ctl("thermo site 2 plate 18.5");
    RunResult r = thermo({"-f", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Searched for instead of compared whole, since the number of retry lines depends on timing.
    EXPECT_NE(r.out.find("connect failed retry!!!! (Connection refused)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("read Tempereture\nHeader tempereture 18.50\n"), std::string::npos) << r.out;
}

TEST_F(Thermo, SignalEndsTheControlLoopWithACompleteSyncedLog)
{
    TempDir dir;
    std::string log = dir.path() + "/trace.csv";
    // Runs in the background, because function 3 keeps looping until it is signalled.
    Spawned p = spawn_kestrel(sim_->root(), {"thermo", "-a", addr_, "-f", "3", "-P", "0.5", "-l", log});
    ASSERT_TRUE(p.ok());
    // Two rows written (about a second), then SIGTERM.
    auto rows = [&] {
        // Counting line ends takes in finished lines only. The header is one of them, so 3 means
        // the header and two rows.
        std::string t = read_file(log);
        return std::count(t.begin(), t.end(), '\n');
    };
    for (int i = 0; i < 6000 && rows() < 3 && !p.ended(); i++)
        usleep(10000);
    ASSERT_GE(rows(), 3);
    p.signal(SIGTERM);
    RunResult r = p.wait(60);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Received signal [Other]\n"), std::string::npos) << r.out;
    std::string text = read_file(log);
    // back() on an empty string is undefined, so the test has to stop here first.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream is(text);
    std::string l;
    std::getline(is, l);
    EXPECT_EQ(l, "time_ms, time_s, setting, chip, handler, chip_filter, error_count");
    // Times and the error count are unsigned whole numbers; the four columns between them carry
    // six decimals and may be negative.
    std::regex row(R"(\d+, \d+, -?\d+\.\d{6}, -?\d+\.\d{6}, -?\d+\.\d{6}, -?\d+\.\d{6}, \d+)");
    while (std::getline(is, l))
        EXPECT_TRUE(std::regex_match(l, row)) << l;
}

TEST_F(Thermo, ControlLoopWithoutTheChipSteersNothing)
{
    // A machine without the device: the PCI directory holds nothing.
    TempDir empty;
    ASSERT_EQ(system(("mkdir -p " + empty.path() + "/bus/pci/devices").c_str()), 0);
    // Uses the empty tree as root but still names the fixture's handler, so a set command, if one
    // were sent, would show up in its log.
    RunResult r = kestrel(empty.path(), {"thermo", "-a", addr_, "-f", "3"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] cannot open the device\n"), std::string::npos) << r.err;
    for (auto &l : handler_log(*sim_))
        EXPECT_EQ(l.find("SET_ATC_TEMP"), std::string::npos) << l;
}
