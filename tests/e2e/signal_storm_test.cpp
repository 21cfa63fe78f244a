// Signals at chosen points of the long-running commands: the run is
// signalled once the emulator (register writes, messages, requests to the
// thermal handler) or its log shows step k, never after a sleep. Whatever
// the point, the command ends with its signal status, its log holds whole
// rows only, and the device is left safe: the firmware's monitor ring off,
// pad 16 high or released, the firmware's I2C and SPI buses given back, no child
// left. (scripts/signal-storm.sh signals the same commands at random
// moments, many times.)
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "support/loopback.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

enum StepKind { COUNTER, HANDLER_REQUESTS, LOG_LINES, OUTPUT };

struct Case {
    const char *name;
    bool handler;                  // the emulator serves the thermal handler
    std::vector<std::string> args; // "LOG" is the log's path, "ADDR" the handler's
    StepKind kind;
    const char *counter;           // the counter's name, or the text OUTPUT waits for
    uint64_t k;
    int signo;
    int status;                    // the exit status a caught signal gives
    bool writes_files;             // surely by the time of the signal
};

// Lines of a file that end with a newline.
uint64_t lines_in(const std::string &path)
{
    std::string t = read_file(path);
    return (uint64_t)std::count(t.begin(), t.end(), '\n');
}

// Every line has the header's number of separators and the file ends with
// a newline ("" when so).
std::string broken_rows(const std::string &path)
{
    std::string t = read_file(path);
    if (t.empty())
        return "";
    if (t.back() != '\n')
        return "the last row is cut: " + t.substr(t.rfind('\n') + 1);
    std::istringstream is(t);
    std::string header, row;
    std::getline(is, header);
    long fields = std::count(header.begin(), header.end(), ',');
    for (int n = 2; std::getline(is, row); n++)
        if (std::count(row.begin(), row.end(), ',') != fields)
            return "line " + std::to_string(n) + " is not a whole row: " + row;
    return "";
}

// Processes other than this one (not zombies) whose environment holds marker.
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
        std::string base = "/proc/" + std::to_string(pid);
        if (read_file(base + "/environ").find(marker) != std::string::npos &&
            read_file(base + "/stat").find(") Z") == std::string::npos)
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

uint64_t handler_requests(const SimProcess &sim)
{
    std::string a = sim.ctl("thermo log"); // "ok N", then the requests
    return a.rfind("ok ", 0) == 0 ? std::stoull(a.substr(3)) : 0;
}

} // namespace

TEST(SignalStorm, EachLongCommandStopsSafelyAtChosenSteps)
{
    const Case cases[] = {
        // The stream catches signals before it opens the device: the first
        // message (the ring's enable) is already inside.
        {"table stream, first message", false, {"table", "-t", "10", "-f", "LOG"}, COUNTER, "messages", 1, SIGQUIT,
         256 - SIGQUIT, true},
        // The fan demonstration catches them before its set-up writes.
        {"fan demonstration, first write", false, {"fan", "-m", "6", "--tt-log", "LOG"}, COUNTER, "smn_writes", 1,
         SIGTERM, 256 - SIGTERM, true},
        {"fan demonstration, 5 rows", false, {"fan", "-m", "6", "--tt-log", "LOG"}, LOG_LINES, nullptr, 6, SIGQUIT,
         256 - SIGQUIT, true},
        // The PSM logger with its watchdog, before the first sample is on disk.
        {"psm logger, first write", false, {"psmlogger", "-r", "1", "-l", "1000", "-i", "20", "-m", "1", "-o", "LOG"},
         COUNTER, "smn_writes", 1, SIGINT, 256 - SIGINT, true},
        // The monitor asks for a deferred stop once the device is open: its
        // loop ends at the next step, the CSV closed after a whole row.
        {"monitor loop, first write", false, {"monitor", "-m", "1", "-i", "20", "-s", "LOG"}, COUNTER, "smn_writes", 1,
         SIGTERM, 256 - SIGTERM, false},
        {"monitor display, 3 rows", false, {"monitor", "-i", "20", "-s", "LOG"}, LOG_LINES, nullptr, 4, SIGINT,
         256 - SIGINT, true},
        // The thermal-handler functions end with 0 and say which signal.
        {"thermo set and wait", true, {"thermo", "-a", "ADDR", "-f", "0", "-t", "60", "-w", "100"}, HANDLER_REQUESTS,
         nullptr, 2, SIGINT, 0, false},
        {"thermo trace, first request", true, {"thermo", "-a", "ADDR", "-f", "3", "-P", "0.5", "-l", "LOG"},
         HANDLER_REQUESTS, nullptr, 1, SIGQUIT, 0, false},
        // The cycle test's first cycle: the two set-points, then its wait.
        // Nobody listens at the handler's address: the connect retries end
        // at the signal.
        {"thermo, no handler listening", false, {"thermo", "-a", "ADDR", "-f", "2"}, OUTPUT,
         "connect failed retry!!!! (Connection refused)\n", 1, SIGTERM, 0, false},
        {"thermo cycle", true, {"thermo", "-a", "ADDR", "-f", "4", "-l", "LOG"}, HANDLER_REQUESTS, nullptr, 2, SIGINT,
         0, true},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string addr = test_loopback_addr();
        std::vector<std::string> opts = {"--set", "ring 0 rate 20000", "--set", "ring 0 capacity 1000000"};
        if (c.handler)
            opts = {"--firmware", "none", "--handler", addr};
        SimProcess sim(opts);
        ASSERT_TRUE(sim.ok());
        std::string log = dir.path() + "/log";
        std::vector<std::string> argv = {KESTREL_BIN};
        for (const std::string &a : c.args)
            argv.push_back(a == "LOG" ? log : a == "ADDR" ? addr : a);
        std::string marker = "KESTREL_SIGNAL_CASE=" + std::to_string(getpid()) + "-" + std::to_string(&c - cases);
        Spawned p(argv, {{"KESTREL_SYSFS_ROOT", sim.root()},
                         {marker.substr(0, marker.find('=')), marker.substr(marker.find('=') + 1)}});
        ASSERT_TRUE(p.ok());
        bool reached = false;
        for (int i = 0; i < 6000 && !reached && !p.ended(); i++) {
            uint64_t at = c.kind == COUNTER            ? sim.counter(0, c.counter)
                          : c.kind == HANDLER_REQUESTS ? handler_requests(sim)
                          : c.kind == OUTPUT           ? p.out_so_far().find(c.counter) != std::string::npos
                                                       : lines_in(log);
            reached = at >= c.k;
            if (!reached)
                usleep(5000);
        }
        ASSERT_TRUE(reached) << p.wait().err;
        ASSERT_TRUE(p.signal(c.signo));
        RunResult r = p.wait(60);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.signo == SIGINT ? "Received signal [SIGINT]\n" : "Received signal [Other]\n"),
                      std::string::npos)
                << r.out;
        }
        EXPECT_EQ(r.err.find("[CRITICAL]"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        // Every file the run wrote (the stream's series, the cycle test's
        // files per cycle, the logs).
        int files = 0;
        if (DIR *d = opendir(dir.path().c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (e->d_name[0] == '.')
                    continue;
                files++;
                EXPECT_EQ(broken_rows(dir.path() + "/" + e->d_name), "") << e->d_name;
            }
            closedir(d);
        }
        if (c.writes_files) {
            EXPECT_GT(files, 0);
        }
        EXPECT_EQ(sim.ctl("ring 0").rfind("ok off ", 0), 0u) << sim.ctl("ring 0");
        std::string pad = sim.ctl("pins 0 gate");
        EXPECT_TRUE(pad.rfind("ok released", 0) == 0 || pad.rfind("ok high", 0) == 0) << pad;
        EXPECT_EQ(sim.ctl("pmfw 0 i2c.granted"), "ok 0\n");
        EXPECT_EQ(sim.ctl("pmfw 0 spi.granted"), "ok 0\n");
        // A watchdog dies with the logger; give its death signal a moment.
        std::vector<int> left;
        for (int i = 0; i < 200 && !(left = marked(marker)).empty(); i++)
            usleep(10000);
        EXPECT_TRUE(left.empty()) << left.size() << " processes left";
        for (int pid : left)
            kill(pid, SIGKILL);
        EXPECT_EQ(system(("rm -f " + dir.path() + "/*").c_str()), 0);
    }
}
