// The tool command against kestrel-sim: help texts byte for byte, what each
// function sends, what it prints and its exit status.
#include <gtest/gtest.h>

#include <sstream>

#include "support/run.h"

namespace {

#include "tool_help.inc"

// Runs the tool command as its own process for each case and checks exit status, printed text and
// the register writes the simulator logged for device 0. sent() pairs those writes into Msg
// values: the mailbox index, the message number and the argument that stood in the register when
// the message was written. It also empties the log, so a call covers only what happened since the
// last clear. Cases inside one test share a simulator, so settings they make stay behind, and
// setting() reads some of them back afterwards.
struct Msg {
    uint32_t type, id, arg;
    bool operator==(const Msg &o) const { return type == o.type && id == o.id && arg == o.arg; }
};

// GoogleTest uses this to print messages when a comparison fails. The argument is shown in hex,
// and std::dec is put back because the base would otherwise stick to the stream.
std::ostream &operator<<(std::ostream &os, const Msg &m)
{
    return os << "{" << m.type << ", " << m.id << ", 0x" << std::hex << m.arg << std::dec << "}";
}

// Messages in the write log of device 0 since the last clear (tool mailbox
// and the second test mailbox), leaving out the table transfer's.
std::vector<Msg> sent(const SimProcess &sim)
{
    std::istringstream is(sim.ctl("log 0"));
    std::string line;
    std::getline(is, line); // "ok N"
    // Holds the last argument seen per mailbox. It is not reset after a message, so a second
    // message without a new argument write reports the earlier value; before any write it reports
    // 0.
    uint32_t arg[4] = {};
    const uint32_t argreg[4] = {0xEC4269, 0xEC4271, 0xEC4292, 0xEC4297};
    // The two tables are matched by index, and that index becomes Msg::type. The expected lists in
    // the tests use mailbox 1.
    const uint32_t msgreg[4] = {0xEC428C, 0xEC414C, 0xEC4282, 0xEC4287};
    std::vector<Msg> out;
    while (std::getline(is, line)) {
        uint32_t reg = (uint32_t)strtoul(line.c_str(), nullptr, 16);
        // A log line is a hex register, a space and a hex value; strtoul stops at the space above
        // and skips it here.
        uint32_t v = (uint32_t)strtoul(line.c_str() + line.find(' '), nullptr, 16);
        for (uint32_t t = 0; t < 4; t++) {
            if (reg == argreg[t])
                arg[t] = v;
            // Messages 7 to 10 and 91 of mailbox 1 are dropped, so a case that reads a table need
            // not list them. A test that cares about one of them asks for its counter instead.
            if (reg == msgreg[t] && !(t == 1 && ((v >= 7 && v <= 10) || v == 91)))
                out.push_back({t, v, arg[t]});
        }
    }
    sim.ctl("log 0 clear");
    return out;
}

std::string setting(const SimProcess &sim, const std::string &name)
{
    std::string r = sim.ctl("pmfw 0 " + name);
    // "ok 1800\n" gives "1800": the line end is at index 7, less the 3 characters of the prefix. A
    // reply without "ok " comes back whole, so its text shows in the failed comparison.
    return r.rfind("ok ", 0) == 0 ? r.substr(3, r.find('\n') == std::string::npos ? std::string::npos : r.find('\n') - 3) : r;
}

using V = std::vector<Msg>;

} // namespace

TEST(ToolCommand, GeneralHelp)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // The position in the array is the function number printed before the text. Wording and
    // spelling differ in places from the per-function headers, so neither list can be built from
    // the other.
    static const char *const funcs[] = {
        "smu firmware message test", "smu firmware version", "dpm mode", "random frequency mode",
        "sweep frequency mode", "force frequency under dpm limit", "smu send host interrupt", "set hard&soft limit",
        "force voltage", "force fan dpm", "force frequency", "enable pm feature", "disable pm feature",
        "display current pm feature", "restore pm feature in pptable", "set ppt limit", "set gfx tdc limit",
        "set chip hotpot limit", "set mem hotpot limit", "set soc tdc limit", "set offset vid",
        "enable clock tretcher", "enable spread spectrum", "set voltage mode", "set f2v curve feature",
        "display cks timeout info", "display power statistics info", "change ppt pm strategy",
        "display temperature limit", "get current voltage mode", "enable overclock", "enter vmin test mode",
        "set ppt limit paramter"};
    std::string expect = "tool usage:\n tool: [-d devid] [-f func] ....\n    -d,--device\n"
                         "    -E,--pcieenum (eg:07:00.0)\n    -f,--function\n";
    for (int i = 0; i < 33; i++)
        expect += "        " + std::to_string(i) + ": " + funcs[i] + "\n";
    expect += "    -v,--version\n    -h,--help\n";
    // With -h ahead of -f the general help wins; FunctionHelp below passes -f first and gets the
    // function's own text.
    for (auto args : {std::vector<std::string>{"tool", "-h"}, {"tool", "-h", "-f", "3"}, {"tool", "-i", "2"}}) {
        RunResult r = sim.kestrel(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, expect);
        EXPECT_EQ(r.err, "");
    }
    RunResult v = sim.kestrel({"tool", "-v", "-f", "1"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Version 0.12.0(3.0.0.7ab8f1-53d2dd), Develop\n");
    // Covers the runs above together: neither the help nor -v sends a message, even with a
    // function chosen.
    EXPECT_EQ(sim.counter(0, "messages"), 0u);
}

TEST(ToolCommand, FunctionHelp)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const std::string head = "tool usage:\n tool: [-d devid] [-f func] ....\n";
    // Number 40 is past the last function and shows the help of function 0. The next test agrees:
    // running 40 sends the test message.
    struct {
        const char *f;
        std::string text;
    } cases[] = {{"21", kHelp21}, {"23", kHelp23}, {"24", kHelp24}, {"26", kHelp26}, {"4", kHelp4},
                 {"40", "        [func 0] smu firmware message test\n"},
                 {"29", "        [func 29] display current voltage mode\n"},
                 {"9", "        [func 9] force fan dpm\n               --pmw: specify pmw, default 0 means unforce\n"}};
    for (auto &c : cases) {
        RunResult r = sim.kestrel({"tool", "-f", c.f, "-h"});
        EXPECT_EQ(r.status, 255) << c.f;
        EXPECT_EQ(r.out, head + c.text) << c.f;
    }
    // Every function's header is its own line after the usage line.
    static const char *const headers[] = {
        "[func 0] smu firmware message test", "[func 1] smu firmware version",
        "[func 2, dpm mode]: restore product dpm frequency mode",
        "[func 3, random frequency mode]: enable random frequency mode",
        "[func 4, sweep frequency mode]: enable sweep frequency mode",
        "[func 5, force dpm frequency]: force frequency in dpm range", "[func 6] smu send host interrupt",
        "[func 7] set hard&soft limit", "[func 8] force voltage", "[func 9] force fan dpm", "[func 10] force frequency",
        "[func 11] enable pm feature", "[func 12] disable pm feature", "[func 13] display current pm feature",
        "[func 14] restore pm feature in pptable", "[func 15] set ppt limit", "[func 16] set gfx tdc limit",
        "[func 17] set chip hotpot limit", "[func 18] set mem hotpot limit", "[func 19] set soc tdc limit",
        "[func 20] set offset vid", "[func 21] enable clock stretcher", "[func 22] enable spread spectrum",
        "[func 23] set voltage mode", "[func 24] set f2v curve feature", "[func 25] display cks timeout info",
        "[func 26] display power statistics info", "[func 27] change ppt pm strategy",
        "[func 28] display temperature limit", "[func 29] display current voltage mode",
        "[func 30] enable overclock mode", "[func 31] enter vmin test mode", "[func 32] set ppt limit paramter"};
    for (int f = 0; f < 33; f++) {
        RunResult r = sim.kestrel({"tool", "-f", std::to_string(f), "-h"});
        // Compares only the usage lines and the header line, which is indented by 8 spaces. Taking
        // in the line end makes a header with extra text after it fail.
        EXPECT_EQ(r.out.substr(0, head.size() + 8 + strlen(headers[f]) + 1), head + "        " + headers[f] + "\n")
            << f;
    }
    RunResult r = sim.kestrel({"tool", "-f", "11", "-h"});
    EXPECT_NE(r.out.find("               --pm_feature: specify pm feature bitmask\n"
                         "                         bit 0 : smu period status prefercher\n"
                         "                         bit 1 : gfxclk dpm\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("                         bit 30 : firmware thermal notify to driver\n"), std::string::npos);
    EXPECT_EQ(sim.counter(0, "messages"), 0u);
}

TEST(ToolCommand, FunctionsSendPrintAndExit)
{
    // The version word splits into the bytes 0x08, 0x1C and 0x05, printed as 8.28.5. The exit
    // status expected from function 1 is the last of them, 5.
    SimProcess sim({"--set", "firmware 0 version 0x00081C05"});
    ASSERT_TRUE(sim.ok());
    // status holds the full value, before the cut to 8 bits. msgs shows how options are packed:
    // for function 7, clock 3 sits from bit 16 up and 1800 is 0x708, giving 0x30708; for function
    // 20, plane 2 is the low byte and -1 the byte above it, giving 0xFF02; for function 24,
    // temperature 90 is 0x5A above the features 0x12, giving 0x5A12. A value can also be capped:
    // --alpha 5000 goes out as 0x3E8, which is 1000.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        V msgs;
    } cases[] = {
        {{"-f", "1"}, 5, "[RESULT]:[VORN 0] SMU Version 8.28.5\n", {{1, 2, 0}}},
        {{"-f", "27", "--mode", "2"}, 0, "", {{1, 103, 2}}},
        {{"-f", "7", "--type", "0"}, 0, "", {{1, 27, 0xFFFF}}},
        {{"-f", "7", "--type", "3"}, 0, "", {{1, 28, 0}}},
        {{"-f", "7", "--type", "2", "--freq", "1800", "--ppclk_id", "3"}, 0, "", {{1, 29, 0x30708}}},
        {{"-f", "7", "--type", "1", "--freq", "0x1f4", "--ppclk_id", "9"}, 0, "", {{1, 26, 0x1F4}}}, // id 9 ignored
        {{"-f", "21"},
         2 | 3 << 8,
         "[RESULT]:[VORN 0] clock stretcher configure amount 2, amount_pcc 0, threshold 3\n",
         {{1, 88, 0xFFF}}},
        {{"-f", "21", "--enable", "1", "--amount", "5"},
         5 | 3 << 8,
         "[RESULT]:[VORN 0] clock stretcher enable success\n"
         "[RESULT]:[VORN 0] clock stretcher configure amount 5, amount_pcc 0, threshold 3\n",
         {{1, 86, 0}, {1, 88, 0xFF5}}},
        {{"-f", "21", "--enable", "0"}, 0, "[RESULT]:[VORN 0] clock stretcher disable success\n", {{1, 87, 0}}},
        {{"-f", "22"}, 255, "", {}},
        {{"-f", "22", "--enable", "0"}, 0, "", {{1, 92, 0}}},
        {{"-f", "22", "--enable", "-1"}, 255, "", {}}, // -1 is "no change"
        {{"-f", "31"}, 1250, "[VORN 0] Enter Vmin Test Mode\n[VORN 0] Vmin Test Frequency is 1250 MHZ\n", {{1, 112, 1}}},
        {{"-f", "31", "--enable", "0"}, 0, "[VORN 0] Exit Vmin Test Mode\n", {{1, 112, 0}}},
        {{"-f", "26", "--mode", "2", "--index", "0"}, 0, "", {{1, 101, 0x1001B200}}},
        {{"-f", "26", "--mode", "1", "--index", "3"}, 0, "[RESULT]:[VORN 0] SMU Power Statistics[1-3] 0W\n", {{1, 101, 0x1001B103}}},
        {{"-f", "26", "--mode", "5", "--index", "15"}, 0, "[RESULT]:[VORN 0] SMU Power Statistics[5-15] 0counts\n", {{1, 101, 0x1001B50F}}},
        {{"-f", "40"}, 0, "", {{1, 1, 0}}}, // the test message; its argument is random
        {{"-f", "24", "--curve_feature", "0x10"}, 255, "", {}},
        {{"-f", "24", "--curve_feature", "0x12", "--elb_ro", "0x33", "--elb_od_temp", "90"}, 0, "", {{1, 93, 0x5A12}}},
        {{"-f", "28", "--type", "3", "--ctf"}, 105, "[RESULT]:[VORN 0] SMU mem hotpot Temperature CTF Limit is 105 Degree\n", {{1, 100, 0x30000}}},
        {{"-f", "28", "--type", "12"}, 255, "", {}},
        {{"-f", "29"}, 3, "[RESULT]:[VORN 0] SMU Voltage Mode is ELB (ELB MODEL) Mode\n", {{1, 108, 0}}},
        {{"-f", "23", "--voltage_mode", "4", "--voltage_od_mode", "9"}, 0, "", {{1, 96, 0x10004}}},
        {{"-f", "30", "--level", "7"}, 0, "[VORN 0] Enable OverClock Level 3\n", {{1, 102, 7}}},
        {{"-f", "30", "--level", "-2"}, 255, "", {}}, // no negative level: refused, not sent as 0
        {{"-f", "32", "--alpha", "5000", "--pid-d", "0"},
         0,
         "[RESULT]:[VORN 0] Set PPT Limit Alpha to 0.001000 Success\n[RESULT]:[VORN 0] Set PPT Limit D to 0.200000 Success\n",
         {{1, 56, 0x200003E8}, {1, 56, 0x60000000}}},
        {{"-f", "25"}, 0, "[RESULT]:[VORN 0] SMU CKS DLL Timeout 0 times & DDT Timeout 0 times\n", {{1, 99, 0}}},
        {{"-f", "20", "--plane_id", "2", "--vid", "-1"}, 0, "", {{1, 79, 0xFF02}}},
        {{"-f", "8", "--plane_id", "1", "--voltage", "0.8"}, 0, "", {{1, 30, 0x7801}}},
        {{"-f", "8", "--plane_id", "1"}, 0, "", {{1, 31, 1}}},
        {{"-f", "5", "--freq", "1500"}, 0, "", {{1, 15, 0x010005DC}}},
        {{"-f", "10"}, 255, "", {}},
        {{"-f", "2", "--ppclk_id", "1"}, 0, "", {{1, 16, 0x10000}, {1, 20, 0x10000}, {1, 18, 0x10000}, {1, 28, 0x10000}, {1, 29, 0x1FFFF}}},
        {{"-f", "4", "--interval", "30", "--min_freq", "500"}, 0, "", {{1, 28, 500}, {1, 29, 0xFFFF}, {1, 19, 0x0A00001E}}},
        {{"-f", "6", "--int_id", "3", "--int_msg", "0x1234"}, 0, "", {{1, 24, 0x12340003}}},
        {{"-f", "9", "--pwm", "77"}, 0, "", {{1, 32, 77}}},
        {{"-f", "15", "--mode", "1", "--limit", "300"}, 0, "", {{1, 56, 0x1000012C}}},
        {{"-f", "19", "--limit", "60"}, 0, "", {{1, 68, 60}}},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"tool"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what;
        for (auto &a : args)
            what += a + " ";
        sim.ctl("log 0 clear");
        RunResult r = sim.kestrel(args);
        // A process exit status keeps 8 bits: the 1250 of function 31 arrives as 226, and 2 | 3 <<
        // 8, which is 770, arrives as 2.
        EXPECT_EQ(r.status, c.status & 0xFF) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        V got = sent(sim);
        if (c.args[1] == "40") {
            // Only the count and the message number are fixed for this case, and the size has to
            // be asserted before got[0] is read.
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].id, 1u);
            continue;
        }
        EXPECT_EQ(got, c.msgs) << what << r.err;
    }
    // Left behind by the table: 1800 on clock 3 by function 7, 300 by function 15 and 60 by
    // function 19. A new case that changes one of these afterwards would break the check.
    EXPECT_EQ(setting(sim, "clk3.hard_max"), "1800");
    EXPECT_EQ(setting(sim, "ppm.limit"), "300");
    EXPECT_EQ(setting(sim, "tdc.soc"), "60");
    // The --elb_ro 0x33 case writes this register directly, so the message list does not show it.
    EXPECT_EQ(sim.ctl("smn 0 5b140"), "ok 0x33\n"); // the ELB RO override register
}

TEST(ToolCommand, ErrorsTheCommandReports)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // err is a part of the expected text, or a whole line where the exact wording matters. 65536
    // is one above the 16-bit maximum and gets the note about the field; text that is no number,
    // such as 12x, gets the message without it.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-f", "15", "--limit", "65536"}, "[ERROR]:--limit \"65536\" must be a number from 0 to 65535 (it does not fit its field)\n"},
        {{"-f", "7", "--freq", "70000"}, "[ERROR]:--freq \"70000\" must be a number from 0 to 65535 (it does not fit its field)\n"},
        {{"-f", "21", "--amount", "0x10"}, "does not fit its field"},
        {{"-f", "6", "--int_id", "256"}, "does not fit its field"},
        {{"-f", "16", "--limit", "12x"}, "[ERROR]:--limit \"12x\" must be a number from 0 to 65535\n"},
        {{"-f", "8", "--voltage", "1.6"}, "refused: no VID code for it"},
        {{"-f", "8", "--voltage", "abc"}, "must be a voltage in volts"},
        {{"-f", "8", "--voltage", "-0.5"}, "[ERROR]:--voltage \"-0.5\" must be a voltage in volts, 0 or more\n"},
        {{"-f", "1x"}, "is not a number"},
        {{"-d", "9", "-f", "1"}, "must be a number from 0 to 7"},
        {{"-d", "3", "-f", "1"}, "[ERROR]:[VORN 3] cannot open the device\n"},
        {{"-f", "24", "--curve_feature", "0x10"}, "[ERROR]:[VORN 0] elb override ro must not be zero\n"},
        {{"-f", "24", "--curve_feature", "0x110", "--elb_ro", "5"}, "refused: features use bits 8 to 14"},
        {{"-f", "22"}, "function 22 needs --enable"},
        {{"-f", "28", "--type", "10"}, "[ERROR]:[VORN 0] SMU Get Temperature Limit Argument Fault, Temp Type 10 out of range\n"},
        {{}, "no function chosen"},
    };
    for (auto &c : cases) {
        std::vector<std::string> args = {"tool"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        sim.ctl("counters 0 reset");
        RunResult r = sim.kestrel(args);
        EXPECT_EQ(r.status, 255) << args[1];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << args.size() << " " << r.err;
        // The counter was reset before the run, so it belongs to this case alone. Counting
        // register writes instead of messages also catches a setting written directly, such as
        // --elb_ro.
        EXPECT_EQ(sim.counter(0, "smn_writes"), 0u) << r.err; // nothing reached the device
    }
}

TEST(ToolCommand, FailuresAreReportedAsFailures)
{
    // Message 101 fetches the power statistics and 50 the enabled features. Both are made to
    // answer 255, which the error lines print in hex as ff.
    SimProcess sim({"--set", "firmware 0 fail 101 255", "--set", "firmware 0 fail 50 255"});
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel({"tool", "-f", "26", "--mode", "0", "--index", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] SMU Get Power Statistics Message Send Failed(ff)\n"), std::string::npos);
    r = sim.kestrel({"tool", "-f", "13"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] Get PM Feature Failed(ff)\n"), std::string::npos);

    SimProcess boot({"--firmware", "boot"});
    ASSERT_TRUE(boot.ok());
    // Setting the limit needs the full firmware. With only the boot firmware running, the tool
    // warns, exits with 255 and sends nothing. The message count is read before the version run,
    // which the firmware does answer.
    r = boot.kestrel({"tool", "-f", "17", "--limit", "90"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[WARNNING]:[VORN 0] SMU Firmware Not Running\n");
    EXPECT_EQ(boot.counter(0, "messages"), 0u);
    r = boot.kestrel({"tool", "-f", "1"}); // the boot firmware answers the version
    // The 0 matches the last part of 68.31.0, as 5 did for 8.28.5.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[RESULT]:[VORN 0] SMU Version 68.31.0\n");
}

TEST(ToolCommand, FeaturesShowSwitchAndRestore)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel({"tool", "-f", "13"});
    EXPECT_EQ(r.status, 0);
    std::istringstream is(r.out);
    std::string line;
    std::getline(is, line);
    EXPECT_EQ(line, "[RESULT]:VORN[0] pm feature is 0x5dfdd3ffll");
    int n = 0;
    while (std::getline(is, line))
        n++;
    EXPECT_EQ(n, 31);
    EXPECT_NE(r.out.find("[vr0hot protect] Disable\n[vr1hot protect] Disable\n"), std::string::npos);

    // 0x4080 is bits 7 and 14, so two features are named, each with its state after the change.
    // The simulator reports the mask in decimal, hence std::to_string in the check.
    r = sim.kestrel({"tool", "-f", "12", "--pm_feature", "0x4080"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[ppt(package/proudct power tracking) wall] Disable\n[fan control by firmware] Disable\n");
    EXPECT_EQ(setting(sim, "features"), std::to_string(0x5DFDD3FF & ~0x4080));
    // Bit 29 is clear in 0x5dfdd3ff and stays clear after the request. The tool still prints the
    // state, Disable, and reports the failure on standard error and in the status.
    r = sim.kestrel({"tool", "-f", "11", "--pm_feature", "0x20000000"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[sbrmi mailbox] Disable\n");
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] PM Feature Enable Failed (20000000:"), std::string::npos);

    // Back to the pptable's FeaturesToRun: off what it lacks, on what it has.
    sim.ctl("log 0 clear");
    r = sim.kestrel({"tool", "-f", "14"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(setting(sim, "features"), std::to_string(0x5DFDD3FF));
    // The complement, 0xA2022C00, goes out first to switch features off, then the mask itself to
    // switch them on. Message 50 reads the state back after each step.
    EXPECT_EQ(sent(sim), (V{{1, 48, ~0x5DFDD3FFu}, {1, 50, 0}, {1, 46, 0x5DFDD3FF}, {1, 50, 0}}));
    // With the table transfer failing there is no mask to restore, so no feature message may go
    // out. sent() leaves out the transfer's own messages, and the call above emptied the log.
    sim.ctl("tables 0 fail 1");
    r = sim.kestrel({"tool", "-f", "14"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] Restore PPT Limit Failed(ffffffff)\n"), std::string::npos) << r.err;
    EXPECT_EQ(sent(sim), V{});
}

TEST(ToolCommand, LimitSetAndRestored)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // Level 4 makes the [INFO] line appear. Without the variable a successful set prints nothing,
    // as function 19 shows in the table further up.
    RunResult r = sim.kestrel({"tool", "-f", "17", "--limit", "92"}, {{"QZVORNTOOL_DEBUG_LEVEL", "4"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[INFO]:[VORN 0] Set Chip Hotpot to 92 Degree Success\n");
    // The exit status carries the limit itself, 92, so a non-zero status is no failure here.
    r = sim.kestrel({"tool", "-f", "28", "--type", "2"});
    EXPECT_EQ(r.status, 92);
    EXPECT_EQ(r.out, "[RESULT]:[VORN 0] SMU chip hotpot Temperature Wall Limit is 92 Degree\n");
    // Without --limit the function puts back the pptable's value in place of the 92 set above.
    r = sim.kestrel({"tool", "-f", "17"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(setting(sim, "limit.thotspot"), "105"); // the fixture's ThotspotLimit
    // A count of 1 also shows that the run with --limit did not read the table. The counter is
    // needed because sent() drops message 9.
    EXPECT_EQ(sim.counter(0, "msg.1.9"), 1u);          // the pptable, read for the restore
}

// Values a function does not document are refused before anything is sent.
TEST(ToolCommand, ValuesOutsideWhatAFunctionTakesAreRefused)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // args includes the leading "tool" here, unlike the earlier tables, so the function number is
    // args[2]. 2147483648 is one past the largest int and must be reported as typed, not as a
    // wrapped negative number.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"tool", "-f", "30", "--level", "-1"}, "[ERROR]:[VORN 0] function 30 takes --level from 0 to 2147483647, not -1; nothing sent\n"},
        {{"tool", "-f", "15", "--mode", "7", "--limit", "300"}, "[ERROR]:[VORN 0] function 15 takes --mode from 0 to 1, not 7; nothing sent\n"},
        {{"tool", "-f", "32", "--mode", "2", "--alpha", "5"}, "function 32 takes --mode from 0 to 1, not 2"},
        {{"tool", "-f", "27", "--mode", "2147483648"}, "function 27 takes --mode from 0 to 2, not 2147483648"},
        {{"tool", "-f", "26", "--mode", "7"}, "function 26 takes --mode from 0 to 6, not 7"},
        {{"tool", "-f", "9", "--pwm", "2147483648"}, "[ERROR]:[VORN 0] function 9 takes --pwm from 0 to 255, not 2147483648; nothing sent\n"},
        {{"tool", "-f", "9", "--pwm", "256"}, "function 9 takes --pwm from 0 to 255, not 256"},
    };
    for (auto &c : cases) {
        sim.ctl("log 0 clear");
        RunResult r = sim.kestrel(c.args);
        const std::string &f = c.args[2];
        EXPECT_EQ(r.status, 255) << f;
        EXPECT_EQ(r.out, "") << f;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << f << ": " << r.err;
        EXPECT_EQ(sent(sim), V{}) << f; // nothing reached the mailbox
    }
    // The edges are still sent.
    sim.ctl("log 0 clear");
    EXPECT_EQ(sim.kestrel({"tool", "-f", "9", "--pwm", "255"}).status, 0);
    EXPECT_EQ(sim.kestrel({"tool", "-f", "27", "--mode", "1"}).status, 0);
    // One call collects both runs in order. Calling sent() between them would empty the log and
    // split the list.
    EXPECT_EQ(sent(sim), (V{{1, 32, 255}, {1, 103, 1}}));
}

// A mask with nothing in the low 32 bits only queries, and its status is
// the query's; the CKS counters without the full firmware are a failure.
TEST(ToolCommand, QueryOnlyMaskAndCountersWithoutFirmware)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (const char *f : {"11", "12"}) {
        sim.ctl("log 0 clear");
        // 0x100000000 is bit 32 alone. Message 50, the query, is the one message expected from
        // both functions.
        RunResult r = sim.kestrel({"tool", "-f", f, "--pm_feature", "0x100000000"});
        EXPECT_EQ(r.status, 0) << f << r.err;
        EXPECT_EQ(r.out, "") << f;
        EXPECT_EQ(r.err, "") << f;
        EXPECT_EQ(sent(sim), (V{{1, 50, 0}})) << f;
    }
    // The same run now has to fail, which shows that the 0 above came from the query's answer and
    // is not a fixed result.
    sim.ctl("firmware 0 fail 50 255");
    EXPECT_EQ(sim.kestrel({"tool", "-f", "11", "--pm_feature", "0x100000000"}).status, 255);

    SimProcess boot({"--firmware", "boot"});
    ASSERT_TRUE(boot.ok());
    RunResult r = boot.kestrel({"tool", "-f", "25"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[WARNNING]:[VORN 0] SMU Firmware Not Running\n");
    EXPECT_EQ(boot.counter(0, "messages"), 0u);
}
