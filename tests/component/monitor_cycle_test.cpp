// The monitor command run in-process against the emulator with the delay
// clock faked: the waits it makes (between cycles, and for the regulators
// once pad 16 is low) are recorded instead of slept, and the device it opens
// is seen in the bus line it prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/hw/thermal/thermal_regs.h"
#include "support/capture.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

using Sleeps = std::vector<uint64_t>;

class MonitorCycle : public SimFixture {
  protected:
    void SetUp() override
    {
        sim::Options o;
        o.sets = {"board 0 17"};
        start(o);
    }
    // The sleeps of one run of "kestrel monitor ARGS", its status and output.
    Sleeps run(std::vector<std::string> args, int *status, std::string *out = nullptr)
    {
        FakeDelayClock clock;
        args.insert(args.begin(), "monitor");
        std::vector<char *> argv;
        for (auto &s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        std::string o = captured_stdout([&] { *status = monitor_handler((int)args.size(), argv.data()); });
        if (out)
            *out = o;
        return clock.sleeps;
    }
};

// The wait after each cycle but the last is the interval less what a cycle
// costs: 840 us off 1 to 10 ms, 1 ms off longer ones (slept in slices of at
// most 100 ms, so that a stop is seen); 40404 and 0 do not wait. The sleeps
// of one snapshot alone (mode 0) come first in each run.
TEST_F(MonitorCycle, WaitBetweenCyclesIsCompensated)
{
    int status = -2;
    const std::vector<std::string> mask = {"--monitor-mask", "0x10"};
    std::vector<std::string> once = {"-m", "0"};
    once.insert(once.end(), mask.begin(), mask.end());
    Sleeps snapshot = run(once, &status);
    ASSERT_EQ(status, 0);
    struct Case {
        std::vector<std::string> args;
        Sleeps waits;
    } cases[] = {
        {{"-i", "1"}, {160, 160}},
        {{"-i", "10"}, {9160, 9160}},
        {{"-i", "11"}, {10000, 10000}},
        {{"-m", "3", "-i", "0x14"}, {19000, 19000}},
        {{"-i", "250"}, {100000, 100000, 49000, 100000, 100000, 49000}},
        {{"-i", "40404"}, {}},
        {{"-i", "0"}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--grap-count", "3"});
        args.insert(args.end(), mask.begin(), mask.end());
        Sleeps all = run(args, &status);
        std::string what = c.args[c.args.size() - 1];
        EXPECT_EQ(status, 0) << what;
        ASSERT_GE(all.size(), snapshot.size()) << what;
        EXPECT_EQ(Sleeps(all.begin(), all.begin() + (long)snapshot.size()), snapshot) << what;
        EXPECT_EQ(Sleeps(all.begin() + (long)snapshot.size(), all.end()), c.waits) << what;
    }
}

// With the regulators on, pad 16 goes low and the regulators get time to come
// up before the first cycle: the --wait-vr time (hexadecimal, held to 50 ms
// .. 3000 ms) on boards of families 3 and 4, a tenth of it on the others.
// The wait comes before any other sleep of the run.
TEST_F(MonitorCycle, RegulatorWaitByBoardFamily)
{
    struct Case {
        std::vector<std::string> args;
        Sleeps wait;
    } cases[] = {
        {{}, {100000, 100000}},                                   // 2000 ms / 10
        {{"--wait-vr", "1000"}, {100000, 100000, 100000}},        // 0x1000 -> 3000, / 10
        {{"--wait-vr", "10"}, {5000}},                            // 0x10 -> 50, / 10
        {{"--wait-vr", "0x64", "--board_type", "0x313"}, {100000}}, // family 3: 100 ms
        {{"--wait-vr", "10", "--board_type", "0x14"}, {50000}},     // family 4: 50 ms
        {{"--wait-vr", "7d0", "--board_type", "0x115"}, {100000, 100000}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-m", "0", "--monitor-mask", "0x80010"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = -2;
        Sleeps all = run(args, &status);
        std::string what = c.args.empty() ? "default" : c.args[1];
        EXPECT_EQ(status, 0) << what;
        ASSERT_GE(all.size(), c.wait.size()) << what;
        EXPECT_EQ(Sleeps(all.begin(), all.begin() + (long)c.wait.size()), c.wait) << what;
        uint64_t rest = 0;
        for (size_t i = c.wait.size(); i < all.size(); i++)
            rest += all[i];
        EXPECT_LT(rest, 5000u) << what << ": no other regulator wait";
    }
    // No regulators, no wait; a value that is not hexadecimal is refused.
    int status = -2;
    Sleeps none = run({"-m", "0", "--monitor-mask", "0x10", "--wait-vr", "1000"}, &status);
    EXPECT_EQ(status, 0);
    for (uint64_t s : none)
        EXPECT_LT(s, 5000u);
    std::string out;
    run({"-m", "0", "--wait-vr", "0x"}, &status, &out);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out.rfind("monitor usage: ", 0), 0u) << out.substr(0, 100);
}

// -E names the device by its PCI address and wins over -d (a device the
// emulator does not have), wherever each stands on the line.
TEST_F(MonitorCycle, PciAddressWinsOverTheIndex)
{
    for (const std::vector<std::string> &order : {std::vector<std::string>{"-d", "3", "-E", "07:00.0"},
                                                  std::vector<std::string>{"-E", "07:00.0", "-d", "3"}}) {
        std::vector<std::string> args = {"-m", "0", "--monitor-mask", "0x10"};
        args.insert(args.end(), order.begin(), order.end());
        int status = -2;
        std::string out;
        run(args, &status, &out);
        EXPECT_EQ(status, 0) << order[0];
        EXPECT_NE(out.find("pcie_bus_id:[0000:07:00.0]\n"), std::string::npos) << out.substr(0, 300);
    }
}

// --register-idx 0 reads through the index/data pair at 0x50/0x54, any
// other value (and the default) through the pair at 0x30/0x34: the emulator
// sees which pair's index register was written.
TEST_F(MonitorCycle, RegisterPairSelector)
{
    struct Case {
        std::vector<std::string> args;
        bool pair_50;
    } cases[] = {{{}, false}, {{"--register-idx", "0"}, true}, {{"--register-idx", "7"}, false}};
    for (const Case &c : cases) {
        emu_->with([](sim::Emulator &e) { e.dev(0)->index_reg[0] = e.dev(0)->index_reg[1] = 0; });
        std::vector<std::string> args = {"-m", "0", "--monitor-mask", "0x10", "-S", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        int status = -2;
        run(args, &status);
        EXPECT_EQ(status, 0);
        std::string what = c.args.empty() ? "default" : c.args[1];
        EXPECT_EQ(device(0).index_reg[0] != 0, c.pair_50) << what;
        EXPECT_EQ(device(0).index_reg[1] != 0, !c.pair_50) << what;
    }
}

// The hotspot range is reset (a pulse: two writes of the hotspot control)
// never in mode 0, every cycle in mode 1, in the first cycle only in mode 2;
// a mode above 2 is mode 0.
TEST_F(MonitorCycle, ThermalRangeResetModes)
{
    struct Case {
        const char *mode;
        uint64_t writes; // over three cycles
    } cases[] = {{"0", 0}, {"1", 6}, {"2", 2}, {"3", 0}, {"0x10", 0}};
    for (const Case &c : cases) {
        thm_forget_hotpot_reset();
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
        int status = -2;
        run({"-i", "1", "--grap-count", "3", "--monitor-mask", "0x10", "-S", "x", "--thm-reset-mode", c.mode},
            &status);
        EXPECT_EQ(status, 0) << c.mode;
        auto &w = device(0).counters.writes_by_reg;
        auto it = w.find(R_THM_HOTSPOT_CTRL);
        EXPECT_EQ(it == w.end() ? 0u : it->second, c.writes) << "reset mode " << c.mode;
    }
    thm_forget_hotpot_reset();
}

// A log file that cannot be created ends the run before anything reaches
// the device: with the regulators asked for, pad 16 is never driven and
// there is no regulator wait.
TEST_F(MonitorCycle, AFileThatCannotBeCreatedTouchesNothing)
{
    ASSERT_EQ(ctl("pins 0 gate clear"), "ok");
    emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
    int status = -2;
    Sleeps sleeps = run({"-m", "0", "--monitor-mask", "0x80010", "-S", "x", "-s", "/nonexistent-dir/m.csv"}, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(device(0).counters.smn_writes, 0u);
    EXPECT_EQ(ctl("pins 0 gate"), "ok released history");
    EXPECT_TRUE(sleeps.empty()) << sleeps.size();
}

} // namespace
