// The shared lock files under /tmp: planted links and foreign files are
// refused, and the lock keeps concurrent processes from tearing each other's
// accesses. Runs with a private /tmp.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libsmu/hw/message/message.h"
#include "smn/smn.h"
#include "smn/smnlock.h"
#include "support/run.h"

TEST(LockFiles, PlantedSymlinkIsNotFollowed)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    unlink("/tmp/0-1-qzlock");
    unlink("/tmp/victim");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/0-1-qzlock"), 0);
    RunResult r = sim.kestrel({"smn", "-r", "3B10024"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("open /tmp/0-1-qzlock failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("smnlock failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(lstat("/tmp/victim", &st), 0) << "nothing may be created at the link's target";
    unlink("/tmp/0-1-qzlock");

    ASSERT_EQ(symlink("/tmp/victim", "/tmp/0-qzmsglock"), 0);
    r = sim.kestrel({"msg", "-m", "1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("msglock failed"), std::string::npos) << r.err;
    EXPECT_NE(lstat("/tmp/victim", &st), 0);
    unlink("/tmp/0-qzmsglock");
}

TEST(LockFiles, ForeignFileTypesAreRefused)
{
    ASSERT_EQ(mkdir("/tmp/3-1-qzlock", 0755), 0);
    ASSERT_EQ(mkfifo("/tmp/4-1-qzlock", 0644), 0);
    EXPECT_EQ(lockfile_open("/tmp/3-1-qzlock"), -1);
    EXPECT_EQ(lockfile_open("/tmp/4-1-qzlock"), -1);
    rmdir("/tmp/3-1-qzlock");
    unlink("/tmp/4-1-qzlock");
    int fd = lockfile_open("/tmp/5-1-qzlock");
    ASSERT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// Each child writes and reads back its own register many times through the
// shared index register; exits 0 when every read returned its own value.
static pid_t hammer(const std::string &root, uint32_t reg, uint32_t tag, int rounds)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setenv("KESTREL_SYSFS_ROOT", root.c_str(), 1);
    smn_forget_devices();
    if (smn_open(0) < 0)
        _exit(3);
    for (int i = 0; i < rounds; i++) {
        uint32_t want = tag | (uint32_t)i, got = 0;
        smn_write(0, reg, want);
        smn_read(0, reg, &got);
        if (got != want)
            _exit(4);
    }
    _exit(0);
}

TEST(LockFiles, ConcurrentProcessesNeverConflict)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    pid_t a = hammer(sim.root(), 0x400, 0xA0000000, 3000);
    pid_t b = hammer(sim.root(), 0x404, 0xB0000000, 3000);
    int sa, sb;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
    EXPECT_EQ(sim.counter(0, "smn_writes"), 6000u);

    // An agent that does not take the lock moving the index register is
    // caught by the read-back.
    sim.ctl("intrude 0 index always");
    a = hammer(sim.root(), 0x400, 0xA0000000, 100);
    waitpid(a, &sa, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 255) << sa;
}
