// A process that ends by a signal while it holds the SPI bus or pad 16 gives
// them back first: the emulated firmware sees the release message, the pad
// ends driven high.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

RunResult probe(const SimProcess &sim, const std::string &what)
{
    return run_program({HOLD_PROBE_BIN, what}, {{"KESTREL_SYSFS_ROOT", sim.root()}});
}

} // namespace

TEST(BoardSignals, SpiBusAndGatePadGivenBackOnSigterm)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    RunResult r = probe(sim, "rom");
    EXPECT_NE(r.status, 0) << r.out << r.err; // ended by the signal, not by returning
    EXPECT_NE(r.status, 254) << r.out << r.err;
    std::string pmfw = sim.ctl("pmfw 0");
    EXPECT_NE(pmfw.find("spi.granted 0"), std::string::npos) << pmfw;
    EXPECT_EQ(sim.counter(0, "msg.1.80"), 2u) << sim.ctl("counters 0"); // request, then release

    r = probe(sim, "gate");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.status, 254) << r.out << r.err;
    EXPECT_EQ(sim.ctl("pins 0 gate"), "ok high history low released low high\n");
}
