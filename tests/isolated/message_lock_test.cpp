// The mailbox with no firmware: no lock file appears. Needs a /tmp of its
// own, since any other test's message creates the same file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "libsmu/hw/message/message.h"
#include "smn/smn.h"
#include "support/run.h"

using MessageLockTest = SimFixture;

TEST_F(MessageLockTest, NoFirmwareTouchesNoMailboxAndNoLockFile)
{
    sim::Options o;
    o.firmware = "none";
    start(o);
    unlink("/tmp/0-qzmsglock");
    smn_open(0);
    device(0).counters.reset();
    smu_msg m = {};
    m.msg_id = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_msg(0, 1, &m), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[WARNNING]:[VORN 0] There is no pmfw exsit"),
              std::string::npos);
    EXPECT_EQ(device(0).counters.smn_writes, 0u);
    EXPECT_EQ(device(0).counters.smn_reads, 1u); // the status register only
    struct stat st;
    EXPECT_NE(stat("/tmp/0-qzmsglock", &st), 0);
    smn_close(0);
}

