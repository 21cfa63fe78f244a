// kestrel gpio against kestrel-sim: each mode as the pad, thermal-pin and
// SMUSBI register bits it changes, and the refusals that change nothing.
#include <gtest/gtest.h>

#include <map>

#include "support/run.h"

#include "gpio_usage.inc"

namespace {

// The pin registers by SMN byte address.
const std::pair<const char *, const char *> kRegs[] = {
    {"mode", "0x5A504"}, {"out", "0x5A508"},    {"oe", "0x5A510"},     {"ie", "0x5A518"},
    {"pu", "0x5A524"},   {"pd", "0x5A528"},     {"pccpol", "0x5A554"}, {"pccpad", "0x5A558"},
    {"vidsel", "0x5A57C"}, {"s0", "0x5A580"},   {"s1", "0x5A584"},     {"schmitt", "0x5A5A8"},
    {"thm1", "0x59814"}, {"smusbi", "0x59BB4"},
};

std::map<std::string, uint64_t> snapshot(const SimProcess &sim)
{
    std::map<std::string, uint64_t> m;
    for (auto &[name, addr] : kRegs) {
        std::string r = sim.ctl(std::string("smn 0 ") + addr);
        m[name] = strtoull(r.c_str() + 3, nullptr, 0); // "ok VALUE"
    }
    return m;
}

// "name old->new" for every register that changed.
std::string diff(const std::map<std::string, uint64_t> &a, const std::map<std::string, uint64_t> &b)
{
    std::string s;
    char line[80];
    for (auto &[name, v] : a)
        if (b.at(name) != v) {
            snprintf(line, sizeof(line), "%s%s %llx->%llx", s.empty() ? "" : " ", name.c_str(),
                     (unsigned long long)v, (unsigned long long)b.at(name));
            s += line;
        }
    return s;
}

} // namespace

TEST(GpioCommand, ModesAsRegisterChanges)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.ctl("pins 0 ext 5 1").rfind("ok", 0), 0u);
    struct {
        std::vector<std::string> args;
        const char *out;
        const char *changes;
    } cases[] = {
        {{"-m", "0", "-g", "5", "-o", "1"}, "gpio(5) output 1\n", "mode 0->20 oe 0->20 out 0->20 pccpad 0->5"},
        {{"-m", "11", "-g", "5"}, "gpio(5) output 0\n", "out 20->0"}, // above 10 is mode 0
        {{"-m", "0", "-g", "8", "-o", "1"}, "gpio(8) output 1\n", ""}, // pad 8 has no GPIO function
        {{"-m", "0", "-g", "22", "-o", "1"}, "gpio(22) output 1\n", "thm1 0->800f0000"},
        {{"-m", "1", "-g", "28"}, "gpio(28) input ffffffff\n", ""}, // no SMUSBI pin 1
        {{"-m", "1", "-g", "5"}, "gpio(5) input 1\n", "ie 0->20 oe 20->0"},
        {{"-m", "2", "-g", "5", "-o", "1"}, "gpio(5) set output 1\n", "out 0->20"},
        {{"-m", "3", "-g", "5"}, "gpio(5) get input 1\n", ""}, // the board drives pad 5 high,
        {{"-m", "4", "-g", "3", "-o", "1"}, "", "mode 20->28 pu 0->8"},
        {{"-m", "4", "-g", "3", "-o", "2"}, "", "pd 0->8 pu 8->0"},
        {{"-m", "4", "-g", "3", "-o", "0"}, "", "pd 8->0"}, // both pulls off,
        {{"-m", "5", "-g", "3", "-o", "1"}, "", "mode 28->20 schmitt 0->8"},
        {{"-m", "7", "-g", "2", "-o", "1"}, "", "s0 0->4"},
        {{"-m", "8", "-g", "2", "-o", "1"}, "", "s0 4->0 s1 0->4 vidsel 0->1"},
        {{"-m", "9", "-g", "22"}, "", "thm1 800f0000->a0000"},
        {{"-m", "0", "-g", "27", "-o", "1"}, "gpio(27) output 1\n", "smusbi 0->800f0000"},
        {{"-m", "9", "-g", "27"}, "", "smusbi 800f0000->a0000"},
        {{"-m", "10", "-g", "6", "-o", "1"}, "", "pccpad 5->6 pccpol 0->1"},
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        auto before = snapshot(sim);
        std::vector<std::string> argv = {"gpio"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = sim.kestrel(argv);
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(diff(before, snapshot(sim)), c.changes) << what;
    }
}

TEST(GpioCommand, RefusalsPrintTheirTextAndChangeNothing)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct {
        std::vector<std::string> args;
        bool usage; // the usage text, else nothing at all
    } cases[] = {
        {{"-g", "31"}, true},            // no such pin
        {{"-m", "6"}, true},             // no pin, even for the mode that needs none
        {{"-g", "-1"}, true},
        {{"-m", "-1", "-g", "5"}, true}, // a negative mode has no action
        {{"-g", "5", "-x"}, true},
        {{"-h"}, true},
        {{"-m", "2", "-g", "22"}, false}, // modes 2-5, 7, 8, 10 take pads only
        {{"-m", "3", "-g", "27"}, false},
        {{"-m", "10", "-g", "21"}, false},
        {{"-m", "9", "-g", "20"}, false}, // mode 9 takes thermal and SMUSBI pins only
    };
    for (auto &c : cases) {
        std::string what = testing::PrintToString(c.args);
        auto before = snapshot(sim);
        std::vector<std::string> argv = {"gpio"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = sim.kestrel(argv);
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_EQ(r.out, c.usage ? kGpioUsage : "") << what;
        EXPECT_EQ(diff(before, snapshot(sim)), "") << what;
    }
    RunResult v = sim.kestrel({"gpio", "-v", "-g", "99"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n");
}
