// The built kestrel against kestrel-sim: stdout, stderr and exit status of
// the entry, smn and msg, and what reached the device.
#include <gtest/gtest.h>


#include "support/run.h"

// Runs the built tool as a child process and compares its exact text and exit status with
// literals, so even spacing and misspellings in a message are part of what is held fixed. The
// Entry tests need no simulated device; the smn and msg tests each get a simulator from their
// fixture. A test sets the simulator up through ctl, runs kestrel one or more times, then looks at
// the simulator's registers, log or counters to see what arrived. State that passes from one run
// to the next lives in the simulator, so the order of runs within a test matters. The usage text
// contains KESTREL_BIN because the tool prints the path it was started by.
static const char kUsageHead[] = "Version 0.3.0.0.7ab8f1.53d2dd\n" KESTREL_BIN ":HELP\n"
                                 "\t-h\tshow this message\n"
                                 "\t-v\tshow version\n"
                                 "\t\t<cmd> [cmd_args]  execute cmd with cmd_args\n"
                                 "\n"
                                 "Available commands:\n"
                                 "\tfrequency frequency function\n"
                                 "\tvoltage   voltage function\n"
                                 "\tsid       sid function\n"
                                 "\tmonitor   monitor function\n"
                                 "\ti2c       i2c function\n"
                                 "\tpsmlogger psmlogger function\n"
                                 "\tfuse      fuse function\n"
                                 "\tgpio      gpio function\n"
                                 "\tthermo    thermo function\n"
                                 "\tmsg       message function\n"
                                 "\tsmn       smn function\n"
                                 "\tfan       fan function\n"
                                 "\tctf       ctf function\n"
                                 "\ttable     table function\n"
                                 "\terrlog    error log function\n"
                                 "\ttool      pmfw tool\n"
                                 "\n";

// The parent sees the low eight bits of an exit status, so 255 is what a return of -1 looks like
// here. Asking for help or the version also ends with 255, not 0.
TEST(Entry, UsageVersionAndUnknownCommands)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{}, kUsageHead, 255},
        {{"-h"}, kUsageHead, 255},
        {{"-v"}, "Version 0.3.0.0.7ab8f1.53d2dd\n", 255},
        {{"foo"}, kUsageHead, 255}, // an unknown command is a failure
        {{"SMN"}, kUsageHead, 255}, // names match exactly
        {{"sm"}, kUsageHead, 255},
    };
    for (auto &c : cases) {
        // The path stands where the other tests have a simulator, so these answers cannot depend
        // on a device being found.
        RunResult r = kestrel("/nonexistent", c.args);
        // The first case has no arguments, and indexing an empty vector is undefined, hence the
        // test for empty before args[0] goes into the failure text.
        EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    }
}

// Dropping to another user needs privilege, so the suite itself has to run as root; otherwise
// setpriv fails and its own output is compared instead.
TEST(Entry, NotRootIsRefused)
{
    // The vector type is spelled out because the element type of a range-for cannot be deduced
    // from nested braces. The -v case shows that the privilege check comes before even the version
    // is printed.
    for (auto args : {std::vector<std::string>{"smn", "-r", "3B10024"}, std::vector<std::string>{"-v"}}) {
        // The supplementary groups go as well, so no group membership of the caller is left over.
        // setpriv then executes the tool in its own place, which makes the status that comes back
        // the tool's.
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KESTREL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_program(argv);
        EXPECT_EQ(r.out, "Application requires administrative privileges.\n");
        EXPECT_EQ(r.status, 255);
    }
}

class SmnCommand : public ::testing::Test {
  protected:
    // The second bus listed, 07, is the address the -E cases use. In the table below, -E 07:00.0
    // is expected to read the 9 that was written through the default device, so device numbers do
    // not follow the order of this list.
    SimProcess sim_{{"--devices", "2", "--bus", "83,07"}};
};

TEST_F(SmnCommand, ReadsWritesAndConverts)
{
    ASSERT_TRUE(sim_.ok());
    sim_.ctl("smn 0 1000 0x12345678");
    // The rows run in order on one simulator, and later rows read what earlier ones wrote. From
    // 0x12345678, bits 4 to 11 are 0x67 (103) and bits 0 to 1 are 0. Writing 5 to bits 4 to 7
    // replaces just the digit 7, giving 0x12345658, whereas a write without a bit range replaces
    // the whole word. The conv rows work on the value alone: bits 4 to 11 of 0xABCD are 0xBC,
    // printed without the 0x prefix.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        const char *after; // "smn 0 1000" afterwards, or null
    } cases[] = {
        {{"smn", "-r", "3B10024"}, "0x1(1)\n", 0, nullptr},
        {{"smn", "-r", "1000"}, "0x12345678(305419896)\n", 0, nullptr},
        {{"smn", "-r", "1000", "-s", "0", "-e", "1"}, "0x0(0)\n", 0, nullptr},
        {{"smn", "-r", "1000", "-s", "4", "-e", "11"}, "0x67(103)\n", 0, nullptr},
        {{"smn", "-r", "1000", "-V", "5", "-s", "4", "-e", "7"}, "", 0, "ok 0x12345658"},
        {{"smn", "1000"}, "0x12345658(305419864)\n", 0, nullptr},
        {{"smn", "1000", "7"}, "", 0, "ok 0x7"},
        {{"smn", "-r", "1000", "-V", "5"}, "", 0, "ok 0x5"},
        {{"smn", "-i", "simple", "-r", "1000", "-V", "9"}, "", 0, "ok 0x9"},
        {{"smn", "-i", "x", "-r", "1000"}, "0x9(9)\n", 0, nullptr},
        {{"smn", "-i", "conv", "-V", "0xABCD", "-s", "4", "-e", "11"}, "bc(188)\n", 0, nullptr},
        {{"smn", "-i", "conv"}, "", 255, nullptr},
        {{"smn", "-d", "1", "-r", "3B10024"}, "0x1(1)\n", 0, nullptr},
        {{"smn", "-E", "07:00.0", "-r", "1000"}, "0x9(9)\n", 0, nullptr},
    };
    for (auto &c : cases) {
        RunResult r = sim_.kestrel(c.args);
        // Each row has at least two arguments, so args[1] exists; the last argument helps tell
        // similar rows apart.
        std::string what = c.args[1] + " " + c.args.back();
        EXPECT_EQ(r.out, c.out) << what << " / " << r.err;
        EXPECT_EQ(r.status, c.status) << what << " / " << r.err;
        if (c.after) {
            // The register is read through the simulator rather than with another smn run, so a
            // fault shared by the tool's read and write cannot cancel itself out.
            EXPECT_EQ(sim_.ctl("smn 0 1000"), std::string(c.after) + "\n") << what;
        }
    }
}

TEST_F(SmnCommand, ConvertTouchesNoDevice)
{
    sim_.ctl("counters 0 reset");
    RunResult r = sim_.kestrel({"smn", "-i", "conv", "-V", "0xABCD", "-s", "4", "-e", "11"});
    EXPECT_EQ(r.out, "bc(188)\n");
    // Counts cannot be negative, so a zero sum means that there were neither loads nor stores.
    EXPECT_EQ(sim_.counter(0, "aperture_loads") + sim_.counter(0, "aperture_stores"), 0u);
}

TEST_F(SmnCommand, BadInputIsRefusedAndNothingWritten)
{
    sim_.ctl("counters 0 reset");
    // The rows all carry -V, so a bad argument that slipped through would show up as a register
    // write. The last row differs from the others: an index beyond the two devices fails with 255
    // but prints nothing on stderr.
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"smn", "-r", "1000", "-s", "8", "-e", "4", "-V", "1"}, "[ERROR]:start bit 8 is above end bit 4\n"},
        {{"smn", "-r", "1000", "-e", "32", "-V", "1"}, "[ERROR]:end bit \"32\" must be a number from 0 to 31\n"},
        {{"smn", "-r", "10g0", "-V", "1"}, "[ERROR]:register \"10g0\" is not a 32-bit hexadecimal number\n"},
        {{"smn", "-r", "1000", "-V", "1z"}, "[ERROR]:value \"1z\" is not a 32-bit hexadecimal number\n"},
        {{"smn", "-E", "0000:07:00.0", "-r", "1000", "-V", "1"},
         "[ERROR]:-E 0000:07:00.0: no supported device at this PCI address (bus:device.function, eg:07:00.0)\n"},
        {{"smn", "-d", "8", "-r", "1000", "-V", "1"}, ""},
    };
    for (auto &c : cases) {
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.status, 255) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    // The counters are not reset between rows, so this one check covers the whole table and both
    // devices, but a failure does not say which row wrote.
    EXPECT_EQ(sim_.counter(0, "smn_writes") + sim_.counter(1, "smn_writes"), 0u);
}

// smn sends its usage to stdout and ends with 255, while msg sends its own to stderr and ends with
// 0; the two are held to different rules.
TEST_F(SmnCommand, UsageAndVersion)
{
    RunResult r = sim_.kestrel({"smn", "-h"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "smn usage:\n smn: [-d vorn_id] [-i interface] [vorn_id] register [value]\n"
                     "    -d,--device\n"
                     "    -E,--pcieenum (eg:07:00.0)\n"
                     "    -i,--interface\n"
                     "              mp1loc: mp1 local register space access\n"
                     "              mp1smn: mp1 smn register space access\n"
                     "              nbio:   nbio smn register space access\n"
                     "              convert:   extract the start-bit to end-bit from the value\n"
                     "    -r,--register : register address\n"
                     "    -s,--start-bit: start-bit of the register load/store value\n"
                     "    -e,--end-bit  : end-bit of the register load/store value\n"
                     "    -V,--value    : value to write\n"
                     "    -v,--version\n"
                     "    -h,--help\n");
    r = sim_.kestrel({"smn", "-v", "-r", "3B10024"}); // the banner, then the read
    EXPECT_EQ(r.out, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n0x1(1)\n");
    r = sim_.kestrel({"smn"});
    EXPECT_EQ(r.status, 255);
    // rfind with position 0 can match just at the start, so this asks whether the output begins
    // with the usage text.
    EXPECT_EQ(r.out.rfind("smn usage:", 0), 0u);
}

// An access through the firmware takes two messages: one that passes the address (3 for SMN, 6 for
// local) and one that moves the data (4 and 7 read, 5 and 8 write).
TEST_F(SmnCommand, FirmwarePathsUseTestMessagesWithTheByteAddress)
{
    sim_.ctl("counters 0 reset");
    RunResult r = sim_.kestrel({"smn", "-i", "mp1smn", "-r", "3B10024"});
    EXPECT_EQ(r.out, "0x1(1)\n");
    EXPECT_EQ(sim_.counter(0, "msg.0.3"), 1u);
    EXPECT_EQ(sim_.counter(0, "msg.0.4"), 1u);

    r = sim_.kestrel({"smn", "-i", "mp1loc", "-r", "20", "-V", "0xBEEF"});
    EXPECT_EQ(r.status, 0);
    // Bits 8 to 15 of the 0xBEEF just stored are 0xBE, which is 190.
    r = sim_.kestrel({"smn", "-i", "mp1loc", "-r", "20", "-s", "8", "-e", "15"});
    EXPECT_EQ(r.out, "0xbe(190)\n");
    // There were two local accesses, a write and a read, so the address message counts twice and
    // each data message once. Message 7 at one also shows that a write of the whole word does not
    // read the register first.
    EXPECT_EQ(sim_.counter(0, "msg.0.6"), 2u);
    EXPECT_EQ(sim_.counter(0, "msg.0.8"), 1u);
    EXPECT_EQ(sim_.counter(0, "msg.0.7"), 1u);

    r = sim_.kestrel({"smn", "-i", "mp1smn", "-r", "2000", "-V", "0x77"});
    // The value sent through the firmware turns up at 0x2000 in the simulator's own view, so the
    // address was passed on unchanged, not turned into a word index.
    EXPECT_EQ(sim_.ctl("smn 0 2000"), "ok 0x77\n");
}

TEST_F(SmnCommand, InterferenceEndsWithTheConflictMessage)
{
    // The simulator plays a second process that selects register 0x3b10024 while kestrel is
    // accessing 0x1000. The run has to end without a value, since a number read at that moment
    // could belong to the other register.
    sim_.ctl("intrude 0 index");
    RunResult r = sim_.kestrel({"smn", "-r", "1000"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // The run of spaces in the middle is part of the message and must stay as it is.
    EXPECT_EQ(r.err, "[CRITICAL]:vorn 0 register access conflict, this process access reg 0x1000,"
                     "                the other one access reg 0x3b10024\n");
}

// A line "[DEBUG:PATH +LINE:FUNC]: TEXT..." with any line number.
static bool has_debug_line(const std::string &out, const std::string &path, const std::string &func,
                           const std::string &text)
{
    // For "[DEBUG:smn/smn +120:smn_read]: vorn0 READ", head ends at the plus sign, the digits 120
    // are skipped, and tail starts at the colon after them.
    std::string head = "[DEBUG:" + path + " +", tail = ":" + func + "]: " + text;
    // The same source path can log many lines, so a mismatch moves on to the next occurrence of
    // head instead of giving up.
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t p = at + head.size();
        // isdigit is undefined for negative values, which a plain char may hold; hence the cast.
        while (p < out.size() && isdigit((unsigned char)out[p]))
            p++;
        // At least one digit is required. The text is compared as a prefix, so a caller may leave
        // out the changeable end of a line.
        if (p > at + head.size() && out.compare(p, tail.size(), tail) == 0)
            return true;
    }
    return false;
}

TEST_F(SmnCommand, DebugLinesFollowLevelAndMask)
{
    // The level is the same in both runs and the mask picks the source: 0x1 lets the smn lines
    // through, 0x20 the message lines. Each run is also checked for the absence of the other's
    // lines.
    RunResult r = sim_.kestrel({"smn", "-r", "1000"}, {{"QZVORNTOOL_DEBUG_LEVEL", "6"}, {"QZVORNTOOL_DEBUG_MASK", "0x1"}});
    EXPECT_TRUE(has_debug_line(r.out, "smn/smn", "smn_read", "vorn0 READ 1000 (idx 1)")) << r.out;
    EXPECT_EQ(r.out.find("libsmu/hw/message"), std::string::npos);
    r = sim_.kestrel({"msg", "-m", "1"}, {{"QZVORNTOOL_DEBUG_LEVEL", "6"}, {"QZVORNTOOL_DEBUG_MASK", "0x20"}});
    EXPECT_TRUE(has_debug_line(r.out, "libsmu/hw/message/message", "send_msg", "[VORN 0] Msg request type: 3"))
        << r.out;
    EXPECT_EQ(r.out.find("[DEBUG:smn/smn"), std::string::npos);
    r = sim_.kestrel({"msg", "-m", "1"});
    EXPECT_EQ(r.out.find("[VERBOSE]"), std::string::npos);
}

// Uses the simulator's default set-up, since these tests look at device 0 alone. gtest builds a
// new fixture for each test, so a firmware failure or intrusion set in one does not carry over to
// the next.
class MsgCommand : public ::testing::Test {
  protected:
    SimProcess sim_;
};

TEST_F(MsgCommand, ResultsAndFailures)
{
    ASSERT_TRUE(sim_.ok());
    // With type 0, message 0x10 answers each word plus one, so 1,2,3,4 comes back as 2,3,4,5; with
    // type 1 a single answer is printed even though -r asks for four. Numbers outside their range
    // are corrected to 0 after a warning that has no line break, which is why the summary follows
    // on the same line. For -m 300 the corrected id 0 is then failed by the firmware with fe, and
    // that makes the status 255, not the warning.
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{"msg", "-m", "0x10", "-a", "1,2,3,4", "-t", "0", "-r", "4"},
         "vorn id: 0  type: 0 msg id : 16 arg a: 1  count 4\n"
         "Msg response OK, resp 0x2(2)\n"
         "Msg Response OK, resp2 0x3(3)\n"
         "Msg Response OK, resp3 0x4(4)\n"
         "Msg Response OK, resp4 0x5(5)\n",
         0},
        {{"msg", "-m", "1", "-a", "1,2,3,4", "-t", "1", "-r", "4"},
         "vorn id: 0  type: 1 msg id : 1 arg a: 1  count 4\nMsg response OK, resp 0x2(2)\n", 0},
        {{"msg", "-m", "300"},
         "msg id exceed 0 - 256 scope.vorn id: 0  type: 3 msg id : 0 arg a: 0  count 0\n"
         "Msg response FAILED(fe), resp 0x0(0)\n",
         255},
        {{"msg", "-t", "7", "-m", "1", "-a", "5"},
         "TEMP TYPE exceed 0 - 3 scope.vorn id: 0  type: 0 msg id : 1 arg a: 5  count 1\n"
         "Msg response OK, resp 0x6(6)\n",
         0},
        {{"msg", "-d", "9", "-m", "2", "-t", "1"},
         "Vorn id exceed 0 - 8 scope, use vorn 0 instead.vorn id: 0  type: 1 msg id : 2 arg a: 0  count 0\n"
         "Msg response OK, resp 0x441f00(4464384)\n",
         0},
        {{"msg", "--device", "0", "-m", "1", "-a", "1,,2", "-t", "0", "-r", "3"},
         // the test message answers word 0; words 1 and 2 hold what was written
         "vorn id: 0  type: 0 msg id : 1 arg a: 1  count 3\nMsg response OK, resp 0x2(2)\n"
         "Msg Response OK, resp2 0x0(0)\nMsg Response OK, resp3 0x2(2)\n",
         0},
        {{"msg", "-v"}, "Version 0.1.0(3.0.0.7ab8f1-53d2dd)\n", 0},
    };
    for (auto &c : cases) {
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[1] << c.args[2];
        EXPECT_EQ(r.status, c.status) << c.args[1] << c.args[2];
    }
}

TEST_F(MsgCommand, TypeZeroWordsWrittenHighestFirst)
{
    // find below takes the first match, so writes from before this run must be gone from the log.
    sim_.ctl("log 0 clear");
    sim_.kestrel({"msg", "-m", "0x10", "-a", "1,2,3,4", "-t", "0", "-r", "4"});
    std::string log = sim_.ctl("log 0");
    size_t w3 = log.find("0xec426b 0x4"), w2 = log.find("0xec42a7 0x3"), w1 = log.find("0xec42a6 0x2"),
           w0 = log.find("0xec4269 0x1"), id = log.find("0xec428c 0x10");
    // Checking the id alone is enough: a missing entry gives npos, the largest value, which would
    // break the chain of comparisons below that ends at this id.
    ASSERT_NE(id, std::string::npos) << log;
    EXPECT_TRUE(w3 < w2 && w2 < w1 && w1 < w0 && w0 < id) << log;
}

TEST_F(MsgCommand, SilentFirmwareTimesOutAfterTheGivenSeconds)
{
    sim_.ctl("firmware 0 silent on");
    // The time-out is a count of polls (1000 per second, each one locked SMN
    // read and a 1 ms sleep), not a clock: on a loaded machine the run takes
    // longer than 1 s, so it gets the harness's longest bound.
    RunResult r = sim_.kestrel({"msg", "-T", "1", "-m", "1"}, {}, 240);
    EXPECT_EQ(r.out, "vorn id: 0  type: 3 msg id : 1 arg a: 0  count 0\nMsg response FAILED(f0), resp 0x0(0)\n");
    EXPECT_EQ(r.err, "[ERROR]:[VORN 0] Msg (0x1:0x0) response FAILED(0xf0), resp 0x0(0)\n");
    EXPECT_EQ(r.status, 255);
    // The firmware is still silent here. A -1 taken as an unsigned number would mean 4294967295
    // seconds of waiting, so it has to be refused before anything is sent.
    r = sim_.kestrel({"msg", "-T", "-1", "-m", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[ERROR]:time-out \"-1\" must be a number of seconds from 0 to 4294967295\n");
}

TEST_F(MsgCommand, FailureCodeAndNoFirmware)
{
    sim_.ctl("firmware 0 fail 1 0xFE");
    RunResult r = sim_.kestrel({"msg", "-m", "1", "-t", "1"});
    EXPECT_EQ(r.out, "vorn id: 0  type: 1 msg id : 1 arg a: 0  count 0\nMsg response FAILED(fe), resp 0x0(0)\n");
    sim_.ctl("firmware 0 none");
    // The run above did write to the device, so the count has to start again for the final check
    // to speak of the run without firmware alone.
    sim_.ctl("counters 0 reset");
    r = sim_.kestrel({"msg", "-m", "1", "-t", "1"});
    // Without firmware the code shown is 0, yet the text still says FAILED; the code by itself
    // does not tell success from failure.
    EXPECT_EQ(r.out, "vorn id: 0  type: 1 msg id : 1 arg a: 0  count 0\nMsg response FAILED(0), resp 0x0(0)\n");
    EXPECT_EQ(r.err, "[WARNNING]:[VORN 0] There is no pmfw exsit\n");
    EXPECT_EQ(sim_.counter(0, "smn_writes"), 0u);
}

TEST_F(MsgCommand, MailboxReuseEndsTheProcess)
{
    // Without -t a message has type 3, as the summary lines in the tests above show, so the
    // intrusion is set on that mailbox.
    sim_.ctl("intrude 0 mailbox 3");
    RunResult r = sim_.kestrel({"msg", "-m", "1", "-a", "7"});
    // Once another process has used the mailbox, an answer may not belong to this request, so the
    // run ends with an error rather than reporting one.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[CRITICAL]:[VORN 0] Msg (0x1:0x7) request conflict with                 the other process "
                     "msg (55:8) request \n");
}

TEST_F(MsgCommand, UsageGoesToStderrAndEndsWithZero)
{
    RunResult r = sim_.kestrel({"msg", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n"
                     "Usage: [OPTIONS] -d x -t x -m x -a x -r x\n"
                     "  -d,--device           vorn id\n"
                     "  -E,--pcieenum (eg:07:00.0)\n"
                     "  -t,--type\t         message type\n"
                     "                        0: UNITEST\n"
                     "                        1: TEST|TOOL\n"
                     "                        2: HOST|DRIVER\n"
                     "                        3: TEST2\n"
                     "  -m,--msg              message id\n"
                     "  -T,--timeout          timeout (unit: seconds)\n"
                     "  -a,--arg              argument a,b,c,d\n"
                     "  -r,--response-count   response count\n"
                     "  -h,--help             this page.\n"
                     "  -v,--version          version.\n");
}

// Typos and numbers that do not fit: an error line, nothing reaches either
// device (no register write, no message).
TEST_F(SmnCommand, MalformedDeviceAndAddressReachNoDevice)
{
    // Several values would name a real device if they were cut short: 4294967296 is 2^32 and
    // becomes 0 in 32 bits, and "07:00.0 junk" begins with an address that exists. PCI functions
    // go from 0 to 7 and bus numbers have two hexadecimal digits, so 07:00.8 and 107:00.0 are out
    // of range. In the row with -d -1, the positional x1 is taken as the device index.
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"smn", "-d", "abc", "-r", "1000", "-V", "1"}, "[ERROR]:device index \"abc\" is not a decimal number\n"},
        {{"smn", "-d", "4294967296", "-r", "1000", "-V", "1"}, "[ERROR]:device index \"4294967296\" is not a decimal number\n"},
        {{"smn", "-d", "1e309", "-r", "1000", "-V", "1"}, "device index \"1e309\" is not a decimal number"},
        {{"smn", "-d", "-1", "x1", "1000", "1"}, "device index \"x1\" is not a decimal number"},
        {{"smn", "-E", "07:00.0 junk", "-r", "1000", "-V", "1"}, "[ERROR]:-E 07:00.0 junk: no supported device"},
        {{"smn", "-E", "07:00.0x", "-r", "1000", "-V", "1"}, "-E 07:00.0x: no supported device"},
        {{"smn", "-E", "07:00.0:1", "-r", "1000", "-V", "1"}, "-E 07:00.0:1: no supported device"},
        {{"smn", "-E", "07:00.-0", "-r", "1000", "-V", "1"}, "-E 07:00.-0: no supported device"},
        {{"smn", "-E", "07:00.8", "-r", "1000", "-V", "1"}, "-E 07:00.8: no supported device"},
        {{"smn", "-E", "107:00.0", "-r", "1000", "-V", "1"}, "-E 107:00.0: no supported device"},
    };
    for (auto &c : cases) {
        // Both devices are reset for each row, so a write is blamed on the row that made it and is
        // seen whichever device it hit.
        sim_.ctl("counters 0 reset");
        sim_.ctl("counters 1 reset");
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.status, 255) << c.args[2];
        EXPECT_EQ(r.out, "") << c.args[2];
        // Some rows give just part of the message, so the text is searched for rather than
        // compared whole.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[2] << ": " << r.err;
        EXPECT_EQ(sim_.counter(0, "smn_writes") + sim_.counter(1, "smn_writes"), 0u) << c.args[2];
    }
    // What the usage shows is what is accepted; -d -1 lets a positional argument name the device.
    sim_.ctl("smn 0 1000 0x12345678");
    RunResult r = sim_.kestrel({"smn", "-r", "1000", "--start-bit", "4", "--end-bit", "11"});
    EXPECT_EQ(r.out, "0x67(103)\n") << r.err;
    r = sim_.kestrel({"smn", "-d", "-1", "1", "3B10024"});
    EXPECT_EQ(r.out, "0x1(1)\n") << r.err;
    // Register 3B10024 reads 0x1 on both devices, so the value cannot show which one answered; the
    // load counter of device 1 can.
    EXPECT_EQ(sim_.counter(1, "aperture_loads") > 0, true);
}

// A failed firmware path prints the error, no value, and ends with -1; a
// write whose address message failed is not sent.
TEST_F(SmnCommand, FirmwarePathFailuresAreFailures)
{
    // The row for message 6 writes a bit range, which has to read the register first to keep the
    // other bits. The address message of that read fails, so the error speaks of a read although
    // -V was given, and data message 8 must never go out.
    struct Case {
        const char *fail; // message id the firmware fails
        std::vector<std::string> args;
        const char *err;
        const char *unsent; // counter that must stay 0
    } cases[] = {
        {"4", {"smn", "-i", "mp1smn", "-r", "3B10024"}, "[ERROR]:[VORN 0] firmware SMN read of 0x3b10024 failed(ff)\n", nullptr},
        {"7", {"smn", "-i", "mp1loc", "-r", "20"}, "[ERROR]:[VORN 0] firmware local read of 0x20 failed(ff)\n", nullptr},
        {"3", {"smn", "-i", "mp1smn", "-r", "2000", "-V", "0x77"}, "[ERROR]:[VORN 0] firmware SMN write of 0x2000 failed(ff)\n", "msg.0.5"},
        {"8", {"smn", "-i", "mp1loc", "-r", "20", "-V", "1"}, "[ERROR]:[VORN 0] firmware local write of 0x20 failed(ff)\n", nullptr},
        {"6", {"smn", "-i", "mp1loc", "-r", "20", "-V", "1", "-s", "4", "-e", "7"}, "[ERROR]:[VORN 0] firmware local read of 0x20 failed(ff)\n", "msg.0.8"},
    };
    for (auto &c : cases) {
        sim_.ctl(std::string("firmware 0 fail ") + c.fail + " 0xFF");
        sim_.ctl("counters 0 reset");
        RunResult r = sim_.kestrel(c.args);
        // A code of 0 lifts the failure again, so the next row meets just its own.
        sim_.ctl(std::string("firmware 0 fail ") + c.fail + " 0");
        EXPECT_EQ(r.status, 255) << c.fail;
        EXPECT_EQ(r.out, "") << c.fail;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.fail << ": " << r.err;
        if (c.unsent) {
            EXPECT_EQ(sim_.counter(0, c.unsent), 0u) << c.fail;
        }
    }
    // The write to 0x2000 stopped at its address message, so the register still holds 0.
    EXPECT_EQ(sim_.ctl("smn 0 2000"), "ok 0x0\n");
    sim_.ctl("firmware 0 none");
    RunResult r = sim_.kestrel({"smn", "-i", "mp1smn", "-r", "3B10024"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Missing firmware gives code 0, which must still count as a failed read and not be taken for
    // success.
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] firmware SMN read of 0x3b10024 failed(0)\n"), std::string::npos) << r.err;
}

TEST_F(MsgCommand, MalformedNumbersSendNothing)
{
    // Numbers too large for 32 bits must not wrap into valid ones: 4294967297 would become type 1
    // and 0x100000010 would become id 0x10. Argument words are hexadecimal, so 2147483648 has ten
    // digits where eight fit. One bad word refuses the whole list, and the error quotes both the
    // list and the word. Unlike -d 9, which is corrected to device 0 with a warning, text that is
    // no number ends the run.
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"msg", "-t", "abc", "-m", "1"}, "[ERROR]:type \"abc\" is not a decimal number\n"},
        {{"msg", "-t", "4294967297", "-m", "1"}, "[ERROR]:type \"4294967297\" is not a decimal number\n"},
        {{"msg", "-d", "abc", "-m", "1"}, "[ERROR]:device \"abc\" is not a decimal number\n"},
        {{"msg", "-d", "4294967296", "-m", "1"}, "[ERROR]:device \"4294967296\" is not a decimal number\n"},
        {{"msg", "-m", "0x100000010"}, "[ERROR]:msg id \"0x100000010\" is not a 32-bit number\n"},
        {{"msg", "-m", "12x"}, "[ERROR]:msg id \"12x\" is not a 32-bit number\n"},
        {{"msg", "-m", "1", "-a", "12x"}, "[ERROR]:-a \"12x\": \"12x\" is not a 32-bit hexadecimal number\n"},
        {{"msg", "-m", "1", "-a", "1,2147483648"}, "[ERROR]:-a \"1,2147483648\": \"2147483648\" is not a 32-bit hexadecimal number\n"},
        {{"msg", "-m", "1", "-r", "x"}, "[ERROR]:response count \"x\" is not a decimal number\n"},
        {{"msg", "-m", "1", "-E", "07:00.0 junk"}, "[ERROR]:-E 07:00.0 junk: no supported device"},
    };
    for (auto &c : cases) {
        sim_.ctl("counters 0 reset");
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.status, 255) << c.args[2];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[2] << ": " << r.err;
        // Counts messages of all kinds, so a request sent with a corrected type or id would be
        // noticed too.
        EXPECT_EQ(sim_.counter(0, "messages"), 0u) << c.args[2];
    }
}
