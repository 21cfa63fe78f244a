// Fault matrix: the emulator's fault switches against the commands that meet
// them. Each row sets one fault, runs one command and checks the message and
// exit status, that the run ends within its bound, and what reached the
// device: nothing at all, or nothing after the exchange that failed (the last
// register write is a mailbox's message register, the doorbell of that
// exchange). A new switch or command is a row.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "libsmu/hw/message/message_regs.h"
#include "support/run.h"

namespace {

enum Reach {
    NOTHING,       // no register write, no message
    ENDS_AT_FAULT, // the last register write rings the failing exchange's doorbell
};

struct Row {
    std::vector<std::string> fault, clear; // control commands before and after
    std::vector<std::string> args;
    int status;
    const char *text; // in standard output or error
    Reach reach;
    double bound_s; // killed past this: far above the exchange's own time-out
};

const Row rows[] = {
    // No firmware: every command that needs it says so and sends nothing.
    {{"firmware 0 none"}, {"firmware 0 full"}, {"msg", "-m", "1"}, 255, "no pmfw", NOTHING, 10},
    {{"firmware 0 none"}, {"firmware 0 full"}, {"tool", "-f", "1"}, 255, "Firmware Not Running", NOTHING, 10},
    {{"firmware 0 none"}, {"firmware 0 full"}, {"tool", "-f", "10", "--freq", "1000"}, 255, "Firmware Not Running",
     NOTHING, 10},
    {{"firmware 0 none"}, {"firmware 0 full"}, {"table", "-t", "0"}, 255, "Firmware Not Running", NOTHING, 10},
    {{"firmware 0 none"}, {"firmware 0 full"}, {"fan", "-m", "7"}, 255, "Firmware Not Running", NOTHING, 10},
    {{"firmware 0 none"}, {"firmware 0 full"}, {"smn", "-i", "mp1smn", "-r", "3B10024"}, 255, "failed", NOTHING, 10},
    // A message answered with a failure code: reported with the code, and
    // nothing is written after it.
    {{"firmware 0 fail 1 0xFE"}, {"firmware 0 fail 1 0"}, {"msg", "-m", "1"}, 255, "FAILED(0xfe)", ENDS_AT_FAULT, 10},
    {{"firmware 0 fail 2 0xFE"}, {"firmware 0 fail 2 0"}, {"tool", "-f", "1"}, 255, "Send Failed", ENDS_AT_FAULT, 10},
    {{"tables 0 fail 1"}, {"tables 0 fail 0"}, {"table", "-t", "0"}, 255, "FAILED(0xff)", ENDS_AT_FAULT, 10},
    // A monitor-ring transfer larger than the tools area: no row, the stream ends -1.
    {{"ring 0 fault oversize"}, {"ring 0 fault clear"}, {"table", "-t", "10", "-f", "ring", "-T", "2s"}, 255,
     "larger than the tools area", ENDS_AT_FAULT, 15},
};

bool is_doorbell(uint32_t reg)
{
    return reg == R_MBOX0_MSG || reg == R_MBOX1_MSG || reg == R_MBOX2_MSG || reg == R_MBOX3_MSG;
}

// The register number of the last write in a "log DEV" answer, or -1.
long last_write(const std::string &log)
{
    std::istringstream is(log);
    std::string line;
    long reg = -1;
    std::getline(is, line); // "ok N"
    while (std::getline(is, line))
        reg = strtol(line.c_str(), nullptr, 16);
    return reg;
}

} // namespace

TEST(FaultMatrix, EachFaultIsReportedAndStopsTheCommand)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    TempDir dir; // the runs' working directory (the ring row writes its CSV there)
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const Row &r : rows) {
        std::string what;
        for (auto &a : r.args)
            what += a + " ";
        for (auto &f : r.fault)
            what += "[" + f + "]";
        for (auto &f : r.fault)
            ASSERT_EQ(sim.ctl(f).rfind("ok", 0), 0u) << f;
        sim.ctl("counters 0 reset");
        // A run past its bound is killed (status 137): a hang fails the row.
        RunResult res = sim.kestrel(r.args, {}, r.bound_s);
        EXPECT_EQ(res.status, r.status) << what << "\n" << res.out << res.err;
        EXPECT_NE((res.out + res.err).find(r.text), std::string::npos) << what << "\n" << res.out << res.err;
        if (r.reach == NOTHING) {
            EXPECT_EQ(sim.counter(0, "smn_writes"), 0u) << what;
            EXPECT_EQ(sim.counter(0, "messages"), 0u) << what;
        } else {
            long reg = last_write(sim.ctl("log 0"));
            EXPECT_TRUE(reg >= 0 && is_doorbell((uint32_t)reg)) << what << ": last write 0x" << std::hex << reg;
        }
        for (auto &f : r.clear)
            ASSERT_EQ(sim.ctl(f).rfind("ok", 0), 0u) << f;
    }
    ASSERT_EQ(chdir(home), 0);
}
