// Whether kestrel-sim's workload runs: the program runs it unless told to
// hold it, the test harness holds it, and --plant chooses.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

bool held(const std::string &status)
{
    return status.find(" hold on ") != std::string::npos;
}

TEST(PlantSim, TheProgramRunsTheWorkloadAndTheHarnessHoldsIt)
{
    struct {
        std::vector<std::string> options;
        bool held;
    } cases[] = {
        {{}, true},
        {{"--plant", "run"}, false},
        {{"--plant", "run", "--plant", "hold"}, true},
        {{"--plant", "run", "--set", "plant all hold on"}, true},
    };
    for (auto &c : cases) {
        SimProcess sim(c.options);
        ASSERT_TRUE(sim.ok());
        std::string st = sim.ctl("plant 0");
        EXPECT_EQ(held(st), c.held) << st;
    }

    // The program on its own: running.
    TempDir dir;
    std::string root = dir.path() + "/sys";
    RunResult r = run_program({KESTREL_SIM_BIN, "run", "--root", root, "--", KESTREL_SIM_BIN, "ctl", root, "plant", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" hold off "), std::string::npos) << r.out;

    r = run_program({KESTREL_SIM_BIN, "run", "--plant", "still", "--", "true"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kestrel-sim: --plant takes hold or run\n");
}

} // namespace
