#include "libsmu/util/fixed.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fixed_fmt {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr int MAX_SHORT_PRECISION = 19; // 10^19 is the largest power of ten in 64 bits
constexpr uint64_t pow10[MAX_SHORT_PRECISION + 1] = {1u,
                                                     10u,
                                                     100u,
                                                     1000u,
                                                     10000u,
                                                     100000u,
                                                     1000000u,
                                                     10000000u,
                                                     100000000u,
                                                     1000000000u,
                                                     10000000000u,
                                                     100000000000u,
                                                     1000000000000u,
                                                     10000000000000u,
                                                     100000000000000u,
                                                     1000000000000000u,
                                                     10000000000000000u,
                                                     100000000000000000u,
                                                     1000000000000000000u,
                                                     10000000000000000000u};

// |v| * 10^precision rounded to an integer, half-way cases to even, from
// the exact binary value m * 2^-shift (m the 53-bit significand). False
// when the result does not fit in 64 bits (the caller then takes the
// general conversion).
bool scaled(double v, int precision, uint64_t *out)
{
    if (precision > MAX_SHORT_PRECISION)
        return false;
    uint64_t bits;
    memcpy(&bits, &v, sizeof(bits));
    int exponent = (int)(bits >> 52 & 0x7FF);
    uint64_t m = bits & ((UINT64_C(1) << 52) - 1);
    int shift = 1074; // a sub-normal: m * 2^-1074
    if (exponent != 0) {
        m |= UINT64_C(1) << 52;
        shift = 1075 - exponent;
    }
    if (shift <= 0) {
        // An integer: m << -shift, within 64 bits for -shift <= 11.
        if (shift < -11)
            return false;
        u128 n = (u128)(m << -shift) * pow10[precision];
        if (n >> 64)
            return false;
        *out = (uint64_t)n;
        return true;
    }
    // m * 10^precision < 2^53 * 2^64 = 2^117: exact in 128 bits.
    u128 n = (u128)m * pow10[precision];
    if (shift >= 118) {
        *out = 0; // below half a unit of the last decimal
        return true;
    }
    u128 q = n >> shift, r = n - (q << shift), half = (u128)1 << (shift - 1);
    if (r > half || (r == half && (q & 1)))
        q++;
    if (q >> 64)
        return false;
    *out = (uint64_t)q;
    return true;
}

// Writes the decimal digits of q with a point before its last `precision`
// digits (at least one digit before the point), and a minus sign when
// negative, backwards so that the text ends just before `end`; returns its
// first character.
char *decimal_before(char *end, uint64_t q, int precision, bool negative)
{
    char *p = end;
    for (int i = 0; i < precision; i++) {
        uint64_t d = q / 10;
        *--p = (char)('0' + (q - d * 10));
        q = d;
    }
    if (precision > 0)
        *--p = '.';
    do {
        uint64_t d = q / 10;
        *--p = (char)('0' + (q - d * 10));
        q = d;
    } while (q);
    if (negative)
        *--p = '-';
    return p;
}

// The n characters at text right-aligned in width columns, NUL-terminated.
size_t pad_into(char *out, const char *text, size_t n, int width)
{
    size_t pad = (size_t)width > n ? (size_t)width - n : 0;
    memset(out, ' ', pad);
    memcpy(out + pad, text, n);
    out[pad + n] = '\0';
    return pad + n;
}

} // namespace

size_t put(char *out, double v, int width, int precision)
{
    width = width < 0 ? 0 : width > MAX_WIDTH ? MAX_WIDTH : width;
    precision = precision < 0 ? 0 : precision > MAX_PRECISION ? MAX_PRECISION : precision;
    // A reading's text: at most 20 integer digits, the point, 19 decimals and
    // the sign.
    char short_text[1 + 20 + 1 + MAX_SHORT_PRECISION];
    char general[CAPACITY];
    char *end = short_text + sizeof(short_text), *text;
    uint64_t q;
    if (!std::isfinite(v)) {
        // printf's lower-case forms, the sign bit shown for NaN as well.
        text = end - 3;
        memcpy(text, std::isnan(v) ? "nan" : "inf", 3);
        if (std::signbit(v))
            *--text = '-';
    } else if (scaled(v, precision, &q)) {
        // The sign of -0.0 and of negatives that round to zero stays.
        text = decimal_before(end, q, precision, std::signbit(v));
    } else {
        // Beyond 64 bits of scaled value (huge numbers, the longest
        // precisions): the general conversion.
        auto r = std::to_chars(general, general + sizeof(general) - 1, v, std::chars_format::fixed, precision);
        text = general;
        end = r.ec == std::errc() ? r.ptr : general;
    }
    return pad_into(out, text, (size_t)(end - text), width);
}

} // namespace fixed_fmt
