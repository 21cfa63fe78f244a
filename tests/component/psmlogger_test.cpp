// The PSM logger's sample loop and its ending against the in-process
// emulator, with the delay clock faked so that a window costs nothing and
// each one is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

#include "commands.h"
#include "libsmu/hw/misc/psm.h"
#include "psmlogger.h"
#include "smn/smn.h"
#include "support/capture.h"
#include "support/fake_clock.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

class PsmLoggerLoop : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        psm_reset();
        log_ = dir_.path() + "/psm.csv";
    }
    size_t lines() const
    {
        std::string t = read_file(log_);
        return (size_t)std::count(t.begin(), t.end(), '\n');
    }
    TempDir dir_;
    std::string log_;
};

TEST_F(PsmLoggerLoop, EachSampleMeasuresForItsIntervalAndWritesOneRow)
{
    FakeDelayClock clock;
    smn_open(0);
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(psm_log_samples(0, 1, 3, 100, nullptr, fd, "psm.csv"), 0);
    close(fd);
    EXPECT_EQ(lines(), 3u);
    EXPECT_EQ(std::count(clock.sleeps.begin(), clock.sleeps.end(), 100000u), 3);

    // The block hangs after one more read: one row, the failed sample leaves
    // none and fails the run.
    ctl("psm 0 never-done after 1");
    fd = open(log_.c_str(), O_WRONLY | O_TRUNC, 0600);
    std::string err = captured_stderr([&] { EXPECT_EQ(psm_log_samples(0, 1, 2, 100, "t", fd, "psm.csv"), -1); });
    close(fd);
    EXPECT_EQ(lines(), 1u);
    EXPECT_NE(err.find("did not finish"), std::string::npos) << err;
    smn_close(0);
}

// The run ends before the watchdog's budget: the watchdog is announced,
// killed and reaped, and the command succeeds.
TEST_F(PsmLoggerLoop, ARunThatEndsFirstKillsItsWatchdog)
{
    FakeDelayClock clock;
    // A budget of 3 x 20 s that the faked windows never come near.
    std::vector<std::string> a = {"psmlogger", "-r", "1", "-l", "3", "-i", "20000", "-o", log_};
    std::vector<char *> argv;
    for (auto &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int r = -2;
    std::string out = captured_stdout([&] { r = psm_handler((int)a.size(), argv.data()); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(lines(), 4u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(kill ppid (\d+)\n)"))) << out;
    int child = std::stoi(m[1]);
    EXPECT_NE(child, getpid());
    EXPECT_EQ(kill(child, 0), -1); // reaped, not a zombie
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

} // namespace
