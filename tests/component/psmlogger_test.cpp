// The PSM logger's sample loop and its ending against the in-process
// emulator, with the delay clock faked so that a window costs nothing and
// each one is counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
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

// Processes this one forked whose name is the watchdog's (zombies too: a
// child never reaped is left behind as well).
int watchdog_children()
{
    int n = 0;
    DIR *d = opendir("/proc");
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        int pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string st = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = st.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && sscanf(st.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid() && st.find("(psmlogger timeo)") != std::string::npos)
            n++;
    }
    if (d)
        closedir(d);
    return n;
}

int run_psmlogger(std::vector<std::string> a, std::string *out, std::string *err)
{
    a.insert(a.begin(), "psmlogger");
    std::vector<char *> argv;
    for (auto &s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int r = -2;
    *err = captured_stderr([&] { *out = captured_stdout([&] { r = psm_handler((int)a.size(), argv.data()); }); });
    return r;
}

// Bad output paths and functions: an error, -1, no watchdog left (alive or
// unreaped) and nothing written to the device.
TEST_F(PsmLoggerLoop, RefusedRunsLeaveNoWatchdogAndTheDeviceUntouched)
{
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"-r", "1", "-l", "1000", "-o", dir_.path() + "/no/such.csv"}, "fopen)("},
        {{"-r", "1", "-f", "2", "-o", log_}, "[ERROR]:unknown function 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
        std::string out, err;
        EXPECT_EQ(run_psmlogger(c.args, &out, &err), -1);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_EQ(out, "");
        EXPECT_EQ(watchdog_children(), 0);
        EXPECT_EQ(device(0).counters.smn_writes, 0u);
        struct sigaction now;
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

// The one-shot prints the averages the block latched, from its variant-1
// parameter pair.
TEST_F(PsmLoggerLoop, OneShotPrintsTheAveragesTheBlockLatched)
{
    std::string out, err;
    ASSERT_EQ(run_psmlogger({"-f", "1", "-o", log_}, &out, &err), 0) << err;
    EXPECT_NE(ctl("psm 0").find("param 01010306 03000000"), std::string::npos) << ctl("psm 0");
    smn_open(0);
    std::string want = out.substr(0, out.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(want, std::regex(R"(temperature \d+\.\d\d\n)"))) << want;
    for (int k = 0; k < PSM_SENSORS; k++) {
        uint32_t v = 0;
        ASSERT_EQ(smn_read(0, R_AVFS_RDATA0 + AVFS_STRIDE * (uint32_t)k, &v), 0);
        unsigned avg = FIELD_EX32(v, PSM_RESULT, AVERAGE);
        bool soc = k < PSM_SOC_SENSORS;
        want += (soc ? "soc psm" : "gfx psm") + std::to_string(soc ? k : k - PSM_SOC_SENSORS) + " avg " +
                std::to_string(avg) + "\n";
    }
    smn_close(0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(file_size(log_), -1); // no file for the one-shot
}

} // namespace
