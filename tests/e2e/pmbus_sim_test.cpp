// kestrel-sim with a board's regulator list given at start, and the control
// words that steer one rail.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

// Only trailing newlines go; those between the lines of a list reply stay.
std::string trimmed(std::string r)
{
    while (!r.empty() && r.back() == '\n')
        r.pop_back();
    return r;
}

TEST(PmbusSim, RegulatorListAtStart)
{
    // The first entry leaves out PAGES and is listed with 3; the second asks for 2 and gets 2.
    SimProcess sim({"--regulators", "0x20:7,0x21:14:2"});
    ASSERT_TRUE(sim.ok());
    EXPECT_EQ(trimmed(sim.ctl("pmbus 0 list")),
              "ok 2\n20 mp2825 7 3 damage 0 pec_errors 0\n21 vr14 14 2 damage 0 pec_errors 0");
    EXPECT_EQ(trimmed(sim.ctl("i2c 0 0 dev 0x21 rail 1 load 30.5")), "ok");
    // Two pages make rails 0 and 1, so 2 is just out of range.
    EXPECT_EQ(trimmed(sim.ctl("i2c 0 0 dev 0x21 rail 2 load 1")).substr(0, 5), "error");
    EXPECT_EQ(trimmed(sim.ctl("i2c 0 0 dev 0x21 reg 0 0x5e")), "ok 0");
    std::string st = sim.ctl("i2c 0 0 dev 0x21");
    EXPECT_NE(st.find("rail 1 setpoint 0.85000 vout 0.85000 nominal 0.8500 ovp 1.20 load 30.50"), std::string::npos)
        << st;

    // The entry has the ADDR:TYPE form, so type 19 itself is refused; true would have exited 0.
    RunResult r = run_program({KESTREL_SIM_BIN, "run", "--regulators", "0x20:19", "--", "true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kestrel-sim: --regulators takes ADDR:TYPE[:PAGES] separated by commas\n");
}

} // namespace
