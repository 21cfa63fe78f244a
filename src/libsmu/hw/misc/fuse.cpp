/*
 * Converts the 64-bit UID to and from serial-number text and reads bit fields out of the fuse
 * registers. read_sid chains read_uid and uid2sn, whose result lives in the shared buffer sn_no.
 * sn2uid goes the other way and checks nothing but the length, so text from outside should first
 * pass sn_text_problem. read_fuse is a signed front to extract_bits, which joins a field from one
 * or two registers.
 */
#include "libsmu/hw/misc/fuse.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "smn/smn.h"

char sn_no[40];

// Returns 64 bits because the top digit's weight, 37^7 = 94931877133, does not fit in 32. An
// exponent of 0 gives 1.
uint64_t pow_int(uint32_t base, uint32_t n)
{
    uint64_t r = 1;
    while (n--)
        r *= base;
    return r;
}

// Digit 1..26 is a letter, 27..36 a decimal digit; 0 stands for nothing.
static char uid_digit_char(uint64_t digit)
{
    if (digit >= 1 && digit <= 26)
        return (char)(digit + 64);
    if (digit >= 27 && digit <= 36)
        return (char)(digit + 21);
    return '?';
}

// Splits off the digits from the highest weight down. Each remainder is below the weight just
// used, so later digits stay within 36; only the first can be larger, up to 46 for an all-ones
// UID.
static void uid_digits(uint64_t uid, uint64_t digit[UID_DIGITS])
{
    uint64_t p = uid >> UID_DIGITS_SHIFT;
    for (unsigned r = 0; r < UID_DIGITS; r++) {
        uint64_t w = pow_int(UID_DIGIT_BASE, UID_DIGITS - 1 - r);
        digit[r] = p / w;
        p -= digit[r] * w;
    }
}

bool uid_digits_valid(uint64_t uid)
{
    uint64_t digit[UID_DIGITS];
    uid_digits(uid, digit);
    for (uint64_t d : digit)
        if (d > 36)
            return false;
    return true;
}

const char *uid2sn(uint64_t uid)
{
    uint64_t digit[UID_DIGITS];
    uid_digits(uid, digit);
    char letters[UID_DIGITS + 1];
    size_t n = 0;
    // Zero digits are dropped, so the text can be shorter than 16 characters, and sn2uid then
    // returns 0 for it.
    for (uint64_t d : digit)
        if (d != 0)
            letters[n++] = uid_digit_char(d);
    letters[n] = '\0';
    uint32_t lo = (uint32_t)uid;
    snprintf(sn_no, sizeof(sn_no), "%s%02d%02d%02d%02d", letters, (int)FIELD_EX32(lo, UID_LO, F1),
             (int)FIELD_EX32(lo, UID_LO, F2), (int)FIELD_EX32(lo, UID_LO, F3), (int)FIELD_EX32(lo, UID_LO, F4));
    return sn_no;
}

// Inverse of uid_digit_char: 'A' and 'a' give 1, '0' gives 27. Any other character counts as 0,
// the same as no digit.
static uint64_t sn_char_digit(char c)
{
    if (c >= '0' && c <= '9')
        return (uint64_t)(c - 21);
    if (c >= 'A' && c <= 'Z')
        return (uint64_t)(c - 64);
    if (c >= 'a' && c <= 'z')
        return (uint64_t)(c - 96);
    return 0;
}

static unsigned sn_number(const char *two)
{
    return (unsigned)(two[0] - '0') * 10 + (unsigned)(two[1] - '0');
}

uint64_t sn2uid(const char *sn)
{
    if (strnlen(sn, SN_MIN_LENGTH) < SN_MIN_LENGTH)
        return 0;
    uint64_t p = 0;
    for (unsigned i = 0; i < UID_DIGITS; i++)
        p += sn_char_digit(sn[i]) * pow_int(UID_DIGIT_BASE, UID_DIGITS - 1 - i);
    // The numbers are ORed in unmasked: a first number of 40 needs six bits and would reach into
    // the digits above it.
    return p << UID_DIGITS_SHIFT | (uint64_t)sn_number(sn + 8) << R_UID_LO_F1_SHIFT |
           (uint64_t)sn_number(sn + 10) << R_UID_LO_F2_SHIFT | (uint64_t)sn_number(sn + 12) << R_UID_LO_F3_SHIFT |
           (uint64_t)sn_number(sn + 14) << R_UID_LO_F4_SHIFT;
}

const char *sn_text_problem(const char *sn)
{
    if (strnlen(sn, SN_MIN_LENGTH) < SN_MIN_LENGTH)
        return "is shorter than 16 characters";
    for (unsigned i = 8; i < SN_MIN_LENGTH; i++)
        if (!isdigit((unsigned char)sn[i]))
            return "has a non-digit in characters 9 to 16";
    static const unsigned length[4] = {R_UID_LO_F1_LENGTH, R_UID_LO_F2_LENGTH, R_UID_LO_F3_LENGTH,
                                       R_UID_LO_F4_LENGTH};
    // sn_number assumes decimal digits, so this runs only after the digit check. A first number of
    // 32 fails, since five bits hold at most 31.
    for (unsigned f = 0; f < 4; f++)
        if (!regfields::fits(length[f], sn_number(sn + 8 + 2 * f)))
            return "has a number above its field (at most 31, 63, 63, 31)";
    return nullptr;
}

int read_uid(int dev, uint64_t *uid)
{
    uint32_t lo = 0, hi = 0;
    if (smn_read(dev, R_FUSE_UID_LO, &lo) < 0 || smn_read(dev, R_FUSE_UID_HI, &hi) < 0)
        return -1;
    *uid = (uint64_t)hi << 32 | lo;
    return 0;
}

const char *read_sid(int dev)
{
    uint64_t uid;
    if (read_uid(dev, &uid) < 0)
        return nullptr;
    return uid2sn(uid);
}

// A field of up to 32 bits touches at most two registers. Start 60 with length 8 takes the top
// four bits of word 1 and the low four of word 2; the second register is read only when the field
// crosses.
int extract_bits(int dev, uint32_t base_reg, uint32_t start, uint32_t length, uint32_t *out)
{
    if (length == 0 && start < FUSE_BITS)
        return 0;
    // A field must lie inside the array: a longer one would read registers
    // past its last word.
    if (length == 0 || length > 32 || start >= FUSE_BITS || (uint64_t)start + length > FUSE_BITS)
        return -1;
    regfields::Span at = regfields::span_of(start, length);
    printf("start_line %d(%d/%d), end_line %d(%d + %d - 1/%d)\n", (int)at.first, (int)start, 32, (int)at.last,
           (int)start, (int)length, 32);
    uint32_t w0 = 0, w1 = 0;
    if (smn_read(dev, base_reg + (uint32_t)at.first, &w0) < 0)
        return -1;
    if (at.crosses() && smn_read(dev, base_reg + (uint32_t)at.last, &w1) < 0)
        return -1;
    *out = regfields::extract_across(w0, w1, at.shift, length);
    return 0;
}

// The 64-bit result keeps a full 32-bit field of ones (4294967295) distinct from the -1 of a
// failure.
int64_t read_fuse(int dev, int start_bit, int length)
{
    uint32_t value = 0;
    if (start_bit < 0 || length < 0)
        return -1;
    if (extract_bits(dev, R_FUSE_ARRAY, (uint32_t)start_bit, (uint32_t)length, &value) < 0)
        return -1;
    return value;
}
