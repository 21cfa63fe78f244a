// Register-access budgets: what one run of a command costs the device, as
// the emulator counts it (SMN reads and writes by register, aperture loads
// and stores, messages by mailbox and id). Every figure follows from the
// command's algorithm; a change that adds an access fails here.
//
// An SMN read is one index store and two loads (data, index read back); a
// write two stores and the read-back load; a simple write two stores. A
// message on the tool mailbox (type 1) is: the firmware-status read, then
// under the message lock the response cleared, the argument and the id
// written, the response polled (the emulator's firmware answers by the first
// poll), the result word and the id read back.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "perf/private_run.h"

namespace {

// The non-zero counters of "counters 0" after a reset.
std::map<std::string, uint64_t> nonzero_counters(const std::string &answer)
{
    std::map<std::string, uint64_t> m;
    std::istringstream is(answer);
    std::string line;
    std::getline(is, line); // "ok N"
    while (std::getline(is, line)) {
        std::istringstream ls(line);
        std::string name;
        uint64_t v = 0;
        if (ls >> name >> v && v)
            m[name] = v;
    }
    return m;
}

std::map<std::string, uint64_t> parse_budget(const std::string &text)
{
    std::map<std::string, uint64_t> m;
    std::istringstream is(text);
    std::string name;
    uint64_t v;
    while (is >> name >> v)
        m[name] = v;
    return m;
}

std::string shown(const std::map<std::string, uint64_t> &m)
{
    std::string s;
    for (auto &kv : m)
        s += kv.first + " " + std::to_string(kv.second) + "\n";
    return s;
}

TEST(AccessBudget, EveryCommandAsItsAlgorithmCounts)
{
    struct Case {
        std::vector<std::string> args;
        const char *budget;
        int status = 0;
    } cases[] = {
        // The register command: one access each way; a whole-word write skips
        // the read, a field write reads first.
        {{"smn", "-r", "3B10024"}, "smn_reads 1 smn_read.0xec4009 1 aperture_stores 1 aperture_loads 2"},
        {{"smn", "-r", "3B10024", "-V", "5"}, "smn_writes 1 smn_write.0xec4009 1 aperture_stores 2 aperture_loads 1"},
        {{"smn", "-r", "3B10024", "-V", "1", "-s", "8", "-e", "15"},
         "smn_reads 1 smn_read.0xec4009 1 smn_writes 1 smn_write.0xec4009 1 aperture_stores 3 aperture_loads 3"},
        {{"smn", "-i", "simple", "-r", "3B10024", "-V", "5"}, "smn_writes 1 smn_write.0xec4009 1 aperture_stores 2"},
        {{"smn", "-i", "conv", "-r", "0", "-V", "F0", "-s", "4", "-e", "7"}, ""}, // offline
        // Raw messages: type 1 as above; type 0 writes arguments 3..1 and
        // reads results 3..1 in its extra words besides word 0.
        {{"msg", "-t", "1", "-m", "1", "-a", "1"},
         "messages 1 msg.1.1 1 smn_reads 4 smn_read.0xec4009 1 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 10 aperture_loads 11"},
        {{"msg", "-t", "0", "-m", "1", "-a", "1,2,3,4", "-r", "4"},
         "messages 1 msg.0.1 1 smn_reads 7 smn_read.0xec4009 1 smn_read.0xec426a 1 smn_read.0xec42a6 1 "
         "smn_read.0xec42a7 1 smn_read.0xec426b 1 smn_read.0xec4269 1 smn_read.0xec428c 1 smn_writes 6 "
         "smn_write.0xec426a 1 smn_write.0xec42a6 1 smn_write.0xec42a7 1 smn_write.0xec426b 1 smn_write.0xec4269 1 "
         "smn_write.0xec428c 1 aperture_stores 19 aperture_loads 20"},
        // The version request checks the firmware itself before the message,
        // whose own check reads the status again.
        {{"tool", "-d", "0", "-f", "1"},
         "messages 1 msg.1.2 1 smn_reads 5 smn_read.0xec4009 2 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 11 aperture_loads 13"},
        // A limit request has the same shape (message 100).
        {{"tool", "-f", "28"},
         "messages 1 msg.1.100 1 smn_reads 5 smn_read.0xec4009 2 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 11 aperture_loads 13", 100 /* the limit, as the exit status */},
        // A table read: the transfer message (9), the full-firmware check, the
        // area's address in two messages (7, 8) and the frame-buffer base.
        {{"table", "-t", "0"},
         "messages 3 msg.1.9 1 msg.1.7 1 msg.1.8 1 smn_reads 14 smn_read.0xec4009 4 smn_read.0xec415f 3 "
         "smn_read.0xec4271 3 smn_read.0xec414c 3 smn_read.0x2980 1 smn_writes 9 smn_write.0xec415f 3 "
         "smn_write.0xec4271 3 smn_write.0xec414c 3 aperture_stores 32 aperture_loads 37"},
        // The fan display, one getter per line, each reading its register:
        // mode and spin-up time (CTRL2), frequency, duty and spin-up duty
        // (the full scale in CTRL1), pulse width and duty (STATUS), spin-up
        // duty (CTRL0), speed (TACH_PERIOD).
        {{"fan", "-p"},
         "smn_reads 9 smn_read.0x1668c 1 smn_read.0x1668d 3 smn_read.0x1668e 2 smn_read.0x16690 1 "
         "smn_read.0x16691 2 aperture_stores 9 aperture_loads 18"},
        // The unique id is fuse words 1 and 2; a fuse field reads the words it
        // spans; conversions are offline.
        {{"sid", "-m", "0"}, "smn_reads 2 smn_read.0x17401 1 smn_read.0x17402 1 aperture_stores 2 aperture_loads 4"},
        {{"sid", "-m", "1"}, "smn_reads 2 smn_read.0x17401 1 smn_read.0x17402 1 aperture_stores 2 aperture_loads 4"},
        {{"sid", "-m", "2", "-s", "S2KCHZ0J21125822"}, ""},
        {{"fuse", "-s", "0", "-l", "32"}, "smn_reads 1 smn_read.0x17400 1 aperture_stores 1 aperture_loads 2"},
        {{"fuse", "-s", "30", "-l", "4"},
         "smn_reads 2 smn_read.0x17400 1 smn_read.0x17401 1 aperture_stores 2 aperture_loads 4"},
    };
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (auto &c : cases) {
        std::string what = joined(c.args);
        ASSERT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
        std::vector<std::string> argv = {KESTREL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(shown(nonzero_counters(sim.ctl("counters 0"))), shown(parse_budget(c.budget))) << what;
    }
}

} // namespace
