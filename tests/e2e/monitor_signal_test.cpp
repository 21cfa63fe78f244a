// Stopping a monitor loop with a signal: the loop ends at its next step, so
// the CSV file holds whole rows only and is complete on disk, pad 16 is high
// again and bus 0 is back with the firmware, and the status is -signo. A
// second signal ends the process at once. The loop reads the regulators
// without waiting between cycles, so it spends its time on bus 0 with pad 16
// low: a signal finds it there. Each signal is sent only once the file has
// rows, never after a fixed time.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>

#include "e2e/monitor_support.h"

namespace {

struct RowsWanted {
    std::string path;
    size_t rows;
};

bool has_rows(const void *arg)
{
    const RowsWanted *w = static_cast<const RowsWanted *>(arg);
    return monitor_lines(read_file(w->path)).size() > w->rows;
}

class MonitorSignal : public ::testing::Test {
  protected:
    SimProcess sim_{{"--board", "17"}};
    TempDir dir_;
    std::string csv_ = dir_.path() + "/m.csv";

    // A fresh file each time: rows of an earlier run must not count.
    Spawned start() const
    {
        unlink(csv_.c_str());
        return spawn_kestrel(sim_.root(),
                             {"monitor", "-m", "3", "-i", "40404", "--monitor-mask", "0x81011", "-s", csv_});
    }
};

TEST_F(MonitorSignal, StopsAtTheNextStepWithEverythingGivenBack)
{
    ASSERT_TRUE(sim_.ok());
    struct Case {
        int signo, status;
        const char *name;
    } cases[] = {{SIGINT, 254, "SIGINT"}, {SIGTERM, 241, "Other"}, {SIGQUIT, 253, "Other"}};
    for (const Case &c : cases) {
        Spawned k = start();
        ASSERT_TRUE(k.ok());
        RowsWanted w{csv_, 2};
        ASSERT_TRUE(wait_until(60, has_rows, &w)) << c.name;
        ASSERT_TRUE(k.signal(c.signo));
        RunResult r = k.wait(60);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(std::string("Received signal [") + c.name + "]\n"), std::string::npos) << c.name;
        std::string text = read_file(csv_);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << c.name << ": the last row is whole";
        std::vector<std::string> lines = monitor_lines(text);
        ASSERT_GE(lines.size(), 3u);
        for (size_t i = 1; i < lines.size(); i++) {
            EXPECT_EQ(monitor_fields(lines[i]), monitor_fields(lines[0])) << c.name << " row " << i;
            // seq is the last column: rows run 0, 1, 2 ... without a gap.
            std::string row = lines[i].substr(0, lines[i].size() - 1);
            EXPECT_EQ(row.substr(row.rfind(',') + 1), std::to_string(i - 1)) << c.name;
        }
        EXPECT_EQ(monitor_gate(sim_), "high") << c.name;
        EXPECT_FALSE(monitor_bus0_granted(sim_)) << c.name;
    }
}

// Two signals waiting together (the process held stopped while both are
// sent): the first only asks for the stop, the second ends the process at
// once with its own -signo, without the clean-up's message.
TEST_F(MonitorSignal, SecondSignalEndsAtOnce)
{
    ASSERT_TRUE(sim_.ok());
    Spawned k = start();
    ASSERT_TRUE(k.ok());
    RowsWanted w{csv_, 1};
    ASSERT_TRUE(wait_until(60, has_rows, &w));
    ASSERT_TRUE(k.signal(SIGSTOP));
    ASSERT_TRUE(k.signal(SIGINT));
    ASSERT_TRUE(k.signal(SIGTERM));
    ASSERT_TRUE(k.signal(SIGCONT));
    RunResult r = k.wait(60);
    EXPECT_EQ(r.status, 241) << r.err;
    EXPECT_EQ(r.out.find("Received signal"), std::string::npos);
    // Rows are flushed one by one: what was written before is whole.
    std::vector<std::string> lines = monitor_lines(read_file(csv_));
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(monitor_fields(lines[i]), monitor_fields(lines[0])) << "row " << i;
}

} // namespace
