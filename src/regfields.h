// Register and field declarations shared by the tool and the emulator.
//
//   REG32(MP1_FW_STATUS, 0xEC4009)          register number (SMN byte address / 4)
//   FIELD(MP1_FW_STATUS, STATE, 0, 2)       shift 0, width 2
//
// gives A_MP1_FW_STATUS (the SMN byte address), R_MP1_FW_STATUS (the register
// number) and R_MP1_FW_STATUS_STATE_{SHIFT,LENGTH,MASK}, used through
// FIELD_EX32 / FIELD_DP32. APERTURE32 declares an offset inside the PCI
// register aperture rather than an SMN register.
//
// Besides the compile-time names, a field can be carried at run time as a
// descriptor (FIELD_DESC gives one): tables of fields (a request's parameter
// fields, a fan controller's settings, a regulator's registers) hold
// descriptors and one walker reads or writes them with field_get/field_set,
// which refuse a value that does not fit instead of cutting it.
//
// The byte-image and bit-array helpers at the end (little-endian readers,
// sign extension, fields that cross a 32-bit word) are the one copy of that
// arithmetic in the tree.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#define REG32(reg, num)                                   \
    constexpr uint32_t R_##reg = (num);                   \
    constexpr uint32_t A_##reg = (uint32_t)(num) << 2;

#define APERTURE32(reg, off) constexpr uint32_t AP_##reg = (off);

#define FIELD(reg, field, shift, length)                                                      \
    constexpr uint32_t R_##reg##_##field##_SHIFT = (shift);                                   \
    constexpr uint32_t R_##reg##_##field##_LENGTH = (length);                                 \
    constexpr uint32_t R_##reg##_##field##_MASK = (uint32_t)((((uint64_t)1 << (length)) - 1) << (shift));

namespace regfields {

// ---------------------------------------------------------------------------
// Masks, extract and deposit

constexpr uint32_t mask32(unsigned shift, unsigned length)
{
    return length == 0 || shift >= 32 ? 0
         : (uint32_t)(((length >= 64 ? ~0ull : ((1ull << length) - 1))) << shift);
}
// The low `length` bits (length 0 to 64).
constexpr uint64_t low_mask64(unsigned length)
{
    return length >= 64 ? ~0ull : (1ull << length) - 1;
}
constexpr uint32_t extract32(uint32_t v, unsigned shift, unsigned length)
{
    return (v & mask32(shift, length)) >> (shift & 31);
}
// Deposits the low bits of f; bits of f above the field are dropped. Callers
// that take the value from outside use field_set (or check with fits) first.
constexpr uint32_t deposit32(uint32_t v, unsigned shift, unsigned length, uint32_t f)
{
    uint32_t m = mask32(shift, length);
    return (v & ~m) | ((f << (shift & 31)) & m);
}
// True when v is representable in an unsigned field of `length` bits.
constexpr bool fits(unsigned length, uint64_t v)
{
    return (v & ~low_mask64(length)) == 0;
}
// True when v is representable in a two's complement field of `length` bits.
constexpr bool fits_signed(unsigned length, int64_t v)
{
    if (length == 0)
        return false;
    if (length >= 64)
        return true;
    int64_t lo = -(int64_t)(1ull << (length - 1)), hi = (int64_t)(1ull << (length - 1)) - 1;
    return v >= lo && v <= hi;
}

// A deposit of a constant that does not fit its field fails to compile.
template <unsigned Shift, unsigned Length, uint64_t F> constexpr uint32_t deposit32_const(uint32_t v)
{
    static_assert(Shift < 32 && Length >= 1 && Shift + Length <= 32, "field outside a 32-bit register");
    static_assert(fits(Length, F), "constant does not fit its field");
    return deposit32(v, Shift, Length, (uint32_t)F);
}

// ---------------------------------------------------------------------------
// Run-time field descriptors

struct Field {
    uint32_t reg;   // register number (0 where the field lives in a word that is not a register)
    uint8_t shift;
    uint8_t length;

    constexpr uint32_t mask() const { return mask32(shift, length); }
    constexpr uint32_t get(uint32_t word) const { return extract32(word, shift, length); }
    constexpr bool fits(uint64_t v) const { return regfields::fits(length, v); }
};

// The field's value in word.
constexpr uint32_t field_get(const Field &f, uint32_t word)
{
    return f.get(word);
}
// Puts v into the field of *word. A value that does not fit leaves *word
// untouched and returns false.
constexpr bool field_set(const Field &f, uint32_t *word, uint64_t v)
{
    if (!f.fits(v))
        return false;
    *word = deposit32(*word, f.shift, f.length, (uint32_t)v);
    return true;
}

// ---------------------------------------------------------------------------
// Sign extension

// The two's complement value of the low `bits` bits of v (bits 1 to 32).
constexpr int32_t sext32(uint32_t v, unsigned bits)
{
    if (bits == 0 || bits >= 32)
        return (int32_t)v;
    uint32_t m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return (int32_t)(v ^ m) - (int32_t)m;
}

// ---------------------------------------------------------------------------
// Bit fields in an array of 32-bit words (fuse arrays, packed trims)

// Where a field of `length` bits (1 to 32) starting at bit `first_bit` of a
// word array lies: the word holding its low bits, the word holding its high
// bits (the same word when it does not cross) and its shift in the first.
struct Span {
    uint64_t first, last;
    unsigned shift;
    constexpr bool crosses() const { return first != last; }
};
constexpr Span span_of(uint64_t first_bit, unsigned length)
{
    uint64_t end = first_bit + (length ? length : 1) - 1;
    return Span{first_bit / 32, end / 32, (unsigned)(first_bit % 32)};
}
// Bits [shift, shift + length) of the 64-bit value high:low (length 0 to 32,
// shift 0 to 31): a field whose low bits are at the top of `low`.
constexpr uint32_t extract_across(uint32_t low, uint32_t high, unsigned shift, unsigned length)
{
    uint64_t both = ((uint64_t)high << 32) | low;
    return (uint32_t)((both >> (shift & 31)) & low_mask64(length > 32 ? 32 : length));
}
// The inverse: writes v into bits [shift, shift + length) of high:low.
constexpr void deposit_across(uint32_t *low, uint32_t *high, unsigned shift, unsigned length, uint32_t v)
{
    uint64_t both = ((uint64_t)*high << 32) | *low;
    uint64_t m = low_mask64(length > 32 ? 32 : length) << (shift & 31);
    both = (both & ~m) | (((uint64_t)v << (shift & 31)) & m);
    *low = (uint32_t)both;
    *high = (uint32_t)(both >> 32);
}

// ---------------------------------------------------------------------------
// Little-endian byte images (firmware tables, monitor records, ROM images)

static_assert(std::endian::native == std::endian::little, "byte images are read as little-endian");

// A value of type T at byte offset `off` of an image; the image needs no
// alignment. The caller has checked that off + sizeof(T) is inside it.
template <class T> inline T le(const uint8_t *image, size_t off)
{
    T v;
    memcpy(&v, image + off, sizeof(v));
    return v;
}
inline uint16_t le16(const uint8_t *p, size_t off = 0) { return le<uint16_t>(p, off); }
inline uint32_t le32(const uint8_t *p, size_t off = 0) { return le<uint32_t>(p, off); }
inline uint64_t le64(const uint8_t *p, size_t off = 0) { return le<uint64_t>(p, off); }
inline float lef32(const uint8_t *p, size_t off = 0) { return le<float>(p, off); }

} // namespace regfields

#define FIELD_EX32(v, reg, field) \
    regfields::extract32((v), R_##reg##_##field##_SHIFT, R_##reg##_##field##_LENGTH)
#define FIELD_DP32(v, reg, field, f) \
    regfields::deposit32((v), R_##reg##_##field##_SHIFT, R_##reg##_##field##_LENGTH, (f))
// FIELD_DP32 for a constant value: a constant wider than the field is a
// compile error instead of being cut.
#define FIELD_DP32C(v, reg, field, f) \
    regfields::deposit32_const<R_##reg##_##field##_SHIFT, R_##reg##_##field##_LENGTH, (uint64_t)(f)>((v))
// A run-time descriptor of a declared field.
#define FIELD_DESC(reg, field) \
    (regfields::Field{R_##reg, (uint8_t)R_##reg##_##field##_SHIFT, (uint8_t)R_##reg##_##field##_LENGTH})
