// Unique id and serial-number conversions.
#include <gtest/gtest.h>

#include "libsmu/hw/misc/fuse.h"

TEST(SerialNumber, ConversionsBothWays)
{
    struct {
        const char *sn;
        uint64_t uid;
    } cases[] = {
        {"ABCDEFGH12342019", 0x5d6467c55191293ull},
        {"A1B2C3D407152631", 0x9b7faa3ae0e7b5full},
    };
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(sn2uid(cases[i].sn), cases[i].uid) << cases[i].sn;
        EXPECT_STREQ(uid2sn(cases[i].uid), cases[i].sn);
    }
    // Lower case is the same serial number.
    EXPECT_EQ(sn2uid("abcdefgh12342019"), 0x5d6467c55191293ull);
    EXPECT_EQ(sn2uid("a1b2c3d407152631"), 0x9b7faa3ae0e7b5full);
    // Largest digits and fields survive the round trip.
    uint64_t top = sn2uid("9999999931636331");
    EXPECT_STREQ(uid2sn(top), "9999999931636331");
    EXPECT_TRUE(uid_digits_valid(top));
}

TEST(SerialNumber, ZeroDigitsAreLeftOut)
{
    EXPECT_STREQ(uid2sn(0), "00000000");
    // Digits A, nothing, C, ..., 9 over the numbers 7, 15, 26, 31.
    uint64_t p = ((((((1ull * 37 + 0) * 37 + 3) * 37 + 0) * 37 + 0) * 37 + 27) * 37 + 0) * 37 + 36;
    uint64_t uid = p << 22 | 7ull << 17 | 15ull << 11 | 26ull << 5 | 31;
    EXPECT_STREQ(uid2sn(uid), "AC0907152631");
    EXPECT_TRUE(uid_digits_valid(uid));
}

TEST(SerialNumber, UnfusedAllOnesShowsUnknownDigit)
{
    EXPECT_FALSE(uid_digits_valid(~0ull));
    const char *sn = uid2sn(~0ull);
    EXPECT_EQ(sn[0], '?');
    EXPECT_STREQ(sn + 8, "31636331");
}

TEST(SerialNumber, TextProblems)
{
    EXPECT_EQ(sn_text_problem("ABCDEFGH12342019"), nullptr);
    EXPECT_EQ(sn_text_problem("ABCDEFGH12342019EXTRA"), nullptr);
    EXPECT_NE(sn_text_problem("ABCDEFGH1234201"), nullptr); // 15 characters
    EXPECT_NE(sn_text_problem(""), nullptr);
    EXPECT_NE(sn_text_problem("ABCDEFGH12x42019"), nullptr);
    EXPECT_NE(sn_text_problem("ABCDEFGH32342019"), nullptr); // f1 32 does not fit 5 bits
    EXPECT_NE(sn_text_problem("ABCDEFGH12642019"), nullptr); // f2 64
    EXPECT_NE(sn_text_problem("ABCDEFGH12346419"), nullptr); // f3 64
    EXPECT_NE(sn_text_problem("ABCDEFGH12342032"), nullptr); // f4 32
    EXPECT_EQ(sn2uid("ABCDEFGH1234201"), 0u);                // never reads past a short text
}

TEST(SerialNumber, PowInt)
{
    EXPECT_EQ(pow_int(37, 0), 1u);
    EXPECT_EQ(pow_int(37, 7), 94931877133ull);
    EXPECT_EQ(pow_int(2, 63), 1ull << 63);
}
