// The display's fixed-point formatter against snprintf's "%*.*f": the same
// bytes for every value and every width and precision the display uses.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "libsmu/util/fixed.h"

namespace {

struct Format {
    int width, precision;
};
// The monitor's (width, precision) pairs, then the edges: no width, no
// decimals, a width narrower than the text, the widest precision the 64-bit
// path takes (where 10^P * 2^53 nearly fills 128 bits), the widest of all.
constexpr Format formats[] = {{7, 2}, {8, 4}, {7, 4}, {6, 2},  {3, 2},  {0, 6},  {10, 2},
                              {0, 0}, {1, 0}, {12, 1}, {0, 9}, {25, 17}, {0, 19}, {0, fixed_fmt::MAX_PRECISION}};

// Counts the values whose text differs from snprintf's (and prints the first).
int mismatches(const std::vector<double> &values)
{
    int bad = 0;
    for (double v : values)
        for (Format f : formats) {
            char want[512], got[fixed_fmt::CAPACITY];
            int n = snprintf(want, sizeof(want), "%*.*f", f.width, f.precision, v);
            size_t len = fixed_fmt::put(got, v, f.width, f.precision);
            if (len != (size_t)n || strcmp(want, got) != 0) {
                if (bad++ == 0)
                    ADD_FAILURE() << "%" << f.width << "." << f.precision << "f of " << std::hexfloat << v
                                  << ": \"" << got << "\", printf \"" << want << "\"";
            }
        }
    return bad;
}

TEST(FixedFormat, EdgeValuesMatchPrintf)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5,
                             // exact binary ties at two and four decimals: half-way cases go to even
                             0.125, 0.375, 0.625, 0.875, -0.125, 1.03125, 2.00005, 0.00005, 0.015625,
                             // near ties that are not exact in binary
                             0.005, 0.015, 0.025, 1.005, 123.455, 2.675, -2.675, 0.045, 999.995, 9.9999995,
                             // values that round to zero keep their sign; carries that add a digit
                             -0.001, -0.00000001, -1e-300, 9.995, 99.995, -99.995, 0.9999999, 999999.5,
                             // just below 2^-64: more than half a unit of the 19th decimal
                             0x1.fp-65, -0x1.fffffffffffffp-65,
                             // sub-normal, smallest and largest
                             DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MAX, -DBL_MAX, FLT_MAX, -FLT_MAX,
                             1e15, 1e16 + 2, 1e22, 1e23, 123456789012345678.0, 1e300, 4503599627370495.5,
                             nan, -nan, inf, -inf};
    EXPECT_EQ(mismatches(v), 0);
}

// Readings are floats promoted to double: every float on a fine grid over
// the display's ranges (temperatures, volts, amperes, watts, MHz), where
// the grid's binary fractions give many exact ties.
TEST(FixedFormat, FloatGridMatchesPrintf)
{
    std::vector<double> v;
    for (int i = -12000; i <= 12000; i++) {
        v.push_back((double)(float)(i / 64.0f));
        v.push_back((double)(float)(i * 0.01f));
        v.push_back((double)(float)(i * 0.37f + 0.005f));
    }
    EXPECT_EQ(mismatches(v), 0);
}

// Arbitrary doubles and floats from their bit patterns over every exponent
// (a fixed sequence, so a failure repeats).
TEST(FixedFormat, BitPatternsMatchPrintf)
{
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    std::vector<double> v;
    for (int i = 0; i < 3000; i++) {
        uint64_t b = next();
        double d;
        memcpy(&d, &b, sizeof(d));
        v.push_back(d);
        uint32_t fb = (uint32_t)(b >> 32);
        float f;
        memcpy(&f, &fb, sizeof(f));
        v.push_back((double)f);
        // a narrow exponent band around the readings' magnitudes
        v.push_back(std::ldexp((double)(b & 0xFFFFFFFFFFFFFu) / 0x10000000000000p0 + 1.0, (int)(b >> 58) - 20));
    }
    EXPECT_EQ(mismatches(v), 0);
}

TEST(FixedFormat, TextValueAndClampedArguments)
{
    EXPECT_STREQ(fixed_fmt::text(-3.14159, 8, 4).c_str(), " -3.1416");
    EXPECT_EQ(fixed_fmt::text(25.0, 6, 2).size(), 6u);
    // out-of-range width and precision are clamped, never overrun the buffer
    EXPECT_STREQ(fixed_fmt::text(1.0, -5, -1).c_str(), "1");
    char want[512];
    snprintf(want, sizeof(want), "%*.*f", fixed_fmt::MAX_WIDTH, fixed_fmt::MAX_PRECISION, -DBL_MAX);
    EXPECT_STREQ(fixed_fmt::text(-DBL_MAX, 1000, 1000).c_str(), want);
}

} // namespace
