// The emulator's core: register behaviour declared as data, and control
// commands answered from their one table of words and help lines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

#include "device.h"
#include "sim.h"
#include "support/run.h"
#include "support/spawn.h"

TEST(SimRegisters, DeclaredBitsDecideWhatAWriteLeaves)
{
    struct {
        sim::RegInfo info;
        uint32_t write, want;
    } cases[] = {
        {{0x0000, 0x0000, 0x0000}, 0x1234, 0x1234},                 // plain storage
        {sim::READ_ONLY, 0xFFFFFFFF, 0},                              // nothing reaches it
        {{0xA5A5, 0xFFFFFFFF, 0}, 0, 0xA5A5},                         // keeps its reset value
        {{0x00F0, 0x00F0, 0x0000}, 0x0F0F, 0x0FFF},                 // read-only nibble kept, others written
        {{0x000F, 0x0000, 0x000F}, 0x0005, 0x000A},                 // a 1 clears, a 0 leaves
        {{0x000F, 0x0000, 0x000F}, 0x0000, 0x000F},                 // a write of 0 clears nothing
        {{0x800F, 0x8000, 0x000F}, 0x7FF3, 0xFFFC},                 // all three kinds in one register
        {{0x0003, 0x0001, 0x0001}, 0x0001, 0x0001},                 // read-only wins over write-1-to-clear
    };
    for (auto &c : cases) {
        sim::Device d;
        d.declare(0x40, c.info);
        EXPECT_EQ(d.smn_read(0x40), c.info.reset);
        d.smn_write(0x40, c.write);
        EXPECT_EQ(d.smn_read(0x40), c.want) << std::hex << c.info.reset << " " << c.info.ro << " " << c.info.w1c
                                            << " <- " << c.write;
        EXPECT_EQ(d.counters.smn_writes, 1u) << "the write is still the tool's access";
    }

    // A range, and a register that a write hook owns: the hook decides.
    sim::Device d;
    d.declare(0x100, 0x10F, sim::RegInfo{0x77, 0xFFFFFFFF, 0});
    d.smn_write(0x108, 1);
    EXPECT_EQ(d.smn_read(0x108), 0x77u);
    EXPECT_EQ(d.smn_read(0x110), 0u) << "past the range";
    d.declare(0x200, sim::READ_ONLY);
    d.on_write(0x200, [](sim::Device &dv, uint32_t reg, uint32_t v) { dv.store(reg, v + 1); });
    d.smn_write(0x200, 4);
    EXPECT_EQ(d.smn_read(0x200), 5u);
}

using SimControl = SimFixture;

// The help line of a control command.
static std::string help_line(const std::string &help, const std::string &word)
{
    std::istringstream is(help);
    std::string line;
    while (std::getline(is, line))
        if (line.rfind(word + " ", 0) == 0)
            return line;
    return "";
}

TEST_F(SimControl, UsageAnswersComeFromTheHelpTable)
{
    start();
    std::string help = ctl("help");
    struct {
        const char *line;
        const char *syntax;
    } cases[] = {
        {"ring 0 nonsense", "ring DEV [rate HZ | per-read N | run N|forever | capacity N | fault "
                            "zero|ragged|oversize|badtime [N] | fault hang on|off | fault clear]"},
        {"tables 0 nonsense", nullptr},
        {"firmware 0 latency", "firmware DEV [full|boot|none | latency MS | silent on|off | fail ID CODE | version V]"},
        {"smn 0", "smn DEV ADDR [VALUE]"},
        {"intrude 0 nonsense", nullptr},
        {"pci 0 nonsense", nullptr},
        {"ring all nonsense", nullptr},
        {"clock 0 nonsense", nullptr},
        {"fan 0 nonsense", nullptr},
        {"thermal 0 nonsense", nullptr},
        {"plant 0 nonsense", nullptr},
        {"fuse 0 uid nonsense", nullptr},
        {"fuse 0 nonsense", nullptr},
        {"pmfw 0 a b c", nullptr},
        {"i2c 0 nonsense", nullptr},
        {"i2c 0 0 nonsense", nullptr},
        {"svi2 0 nonsense", nullptr},
        {"svi3 0 nonsense", nullptr},
        {"rom 0 nonsense", nullptr},
    };
    for (auto &c : cases) {
        std::string word = std::string(c.line).substr(0, std::string(c.line).find(' '));
        std::string line = help_line(help, word);
        ASSERT_FALSE(line.empty()) << word;
        std::string answer = ctl(c.line);
        ASSERT_EQ(answer.rfind("error usage: ", 0), 0u) << c.line << ": " << answer;
        std::string syntax = answer.substr(13);
        EXPECT_EQ(line.rfind(syntax, 0), 0u) << "the usage is the help line's syntax: " << line;
        EXPECT_TRUE(line.size() == syntax.size() || line.compare(syntax.size(), 2, "  ") == 0)
            << "cut where the description begins: " << line;
        if (c.syntax) {
            EXPECT_EQ(syntax, c.syntax);
        }
    }
}

// The stop signals a test sends reach the code under test, never the
// emulator's thread: a signal callback run there would wait for the
// emulator's own answer and hang the test process.
TEST_F(SimControl, TheEmulatorsThreadNeverTakesAStopSignal)
{
    start();
    DIR *d = opendir("/proc/self/task");
    ASSERT_NE(d, nullptr);
    int others = 0;
    while (struct dirent *e = readdir(d)) {
        int tid = atoi(e->d_name);
        if (tid <= 0 || tid == getpid())
            continue;
        std::string status = read_file("/proc/self/task/" + std::to_string(tid) + "/status");
        size_t at = status.find("SigBlk:");
        ASSERT_NE(at, std::string::npos);
        unsigned long long blocked = strtoull(status.c_str() + at + 7, nullptr, 16);
        for (int sig : {SIGINT, SIGTERM, SIGQUIT})
            EXPECT_TRUE(blocked & (1ull << (sig - 1))) << "thread " << tid << " signal " << sig;
        others++;
    }
    closedir(d);
    EXPECT_GE(others, 1) << "the emulator runs on a thread of its own";
}
