// What a run costs the host, as exact figures that a loaded machine cannot
// move: the system calls of one register access on the mapped path (strace)
// and the peak resident memory of every built command (GNU time). Both run a
// kestrel built without the sanitizers (KESTREL_PLAIN_BIN), whose shadow
// memory and own calls would otherwise be measured instead of the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "plain_tree.h"
#include "perf/private_run.h"

namespace {

constexpr long RSS_LIMIT_KIB = 4096;

bool tool_runs(const std::vector<std::string> &argv)
{
    return run_program(argv).status == 0;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> v;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

// The traced calls from the first lock of the SMN lock file to its last
// unlock, one word per call: "lock" and "unlock" for the two fcntl calls on
// that file, the call's name for anything else.
std::vector<std::string> calls_under_lock(const std::vector<std::string> &trace, std::string *why)
{
    std::string fd;
    for (auto &l : trace)
        if (l.find("\"/tmp/0-1-qzlock\"") != std::string::npos && l.rfind("openat(", 0) == 0)
            fd = l.substr(l.rfind("= ") + 2);
    if (fd.empty()) {
        *why = "the SMN lock file was never opened";
        return {};
    }
    std::vector<std::string> calls;
    for (auto &l : trace) {
        if (l.empty() || !isalpha((unsigned char)l[0]))
            continue; // signals, exit lines
        std::string name = l.substr(0, l.find('('));
        bool on_lock = l.rfind("fcntl(" + fd + ", F_SETLK", 0) == 0; // either form of the call
        if (on_lock && l.find("{l_type=F_WRLCK") != std::string::npos)
            calls.push_back("lock");
        else if (on_lock && l.find("{l_type=F_UNLCK") != std::string::npos)
            calls.push_back("unlock");
        else
            calls.push_back(name);
    }
    size_t first = 0, last = calls.size();
    while (first < calls.size() && calls[first] != "lock")
        first++;
    while (last > first && calls[last - 1] != "unlock")
        last--;
    return std::vector<std::string>(calls.begin() + (long)first, calls.begin() + (long)last);
}

// Every register access on a mapped aperture is the two fcntl calls of its
// lock and nothing else: no call between lock and unlock, none between one
// access and the next, while no other process holds the lock.
TEST(Resources, MappedAccessIsTwoSystemCalls)
{
    if (!tool_runs({"strace", "-o", "/dev/null", "true"}))
        GTEST_SKIP() << "strace cannot trace here (not installed, or ptrace is not permitted)";
    struct Case {
        std::vector<std::string> args;
        int accesses;
    } cases[] = {
        {{"smn", "-r", "3B10024"}, 1},                                // read: store, load, load back
        {{"smn", "-r", "3B10024", "-V", "5"}, 1},                     // write with read-back
        {{"smn", "-i", "simple", "-r", "3B10024", "-V", "5"}, 1},     // write without read-back
        {{"smn", "-r", "3B10024", "-V", "1", "-s", "8", "-e", "15"}, 2}, // field: read, then write
    };
    TempDir t;
    ASSERT_TRUE(sim::make_plain_tree(t.path()));
    std::string root = t.path(), log = t.path() + "/trace";
    for (auto &c : cases) {
        std::vector<std::string> argv = {"strace", "-qq", "-o", log, KESTREL_PLAIN_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", root}}, t.path());
        std::string what = joined(c.args);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        std::string why;
        std::vector<std::string> calls = calls_under_lock(lines_of(log), &why);
        ASSERT_TRUE(why.empty()) << what << ": " << why;
        std::vector<std::string> want;
        for (int i = 0; i < c.accesses; i++)
            want.insert(want.end(), {"lock", "unlock"});
        EXPECT_EQ(joined(calls), joined(want)) << what;
    }
}

struct Invocation {
    int status;
    std::vector<std::string> sets; // emulator set-up
    std::vector<std::string> args; // @DIR@ not yet replaced
};

// tests/data/perf/invocations: "STATUS ARGS..." lines, each after the
// "ctl LINE" lines that set its emulator up.
std::vector<Invocation> invocations()
{
    std::vector<Invocation> v;
    std::vector<std::string> sets;
    for (auto &l : lines_of(KESTREL_TEST_DATA "/perf/invocations")) {
        if (l.empty() || l[0] == '#')
            continue;
        if (l.rfind("ctl ", 0) == 0) {
            sets.push_back(l.substr(4));
            continue;
        }
        Invocation inv;
        std::istringstream is(l);
        is >> inv.status;
        for (std::string w; is >> w;)
            inv.args.push_back(w);
        inv.sets.swap(sets);
        v.push_back(inv);
    }
    return v;
}

void PrintTo(const Invocation &inv, std::ostream *os)
{
    *os << "kestrel " << joined(inv.args);
}

class PeakResidentMemory : public ::testing::TestWithParam<Invocation> {};

// Peak resident memory of one run, as GNU time reports it.
TEST_P(PeakResidentMemory, WithinLimit)
{
    if (access("/usr/bin/time", X_OK) != 0)
        FAIL() << "GNU time (/usr/bin/time) is missing: bash scripts/deps.sh installs it";
    const Invocation &inv = GetParam();
    TempDir t;
    std::string rss = t.path() + "/rss";
    std::vector<std::string> options;
    for (auto &s : inv.sets)
        options.insert(options.end(), {"--set", s});
    SimProcess sim(options);
    ASSERT_TRUE(sim.ok());
    std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", rss, KESTREL_PLAIN_BIN};
    for (std::string w : inv.args) {
        for (size_t p; (p = w.find("@DIR@")) != std::string::npos;)
            w.replace(p, 5, t.path());
        argv.push_back(w);
    }
    RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root() + " " + t.path());
    std::string what = joined(inv.args);
    EXPECT_EQ(r.status, inv.status) << what << "\n" << r.err;
    auto out = lines_of(rss); // a failing command's status line comes first
    ASSERT_FALSE(out.empty()) << what;
    long kib = atol(out.back().c_str());
    EXPECT_GT(kib, 0) << what;
    EXPECT_LE(kib, RSS_LIMIT_KIB) << what << ": peak resident memory " << kib << " KiB";
}

std::string case_name(const ::testing::TestParamInfo<Invocation> &info)
{
    std::string n = std::to_string(info.index);
    for (auto &w : info.param.args) {
        n += '_';
        for (char c : w)
            n += isalnum((unsigned char)c) ? c : '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Commands, PeakResidentMemory, ::testing::ValuesIn(invocations()), case_name);

} // namespace
