// Several kestrel processes on one device at once, as a lab shares a board:
// a monitor loop and a monitor-table stream run while other processes write and read
// registers, ask the firmware for its version and exchange raw messages.
// Processes that take the locks never see each other (no conflict report,
// no value but one that was written); an agent that takes no lock and moves
// the index register or answers into a mailbox is caught every time, by the
// process whose access it spoiled.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/spawn.h"
#include "support/table_csv.h"

namespace {

// A shell loop of ROUNDS runs of the tool (without sanitizers: many short
// runs) that stops at the first failing run with its status.
std::vector<std::string> loop(int rounds, const std::string &args)
{
    return {"sh", "-c",
            "for i in $(seq " + std::to_string(rounds) + "); do \"$K\" " + args + " || exit $?; done"};
}

std::map<std::string, std::string> env_of(const SimProcess &sim)
{
    return {{"KESTREL_SYSFS_ROOT", sim.root()}, {"K", KESTREL_PLAIN_BIN}, {"TZ", "UTC"}};
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);)
        v.push_back(l);
    return v;
}

} // namespace

TEST(Concurrency, LockHoldersNeverMeetEachOther)
{
    // The ring holds far more than the test's life of records.
    SimProcess sim({"--set", "ring 0 rate 2000", "--set", "ring 0 capacity 1000000"});
    ASSERT_TRUE(sim.ok());
    TempDir dir;
    std::string base = dir.path() + "/ring";
    Spawned stream({KESTREL_BIN, "table", "-t", "10", "-f", base}, env_of(sim));
    ASSERT_TRUE(stream.ok());
    // The others start once the stream has logged its first rows.
    std::string first = base + "_0.csv";
    ASSERT_TRUE(wait_until(30, [](const void *p) { return file_size(*(const std::string *)p) > 4000; }, &first));

    // The writer stores 20 distinct words in one register while the reader
    // reads it: every read must be the reset value or one of those words.
    const int kRounds = 20;
    std::string writes;
    std::set<uint32_t> written = {0};
    for (int i = 1; i <= kRounds; i++) {
        uint32_t v = 0xA5000000u | (uint32_t)i * 0x10101u;
        written.insert(v);
        char hex[16];
        snprintf(hex, sizeof(hex), "%x", v);
        writes += "\"$K\" smn -r 1000 -V " + std::string(hex) + " || exit $?; ";
    }
    // A monitor loop beside them, with its CSV.
    std::string mon = dir.path() + "/monitor.csv";
    Spawned monitor({KESTREL_BIN, "monitor", "-m", "1", "-i", "20", "-s", mon}, env_of(sim));
    Spawned writer({"sh", "-c", writes}, env_of(sim));
    Spawned reader(loop(kRounds, "smn -r 1000"), env_of(sim));
    Spawned tool(loop(10, "tool -f 1"), env_of(sim));
    Spawned tool_msg(loop(10, "msg -t 1 -m 2 -a 5"), env_of(sim));
    Spawned test_msg(loop(10, "msg -m 1"), env_of(sim));

    RunResult w = writer.wait(120), r = reader.wait(120), t = tool.wait(120), m1 = tool_msg.wait(120),
              m3 = test_msg.wait(120);
    for (const RunResult *x : {&w, &r, &t, &m1, &m3}) {
        EXPECT_EQ(x->status, 0) << x->out << x->err;
        EXPECT_EQ(x->err.find("conflict"), std::string::npos) << x->err;
        EXPECT_EQ(x->err.find("[CRITICAL]"), std::string::npos) << x->err;
    }
    std::vector<std::string> reads = lines_of(r.out);
    ASSERT_EQ(reads.size(), (size_t)kRounds) << r.out;
    for (const std::string &l : reads) {
        std::smatch mt;
        ASSERT_TRUE(std::regex_match(l, mt, std::regex(R"(0x([0-9a-f]+)\((-?\d+)\))"))) << l;
        uint32_t v = (uint32_t)std::stoul(mt[1], nullptr, 16);
        EXPECT_EQ(written.count(v), 1u) << l << " was never written";
        EXPECT_EQ(std::to_string((int32_t)v), mt[2].str()) << l;
    }
    EXPECT_EQ(count_of(t.out, "[RESULT]:[VORN 0] SMU Version 68.31.0\n"), 10u) << t.out;
    EXPECT_EQ(count_of(m1.out, "Msg response OK, resp 0x441f00(4464384)\n"), 10u) << m1.out;
    EXPECT_EQ(count_of(m3.out, "Msg response OK, resp 0x1(1)\n"), 10u) << m3.out;

    // The monitor and the stream went on beside them all and end as a
    // signal ends them. The monitor catches signals once its device is
    // open, before its first row: on a loaded host the others may all have
    // ended before it got that far, so its first row comes first.
    ASSERT_TRUE(wait_until(
        60,
        [](const void *p) {
            std::string t = read_file(*(const std::string *)p);
            return std::count(t.begin(), t.end(), '\n') >= 2;
        },
        &mon))
        << monitor.wait(1).err;
    ASSERT_FALSE(monitor.ended()) << monitor.wait().err;
    ASSERT_TRUE(monitor.signal(SIGINT));
    RunResult mr = monitor.wait(60);
    EXPECT_EQ(mr.status, 256 - SIGINT) << mr.err;
    EXPECT_EQ(mr.err.find("conflict"), std::string::npos) << mr.err;
    std::string rows = read_file(mon);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), '\n');
    EXPECT_GE(std::count(rows.begin(), rows.end(), '\n'), 2);
    ASSERT_FALSE(stream.ended()) << stream.wait().err;
    ASSERT_TRUE(stream.signal(SIGINT));
    RunResult s = stream.wait(60);
    EXPECT_EQ(s.status, 256 - SIGINT) << s.err;
    EXPECT_EQ(s.err.find("conflict"), std::string::npos) << s.err;
    MonitorCsv c = parse_monitor_csv(read_file(base + "_0.csv"));
    EXPECT_TRUE(c.whole);
    EXPECT_FALSE(c.seq.empty());
    EXPECT_TRUE(seq_continuous(c.seq));
    EXPECT_EQ(sim.ctl("ring 0").rfind("ok off ", 0), 0u);
}

TEST(Concurrency, EveryUnlockedIntruderIsCaught)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct {
        const char *intrude;
        size_t times;
        const char *args;
        const char *report;
    } cases[] = {
        // The index register moved between the data access and its read-back.
        {"intrude 0 index 3", 3, "smn -r 1000", "register access conflict"},
        // Another agent's id in the tool mailbox's message register after an
        // answer; the tool command and raw messages share that mailbox.
        {"intrude 0 mailbox 1 2", 2, "msg -t 1 -m 2 -a 5", "request conflict"},
        {"intrude 0 mailbox 1 2", 2, "tool -f 1", "request conflict"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.intrude + std::string(" / ") + c.args);
        ASSERT_EQ(sim.ctl(c.intrude), "ok\n");
        // More loops than intrusions: each intrusion ends the loop whose run
        // it spoiled, the others run to their end.
        std::vector<std::unique_ptr<Spawned>> loops;
        for (int i = 0; i < 5; i++)
            loops.push_back(std::make_unique<Spawned>(loop(10, c.args), env_of(sim)));
        size_t caught = 0, clean = 0;
        for (auto &l : loops) {
            RunResult r = l->wait(120);
            size_t reports = count_of(r.err, c.report);
            EXPECT_LE(reports, 1u) << r.err;
            if (r.status == 255 && reports == 1)
                caught++;
            else if (r.status == 0 && r.err.empty())
                clean++;
            else
                ADD_FAILURE() << "status " << r.status << ": " << r.err;
        }
        EXPECT_EQ(caught, c.times);
        EXPECT_EQ(clean, 5 - c.times);
    }
}
