// "kestrel monitor -m 4" (trace mode) against kestrel-sim: the watched
// registers are fed a value per read, and the test follows the trace pass by
// pass through the number of reads the emulator served, never by time.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "support/run.h"
#include "support/spawn.h"

namespace {
// SMN byte addresses: the gfxclk tracer count and the hotspot status
// (temperature in bits 0-8).
constexpr const char *kGfxTracerCount = "601f4";
constexpr const char *kHotspot = "59a0c";

class TraceCommand : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim_ = std::make_unique<SimProcess>();
        ASSERT_TRUE(sim_->ok());
    }
    void feed(const std::string &addr, const std::string &values)
    {
        ASSERT_EQ(sim_->ctl("seq 0 " + addr + " " + values), "ok\n");
    }
    uint64_t served(const std::string &addr) const
    {
        std::string r = sim_->ctl("seq 0 " + addr);
        unsigned long long n = 0;
        EXPECT_EQ(sscanf(r.c_str(), "ok served %llu", &n), 1) << r;
        return n;
    }
    // Waits until the emulator has served at least n reads of addr (however
    // slowly a loaded machine runs the trace) or the trace has ended.
    uint64_t wait_served(Spawned &p, const std::string &addr, uint64_t n) const
    {
        uint64_t s = served(addr);
        for (int i = 0; i < 6000 && s < n && !p.ended(); i++) {
            usleep(10000);
            s = served(addr);
        }
        return s;
    }
    std::vector<std::string> trace(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"monitor", "-m", "4", "-i", "10"});
        return args;
    }
    std::unique_ptr<SimProcess> sim_;
};
} // namespace

TEST_F(TraceCommand, EventsAndTimeOut)
{
    struct {
        const char *name;
        std::vector<std::string> args;
        const char *reg, *values;
        uint64_t passes;
        std::string out;
    } cases[] = {
        {"below", {"--trace-frequency", "1000", "--trace-mode", "1"}, kGfxTracerCount, "16e360,155cc0,dbba0", 3,
         "[MONITOR] gfxclk FREQ BELOW TRACE Event Happened (900.000000 < 1000.000000 MHZ) FAILED\n"},
        {"above on socclk",
         {"--trace-frequency", "500", "--trace-mode", "2", "--trace-clock", "socclk"},
         "5c27c",
         "493e0,7a120,927c0",
         3,
         "[MONITOR] socclk FREQ ABOVE TRACE Event Happened (600.000000 > 500.000000 MHZ) FAILED\n"},
        {"hotspot", {"--trace-hottemp", "90"}, kHotspot, "50,5a", 2,
         "[MONITOR]HOTPOT TRACE Event Happened (90.000000 > 90.000000) FAILED\n"},
        {"time-out", {"--trace-hottemp", "90", "--trace-timeout", "3"}, kHotspot, "50", 3,
         "[MONITOR]NO HOTPOT TRACE Event Happened\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.reg, c.values);
        RunResult r = sim_->kestrel(trace(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(served(c.reg), c.passes);
        ASSERT_EQ(sim_->ctl(std::string("seq 0 ") + c.reg + " off"), "ok\n");
    }
}

TEST_F(TraceCommand, DeletingTheKeepAliveFileEndsTheTrace)
{
    TempDir dir;
    std::string alive = dir.path() + "/alive";
    feed(kHotspot, "50");
    Spawned p = spawn_kestrel(sim_->root(), trace({"--trace-hottemp", "100", "--trace-keep-alive-file", alive}));
    ASSERT_TRUE(p.ok());
    uint64_t seen = wait_served(p, kHotspot, 3);
    ASSERT_GE(seen, 3u) << "the trace ended before its third pass";
    ASSERT_EQ(access(alive.c_str(), F_OK), 0);
    ASSERT_EQ(unlink(alive.c_str()), 0);
    RunResult r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[MONITOR]KEEP ALIVE FILE CREAT (" + alive + ")\n[MONITOR]KEEP ALIVE FILE HAS BEEN DELETE (" +
                         alive + ")\n[MONITOR]NO HOTPOT TRACE Event Happened\n");
    // The pass count is only bounded below here: a loaded machine may run
    // more passes between the look and the deletion. That the deletion ends
    // the trace at the next pass is shown on the fake clock (component test).
    EXPECT_GE(served(kHotspot), seen);

    // A keep-alive file that cannot be created: its line, then -1, and the
    // trace never starts.
    std::string missing = dir.path() + "/no/such/dir/alive";
    feed(kHotspot, "50");
    r = sim_->kestrel(trace({"--trace-hottemp", "100", "--trace-keep-alive-file", missing}));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[MONITOR]KEEP ALIVE FILE CREAT (" + missing + ")\n");
    EXPECT_NE(r.err.find("[ERROR]:keep-alive file " + missing + " cannot be created"), std::string::npos) << r.err;
    EXPECT_EQ(served(kHotspot), 0u);
}

TEST_F(TraceCommand, ASignalEndsTheTraceWithMinusSigno)
{
    for (int signo : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signo);
        feed(kHotspot, "50");
        Spawned p = spawn_kestrel(sim_->root(), trace({"--trace-hottemp", "100"}));
        ASSERT_TRUE(p.ok());
        uint64_t seen = wait_served(p, kHotspot, 2);
        ASSERT_GE(seen, 2u) << "the trace ended before its second pass";
        ASSERT_TRUE(p.signal(signo));
        RunResult r = p.wait();
        EXPECT_EQ(r.status, (-signo) & 0xFF) << r.err;
        EXPECT_EQ(r.out, "");
        // More passes may run between the look and the signal on a loaded
        // machine; the stop at the next step is shown on the fake clock.
        EXPECT_GE(served(kHotspot), seen);
    }
}
