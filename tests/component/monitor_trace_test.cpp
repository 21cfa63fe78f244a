// Trace mode against the emulator: the watched registers are fed a value per
// pass (read sequences), so each trigger is seen at the pass it must fire on;
// waits run on a fake clock whose sleeps also stand in for what happens
// between passes (a keep-alive file deleted, a signal).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/signal.h"
#include "monitor-trace.h"
#include "smn/smn.h"
#include "support/run.h"

namespace {
// Registers fed by the tests, as SMN byte addresses: the gfxclk tracer
// count, the hotspot status (temperature in bits 0-8) and the firmware's
// memory temperatures (one byte per stack).
constexpr const char *kGfxTracerCount = "601f4";
constexpr const char *kHotspot = "59a0c";
constexpr const char *kHbmTemps = "3b1005c";

// A delay clock that only counts: each sleep moves the time on, and the
// action (when set) runs at the end of sleep number `at` (from 1).
struct PassClock {
    static inline uint64_t now = 1000000, sleeps = 0, at = 0;
    static inline void (*action)() = nullptr;
    static void sleep_us(uint64_t us)
    {
        now += us;
        if (++sleeps == at && action)
            action();
    }
    static long wall_ms() { return (long)(now / 1000); }
    static uint64_t mono_us() { return now; }

    PassClock(uint64_t at_sleep = 0, void (*what)() = nullptr)
    {
        saved = delay_clock_ops;
        now = 1000000;
        sleeps = 0;
        at = at_sleep;
        action = what;
        delay_clock_ops = {sleep_us, wall_ms, mono_us};
    }
    ~PassClock() { delay_clock_ops = saved; }
    delay_clock saved;
};

class TraceTest : public SimFixture {
  protected:
    void boot()
    {
        start();
        smn_open(0);
    }
    void TearDown() override
    {
        if (emu_)
            smn_close(0);
        SimFixture::TearDown();
    }
    void feed(const std::string &addr, const std::string &values)
    {
        ASSERT_EQ(ctl("seq 0 " + addr + " " + values), "ok");
    }
    uint64_t served(const std::string &addr)
    {
        std::string r = ctl("seq 0 " + addr);
        unsigned long long n = 0;
        EXPECT_EQ(sscanf(r.c_str(), "ok served %llu", &n), 1) << r;
        return n;
    }
    // Runs the trace, its standard output into *out.
    int run(trace_config &cfg, std::string *out)
    {
        testing::internal::CaptureStdout();
        int rc = trace_pm_info(0, cfg);
        *out = testing::internal::GetCapturedStdout();
        return rc;
    }
};

} // namespace

TEST_F(TraceTest, EachTriggerFiresOnThePassThatCrossesItsThreshold)
{
    // Tracer counts at the default window of 100000: 1 count = 1 kHz.
    struct {
        const char *name;
        uint32_t flags;
        float freq, hot, hbm;
        const char *reg, *values;
        uint64_t reads_per_pass, passes;
        const char *line;
    } cases[] = {
        {"below", TRACE_FREQ | TRACE_BELOW, 1000, 0, 0, kGfxTracerCount, "16e360,155cc0,dbba0,f4240", 1, 3,
         "[MONITOR] gfxclk FREQ BELOW TRACE Event Happened (900.000000 < 1000.000000 MHZ) FAILED\n"},
        {"above", TRACE_FREQ | TRACE_ABOVE, 1000, 0, 0, kGfxTracerCount, "c3500,f4240,124f80", 1, 3,
         "[MONITOR] gfxclk FREQ ABOVE TRACE Event Happened (1200.000000 > 1000.000000 MHZ) FAILED\n"},
        // Change: the first pass records 1000 MHz; 1050 and 950 stay within
        // 100 of it; 1200 is the change, three waits of 10 ms after the
        // start.
        {"change", TRACE_FREQ | TRACE_CHANGE, 100, 0, 0, kGfxTracerCount, "f4240,100590,e7ef0,124f80", 1, 4,
         "[MONITOR] gfxclk FREQ CHANGE DELTA TRACE Event Happened 1000.00 --> 1200.00 MHZ at 0 sec, 30000 usec\n"},
        {"hotspot", TRACE_HOTSPOT | TRACE_BELOW, 0, 95, 0, kHotspot, "50,5a,5f,40", 1, 3,
         "[MONITOR]HOTPOT TRACE Event Happened (95.000000 > 95.000000) FAILED\n"},
        // Memory: stack 2 (third byte) reaches 80 C on the second pass; the
        // firmware's word holds all four stacks and is read once a pass.
        {"memory", TRACE_HBM | TRACE_BELOW, 0, 0, 75, kHbmTemps, "3c3c3c3c,3c503c3c", 1, 2,
         "[MONITOR]HBM TRACE Event Happened (mem2 80 >= 75.000000) FAILED\n"},
    };
    boot();
    // Start the tracer first, so that its 1 ms start-up wait is not one of
    // the trace's waits.
    get_clock_tracer_frequency(0, 0);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.reg, c.values);
        PassClock clock;
        trace_config cfg;
        cfg.flags = c.flags;
        cfg.freq_threshold = c.freq;
        cfg.hot_threshold = c.hot;
        cfg.hbm_threshold = c.hbm;
        cfg.timeout = 10;
        std::string out;
        EXPECT_EQ(run(cfg, &out), 0);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(served(c.reg), c.passes * c.reads_per_pass);
        EXPECT_EQ(PassClock::sleeps, c.passes - 1) << "no wait after the last pass";
        EXPECT_EQ(cfg.timeout, 10 - c.passes);
        ASSERT_EQ(ctl(std::string("seq 0 ") + c.reg + " off"), "ok");
    }
}

TEST_F(TraceTest, TimeOutWithoutAnEventEndsAfterItsLastPass)
{
    boot();
    feed(kHotspot, "50");
    feed(kGfxTracerCount, "f4240");
    PassClock clock;
    trace_config cfg;
    cfg.flags = TRACE_HOTSPOT | TRACE_FREQ | TRACE_ABOVE;
    cfg.hot_threshold = 100;
    cfg.freq_threshold = 2000;
    cfg.interval = 250;
    cfg.timeout = 3;
    std::string out;
    EXPECT_EQ(run(cfg, &out), 0);
    EXPECT_EQ(out, "[MONITOR]NO HOTPOT TRACE Event Happened\n[MONITOR]NO FREQ TRACE Event Happened\n");
    EXPECT_EQ(served(kHotspot), 3u);
    EXPECT_EQ(served(kGfxTracerCount), 3u);
    // Two waits of 250 ms between the three passes (and the tracer's 1 ms
    // start-up wait on the first).
    EXPECT_EQ(PassClock::now - 1000000, 2 * 250000u + 1000u);

    // An event on the last pass is reported as the event, not as its absence.
    feed(kHotspot, "50,50,64");
    cfg.flags = TRACE_HOTSPOT | TRACE_BELOW;
    cfg.timeout = 3;
    EXPECT_EQ(run(cfg, &out), 0);
    EXPECT_EQ(out, "[MONITOR]HOTPOT TRACE Event Happened (100.000000 > 100.000000) FAILED\n");
}

namespace {
std::string g_alive;
void delete_alive()
{
    unlink(g_alive.c_str());
}
} // namespace

TEST_F(TraceTest, DeletingTheKeepAliveFileEndsTheTraceAtTheNextPass)
{
    boot();
    TempDir dir;
    g_alive = dir.path() + "/alive";
    feed(kHotspot, "50");
    // No time-out: only the deletion, made during the wait after pass 4,
    // ends the trace, at pass 5.
    PassClock clock(4, delete_alive);
    trace_config cfg;
    cfg.flags = TRACE_HOTSPOT | TRACE_BELOW;
    cfg.hot_threshold = 100;
    cfg.keep_alive_file = g_alive.c_str();
    std::string out;
    EXPECT_EQ(run(cfg, &out), 0);
    EXPECT_EQ(out, "[MONITOR]KEEP ALIVE FILE CREAT (" + g_alive + ")\n[MONITOR]KEEP ALIVE FILE HAS BEEN DELETE (" +
                       g_alive + ")\n[MONITOR]NO HOTPOT TRACE Event Happened\n");
    EXPECT_EQ(served(kHotspot), 5u);
}

TEST_F(TraceTest, AKeepAliveFileThatCannotBeCreatedEndsBeforeAnyRead)
{
    boot();
    TempDir dir;
    std::string link = dir.path() + "/alive", missing = dir.path() + "/no/such/dir/alive";
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), link.c_str()), 0);
    for (const std::string &path : {missing, link}) {
        SCOPED_TRACE(path);
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
        trace_config cfg;
        cfg.flags = TRACE_HOTSPOT | TRACE_FREQ | TRACE_BELOW;
        cfg.keep_alive_file = path.c_str();
        testing::internal::CaptureStderr();
        std::string out;
        EXPECT_EQ(run(cfg, &out), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "[MONITOR]KEEP ALIVE FILE CREAT (" + path + ")\n");
        EXPECT_EQ(err.rfind("[ERROR]:keep-alive file " + path + " cannot be created (", 0), 0u) << err;
        EXPECT_EQ(device(0).counters.smn_reads, 0u);
    }
    EXPECT_EQ(access((dir.path() + "/elsewhere").c_str(), F_OK), -1) << "nothing created through the link";
}

namespace {
void interrupt()
{
    raise(SIGINT);
}
} // namespace

// A signal during the wait after pass 2 ends the trace at once: no third
// pass (of the ten its time-out allows), status -SIGINT. Run in a child process, since the
// recorded stop stays for the rest of a process.
TEST_F(TraceTest, ASignalEndsTheTraceWithMinusSigno)
{
    EXPECT_EXIT(
        {
            boot();
            feed(kHotspot, "50");
            PassClock clock(2, interrupt);
            qz_signal_defer();
            trace_config cfg;
            cfg.flags = TRACE_HOTSPOT | TRACE_BELOW;
            cfg.hot_threshold = 100;
            cfg.timeout = 10;
            int rc = trace_pm_info(0, cfg);
            fprintf(stderr, "rc %d passes %llu\n", rc, (unsigned long long)served(kHotspot));
            fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "rc -2 passes 2\n");
}
