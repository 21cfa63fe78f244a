// Register and field declarations shared by the tool and the emulator.
//
//   REG32(MP1_FW_STATUS, 0xEC4009)          register number (SMN byte address / 4)
//   FIELD(MP1_FW_STATUS, STATE, 0, 2)       shift 0, width 2
//
// gives A_MP1_FW_STATUS (the SMN byte address), R_MP1_FW_STATUS (the register
// number) and R_MP1_FW_STATUS_STATE_{SHIFT,LENGTH,MASK}, used through
// FIELD_EX32 / FIELD_DP32. APERTURE32 declares an offset inside the PCI
// register aperture rather than an SMN register.
#pragma once
#include <cstdint>

#define REG32(reg, num)                                   \
    constexpr uint32_t R_##reg = (num);                   \
    constexpr uint32_t A_##reg = (uint32_t)(num) << 2;

#define APERTURE32(reg, off) constexpr uint32_t AP_##reg = (off);

#define FIELD(reg, field, shift, length)                                                      \
    constexpr uint32_t R_##reg##_##field##_SHIFT = (shift);                                   \
    constexpr uint32_t R_##reg##_##field##_LENGTH = (length);                                 \
    constexpr uint32_t R_##reg##_##field##_MASK = (uint32_t)((((uint64_t)1 << (length)) - 1) << (shift));

namespace regfields {
constexpr uint32_t mask32(unsigned shift, unsigned length)
{
    return length == 0 || shift >= 32 ? 0
         : (uint32_t)(((length >= 64 ? ~0ull : ((1ull << length) - 1))) << shift);
}
constexpr uint32_t extract32(uint32_t v, unsigned shift, unsigned length)
{
    return (v & mask32(shift, length)) >> (shift & 31);
}
constexpr uint32_t deposit32(uint32_t v, unsigned shift, unsigned length, uint32_t f)
{
    uint32_t m = mask32(shift, length);
    return (v & ~m) | ((f << (shift & 31)) & m);
}
} // namespace regfields

#define FIELD_EX32(v, reg, field) \
    regfields::extract32((v), R_##reg##_##field##_SHIFT, R_##reg##_##field##_LENGTH)
#define FIELD_DP32(v, reg, field, f) \
    regfields::deposit32((v), R_##reg##_##field##_SHIFT, R_##reg##_##field##_LENGTH, (f))
