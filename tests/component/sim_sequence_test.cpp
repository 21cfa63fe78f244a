// The emulator's read sequences: the tool's successive reads of one register
// return the given values in turn, writes still reach the model, and the
// reads served are counted for tests that follow a loop pass by pass.
#include <gtest/gtest.h>

#include <string>

#include "smn/smn.h"
#include "support/run.h"

using SimSequence = SimFixture;

namespace {
// A register with no block behind it: plain storage (SMN 0x12340).
constexpr uint32_t kPlain = 0x12340 / 4;

uint32_t tool_read(uint32_t reg)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(smn_read(0, reg, &v), 0);
    return v;
}
} // namespace

TEST_F(SimSequence, ReadsTakeTheValuesInTurnThenTheLastRepeats)
{
    start();
    smn_open(0);
    ASSERT_EQ(ctl("seq 0 12340 5,0x6,a"), "ok");
    EXPECT_EQ(ctl("seq 0 12340"), "ok served 0 next 0 of 3");
    smn_write(0, kPlain, 0x99);
    EXPECT_EQ(tool_read(kPlain), 5u);
    EXPECT_EQ(tool_read(kPlain), 6u);
    // The control socket's peek sees the model and takes no value.
    EXPECT_EQ(ctl("smn 0 12340"), "ok 0x99");
    EXPECT_EQ(tool_read(kPlain), 0xAu);
    EXPECT_EQ(tool_read(kPlain), 0xAu);
    EXPECT_EQ(ctl("seq 0 12340"), "ok served 4 next 2 of 3");
    // Only that register, only that device's reads.
    EXPECT_EQ(tool_read(kPlain + 1), 0u);
    // A new sequence starts over; off gives the model back, with the write
    // made while the sequence stood.
    ASSERT_EQ(ctl("seq 0 12340 7"), "ok");
    EXPECT_EQ(tool_read(kPlain), 7u);
    EXPECT_EQ(ctl("seq 0 12340"), "ok served 1 next 0 of 1");
    ASSERT_EQ(ctl("seq 0 12340 off"), "ok");
    EXPECT_EQ(tool_read(kPlain), 0x99u);
    EXPECT_EQ(ctl("seq 0 12340").rfind("error", 0), 0u);
    smn_close(0);
}

TEST_F(SimSequence, BadWordsAreRefused)
{
    start();
    const char *bad[] = {
        "seq 0 12340 1,,2", "seq 0 12340 1,", "seq 0 12340 ,1", "seq 0 12340 x", "seq 0 12340 100000000",
        "seq 0 12342 1",    "seq 0",          "seq 0 12340 1 2", "seq 5 12340 1", "seq 0 12340 -1",
    };
    for (const char *line : bad)
        EXPECT_EQ(ctl(line).rfind("error", 0), 0u) << line;
    EXPECT_EQ(ctl("seq 0 12340").rfind("error", 0), 0u) << "nothing was set";
    EXPECT_NE(ctl("help").find("\nseq DEV ADDR"), std::string::npos);
}
