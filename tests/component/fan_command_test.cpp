// The fan demonstration in this process with a fake clock: elapsed time in
// the log comes from the monotonic clock even when the wall clock jumps
// back; the printed stamps without a log stay wall-clock time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "commands.h"
#include "libsmu/util/delay.h"
#include "support/run.h"

namespace {

struct FakeClock {
    uint64_t mono_us = 5000000;
    long wall_ms = 1700000000000;
    int sleeps = 0;
    int stop_after = 20; // sleeps, then a critical reading ends the loop
    sim::EmulatorThread *emu = nullptr;
} fake;

void fake_sleep(uint64_t us)
{
    fake.mono_us += us;
    fake.wall_ms += (long)(us / 1000);
    if (++fake.sleeps == 5)
        fake.wall_ms -= 3600 * 1000; // the wall clock is corrected an hour back
    if (fake.sleeps == fake.stop_after)
        fake.emu->ctl("thermal 0 force 255");
}

long fake_wall()
{
    return fake.wall_ms;
}

uint64_t fake_mono()
{
    return fake.mono_us;
}

} // namespace

class FanClockTest : public SimFixture {
  protected:
    void SetUp() override
    {
        sim::Options o;
        o.firmware = "none";
        start(o);
        fake = FakeClock();
        fake.emu = emu_.get();
        saved_ = delay_clock_ops;
        delay_clock_ops = {fake_sleep, fake_wall, fake_mono};
    }
    void TearDown() override
    {
        delay_clock_ops = saved_;
        SimFixture::TearDown();
    }
    int run(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return fan_handler((int)args.size(), argv.data());
    }
    delay_clock saved_;
};

TEST_F(FanClockTest, LogTimeIsMonotonicThroughAWallClockJump)
{
    TempDir dir;
    std::string log = dir.path() + "/trace.csv";
    testing::internal::CaptureStdout();
    int r = run({"fan", "-m", "6", "--tt-log", log});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    std::ifstream f(log);
    std::string line;
    std::getline(f, line);
    long expect_ms = 0;
    int rows = 0;
    while (std::getline(f, line)) {
        long ms, s;
        if (sscanf(line.c_str(), "%ld, %ld,", &ms, &s) != 2)
            break;
        EXPECT_EQ(ms, expect_ms) << line;
        EXPECT_EQ(s, ms / 1000);
        expect_ms += 10;
        rows++;
    }
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(line, "temperature(255.000000) is too high, May Be CTF Happen!!!");
    EXPECT_NE(out.find("[190], setting "), std::string::npos) << out;
}

TEST_F(FanClockTest, WithoutALogStampsAreWallClockTime)
{
    fake.stop_after = 30;
    testing::internal::CaptureStdout();
    int r = run({"fan", "-m", "6", "--tt-period", "1000"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.find("[1700000000000], setting "), 0u) << out;
    EXPECT_NE(out.find("\n[1699996401000], setting "), std::string::npos) << out; // after the hour back
    EXPECT_NE(out.find("\n[1699996402000], setting "), std::string::npos) << out;
    EXPECT_EQ(fake.sleeps, 30); // a long period waits in slices of 100 ms
}

// A log that fills up part-way (here a file-size limit, as a full disk would)
// stops the demonstration at the first row it cannot take, with the reason.
TEST_F(FanClockTest, ALogThatCannotBeWrittenStopsTheDemonstration)
{
    TempDir dir;
    std::string log = dir.path() + "/trace.csv";
    fake.stop_after = 1000;
    struct rlimit saved_limit, limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
    limit = saved_limit;
    limit.rlim_cur = 600;
    auto saved_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = run({"fan", "-m", "6", "--tt-log", log});
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    setrlimit(RLIMIT_FSIZE, &saved_limit);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, "[ERROR]:writing the trace log " + log + " failed: File too large\n");
    // Every step shown was logged whole, and the loop stopped at once.
    std::ifstream f(log);
    std::string line;
    size_t rows = 0;
    std::getline(f, line);
    while (std::getline(f, line) && !f.eof())
        rows++;
    size_t shown = 0;
    for (size_t p = out.find(", setting "); p != std::string::npos; p = out.find(", setting ", p + 1))
        shown++;
    EXPECT_GT(shown, 5u);
    EXPECT_EQ(shown, rows);
    EXPECT_EQ(fake.sleeps, (int)shown);
    EXPECT_EQ(out.find("Received signal"), std::string::npos);
    EXPECT_EQ(out.find("May Be CTF"), std::string::npos);
}
