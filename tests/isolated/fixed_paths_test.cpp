// Every fixed path a command writes as root under /tmp (the register and
// message lock files, the error-log copy and its CSV files) and the trace
// keep-alive file, against what another user can plant there first: a link
// to a missing file, a link to an existing file, a FIFO, a directory and a
// file of another user's. Each is refused (left as planted) or replaced by
// a file of the tool's own; nothing is created or changed at a link's
// target and no run hangs. Runs with a private /tmp, as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errlog_fixture.h"
#include "monitor-trace.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

enum Plant { LINK_MISSING, LINK_EXISTING, FIFO, DIRECTORY, FOREIGN, PLANTS };
const char *const kPlantName[PLANTS] = {"link to nothing", "link to a file", "FIFO", "directory", "foreign file"};

// What must become of the planted object.
enum Fate {
    REFUSED,  // still there as planted
    REPLACED, // a regular file of the tool's user in its place
};

const char kVictim[] = "/tmp/victim";
const char kForeignText[] = "planted by another user\n";
const uid_t kOtherUser = 65534;

void remove_any(const char *path)
{
    if (unlink(path) != 0)
        rmdir(path);
}

void write_text(const char *path, const char *text, size_t size)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text, size), (ssize_t)size);
    close(fd);
}

void write_text(const char *path, const char *text)
{
    write_text(path, text, strlen(text));
}

void plant(Plant p, const char *path)
{
    remove_any(path);
    remove_any(kVictim);
    switch (p) {
    case LINK_MISSING:
        ASSERT_EQ(symlink(kVictim, path), 0);
        break;
    case LINK_EXISTING:
        write_text(kVictim, "the victim's own text\n");
        ASSERT_EQ(symlink(kVictim, path), 0);
        break;
    case FIFO:
        ASSERT_EQ(mkfifo(path, 0666), 0);
        break;
    case DIRECTORY:
        ASSERT_EQ(mkdir(path, 0777), 0);
        break;
    case FOREIGN:
        write_text(path, kForeignText);
        ASSERT_EQ(chown(path, kOtherUser, kOtherUser), 0);
        break;
    default:
        break;
    }
}

// Checks what the run left at the path and at the link target.
void expect_fate(Plant p, const char *path, Fate fate)
{
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0) << path << " is gone";
    if (fate == REPLACED) {
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
        EXPECT_EQ(st.st_uid, geteuid()) << path;
    } else {
        switch (p) {
        case LINK_MISSING:
        case LINK_EXISTING:
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << path;
            break;
        case FIFO:
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
            break;
        case DIRECTORY:
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
            break;
        case FOREIGN:
            EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
            EXPECT_EQ(st.st_uid, kOtherUser) << path;
            EXPECT_EQ(read_file(path), kForeignText) << path;
            break;
        default:
            break;
        }
    }
    if (p == LINK_MISSING) {
        EXPECT_NE(lstat(kVictim, &st), 0) << "created through the link at " << path;
    }
    if (p == LINK_EXISTING) {
        EXPECT_EQ(read_file(kVictim), "the victim's own text\n") << "changed through the link at " << path;
    }
}

struct Row {
    const char *path;
    std::vector<std::string> args; // the command; empty: the keep-alive file
    Fate fate[PLANTS];
    int status[PLANTS];            // the command's exit status, or the helper's result
    const char *err;               // a line the refusals print ("" for none)
};

} // namespace

TEST(FixedPaths, PlantedObjectsAreRefusedOrReplacedNeverFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root (another user's files)";
    const Row rows[] = {
        // Lock files: never replaced (other root processes hold them open);
        // refused before any register access.
        {"/tmp/0-1-qzlock", {"smn", "-r", "3B10024"},
         {REFUSED, REFUSED, REFUSED, REFUSED, REFUSED}, {255, 255, 255, 255, 255}, "smnlock failed"},
        {"/tmp/0-qzmsglock", {"msg", "-m", "1"},
         {REFUSED, REFUSED, REFUSED, REFUSED, REFUSED}, {255, 255, 255, 255, 255}, "msglock failed"},
        // Reusing the copy reads only a regular file the tool made; with
        // nothing readable at the name (a link to nothing) it copies afresh.
        {"/tmp/0-el.bin", {"errlog", "-m", "1"},
         {REPLACED, REFUSED, REFUSED, REFUSED, REFUSED}, {0, 255, 255, 255, 255}, "cannot open /tmp/0-el.bin"},
        // The CSV files of a listing (from a good copy the tool made). A
        // fresh copy from the ROM is created at its fixed name by the same
        // helper (replaced, or a directory reported).
        {"/tmp/0-el.csv", {"errlog", "-m", "1"},
         {REPLACED, REPLACED, REPLACED, REFUSED, REPLACED}, {0, 0, 0, 255, 0}, "cannot create /tmp/0-el.csv"},
        {"/tmp/0-gel.csv", {"errlog", "-m", "1"},
         {REPLACED, REPLACED, REPLACED, REFUSED, REPLACED}, {0, 0, 0, 255, 0}, "cannot create /tmp/0-gel.csv"},
        {"/tmp/0-uel.csv", {"errlog", "-m", "1"},
         {REPLACED, REPLACED, REPLACED, REFUSED, REPLACED}, {0, 0, 0, 255, 0}, "cannot create /tmp/0-uel.csv"},
        // The keep-alive file only marks presence: an existing file or FIFO
        // counts as it is (opened without truncating, without blocking);
        // links and directories are refused.
        {"/tmp/keep-alive", {},
         {REFUSED, REFUSED, REFUSED, REFUSED, REFUSED}, {-1, -1, 0, -1, 0}, ""},
    };
    SimProcess sim({"--set", "rom 0 errlog"});
    ASSERT_TRUE(sim.ok());
    // The runs check files only: the tool without sanitizers is enough and
    // much cheaper to start. The bound only ends a run that hangs: a fresh
    // copy from the ROM takes several seconds even unloaded, so it is far
    // past any loaded host's time for that.
    auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> argv = {KESTREL_PLAIN_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}, {"TZ", "UTC"}}, 300);
    };
    // A good copy, as a ROM read would have left it.
    std::string copy(errlog_fixture::REGION_SIZE, '\0');
    errlog_fixture::build((uint8_t *)copy.data(), copy.size());
    for (const Row &row : rows) {
        for (int p = 0; p < PLANTS; p++) {
            std::string what = std::string(row.path) + " " + (row.args.empty() ? "keep-alive" : row.args[0]) +
                               (row.args.size() > 1 ? " " + row.args[1] : "") + ", " + kPlantName[p];
            SCOPED_TRACE(what);
            // The reuse row needs nothing else at the other names; the ROM
            // rows start from a /tmp without the tool's earlier files.
            for (const char *f : {"/tmp/0-el.bin", "/tmp/0-el.csv", "/tmp/0-gel.csv", "/tmp/0-uel.csv"})
                remove_any(f);
            if (std::string(row.path).find(".csv") != std::string::npos)
                write_text("/tmp/0-el.bin", copy.c_str(), copy.size());
            plant((Plant)p, row.path);
            if (row.args.empty()) {
                // In a child with an alarm: an open that blocks fails the
                // row instead of hanging the suite (the bound is a hang
                // guard, far past one open on any host).
                pid_t child = fork();
                if (child == 0) {
                    alarm(60);
                    _exit(trace_keep_alive_create(row.path) + 1);
                }
                int st = 0;
                ASSERT_EQ(waitpid(child, &st, 0), child);
                EXPECT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
                EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) - 1 : -2, row.status[p]);
                EXPECT_EQ(trace_keep_alive_present(row.path), true);
            } else {
                sim.ctl("counters 0 reset");
                RunResult r = run(row.args);
                EXPECT_EQ(r.status, row.status[p]) << r.out << r.err;
                if (r.status != 0) {
                    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
                }
                if (row.fate[p] == REFUSED && std::string(row.path).find("lock") != std::string::npos) {
                    EXPECT_EQ(sim.counter(0, "smn_writes"), 0u);
                    EXPECT_EQ(sim.counter(0, "messages"), 0u);
                }
            }
            expect_fate((Plant)p, row.path, row.fate[p]);
            remove_any(row.path);
        }
    }
    remove_any(kVictim);
    for (const char *f : {"/tmp/0-el.bin", "/tmp/0-el.csv", "/tmp/0-gel.csv", "/tmp/0-uel.csv", "/tmp/0-1-qzlock",
                          "/tmp/0-qzmsglock", "/tmp/0-0-qzlock"})
        remove_any(f);
}
