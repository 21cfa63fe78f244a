// PMBus number formats and the family decoders as tables of exact values.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/hw/smuio/pmbus.h"

namespace {

// Checks the PMBus number conversions against tables of raw words and values. The linear formats
// are tested in both directions, the mode byte supplies the exponent that linear16 needs, and the
// step functions give volts per VID code. The family tests look up a type with pmbus_family_of,
// pick one of its readings and decode a raw value with pmbus_decode.
TEST(PmbusFormat, Linear11BothWays)
{
    // The top five bits are a signed exponent and the low eleven a signed mantissa. 0xD3C0 splits
    // into -6 and 960, and 960 / 64 = 15.
    struct {
        uint16_t word;
        float value;
    } rows[] = {
        {0xD3C0, 15.0f},              // exponent -6, mantissa 960
        {0xF7FF, -0.25f},             // exponent -2, mantissa -1
        {0x03FF, 1023.0f},            // largest mantissa, exponent 0
        {0x0400, -1024.0f},           // smallest mantissa
        {0x7BFF, 1023.0f * 32768.0f}, // largest exponent
        {0x8001, 1.0f / 65536},       // smallest exponent
        {0x8400, -1024.0f / 65536},
        {0x0000, 0.0f},
    };
    for (auto &r : rows) {
        EXPECT_EQ(pmbus_linear11(r.word), r.value) << std::hex << r.word;
        // Encoding gives back a word of the same value.
        uint16_t w = 0;
        // One value can have several words, 15 being also mantissa 15 with exponent 0, so the
        // round trip compares values and not words.
        ASSERT_TRUE(pmbus_to_linear11(r.value, &w)) << r.value;
        EXPECT_EQ(pmbus_linear11(w), r.value) << r.value;
    }
    uint16_t w = 0x1234;
    for (double bad : {1.0e12, (double)NAN, (double)INFINITY, -(double)INFINITY})
        EXPECT_FALSE(pmbus_to_linear11(bad, &w)) << bad;
    // A refused value must leave the caller's word as it was.
    EXPECT_EQ(w, 0x1234);
}

TEST(PmbusFormat, VoutModeAndLinear16)
{
    // The format is linear only when the top three bits are zero. The low five are then a signed
    // exponent, so 0x17 is 23 - 32 = -9, while 0x97 has bit 7 set and is refused.
    struct {
        uint8_t mode;
        bool linear;
        int exponent;
    } modes[] = {
        {0x17, true, -9}, {0x14, true, -12}, {0x00, true, 0},   {0x0F, true, 15},
        {0x10, true, -16}, {0x21, false, 0}, {0x40, false, 0}, {0x97, false, 0}, {0x3F, false, 0},
    };
    for (auto &m : modes) {
        // 99 lies outside the exponent range of -16 to 15, so it shows whether the output was
        // written.
        int e = 99;
        EXPECT_EQ(pmbus_vout_mode_linear(m.mode, &e), m.linear) << std::hex << (int)m.mode;
        EXPECT_EQ(e, m.linear ? m.exponent : 99) << std::hex << (int)m.mode;
    }
    EXPECT_EQ(pmbus_linear16(435, -9), 0.849609375f);
    EXPECT_EQ(pmbus_linear16(3481, -12), 0.849853515625f);
    EXPECT_EQ(pmbus_linear16(0xFFFF, -9), 65535.0f / 512);
    uint16_t w = 0;
    ASSERT_TRUE(pmbus_to_linear16(0.85f, -9, &w));
    EXPECT_EQ(w, 435);
    // 0.85 * 4096 is about 3481.6, so the expected 3481 shows that encoding drops the fraction
    // instead of rounding.
    ASSERT_TRUE(pmbus_to_linear16(0.85f, -12, &w));
    EXPECT_EQ(w, 3481);
    w = 7;
    // 128 * 512 is 65536, one more than sixteen bits can hold. Negative values are refused too.
    for (double bad : {-0.001, 128.0, (double)NAN, (double)INFINITY})
        EXPECT_FALSE(pmbus_to_linear16(bad, -9, &w)) << bad;
    EXPECT_EQ(w, 7);
}

TEST(PmbusFormat, VidSteps)
{
    EXPECT_EQ(mp2855_vrmode_to_vidstep(0), 0.00625f);
    EXPECT_EQ(mp2855_vrmode_to_vidstep(1), 0.005f);
    EXPECT_EQ(mp2855_vrmode_to_vidstep(2), 0.002f);
    EXPECT_EQ(mp2855_vrmode_to_vidstep(3), 0.002f);
    // Bit 0 wins over the others: 0xD also has the bits of 0xC, yet gives 0.005. Bit 1 changes
    // nothing between 0x8 and 0xA, and modes with neither bit 0 nor bit 3 take the last step.
    struct {
        uint32_t m;
        float step;
    } mp2882[] = {{0x1, 0.005f}, {0xD, 0.005f}, {0x8, 0.001952125f}, {0xA, 0.001952125f},
                  {0xC, 0.00390625f}, {0x0, 0.00626f}, {0x6, 0.00626f}};
    for (auto &r : mp2882)
        EXPECT_EQ(mp2882_vr_mode_to_vidstep(r.m), r.step) << r.m;
}

// Every family's telemetry decoder on a raw value.
TEST(PmbusFormat, FamilyDecoders)
{
    // For type 3 the outmode is either an exponent, as with -9, or a VID marker with the step mode
    // in its low bits: 0xFF000001 makes code 170 worth 170 * 0.005 = 0.85. Signs differ by family
    // as well: type 11 keeps a sign bit beside the magnitude, so 0x219 is -25, while type 7 uses
    // two's complement.
    struct {
        int type;
        pmbus_reading pmbus_family::*which;
        uint32_t raw;
        int outmode;
        float value;
    } rows[] = {
        {12, &pmbus_family::temp, 100, 0, 25.0f},
        {12, &pmbus_family::temp, 60, 0, 241.0f},
        {13, &pmbus_family::temp, 75, 0, 0.0f},
        {11, &pmbus_family::temp, 0x219, 0, -25.0f},
        {11, &pmbus_family::temp, 0x019, 0, 25.0f},
        {7, &pmbus_family::temp, 0xFFE7, 0, -25.0f},
        {14, &pmbus_family::temp, 0x01C8, 0, 200.0f},
        {16, &pmbus_family::temp, 2534, 0, 25.34f},
        {15, &pmbus_family::temp, 0xD3C0, 0, 15.0f},
        {1, &pmbus_family::temp, 0xF7FF, 0, -0.25f},
        {7, &pmbus_family::vin, 0xFD80, 0, 12.0f},
        {12, &pmbus_family::vin, 192, 0, 12.0f},
        {11, &pmbus_family::vin, 480, 0, 12.0f},
        {14, &pmbus_family::vin, 0xFCC0, 0, 12.0f},
        {3, &pmbus_family::vout, 0x0AA, (int)0xFF000001u, 0.85f},
        {3, &pmbus_family::vout, 0x8AA, (int)0xFF000000u, 170 * 0.00625f},
        {3, &pmbus_family::vout, 435, -9, 0.849609375f},
        {5, &pmbus_family::vout, 0xF0AA, 1, 0.85f},
        {5, &pmbus_family::vout, 512, 8, 512 * 0.001952125f},
        {7, &pmbus_family::vout, 0xFCAA, 0, 0.85f},
        {13, &pmbus_family::vout, 55, 0, 0.85f},
        {12, &pmbus_family::vout, 12, 0, 0.84f},
        {11, &pmbus_family::vout, 680, 0, 0.85f},
        {15, &pmbus_family::vout, 870, 0, 870.0f / 1024},
        {16, &pmbus_family::vout, 0xB366, 0, 870.0f / 1024},
        {2, &pmbus_family::vout, 3481, -12, 0.849853515625f},
        {12, &pmbus_family::iout, 187, 0, 4.98f},
        {11, &pmbus_family::iout, 320, 0, 20.0f},
    };
    for (auto &r : rows) {
        // The member pointer selects temp, vin, vout or iout from the family, so one loop covers
        // all four readings.
        const pmbus_reading &rd = pmbus_family_of(r.type).*r.which;
        EXPECT_FLOAT_EQ(pmbus_decode(rd, r.raw, r.outmode), r.value) << "type " << r.type << " raw " << r.raw;
    }
}

TEST(PmbusFormat, FamilyTableShape)
{
    // Unlisted types behave like type 17.
    EXPECT_EQ(pmbus_family_of(0).type, 17);
    EXPECT_EQ(pmbus_family_of(99).type, 17);
    EXPECT_EQ(pmbus_family_of(-1).type, 17);
    // The unpaged families listed here have a max_page of 0, and the limit for paged ones varies
    // from 1 to 29.
    struct {
        int type;
        bool paged;
        int max_page;
    } pages[] = {{1, false, 0}, {2, true, 1},  {3, true, 29},  {5, true, 1},   {7, true, 2},   {11, false, 0},
                 {12, false, 0}, {13, false, 0}, {14, true, 2}, {15, false, 0}, {16, false, 0}, {18, true, 2}};
    for (auto &p : pages) {
        EXPECT_EQ(pmbus_family_of(p.type).paged, p.paged) << p.type;
        EXPECT_EQ(pmbus_family_of(p.type).max_page, p.max_page) << p.type;
    }
}

} // namespace
