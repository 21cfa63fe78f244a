// Small single-precision maths: integer and fractional powers, the
// exponential and the natural logarithm by their series, and a quadratic.
#pragma once

// x^n by repeated multiplication (n >= 0) or the reciprocal of x^|n|
// (n < 0); x^0 is 1. Inline so that the PMBus number formats, which the
// emulator shares, need no library.
inline float math_pow(int n, float x)
{
    unsigned m = n < 0 ? 0u - (unsigned)n : (unsigned)n;
    float r = 1.0f;
    for (unsigned i = 0; i < m; i++)
        r *= x;
    return n < 0 ? 1.0f / r : r;
}

// a^b as a^n times e^(f ln a) for b's integer part n and fraction f; the
// reciprocal for negative b.
float pow_slow(float a, float b);
// e^x by the Taylor series up to the term of power 49, summed for |x| (the
// reciprocal for negative x).
float exp_slow(float x);
// ln x: x is scaled by tenths down to at most 1, then 299 terms of the
// series of ln(1 + (x - 1)) are summed. NaN for x <= 0.
float ln_slow(float x);
// (a x + b) x + c for coefficients {a, b, c}.
float eval_quadratic(const float coeff[3], float x);
