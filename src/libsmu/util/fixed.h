// Fixed-point decimal text for the display of readings: the bytes printf's
// "%W.Pf" gives for the same double, right-aligned in W columns with spaces,
// without printf's multi-precision conversion (the monitor prints a few
// hundred readings per cycle and that conversion was most of its own CPU).
//
// The exact binary value is scaled and rounded to P decimals in integer
// arithmetic, half-way cases to even as printf does (std::to_chars in fixed
// notation takes values whose scaled form passes 64 bits); the sign of -0.0
// and of values that round to zero is kept, and infinities and NaNs read
// "inf", "-inf", "nan", "-nan".
#pragma once

#include <cstddef>

namespace fixed_fmt {

// Widest text: the sign, the 309 integer digits of the largest double, the
// point and MAX_PRECISION decimals, with room to spare for the width.
constexpr int MAX_PRECISION = 20;
constexpr int MAX_WIDTH = 40;
constexpr size_t CAPACITY = 1 + 309 + 1 + MAX_PRECISION + 1;

// Writes "%W.Pf" of v to out (at most CAPACITY bytes with the terminating
// NUL) and returns the length without the NUL. width and precision are
// clamped to [0, MAX_WIDTH] and [0, MAX_PRECISION].
size_t put(char *out, double v, int width, int precision);

// The text as a value, for a "%s" of a print call:
//   printf("%sV|", fixed_fmt::text(v, 8, 4).c_str());
// The temporary lives to the end of the full expression.
struct text {
    text(double v, int width, int precision) { len = put(buf, v, width, precision); }
    const char *c_str() const { return buf; }
    size_t size() const { return len; }

  private:
    char buf[CAPACITY];
    size_t len;
};

} // namespace fixed_fmt
