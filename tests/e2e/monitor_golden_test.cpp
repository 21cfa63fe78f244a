// One monitor snapshot, screen and CSV row, compared with a stored copy, for
// an SVI2 board and an SVI3 board, with the default mask and with every
// regulator reading on. Times are compared as patterns (TZ=UTC); the die
// temperature is held by the emulator so that the diodes read steady values.
#include <gtest/gtest.h>

#include <string>

#include "e2e/monitor_support.h"

namespace {

struct Snapshot {
    const char *board;
    const char *mask; // nullptr: the default
    const char *golden;
};

class MonitorGolden : public ::testing::TestWithParam<Snapshot> {};

TEST_P(MonitorGolden, MatchesTheStoredSnapshot)
{
    const Snapshot &p = GetParam();
    SimProcess sim({"--board", p.board});
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.ctl("thermal 0 force 64.5"), "ok\n");
    TempDir dir;
    std::string csv = dir.path() + "/m.csv";
    std::vector<std::string> args = {"monitor", "-m", "0", "-S", "SIDTEST", "-s", csv};
    if (p.mask)
        args.insert(args.end(), {"--monitor-mask", p.mask});
    RunResult r = sim.kestrel(args, {{"TZ", "UTC"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    monitor_expect_golden(p.golden, monitor_untimed(r.out + "--- " + "m.csv\n" + read_file(csv)));
}

INSTANTIATE_TEST_SUITE_P(Boards, MonitorGolden,
                         ::testing::Values(Snapshot{"17", nullptr, "monitor_svi2_17.txt"},
                                           Snapshot{"17", "0xFFFFF", "monitor_svi2_17_vr.txt"},
                                           Snapshot{"18", nullptr, "monitor_svi3_18.txt"},
                                           Snapshot{"18", "0xFFFFF", "monitor_svi3_18_vr.txt"}),
                         [](const auto &info) {
                             std::string g = info.param.golden;
                             return g.substr(8, g.size() - 12);
                         });

} // namespace
