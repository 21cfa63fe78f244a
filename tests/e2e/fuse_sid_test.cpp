// The sid and fuse commands against kestrel-sim: texts, exit status and the
// refusals that keep garbage from being printed as a fuse value.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

struct Case {
    // Passed unchanged to sim.kestrel, so the first word is the command name.
    std::vector<std::string> args;
    int status;
    // out must match to the byte, including whether a final newline is there.
    std::string out, err; // err: a substring ("" means empty)
};

// Runs one case and compares all three results. The EXPECT macros don't return on failure, so one
// bad row still lets the later rows run; what, the joined arguments, tells which row failed.
void check(const SimProcess &sim, const Case &c)
{
    std::string what;
    for (auto &a : c.args)
        what += a + " ";
    RunResult r = sim.kestrel(c.args);
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // find("") succeeds on any text, so an empty err needs its own branch to demand a silent
    // stderr.
    if (c.err.empty())
        EXPECT_EQ(r.err, "") << what;
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << what << r.err;
}

} // namespace

TEST(SidCommand, ReadsAndConverts)
{
    // Only device 1 gets the uid, so a run that wrongly read device 0 would show. Index 2 is the
    // first one absent.
    SimProcess sim({"--devices", "2", "--set", "fuse 1 uid 0x9b7faa3ae0e7b5f"});
    ASSERT_TRUE(sim.ok());
    // The expected pairs fit this layout: the upper 42 bits are eight base-37 digits (0 no
    // character, 1-26 A-Z, 27-36 the figures 0-9), the lower 22 bits four decimal pairs of 5, 6, 6
    // and 5 bits. 0x5d6467c55191293 ends in 12, 34, 20, 19, and its upper part gives 1 to 8,
    // ABCDEFGH. All ones gives a first digit of 46, shown as "?" with status 255.
    std::vector<Case> cases = {
        {{"sid", "-d", "1"}, 0, "A1B2C3D407152631", ""},
        {{"sid", "1"}, 0, "A1B2C3D407152631", ""}, // positional index, hexadecimal
        {{"sid", "-d", "1", "-m", "1"}, 0, "9b7faa3ae0e7b5f", ""},
        {{"sid", "-d", "1", "-m", "7"}, 0, "A1B2C3D407152631", ""}, // mode 4 or more reads the SN
        {{"sid", "-m", "2", "-s", "ABCDEFGH12342019"}, 0, "5d6467c55191293\n", ""},
        {{"sid", "-m", "2", "-s", "abcdefgh12342019"}, 0, "5d6467c55191293\n", ""},
        {{"sid", "-m", "3", "-u", "0x5d6467c55191293"}, 0, "ABCDEFGH12342019\n", ""},
        {{"sid", "-m", "3", "-u", "0"}, 0, "00000000\n", ""},
        {{"sid", "-v", "-m", "3", "-u", "0"}, 0, "Version 0.2.0(3.0.0.7ab8f1-53d2dd)\n00000000\n", ""},
        {{"sid", "-m", "3", "-u", "ffffffffffffffff"}, 255, "?LEW491Z31636331\n", "digit above 36"},
        {{"sid", "-m", "2", "-s", "ABCDEFGH1234"}, 255, "", "shorter than 16"},
        {{"sid", "-m", "2"}, 255, "", "missing"},
        {{"sid", "-m", "3", "-u", "12zz"}, 255, "", "not a 64-bit hexadecimal"},
        {{"sid", "-d", "1x"}, 255, "", "device index"},
        {{"sid", "-d", "2"}, 255, "", "cannot open"}, // no third device: nothing printed as an SN
        {{"sid", "-E", "99:00.0"}, 255, "", ""},
    };
    for (auto &c : cases) {
        // check() would read this row's empty err as "stderr must be empty", so the row is handled
        // here. Indexing args[1] needs at least two words in every row.
        if (c.args[1] == "-E") { // the wording of an unknown address is the spine's
            RunResult r = sim.kestrel(c.args);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            continue;
        }
        check(sim, c);
    }
    // Help goes to stdout with status 255 here, unlike the fuse command's.
    RunResult h = sim.kestrel({"sid", "-h"});
    EXPECT_EQ(h.status, 255);
    EXPECT_EQ(h.out, "sid usage:\n read sn: -d vorn_id [-m mode]\n    -d,--device\n    -E,--pcieenum (eg:07:00.0)\n"
                     "    -m,--mode\n              0: read sid from device\n              1: read uid from device\n"
                     "              2: sid to uid\n              3: uid to sid\n    -s,--sid for mode 2\n"
                     "    -u,--uid for mode 3\n    -v,--version\n    -h,--help\n");
}

TEST(SidCommand, FixtureIds)
{
    // Digits of 0 print nothing, so this SN has four characters before the date-like eight figures
    // instead of eight.
    SimProcess sim({"--set", "fuse 0 uid gaps"});
    ASSERT_TRUE(sim.ok());
    check(sim, {{"sid"}, 0, "AC0907152631", ""});
    // ctl changes the running emulator, so each check must follow the setting it expects.
    sim.ctl("fuse 0 uid zero");
    check(sim, {{"sid"}, 0, "00000000", ""});
    sim.ctl("fuse 0 uid ones");
    check(sim, {{"sid"}, 255, "?LEW491Z31636331", "digit above 36"});
}

TEST(FuseCommand, FieldsAndRanges)
{
    // Bits 30 to 33 are 0, 1 from word 0 and 0, 1 from word 1; lowest first that makes 0xa, which
    // proves a read across two words. Bits 7 to 10 of word 2, read from bit 3, give 0xf0.
    SimProcess sim({"--set", "fuse 0 word 0 0x80000000", "--set", "fuse 0 word 1 0xfffffffe", "--set",
                    "fuse 0 word 2 0x780"});
    ASSERT_TRUE(sim.ok());
    std::vector<Case> cases = {
        {{"fuse", "-s", "30", "-l", "4"},
         0,
         "start_line 0(30/32), end_line 1(30 + 4 - 1/32)\nFuse start bit 30, len 4, read fuse data: 0xa = 10\n",
         ""},
        {{"fuse", "--start-line", "2", "-s", "3", "-l", "8"},
         0,
         "start_line 2(67/32), end_line 2(67 + 8 - 1/32)\nFuse start bit 67, len 8, read fuse data: 0xf0 = 240\n",
         ""},
        {{"fuse", "-s", "0", "-l", "32"},
         0,
         "start_line 0(0/32), end_line 0(0 + 32 - 1/32)\n"
         "Fuse start bit 0, len 32, read fuse data: 0x80000000 = 2147483648\n",
         ""},
        {{"fuse", "-s", "5"}, 0, "Fuse start bit 5, len 0, read fuse data: 0x0 = 0\n", ""},
        {{"fuse", "-d", "9", "-s", "0", "-l", "1"},
         0,
         "Vorn id exceed 0 - 8 scope, use vorn 0 instead.start_line 0(0/32), end_line 0(0 + 1 - 1/32)\n"
         "Fuse start bit 0, len 1, read fuse data: 0x0 = 0\n",
         ""},
        {{"fuse", "-s", "32192"}, 255, "Start bits exceed 0 - 32192 scope.", ""},
        {{"fuse", "--start-line", "1006"}, 255, "Start bits exceed 0 - 32192 scope.", ""},
        {{"fuse", "-s", "-1"}, 255, "Start bits exceed 0 - 32192 scope.", ""},
        {{"fuse", "-s", "99999999999"}, 255, "Start bits exceed 0 - 32192 scope.", ""},
        {{"fuse", "--start-line", "-99999999999"}, 255, "Start bits exceed 0 - 32192 scope.", ""},
        {{"fuse", "-d", "99999999999", "-l", "1"},
         0,
         "Vorn id exceed 0 - 8 scope, use vorn 0 instead.start_line 0(0/32), end_line 0(0 + 1 - 1/32)\n"
         "Fuse start bit 0, len 1, read fuse data: 0x0 = 0\n",
         ""},
        {{"fuse", "-l", "33"}, 255, "length exceed 0 - 32 scope.", ""},
        {{"fuse", "-l", "4x"}, 255, "length exceed 0 - 32 scope.", ""},
        {{"fuse", "-s", "3x"}, 255, "", "not a decimal number"},
        {{"fuse", "-s", "32190", "-l", "4"}, 255, "", "pass the end of the fuse array"},
        {{"fuse", "-d", "3", "-l", "4"}, 255, "", "cannot open"},
        {{"fuse", "-v"}, 0, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n", ""},
    };
    for (auto &c : cases)
        check(sim, c);
    // Fuse help exits 0 and goes to stderr, leaving stdout empty.
    RunResult h = sim.kestrel({"fuse", "-h"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, "\nUsage:  ./fuse_read [OPTIONS] -d vorn_id -s start_bits -l bit_length x\n"
                     "  -d,--device    :vorn id\n  -s,--start     :start bits\n"
                     "  --start-line   :start line (default 0, start = start_bits + start_line * 32)\n"
                     "  -l,--length    :bits length(<= 32)\n  -h,--help      :this page.\n"
                     "  -v,--version   :version info\n");
}
