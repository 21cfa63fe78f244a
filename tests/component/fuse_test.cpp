// Fuse fields and the unique id read from the emulated fuse array: which
// words were read and how a field is put together across a word boundary.
#include <gtest/gtest.h>

#include "libsmu/hw/misc/fuse.h"
#include "smn/smn.h"
#include "support/run.h"

using FuseTest = SimFixture;

TEST_F(FuseTest, FieldAcrossWordBoundary)
{
    start();
    ASSERT_EQ(ctl("fuse 0 word 0 0x80000000"), "ok 0x80000000"); // bit 31 set, bit 30 clear
    ASSERT_EQ(ctl("fuse 0 word 1 0xFFFFFFFE"), "ok 0xfffffffe"); // bit 0 clear, bit 1 set
    smn_open(0);
    device(0).counters.reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_fuse(0, 30, 4), 0xA); // bits 30, 31 of word 0, then bits 0, 1 of word 1 as bits 2, 3
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "start_line 0(30/32), end_line 1(30 + 4 - 1/32)\n");
    EXPECT_EQ(device(0).counters.reads_by_reg[0x17400], 1u);
    EXPECT_EQ(device(0).counters.reads_by_reg[0x17401], 1u);
    EXPECT_EQ(device(0).counters.smn_reads, 2u);

    ctl("fuse 0 word 2 0x00000780");
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_fuse(0, 67, 8), 0xF0); // bits 67..74 of word 2
    EXPECT_EQ(read_fuse(0, 0, 32), 0x80000000);
    testing::internal::GetCapturedStdout();
    smn_close(0);
}

TEST_F(FuseTest, FieldsOutsideTheArrayReadNothing)
{
    start();
    smn_open(0);
    device(0).counters.reset();
    uint32_t out = 0x5A5A;
    EXPECT_EQ(extract_bits(0, 0x17400, 32192, 1, &out), -1);
    EXPECT_EQ(extract_bits(0, 0x17400, 32180, 13, &out), -1); // would read the word after the array
    EXPECT_EQ(extract_bits(0, 0x17400, 0, 33, &out), -1);
    EXPECT_EQ(extract_bits(0, 0x17400, 5, 0, &out), 0);
    EXPECT_EQ(out, 0x5A5Au);
    EXPECT_EQ(device(0).counters.smn_reads, 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(extract_bits(0, 0x17400, 32160, 32, &out), 0); // the last word, exactly
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(device(0).counters.reads_by_reg[0x17400 + 1005], 1u);
    smn_close(0);
}

TEST_F(FuseTest, UidFromWordsOneAndTwoAndReadOnly)
{
    sim::Options o;
    o.devices = 2;
    start(o);
    ctl("fuse 1 uid 0x5d6467c55191293");
    EXPECT_STREQ(read_sid(1), "ABCDEFGH12342019");
    // The array ignores writes.
    smn_open(1);
    ASSERT_EQ(smn_write(1, 0x17401, 0), 0);
    EXPECT_STREQ(read_sid(1), "ABCDEFGH12342019");
    smn_close(1);
    // Devices differ, and each id is a full eight-character serial number.
    std::string a = read_sid(0);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, "ABCDEFGH12342019");
    EXPECT_EQ(sn_text_problem(a.c_str()), nullptr);
}
