// The maths helpers as a table of exact (or tightly bounded) values.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/util/math.h"

namespace {

TEST(Math, IntegerPower)
{
    struct {
        int n;
        float x, value;
    } rows[] = {{-3, 2.0f, 0.125f}, {0, 7.5f, 1.0f}, {0, 0.0f, 1.0f}, {3, -2.0f, -8.0f}, {10, 2.0f, 1024.0f},
                {-16, 2.0f, 1.0f / 65536}, {1, 0.3f, 0.3f}};
    for (auto &r : rows)
        EXPECT_EQ(math_pow(r.n, r.x), r.value) << r.n << " " << r.x;
}

TEST(Math, SeriesFunctions)
{
    EXPECT_EQ(ln_slow(1.0f), 0.0f);
    EXPECT_NEAR(ln_slow(10.0f), 2.3025851f, 1e-5);
    EXPECT_NEAR(ln_slow(0.5f), -0.6931472f, 1e-5);
    EXPECT_NEAR(ln_slow(250.0f), std::log(250.0f), 1e-4);
    EXPECT_TRUE(std::isnan(ln_slow(0.0f)));
    EXPECT_TRUE(std::isnan(ln_slow(-2.0f)));

    EXPECT_EQ(exp_slow(0.0f), 1.0f);
    EXPECT_NEAR(exp_slow(1.0f), 2.7182818f, 1e-6);
    EXPECT_EQ(exp_slow(-1.0f), 1.0f / exp_slow(1.0f));
    // Large arguments need the terms past 35!, which a factorial formed in
    // single precision would turn into NaN.
    for (float x : {10.0f, 15.0f, 20.0f}) {
        float v = exp_slow(x);
        ASSERT_TRUE(std::isfinite(v)) << x;
        EXPECT_NEAR(v / std::exp(x), 1.0, 1e-5) << x;
    }

    EXPECT_NEAR(pow_slow(2.0f, 0.5f), 1.4142135f, 1e-5);
    EXPECT_NEAR(pow_slow(10.0f, 2.5f), 316.22777f, 1e-2);
    EXPECT_EQ(pow_slow(2.0f, -3.0f), 0.125f);
    EXPECT_EQ(pow_slow(-2.0f, 3.0f), -8.0f);
    EXPECT_EQ(pow_slow(0.0f, 2.0f), 0.0f);

    const float q[3] = {1.0f, 2.0f, 3.0f};
    EXPECT_EQ(eval_quadratic(q, 2.0f), 11.0f);
    EXPECT_EQ(eval_quadratic(q, -1.0f), 2.0f);
}

} // namespace
