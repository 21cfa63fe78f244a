// PMBus regulators on I2C bus 0: the command codes kestrel uses, the VR type
// numbers, and the PMBus number formats (LINEAR11, LINEAR16 and the
// VOUT_MODE byte). Header-only and shared by the tool and the emulator, so
// a format is written once.
#pragma once
#include <cmath>
#include <cstdint>

#include "libsmu/util/math.h"
#include "regfields.h"

// Command codes (data little-endian, a word is two bytes).
enum : uint8_t {
    PMBUS_PAGE = 0x00,
    PMBUS_OPERATION = 0x01,
    PMBUS_T14_ISCALE = 0x0B, // type 14, page 2: current scale code, bits 2:0
    PMBUS_T12_VIN = 0x0C,    // types 12, 13: one byte each, no PEC
    PMBUS_T12_VOUT = 0x0D,
    PMBUS_T12_IOUT = 0x0E,
    PMBUS_T12_TEMP = 0x0F,
    PMBUS_T13_VCODE_HI = 0x12, // type 13 output-voltage code, high byte
    PMBUS_T13_VCODE_LO = 0x13, // and low byte
    PMBUS_VOUT_MODE = 0x20,
    PMBUS_VOUT_COMMAND = 0x21,
    PMBUS_VOUT_DROOP = 0x28,
    PMBUS_T14_VSTEP = 0x5E,  // type 14: bit 11 selects 1/256 V steps
    PMBUS_T7_ISCALE = 0x78,  // type 7 current scale code, bits 2:0
    PMBUS_T7_VSTEP = 0x7C,   // type 7, page 2: bit 1 selects 10 mV steps
    PMBUS_READ_VIN = 0x88,
    PMBUS_READ_IIN = 0x89,
    PMBUS_READ_VOUT = 0x8B,
    PMBUS_READ_IOUT = 0x8C,
    PMBUS_READ_TEMPERATURE_1 = 0x8D,
    PMBUS_READ_POUT = 0x96,
    PMBUS_READ_PIN = 0x97,
    PMBUS_MFR_ID = 0x99,
    PMBUS_MFR_MODEL = 0x9A,
    PMBUS_OVP_LIMIT = 0xA5,  // low byte in 10 mV units
    PMBUS_T7_VIN = 0xA7,
    PMBUS_T7_VOUT = 0xA8,
    PMBUS_T7_IOUT = 0xA9,
    PMBUS_T7_TEMP = 0xAA,
    PMBUS_IC_DEVICE_ID = 0xAD,
    PMBUS_MP2882_VSTEP = 0xB2, // types 5, 6: output-voltage step selection
    PMBUS_MP2855_MODE = 0xC1,  // type 3: bits 15:14 VID step, bits 9:6 interface
};

// Fields of the family registers (bit positions within the word).
REG32(MP2855_MODE, 0xC1)
FIELD(MP2855_MODE, IFACE, 6, 4)
FIELD(MP2855_MODE, VID_STEP, 14, 2)
REG32(MP2882_VSTEP, 0xB2)
FIELD(MP2882_VSTEP, LO, 10, 2)
FIELD(MP2882_VSTEP, HI, 14, 2)
REG32(VOUT_DROOP, 0x28)
FIELD(VOUT_DROOP, RDROOP, 0, 6)
constexpr uint8_t PMBUS_OPERATION_ON = 0x80, PMBUS_OPERATION_SOFT_OFF = 0x40;
constexpr int MP2882_DROOP_UNIT = 20;

// VR types (regulator families); 0 and unlisted values behave like 17.
enum : int {
    VR_TYPE_IR35217 = 1,
    VR_TYPE_XPDE132G5D = 2,
    VR_TYPE_MP2855 = 3,
    VR_TYPE_PI3040 = 4,
    VR_TYPE_MP2882 = 5,
    VR_TYPE_MP2882_BOARD = 6,
    VR_TYPE_MP2825 = 7,
    VR_TYPE_8 = 8,
    VR_TYPE_XPDE192C3B = 9,
    VR_TYPE_XPDE19283B = 10,
    VR_TYPE_MPQ8655 = 11,
    VR_TYPE_ISM6636B = 12,
    VR_TYPE_ISM6636C = 13,
    VR_TYPE_14 = 14,
    VR_TYPE_15 = 15,
    VR_TYPE_16 = 16,
    VR_TYPE_17 = 17,
    VR_TYPE_UNKNOWN = 18,
    VR_TYPE_MAX = 18,
};

// LINEAR11: a 5-bit two's-complement exponent in bits 15:11 and an 11-bit
// two's-complement mantissa in bits 10:0, value mantissa * 2^exponent in
// single precision (0xD3C0 is 15.0, 0xF7FF is -0.25).
inline int pmbus_linear11_exponent(uint16_t w) { return regfields::sext32(w >> 11, 5); }
inline int pmbus_linear11_mantissa(uint16_t w) { return regfields::sext32(w & 0x7FFu, 11); }
inline float pmbus_linear11(uint16_t w)
{
    return (float)pmbus_linear11_mantissa(w) * math_pow(pmbus_linear11_exponent(w), 2.0f);
}
// The LINEAR11 word nearest to v with the most mantissa bits; false (and
// nothing stored) for a value that no word holds or that is not finite.
inline bool pmbus_to_linear11(double v, uint16_t *w)
{
    if (!std::isfinite(v))
        return false;
    for (int e = -16; e <= 15; e++) {
        double m = std::nearbyint(v / std::ldexp(1.0, e));
        if (m >= -1024 && m <= 1023) {
            *w = (uint16_t)(((unsigned)(e & 0x1F) << 11) | ((unsigned)(int)m & 0x7FFu));
            return true;
        }
    }
    return false;
}

// VOUT_MODE: linear when bits 7:5 are 000; the exponent is bits 4:0 as a
// 5-bit two's-complement number. A VID or direct mode byte (0x21, 0x40)
// carries no exponent: false.
inline bool pmbus_vout_mode_linear(uint8_t mode, int *exponent)
{
    if (mode & 0xE0)
        return false;
    *exponent = regfields::sext32(mode & 0x1Fu, 5);
    return true;
}
inline uint8_t pmbus_vout_mode_byte(int exponent) { return (uint8_t)(exponent & 0x1F); }

// LINEAR16: the word as an unsigned mantissa times 2^exponent (the exponent
// from VOUT_MODE).
inline float pmbus_linear16(uint16_t w, int exponent) { return (float)w * math_pow(exponent, 2.0f); }
// The LINEAR16 code of v, truncated toward zero; false (nothing stored) for
// a value that is negative, not finite or above the word.
inline bool pmbus_to_linear16(double v, int exponent, uint16_t *w)
{
    if (!std::isfinite(v) || v < 0)
        return false;
    double c = std::trunc(v / (double)math_pow(exponent, 2.0f));
    if (c > 0xFFFF)
        return false;
    *w = (uint16_t)c;
    return true;
}
