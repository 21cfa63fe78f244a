// The PSM logger as the built program runs it against kestrel-sim: the
// watchdog ending a logger whose PSM block hangs, signals ending the loop,
// a log that cannot be opened, and the watchdog's title.
//
// No test waits on the budget for its result: a hung block keeps the logger
// at least a second per sample (the tool's bound on a broadcast poll), so a
// budget of a few seconds with dozens of hung samples left ends by the
// watchdog whatever the load; the signal tests use budgets far beyond the
// test's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "support/run.h"
#include "support/spawn.h"

namespace {

std::string proc_text(int pid, const char *what)
{
    return read_file("/proc/" + std::to_string(pid) + "/" + what);
}

// Processes whose environment carries the run's marker (the logger and its
// watchdog alike: the watchdog's title does not reach its environment).
std::vector<int> marked(const std::string &marker)
{
    std::vector<int> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    while (struct dirent *e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        std::string env = proc_text(pid, "environ");
        if (env.find(marker) != std::string::npos && proc_text(pid, "stat").find(") Z") == std::string::npos)
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

int watchdog_of(const std::string &marker)
{
    for (int pid : marked(marker))
        if (proc_text(pid, "comm") == "psmlogger timeo\n")
            return pid;
    return -1;
}

struct Log {
    std::string header;
    std::vector<std::string> rows;
    bool ends_whole = false;
};

Log read_log(const std::string &path)
{
    Log l;
    std::string text = read_file(path);
    l.ends_whole = !text.empty() && text.back() == '\n';
    std::istringstream is(text);
    std::getline(is, l.header);
    for (std::string r; std::getline(is, r);)
        l.rows.push_back(r);
    return l;
}

// A whole max-mode row: the time stamp, the version, the hotspot and 144
// counts, each followed by a comma.
void expect_whole_rows(const Log &l)
{
    static const std::regex row(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\],v0\.0\.0,\d+\.\d\d,(\d+,){144})");
    EXPECT_TRUE(l.ends_whole);
    EXPECT_EQ(l.header.substr(0, 40), "time,version,temperature,soc_psm_max_0,s");
    for (const auto &r : l.rows)
        EXPECT_TRUE(std::regex_match(r, row)) << r.substr(0, 200);
}

class PsmLogger : public ::testing::Test {
  protected:
    void SetUp() override
    {
        marker_ = "PSMLOGGER_RUN=" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::map<std::string, std::string> env(const SimProcess &sim) const
    {
        return {{"KESTREL_SYSFS_ROOT", sim.root()}, {marker_.substr(0, marker_.find('=')), marker_.substr(marker_.find('=') + 1)}};
    }
    std::vector<std::string> cmd(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {KESTREL_BIN, "psmlogger"});
        return args;
    }
    static bool has_rows(const void *arg)
    {
        auto *a = static_cast<const std::pair<std::string, size_t> *>(arg);
        return read_log(a->first).rows.size() >= a->second;
    }
    std::string marker_;
    TempDir dir_;
};

TEST_F(PsmLogger, WatchdogEndsALoggerWhoseBlockHangsWithItsRowsOnDisk)
{
    SimProcess sim({"--set", "psm 0 never-done after 2"});
    ASSERT_TRUE(sim.ok());
    std::string log = dir_.path() + "/psm.csv";
    // Budget 40 x (20 + 40) ms: room for the two samples the block finishes,
    // while each of the other 38 keeps the logger a second.
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    Spawned p(cmd({"-r", "1", "-l", "40", "-i", "20", "-m", "1", "-o", log}), env(sim));
    ASSERT_TRUE(p.ok());
    int dog = -1;
    for (int i = 0; i < 3000 && dog < 0 && !p.ended(); i++) {
        dog = watchdog_of(marker_);
        usleep(1000);
    }
    ASSERT_GT(dog, 0) << "no watchdog seen";
    int logger = -1;
    for (int pid : marked(marker_))
        if (pid != dog)
            logger = pid;
    std::string title = proc_text(dog, "cmdline");
    EXPECT_EQ(title.substr(0, 26), "psmlogger timeout monitor ");
    EXPECT_EQ(title.find_first_not_of(' ', 25), title.size() - 1) << title; // spaces, then the final NUL
    RunResult r = p.wait(30);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
    // Never before its budget (a lower bound holds on a loaded host).
    double ms = (double)(t1.tv_sec - t0.tv_sec) * 1e3 + (double)(t1.tv_nsec - t0.tv_nsec) / 1e6;
    EXPECT_GE(ms, 2400.0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex(R"(kill ppid (\d+)\n)"))) << r.out;
    EXPECT_EQ(std::stoi(m[1]), logger); // the logger ends itself
    EXPECT_EQ(r.err.find("Error Psm logger timeout"), std::string::npos);
    // Every finished sample has its row, but for one the watchdog may have
    // caught between the read and the write (six latches per read).
    std::string st = sim.ctl("psm 0");
    ASSERT_TRUE(std::regex_search(st, m, std::regex(R"(latches (\d+))"))) << st;
    size_t reads = std::stoul(m[1]) / 6;
    EXPECT_LE(reads, 2u);
    Log l = read_log(log);
    EXPECT_TRUE(l.rows.size() == reads || l.rows.size() + 1 == reads) << l.rows.size() << " rows, " << reads;
    expect_whole_rows(l);
    EXPECT_TRUE(marked(marker_).empty());
}

TEST_F(PsmLogger, SignalsEndTheLoopWithWholeRowsAndNoWatchdog)
{
    struct Case {
        int signo;
        const char *loops; // 0: no limit, so no watchdog; else a budget of
                           // 100 minutes, far past the test's life on any host
    } cases[] = {{SIGINT, "100000"}, {SIGTERM, "0"}, {SIGQUIT, "100000"}};
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signo);
        std::string log = dir_.path() + "/sig" + std::to_string(c.signo) + ".csv";
        Spawned p(cmd({"-r", "1", "-l", c.loops, "-i", "20", "-m", "1", "-o", log}), env(sim));
        ASSERT_TRUE(p.ok());
        std::pair<std::string, size_t> want{log, 3};
        ASSERT_TRUE(wait_until(30, has_rows, &want));
        // The watchdog is forked before the log is opened, but it takes its
        // title only once it runs: on a loaded host the logger may write its
        // rows first, so look until the title shows. Without a loop limit no
        // watchdog is forked at all, and the rows already on disk prove the
        // logger is past the point where it would have been.
        bool want_dog = std::string(c.loops) != "0";
        int dog = watchdog_of(marker_);
        for (int i = 0; i < 3000 && want_dog && dog < 0 && !p.ended(); i++) {
            usleep(10000);
            dog = watchdog_of(marker_);
        }
        EXPECT_EQ(dog > 0, want_dog);
        p.signal(c.signo);
        RunResult r = p.wait(30);
        EXPECT_EQ(r.status, (-c.signo) & 0xff) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        Log l = read_log(log);
        EXPECT_GE(l.rows.size(), 3u);
        expect_whole_rows(l);
        EXPECT_TRUE(marked(marker_).empty());
    }
}

TEST_F(PsmLogger, RunsItsLoopsOrRefusesBeforeTheDevice)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    std::string log = dir_.path() + "/t.csv";
    RunResult r = run_program(cmd({"-l", "3", "-i", "1", "-t", "abcdefghijklmnopqrst", "-o", log}), env(sim));
    EXPECT_EQ(r.status, 0) << r.err;
    Log l = read_log(log);
    ASSERT_EQ(l.rows.size(), 3u);
    EXPECT_EQ(l.header.substr(0, 43), "tag,time,version,temperature,soc_psm_min_0,");
    for (const auto &row : l.rows)
        EXPECT_EQ(row.substr(0, 18), "abcdefghijklmnop,[");

    std::string missing = dir_.path() + "/no/such/dir.csv";
    r = run_program(cmd({"-r", "1", "-l", "1000", "-o", missing}), env(sim));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "psmlogger fopen)(" + missing + ") error (No such file or directory)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(marked(marker_).empty());

    struct Refused {
        std::vector<std::string> args;
        int status;
        const char *err_starts;
    } refused[] = {
        {{"-l", "3"}, 1, "psmlogger: psm monitor (Version 0.0.0(3.0.0.7ab8f1-53d2dd))\nUsage:\n"},
        {{"-h", "-o", log}, 1, "psmlogger: psm monitor"},
        {{"-l", "3x", "-o", log}, 255, "[ERROR]:--loops \"3x\" must be"},
        {{"-i", "0x100000000", "-o", log}, 255, "[ERROR]:--interval \"0x100000000\" must be"},
        {{"-t", "a,b", "-o", log}, 255, "[ERROR]:--tag \"a,b\" must be"},
        {{"-f", "0x1", "-o", log}, 255, "[ERROR]:--function \"0x1\" must be"},
    };
    sim.ctl("counters 0 reset");
    for (const auto &c : refused) {
        RunResult rr = run_program(cmd(c.args), env(sim));
        EXPECT_EQ(rr.status, c.status) << c.args[0];
        EXPECT_EQ(rr.err.substr(0, strlen(c.err_starts)), c.err_starts) << rr.err;
    }
    EXPECT_EQ(sim.counter(0, "smn_writes"), 0u);
    r = run_program(cmd({"-v"}), env(sim));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n");
}

TEST_F(PsmLogger, OneShotPrintsTheAverages)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    RunResult r = run_program(cmd({"-f", "1", "-o", dir_.path() + "/unused.csv"}), env(sim));
    EXPECT_EQ(r.status, 0) << r.err;
    std::regex text(R"(temperature \d+\.\d\d\n(soc psm\d+ avg \d+\n){15}(gfx psm\d+ avg \d+\n){52})");
    EXPECT_TRUE(std::regex_match(r.out, text)) << r.out;
    EXPECT_NE(r.out.find("soc psm14 avg "), std::string::npos);
    EXPECT_NE(r.out.find("gfx psm51 avg "), std::string::npos);
    EXPECT_EQ(file_size(dir_.path() + "/unused.csv"), -1);
    r = run_program(cmd({"-f", "2", "-o", dir_.path() + "/unused.csv"}), env(sim));
    EXPECT_EQ(r.status, 255);
}

// A command line shorter than the title: the title is cut at the end of
// the command-line area and the environment after it stays intact.
TEST_F(PsmLogger, WatchdogTitleStaysInsideAShortCommandLine)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    std::string bin = dir_.path() + "/k";
    ASSERT_EQ(symlink(KESTREL_BIN, bin.c_str()), 0);
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    auto e = env(sim);
    e["PATH"] = dir_.path();
    // "k psmlogger -r1 -l99 -of": 25 bytes with their NULs.
    Spawned p({"k", "psmlogger", "-r1", "-l99", "-of"}, e);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(p.ok());
    int dog = -1;
    for (int i = 0; i < 3000 && dog < 0 && !p.ended(); i++) {
        dog = watchdog_of(marker_);
        usleep(1000);
    }
    ASSERT_GT(dog, 0);
    EXPECT_EQ(proc_text(dog, "cmdline"), std::string("psmlogger timeout monito") + '\0');
    EXPECT_NE(proc_text(dog, "environ").find(marker_), std::string::npos);
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(30).status, 254);
}

} // namespace
