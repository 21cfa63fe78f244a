// The shared lock files against other users and slow holders: created 0600,
// a file another user owns is refused, a file of ours left readable by
// others is tightened, and a lock held too long is reported once by its
// holder's pid and given up after the bound. The waits run on a fake clock.
// Runs with a private /tmp, as root.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libsmu/hw/message/msglock.h"
#include "libsmu/util/lockfile.h"
#include "smn/smnlock.h"
#include "support/run.h"

namespace {

constexpr uid_t kNobody = 65534;

// A clock for the lock waits: every reading moves it on by step_us (the
// wait reads it once per tick), and the first reading at or past
// release_at_us runs a hook first (a holder lets go).
struct WaitClock {
    static inline uint64_t step_us = 5000000;
    static inline uint64_t now_us = 0, release_at_us = 0;
    static inline void (*at_release)() = nullptr;
    static void sleep_us(uint64_t us) { now_us += us; }
    static long wall_ms() { return (long)(now_us / 1000); }
    static uint64_t mono_us()
    {
        uint64_t v = now_us;
        now_us += step_us;
        if (at_release && v >= release_at_us) {
            auto f = at_release;
            at_release = nullptr;
            f();
        }
        return v;
    }
};

void end_process(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

class LockWait : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (other users' files)";
        saved_ = lockfile_clock_ops;
        WaitClock::now_us = 1000000;
        WaitClock::step_us = 5000000;
        WaitClock::at_release = nullptr;
        lockfile_clock_ops = {WaitClock::sleep_us, WaitClock::wall_ms, WaitClock::mono_us};
        unlink(kPath);
    }
    void TearDown() override
    {
        end_process(holder_);
        end_process(second_);
        lockfile_clock_ops = saved_;
        unlink(kPath);
    }
    // A child that opens the file (as user uid, read-only or read-write),
    // takes a lock of the given type and holds it until it is killed.
    void hold(uid_t uid, int open_flags, short type)
    {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder_ = fork();
        if (holder_ == 0) {
            close(ready[0]);
            if (uid != 0 && setuid(uid) != 0)
                _exit(2);
            int fd = open(kPath, open_flags);
            struct flock fl = {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            if (fd < 0 || fcntl(fd, F_SETLK, &fl) < 0)
                _exit(3);
            char c = 1;
            if (write(ready[1], &c, 1) != 1)
                _exit(4);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1) << "the holder could not take its lock";
        close(ready[0]);
    }
    static constexpr const char *kPath = "/tmp/7-1-qzlock";
    delay_clock saved_;
    pid_t holder_ = -1, second_ = -1;
};

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

mode_t mode_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

} // namespace

TEST_F(LockWait, OwnershipAndPermissions)
{
    // Created 0600: another user cannot even open it.
    int fd = lockfile_open(kPath);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mode_of(kPath), 0600u);
    close(fd);
    pid_t pid = fork();
    if (pid == 0)
        _exit(setuid(kNobody) == 0 && open(kPath, O_RDONLY) < 0 && errno == EACCES ? 0 : 1);
    int st;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "another user opened the lock file";

    struct {
        const char *what;
        uid_t owner;
        mode_t mode;
        int links; // extra hard links
        bool accepted;
        mode_t mode_after;
    } cases[] = {
        {"ours, left 0644 by an earlier version", 0, 0644, 0, true, 0600},
        {"ours, 0000", 0, 0000, 0, true, 0600},
        {"another user's, 0644", kNobody, 0644, 0, false, 0644},
        {"another user's, 0000", kNobody, 0000, 0, false, 0000},
        {"ours with a second link", 0, 0600, 1, false, 0600},
    };
    for (auto &c : cases) {
        unlink(kPath);
        unlink("/tmp/other-name");
        int f = open(kPath, O_CREAT | O_RDWR, 0600);
        ASSERT_GE(f, 0);
        ASSERT_EQ(fchown(f, c.owner, 0), 0);
        ASSERT_EQ(fchmod(f, c.mode), 0);
        close(f);
        if (c.links) {
            ASSERT_EQ(link(kPath, "/tmp/other-name"), 0);
        }
        errno = 0;
        fd = lockfile_open(kPath);
        EXPECT_EQ(fd >= 0, c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(errno, c.links ? EINVAL : EPERM) << c.what;
        }
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(mode_of(kPath), c.mode_after) << c.what;
        struct stat s;
        stat(kPath, &s);
        EXPECT_EQ(s.st_uid, c.owner) << c.what;
    }
    unlink("/tmp/other-name");
}

// A command meeting another user's lock file stops before any access.
TEST_F(LockWait, CommandsRefuseAForeignLockFile)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct {
        const char *path;
        std::vector<std::string> args;
        const char *fails;
    } cases[] = {
        {"/tmp/0-1-qzlock", {"smn", "-r", "3B10024"}, "smnlock failed"},
        {"/tmp/0-qzmsglock", {"msg", "-m", "1"}, "msglock failed"},
    };
    for (auto &c : cases) {
        int f = open(c.path, O_CREAT | O_RDWR, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(fchown(f, kNobody, kNobody), 0);
        close(f);
        ASSERT_EQ(sim.ctl("counters 0 reset"), "ok\n");
        RunResult r = sim.kestrel(c.args);
        EXPECT_EQ(r.status, 255) << c.path;
        EXPECT_NE(r.err.find(std::string("open ") + c.path + " failed Operation not permitted (owned by another user)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.fails), std::string::npos) << r.err;
        EXPECT_EQ(sim.counter(0, "messages"), 0u) << c.path;
        if (std::string(c.args[0]) == "smn") {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(sim.counter(0, "smn_reads") + sim.counter(0, "smn_writes"), 0u);
        }
        EXPECT_EQ(mode_of(c.path), 0644u) << "another user's file is left as it is";
        unlink(c.path);
    }
}

// Another user opened an earlier version's 0644 file and holds a read lock:
// tightening the file cannot take the lock back, so the wait names the
// holder once and gives up after the bound.
TEST_F(LockWait, AForeignReadLockIsGivenUpOn)
{
    int f = open(kPath, O_CREAT | O_RDWR, 0644);
    ASSERT_GE(f, 0);
    close(f);
    hold(kNobody, O_RDONLY, F_RDLCK);
    int fd = lockfile_open(kPath);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mode_of(kPath), 0600u);
    // Each lock's own bounds (the message lock is held for whole exchanges).
    struct {
        lockfile_bounds bounds;
        uint64_t step_us;
        const char *seconds;
    } locks[] = {{LOCKFILE_SMN, 5000000, "30"}, {LOCKFILE_MSG, 20000000, "120"}};
    for (auto &l : locks) {
        WaitClock::step_us = l.step_us;
        uint64_t start = WaitClock::now_us;
        testing::internal::CaptureStderr();
        int r = lockfile_lock(fd, true, l.bounds);
        int err = errno;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, ETIMEDOUT);
        uint64_t waited_ms = (WaitClock::now_us - start) / 1000;
        EXPECT_GE(waited_ms, l.bounds.give_up_ms);
        EXPECT_LE(waited_ms, l.bounds.give_up_ms + 2 * l.step_us / 1000);
        std::string pid = std::to_string(holder_), up = l.seconds;
        EXPECT_EQ(count(out, "[WARNNING]:/tmp/7-1-qzlock is held by process " + pid + ", waiting up to " + up + " s\n"),
                  1u)
            << out;
        EXPECT_EQ(count(out, "[ERROR]:/tmp/7-1-qzlock still held by process " + pid + " after " + up + " s, giving up\n"),
                  1u)
            << out;
    }
    WaitClock::step_us = 5000000;
    // Through the SMN lock, the command ends with -1.
    EXPECT_EXIT(smn_lock(fd), testing::ExitedWithCode(255), "smnlock failed Connection timed out");
    // Through the message lock, after the message lock's own bound.
    EXPECT_EXIT(msg_lock(fd), testing::ExitedWithCode(255),
                "after 120 s, giving up\n(.|\n)*msglock failed Connection timed out");
    close(fd);
}

pid_t late_holder;

void release_late_holder()
{
    end_process(late_holder);
}

// A root holder that lets go is waited for: silently before the report
// time, named once after it.
TEST_F(LockWait, AHolderThatLetsGoIsWaitedFor)
{
    int fd = lockfile_open(kPath);
    ASSERT_GE(fd, 0);
    struct {
        uint64_t release_ms;
        bool reported;
    } cases[] = {{LOCKFILE_SMN.report_ms - 6000, false}, {LOCKFILE_SMN.report_ms + 5000, true}};
    for (auto &c : cases) {
        hold(0, O_RDWR, F_WRLCK);
        late_holder = holder_;
        holder_ = -1;
        uint64_t start = WaitClock::now_us;
        WaitClock::release_at_us = start + c.release_ms * 1000;
        WaitClock::at_release = release_late_holder;
        testing::internal::CaptureStderr();
        int r = lockfile_lock(fd, true);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, 0) << c.release_ms;
        uint64_t waited_ms = (WaitClock::now_us - start) / 1000;
        EXPECT_GE(waited_ms, c.release_ms);
        EXPECT_LE(waited_ms, c.release_ms + 2 * WaitClock::step_us / 1000);
        EXPECT_EQ(out, c.reported ? "[WARNNING]:/tmp/7-1-qzlock is held by process " + std::to_string(late_holder) +
                                        ", waiting up to 30 s\n"
                                  : "")
            << c.release_ms;
        EXPECT_EQ(lockfile_lock(fd, false), 0);
    }
    close(fd);
}

// The process F_GETLK names as holding kPath, or -1.
pid_t named_holder()
{
    int fd = open("/tmp/7-1-qzlock", O_RDONLY);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    pid_t pid = fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? fl.l_pid : -1;
    if (fd >= 0)
        close(fd);
    return pid;
}

pid_t first_named;

void release_the_named_holder()
{
    first_named = named_holder();
    end_process(first_named);
}

// Two processes share a read lock; the one that is named goes away after
// 20 s: the bound counts again from there, for the one that stays.
TEST_F(LockWait, TheBoundCountsPerHolder)
{
    int fd = lockfile_open(kPath);
    ASSERT_GE(fd, 0);
    hold(0, O_RDONLY, F_RDLCK);
    pid_t a = holder_;
    hold(0, O_RDONLY, F_RDLCK);
    pid_t b = holder_;
    holder_ = -1; // the test kills what it does not release
    uint64_t start = WaitClock::now_us;
    WaitClock::release_at_us = start + 20000000;
    WaitClock::at_release = release_the_named_holder;
    testing::internal::CaptureStderr();
    int r = lockfile_lock(fd, true);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    pid_t stayed = first_named == a ? b : a;
    second_ = stayed;
    uint64_t waited_ms = (WaitClock::now_us - start) / 1000;
    EXPECT_GE(waited_ms, 20000u + LOCKFILE_SMN.give_up_ms);
    EXPECT_LE(waited_ms, 20000u + LOCKFILE_SMN.give_up_ms + 3 * WaitClock::step_us / 1000);
    EXPECT_EQ(count(out, "is held by process " + std::to_string(first_named) + ", waiting"), 1u) << out;
    EXPECT_EQ(count(out, "is held by process"), 1u) << "reported once" << out;
    EXPECT_EQ(count(out, "still held by process " + std::to_string(stayed) + " after 30 s"), 1u) << out;
    close(fd);
}
