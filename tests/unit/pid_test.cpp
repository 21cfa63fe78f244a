// The PID controller's two forms, its error scaling and its input filter.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/util/debug.h"
#include "libsmu/util/pid.h"

// Runs the PID controller and its input filter through short sequences worked out by hand.
// pid_init sets up a pid_state, then pid_control passes each sample through the chosen filter,
// takes target minus result as the error and adds the scaled terms to the base. The state carries
// past errors and the filtered value, so the order of samples matters. This filter returns the
// sample unchanged, which leaves the arithmetic alone.
static float identity(struct pid_state *, float s)
{
    return s;
}

TEST(Pid, LimitScalerOutsideZeroToOneBecomesOne)
{
    // Values out of range are not clamped to the nearer end: -0.2 becomes 1, not 0, and so does
    // NAN.
    struct {
        float in, out;
    } cases[] = {{1.5f, 1.0f}, {-0.2f, 1.0f}, {0.0f, 0.0f}, {0.5f, 0.5f}, {NAN, 1.0f}, {INFINITY, 1.0f}};
    for (auto &c : cases) {
        pid_state p;
        pid_init(&p, 0, identity, 0, 1, 0, 0, 1, 5, 10, c.in);
        EXPECT_EQ(p.limit_scaler, c.out) << c.in;
    }
    // A scaler of 0 leaves only the base.
    pid_state p;
    pid_init(&p, 0, identity, 0, 3, 2, 1, 1, 5, 10, 0.0f);
    EXPECT_EQ(pid_control(&p, 4, 7), 7.0f);
    pid_init(&p, 1, identity, 0, 3, 2, 1, 1, 5, 10, 0.0f);
    EXPECT_EQ(pid_control(&p, 4, 7), 7.0f);
}

TEST(Pid, BothForms)
{
    // First row, step two: 2 * 4 + 0.5 * 10 + (4 - 6) = 11. The last row gives 56, 48 and 47 for a
    // base of 50, so the incremental form adds one step to the base passed in and does not
    // accumulate it.
    struct {
        int incremental;
        float kp, ki, kd, scaler, base;
        float out[3];
    } cases[] = {
        // e = 6, 4, 1; integral 6, 10, 11
        {0, 2, 0.5f, 1, 1, 0, {21, 11, 4.5f}},
        {0, 2, 0.5f, 1, 1, 100, {121, 111, 104.5f}},
        {0, 2, 0, 0, 0.5f, 0, {6, 4, 1}},
        // kp (e - e1) + ki e + kd (e2 - 2 e1 + e)
        {1, 2, 0.5f, 1, 1, 0, {21, -10, -6.5f}},
        {1, 1, 0, 0, 1, 50, {56, 48, 47}},
    };
    const float inputs[3] = {4, 6, 9};
    for (auto &c : cases) {
        pid_state p;
        pid_init(&p, c.incremental, identity, 0, c.kp, c.ki, c.kd, 1, 5, 10, c.scaler);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(pid_control(&p, inputs[i], c.base), c.out[i]) << c.incremental << " step " << i;
    }
}

TEST(Pid, FilterRejectsElevenDropsAndTakesTheTwelfth)
{
    pid_state p;
    // With a coefficient of 1 an accepted sample is taken whole, so only the rejection of drops
    // larger than 5 is at work.
    pid_init(&p, 0, grabber_filter, 0, 1, 0, 0, 1.0f, 5.0f, 80, 1);
    EXPECT_EQ(grabber_filter(&p, 80), 80.0f);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(grabber_filter(&p, 70), 80.0f) << i;
    EXPECT_EQ(grabber_filter(&p, 70), 70.0f);
    // A drop within the threshold and any rise are taken at once.
    EXPECT_EQ(grabber_filter(&p, 66), 66.0f);
    EXPECT_EQ(grabber_filter(&p, 90), 90.0f);
    EXPECT_EQ(p.reject_count, 0u);
}

TEST(Pid, FilterSmoothsFromZero)
{
    pid_state p;
    pid_init(&p, 0, grabber_filter, 0, 1, 0, 0, 0.5f, 5.0f, 80, 1);
    // The filter starts from 0, not from the target, and moves halfway to 10 each time: 5, 7.5,
    // 8.75.
    const float expect[] = {5.0f, 7.5f, 8.75f};
    for (float e : expect)
        EXPECT_EQ(grabber_filter(&p, 10), e);
    // The controller sees the filtered value, not the sample.
    pid_state q;
    // The sample 10 is filtered to 5, so the error is 20 - 5 = 15. Unfiltered it would be 10.
    pid_init(&q, 0, grabber_filter, 0, 1, 0, 0, 0.5f, 5.0f, 20, 1);
    EXPECT_EQ(pid_control(&q, 10, 0), 15.0f);
}

TEST(Pid, DebugLinesUnderModule0x400)
{
    // Level and module mask are globals, so they are reset before and after to keep them from
    // affecting other tests.
    smu_pr_reset();
    pr_level_limit = 6;
    pr_dbg_module_mask = 0x400;
    testing::internal::CaptureStdout();
    pid_state p;
    pid_init(&p, 0, identity, 0, 2, 0, 0, 1, 5, 10, 1);
    pid_control(&p, 4, 1);
    pid_init(&p, 1, identity, 0, 2, 0, 0, 1, 5, 10, 1);
    pid_control(&p, 4, 1);
    std::string out = testing::internal::GetCapturedStdout();
    smu_pr_reset();
    EXPECT_NE(out.find("[DEBUG:libsmu/util/pid +"), std::string::npos) << out;
    EXPECT_NE(out.find(":pid_init]: PID MODE INIT LOC\n"), std::string::npos) << out;
    EXPECT_NE(out.find(":pid_init]: PID MODE INIT INC\n"), std::string::npos) << out;
    // The printed out is 2 * 6 = 12, before the base of 1 is added.
    EXPECT_NE(out.find("]: \n PID LOC e:6.000000:0.000000, kp:2.000000 out:12.000000, current 4.000000, target "
                       "10.000000,base 1.000000, limit_scaler = 1.000000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("]: \n PID INC e:6.000000:0.000000:0.000000, kp:2.000000 out:12.000000, current 4.000000, "
                       "target 10.000000,base 1.000000, limit_scaler = 1.000000\n"),
              std::string::npos)
        << out;
}
