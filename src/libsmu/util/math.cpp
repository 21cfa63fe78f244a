#include "libsmu/util/math.h"

#include <cmath>

float exp_slow(float x)
{
    float m = std::fabs(x);
    // Each term from the one before: m^i / i! never forms i! itself, which
    // overflows single precision from 35! on.
    float term = m, sum = 1.0f + m;
    for (int i = 2; i <= 49; i++) {
        term *= m / (float)i;
        sum += term;
    }
    return x < 0 ? 1.0f / sum : sum;
}

float ln_slow(float x)
{
    if (!(x > 0.0f))
        return NAN;
    int k = 0;
    while (x > 1.0f) {
        x *= 0.1f;
        k++;
    }
    float d = x - 1.0f, p = 1.0f, sum = 0.0f;
    for (int i = 1; i <= 299; i++) {
        p *= d;
        sum += (i % 2 ? p : -p) / (float)i;
    }
    return (float)k * 2.3025851f + sum;
}

float pow_slow(float a, float b)
{
    float c = std::fabs(b);
    int n = (int)c;
    float f = c - (float)n;
    float e = math_pow(n, a);
    // A whole exponent needs no logarithm, so a negative or zero base keeps
    // its exact integer power.
    float g = f == 0.0f ? 1.0f : exp_slow(ln_slow(a) * f);
    return b < 0 ? 1.0f / (e * g) : e * g;
}

float eval_quadratic(const float coeff[3], float x)
{
    return (coeff[0] * x + coeff[1]) * x + coeff[2];
}
