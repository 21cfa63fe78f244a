// kestrel i2c against kestrel-sim: the bytes on the wire as the emulated
// controller logs them, the refusals that must leave the bus untouched, and
// pad 16 low during the transfer and high after it.
#include <gtest/gtest.h>

#include "support/run.h"

#include "i2c_usage.inc"

namespace {

std::string strip(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

class I2cCommand : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.ok());
        // A register file at 0x50 on both buses; nothing at 0x51.
        ASSERT_EQ(sim.ctl("i2c 0 0 attach 0x50 regs").rfind("ok", 0), 0u);
        ASSERT_EQ(sim.ctl("i2c 0 1 attach 0x50 regs").rfind("ok", 0), 0u);
        clear();
    }
    void clear()
    {
        sim.ctl("i2c 0 0 log clear");
        sim.ctl("i2c 0 1 log clear");
        sim.ctl("pins 0 gate clear");
    }
    RunResult i2c(std::vector<std::string> args)
    {
        args.insert(args.begin(), "i2c");
        RunResult r = sim.kestrel(args);
        // The controller's FIFO bound is 20 ms of real time, which the
        // emulator's socket can exceed on a loaded host: such a run is made
        // once more, from clean logs (a run that fails for any other reason
        // is not).
        for (int again = 0; again < 2 && r.err.find("TIMEOUT ERROR") != std::string::npos; again++) {
            clear(); // the logs show the run that counts
            r = sim.kestrel(args);
        }
        return r;
    }
    std::string log(int bus) { return strip(sim.ctl("i2c 0 " + std::to_string(bus) + " log")); }
    SimProcess sim;
};

} // namespace

TEST_F(I2cCommand, BytesOnTheWire)
{
    struct {
        std::vector<std::string> args;
        int status;
        int bus;
        const char *wire; // the bus log
    } cases[] = {
        // Data words go out least significant byte first.
        {{"-m", "1", "-a", "50", "-r", "7", "-D", "3,aabbcc"}, 1, 0, "ok 1\nS 50:W 07 cc bb aa P"},
        // The register in its width, most significant byte first.
        {{"-m", "1", "-a", "50", "-r", "0", "-C", "2", "-D", "2,2211"}, 1, 0, "ok 1\nS 50:W 00 00 11 22 P"},
        {{"-m", "1", "-a", "50", "-r", "1234", "-C", "2", "-D", "1,5a"}, 1, 0, "ok 1\nS 50:W 12 34 5a P"},
        {{"-m", "1", "-a", "50", "-r", "a1b2c3d4", "-C", "4", "-D", "1,1"}, 1, 0, "ok 1\nS 50:W a1 b2 c3 d4 01 P"},
        // Values beyond the words the count needs are ignored.
        {{"-m", "1", "-a", "50", "-r", "8", "-D", "2,11,22"}, 1, 0, "ok 1\nS 50:W 08 11 00 P"},
        // A later -c shorter than -D's count sends fewer bytes; -s changes nothing.
        {{"-m", "1", "-a", "50", "-r", "8", "-D", "4,44332211", "-c", "2", "-s", "100"}, 1, 0,
         "ok 1\nS 50:W 08 11 22 P"},
        // -i with any value but 0 is bus 1.
        {{"-m", "1", "-a", "50", "-r", "9", "-D", "1,77", "-i", "7"}, 1, 1, "ok 1\nS 50:W 09 77 P"},
        // Nobody at 0x51: the address is not acknowledged (-19).
        {{"-m", "1", "-a", "51", "-r", "9", "-D", "1,77"}, 256 - 19, 0, "ok 1\nS 51:W NAK P"},
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        clear();
        RunResult r = i2c(c.args);
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(log(c.bus), c.wire) << what;
        EXPECT_EQ(log(1 - c.bus), "ok 0") << what;
    }
}

TEST_F(I2cCommand, ReadIsWriteThenRestartThenRead)
{
    // Put known bytes at registers 0x10 and 0x11 first.
    ASSERT_EQ(i2c({"-m", "1", "-a", "50", "-r", "10", "-D", "2,bbaa"}).status, 1);
    clear();
    RunResult r = i2c({"-a", "50", "-r", "10", "-c", "2"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(log(0), "ok 1\nS 50:W 10 Sr 50:R aa bb P");
    EXPECT_EQ(r.out, "address 0x50\nreg address 0x10\n"
                     "INFO  i2c (0x50) read 0x10(0):0xaa\n"
                     "INFO  i2c (0x50) read 0x10(1):0xbb\n");
    // A failed read prints no data line.
    r = i2c({"-a", "51", "-r", "10", "-c", "2"});
    EXPECT_EQ(r.status, 256 - 19);
    EXPECT_EQ(r.out, "address 0x51\nreg address 0x10\n");
}

TEST_F(I2cCommand, Pad16LowForTheTransferAndHighAfter)
{
    for (const char *addr : {"50", "51"}) { // acknowledged, and not
        clear();
        i2c({"-a", addr, "-r", "0", "-c", "1"});
        std::string g = strip(sim.ctl("pins 0 gate"));
        EXPECT_EQ(g.rfind("ok high history ", 0), 0u) << addr << ": " << g;
        EXPECT_NE(g.find(" low "), std::string::npos) << addr << ": " << g;
        EXPECT_EQ(g.substr(g.size() - 5), " high") << addr << ": " << g;
    }
}

TEST_F(I2cCommand, RefusedBeforeTheBusIsTouched)
{
    const std::vector<std::string> refused[] = {
        {"-r", "0"},                                     // no address
        {"-a", "50"},                                    // no register
        {"-a", "80", "-r", "0"},                         // not a 7-bit address
        {"-a", "50", "-r", "0", "-C", "0"},              // width outside 1..4
        {"-a", "50", "-r", "0", "-C", "5"},
        {"-a", "50", "-r", "0", "-c", "-1"},             // negative count
        {"-a", "50", "-r", "0", "-c", "65535"},          // count + width above 65535
        {"-a", "50", "-r", "0", "-C", "4", "-c", "65532"},
        {"-m", "1", "-a", "50", "-r", "0"},              // a write without data
        {"-m", "1", "-a", "50", "-r", "0", "-D", "0"},   // a write of 0 bytes
        {"-m", "1", "-a", "50", "-r", "0", "-D", "5,11"}, // fewer words than 5 bytes need
        {"-m", "1", "-a", "50", "-r", "0", "-D", "2,zz"},
        {"-m", "1", "-a", "50", "-r", "0", "-D", "2,11", "-c", "3"}, // more than -D gave
        {"-m", "-1", "-a", "50", "-r", "0"},
        {"-a", "50", "-r", "0", "-x"},
    };
    for (auto &args : refused) {
        std::string what = testing::PrintToString(args);
        RunResult r = i2c(args);
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_EQ(log(0), "ok 0") << what;
        EXPECT_EQ(strip(sim.ctl("pins 0 gate")), "ok released history") << what;
    }
}

TEST_F(I2cCommand, UsageAndVersion)
{
    RunResult r = i2c({"-h"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kI2cUsage);
    // -v prints the banner and parsing goes on.
    r = i2c({"-v", "-a", "50", "-r", "0", "-c", "1"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out.rfind("Version 0.0.0(3.0.0.7ab8f1-53d2dd)\naddress 0x50\n", 0), 0u) << r.out;
}
