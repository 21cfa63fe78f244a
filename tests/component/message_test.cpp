// The mailbox against the in-process emulator: the order of the register
// writes, the counts, time-outs, failure codes and interference.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "firmware.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

using MessageTest = SimFixture;

TEST_F(MessageTest, TypeZeroWritesWordsHighestFirstThenTheId)
{
    start();
    smn_open(0);
    // Cleared after smn_open, so the comparison below covers just the writes that send_msg makes.
    device(0).write_log.clear();
    smu_msg m = {};
    m.msg_id = 0x10;
    m.arg_count = 4;
    m.resp_count = 2;
    m.args[0] = 1, m.args[1] = 2, m.args[2] = 3, m.args[3] = 4;
    // The return value is the status, 1 for OK. The expected log has the id last, after all four
    // words are in place, and args[0] is the last word before it.
    ASSERT_EQ(send_msg(0, 0, &m), 1u);
    std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0xEC426A, 0}, // clear the response
        {0xEC426B, 4}, {0xEC42A7, 3}, {0xEC42A6, 2}, {0xEC4269, 1}, {0xEC428C, 0x10},
    };
    EXPECT_EQ(device(0).write_log, expect);
    EXPECT_EQ(m.resps[0], 2u);
    EXPECT_EQ(m.resps[1], 3u);
    EXPECT_EQ(m.resps[2], 0u); // only two results asked for
    smn_close(0);
}

TEST_F(MessageTest, OtherTypesCarryOneWord)
{
    start();
    smn_open(0);
    device(0).write_log.clear();
    smu_msg m = {};
    m.msg_id = 1;
    m.arg_count = 3;
    m.resp_count = 3;
    m.args[0] = 41;
    m.args[1] = 99;
    ASSERT_EQ(send_msg(0, 1, &m), 1u);
    // The cut to one word is written back into the caller's struct: both counts go in as 3 and
    // come out as 1, and args[1], 99, never reaches a register.
    EXPECT_EQ(m.arg_count, 1u);
    EXPECT_EQ(m.resp_count, 1u);
    EXPECT_EQ(m.resps[0], 42u);
    std::vector<std::pair<uint32_t, uint32_t>> expect = {{0xEC415F, 0}, {0xEC4271, 41}, {0xEC414C, 1}};
    EXPECT_EQ(device(0).write_log, expect);
    // This register carries the second word for type 0, so no read of it means the second result
    // was not fetched.
    EXPECT_EQ(device(0).counters.reads_by_reg[0xEC42A6], 0u);
    smn_close(0);
}

TEST_F(MessageTest, TypeAboveThreeIsRefusedBeforeAnyAccess)
{
    start();
    smn_open(0);
    device(0).counters.reset();
    smu_msg m = {};
    testing::internal::CaptureStderr();
    // The refusal returns 0, which differs from OK (1) and from the time-out status (0xF0).
    EXPECT_EQ(send_msg(0, 4, &m), 0u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(device(0).counters.aperture_loads + device(0).counters.aperture_stores, 0u);
    smn_close(0);
}

TEST_F(MessageTest, SilentFirmwareTimesOut)
{
    start();
    ctl("firmware 0 silent on");
    smn_open(0);
    smu_msg m = {};
    m.msg_id = 1;
    m.timeout = 1;
    device(0).counters.reset();
    std::string err;
    {
        // A time-out of 1 s is 1000 polls of the response register, each
        // followed by a 1 ms sleep.
        FakeDelayClock clock;
        testing::internal::CaptureStderr();
        EXPECT_EQ(send_msg(0, 3, &m), 0xF0u);
        err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(FakeDelayClock::sleeps, std::vector<uint64_t>(1000, 1000));
    }
    EXPECT_NE(err.find("response FAILED(0xf0)"), std::string::npos) << err;
    // As many reads as sleeps: the last sleep is not followed by another read before send_msg
    // gives up.
    EXPECT_EQ(device(0).counters.reads_by_reg[0xEC429F], 1000u);
    smn_close(0);
}

TEST_F(MessageTest, FailureCodeReturnedAndResultsNotRead)
{
    start();
    // Message 1 is answered with 254, which send_msg hands back unchanged as 0xFE.
    ctl("firmware 0 fail 1 254");
    smn_open(0);
    smu_msg m = {};
    m.msg_id = 1;
    // A marker that must survive the call, because a failed message leaves resps as the caller set
    // it.
    m.resps[0] = 0x77;
    testing::internal::CaptureStderr();
    EXPECT_EQ(send_msg(0, 1, &m), 0xFEu);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.resps[0], 0x77u);
    EXPECT_EQ(device(0).counters.reads_by_reg[0xEC4271], 0u);
    smn_close(0);
}

TEST_F(MessageTest, LatencyIsWaitedFor)
{
    start();
    ctl("firmware 0 latency 30");
    smn_open(0);
    smu_msg m = {};
    m.msg_id = 2;
    // This test runs on the real clock, so it checks just a lower bound: 30 ms is 30000 us, and a
    // slow machine cannot make it fail.
    uint64_t t0 = monotonic_us();
    EXPECT_EQ(send_msg(0, 1, &m), 1u);
    EXPECT_GE(monotonic_us() - t0, 30000u);
    // resp_count was left at 0, yet the result arrives: type 1 carries its one word whatever the
    // count says.
    EXPECT_EQ(m.resps[0], 0x00441F00u);
    smn_close(0);
}

TEST_F(MessageTest, MailboxReuseEndsTheProcessEvenAfterOk)
{
    start();
    ctl("intrude 0 mailbox 1");
    // The statement runs in a child process, so the exit ends that child and the test itself goes
    // on to check the status and the stderr text.
    EXPECT_EXIT(
        {
            smu_msg m = {};
            m.msg_id = 2;
            send_msg(0, 1, &m);
        },
        testing::ExitedWithCode(255), "\\[CRITICAL\\]:\\[VORN 0\\] Msg \\(0x2:0x0\\) request conflict with");
}

TEST_F(MessageTest, FirmwareStates)
{
    start();
    // The boot row tells the two queries apart: firmware in that state counts as alive but not as
    // fully functional.
    struct Case {
        const char *state;
        int alive, full;
    } cases[] = {{"full", 1, 1}, {"boot", 1, 0}, {"none", 0, 0}};
    for (auto &c : cases) {
        ASSERT_EQ(ctl(std::string("firmware 0 ") + c.state), "ok");
        testing::internal::CaptureStderr();
        EXPECT_EQ(pmfw_is_alive(0), c.alive) << c.state;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pmfw_is_full_function(0), c.full) << c.state;
    }
}
