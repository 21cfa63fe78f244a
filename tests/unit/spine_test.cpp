// Pure pieces of the spine: field arithmetic, time arithmetic, option
// parsing and the diagnostic level filter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "regfields.h"

// Checks field arithmetic, in-place time subtraction, strict number parsing, the print filter and
// the length of a delay. The filter tests share process-wide state: they set two environment
// variables and then call smu_pr_reset() before printing again. The LevelFilter fixture clears
// both variables and resets after each test, so settings do not leak into the next. printed()
// probes levels 1 to 6, while the critical message that ends the process is tried in a child
// process.
TEST(RegFields, MaskExtractDeposit)
{
    // Length 32 must give all ones and length 0 no bits; a 32-bit shift by 32 would be undefined.
    struct Case {
        unsigned shift, length;
        uint32_t mask;
    } cases[] = {
        {0, 32, 0xFFFFFFFFu}, {0, 1, 0x1u}, {4, 4, 0xF0u}, {8, 8, 0xFF00u}, {31, 1, 0x80000000u}, {0, 0, 0},
        {16, 16, 0xFFFF0000u},
    };
    for (auto &c : cases)
        EXPECT_EQ(regfields::mask32(c.shift, c.length), c.mask) << c.shift << "/" << c.length;
    EXPECT_EQ(regfields::extract32(0xABCD, 4, 8), 0xBCu);
    EXPECT_EQ(regfields::deposit32(0x12345678, 8, 8, 0xAB), 0x1234AB78u);
    // A field value wider than its field is cut, never spilling over.
    EXPECT_EQ(regfields::deposit32(0, 4, 4, 0x1F), 0xF0u);
}

TEST(TimeSub, BorrowAndOrder)
{
    // The result replaces the first operand. A second is borrowed here: 4 s 1000200 us less 3 s
    // 900 us leaves 1 s 999300 us.
    struct timeval a = {5, 200}, b = {3, 900};
    EXPECT_EQ(time_sub(&a, &b), 0);
    EXPECT_EQ(a.tv_sec, 1);
    EXPECT_EQ(a.tv_usec, 999300);

    struct timeval c = {3, 0}, d = {5, 0};
    EXPECT_EQ(time_sub(&c, &d), -1);
    struct timeval e = {7, 10}, f = {7, 10};
    EXPECT_EQ(time_sub(&e, &f), 0);
    EXPECT_EQ(e.tv_sec, 0);
    EXPECT_EQ(e.tv_usec, 0);
}

TEST(Parse, StrictNumbers)
{
    uint32_t u;
    EXPECT_TRUE(parse_u32("3B10024", 16, &u));
    EXPECT_EQ(u, 0x3B10024u);
    EXPECT_TRUE(parse_u32("0xabcd", 16, &u));
    EXPECT_EQ(u, 0xABCDu);
    EXPECT_TRUE(parse_u32("0x10", 0, &u));
    EXPECT_EQ(u, 16u);
    // Hexadecimal 100000000 is 2^32, one past the range. strtoul would take "-1" and " 5", so the
    // parser has to refuse them itself.
    for (const char *bad : {"", "10g0", "-1", "100000000", " 5", "0x"})
        EXPECT_FALSE(parse_u32(bad, 16, &u)) << bad;
    int64_t i;
    EXPECT_TRUE(parse_i64("-5", 10, &i));
    EXPECT_EQ(i, -5);
    EXPECT_FALSE(parse_i64("5s", 10, &i));
    float f;
    EXPECT_TRUE(parse_float("0.8", &f));
    // strtof accepts "nan" and "inf" as numbers, so they need a check of their own.
    EXPECT_FALSE(parse_float("nan", &f));
    EXPECT_FALSE(parse_float("inf", &f));
}

class LevelFilter : public ::testing::Test {
  protected:
    void TearDown() override
    {
        unsetenv("QZVORNTOOL_DEBUG_LEVEL");
        unsetenv("QZVORNTOOL_DEBUG_MASK");
        smu_pr_reset();
    }
    // What each level prints, as "0123456" digits of the levels that printed.
    std::string printed(uint32_t debug_mask)
    {
        std::string which;
        for (uint32_t level = 1; level <= 6; level++) {
            // Capturing keeps the text off the console; the return value decides whether a level
            // printed.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int n = smu_printf(level, debug_mask, "x");
            testing::internal::GetCapturedStdout();
            testing::internal::GetCapturedStderr();
            if (n > 0)
                which += (char)('0' + level);
        }
        return which;
    }
};

TEST_F(LevelFilter, DefaultsLevelsAndMasks)
{
    smu_pr_reset();
    EXPECT_EQ(printed(0x1), "123");

    setenv("QZVORNTOOL_DEBUG_LEVEL", "6", 1);
    setenv("QZVORNTOOL_DEBUG_MASK", "0x1", 1);
    smu_pr_reset();
    EXPECT_EQ(printed(0x1), "123456");
    // 0x2 shares no bit with the mask 0x1, which silences level 6 alone.
    EXPECT_EQ(printed(0x2), "12345"); // clock debug lines stay off

    setenv("QZVORNTOOL_DEBUG_LEVEL", "0", 1);
    smu_pr_reset();
    EXPECT_EQ(printed(0x1), "");

    setenv("QZVORNTOOL_DEBUG_LEVEL", "4", 1);
    smu_pr_reset();
    EXPECT_EQ(printed(0x1), "1234");
}

TEST_F(LevelFilter, QuietModeSilencesCriticalWithoutExit)
{
    smu_pr_reset();
    // The call returns the former setting: 0 here, and 1 when the mode is switched off below.
    EXPECT_EQ(smu_pr_quiet_mode_enable(1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:gone\n"), 0); // still running
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(smu_pr_quiet_mode_enable(0), 1);
}

TEST_F(LevelFilter, CriticalEndsTheProcess)
{
    smu_pr_reset();
    EXPECT_EXIT(smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:bad\n"), testing::ExitedWithCode(255), "\\[CRITICAL\\]:bad");
}

TEST(Delay, MdelayWaitsTheWholeInterval)
{
    uint64_t t0 = monotonic_us();
    mdelay(120);
    uint64_t dt = monotonic_us() - t0;
    EXPECT_GE(dt, 120000u);
    // The upper bound is loose to allow for scheduling delays.
    EXPECT_LT(dt, 1000000u);
}
