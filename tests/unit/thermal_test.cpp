// Temperature codes, diode names and registers, the calibration formula,
// trip codes and DTS words: exact values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "libsmu/hw/smuio/dts.h"
#include "libsmu/hw/thermal/thermal.h"

TEST(ThermalCodes, TemperatureCode)
{
    struct {
        uint32_t code;
        float t;
    } cases[] = {{0, -49.0f}, {0x188, 0.0f}, {0x588, 128.0f}, {0xFFF, 462.875f}, {0x189, 0.125f}};
    for (auto &c : cases)
        EXPECT_EQ(rdi2temperature(c.code), c.t) << std::hex << c.code;
}

TEST(ThermalCodes, DiodeNamesAndStatusRegisters)
{
    struct {
        int index;
        const char *name;
        uint32_t addr; // SMN byte address of the status word
    } cases[] = {
        {0, "rdi0l0", 0x59834},   {0x0F, "rdi0l15", 0x59870}, {0x10, "rdi0r0", 0x59874},
        {0x35, "rdi1r5", 0x59918}, {64, "rdi2l0", 0x59954},    {95, "rdi2r15", 0x599D0},
    };
    for (auto &c : cases) {
        char *name = get_rdi_name(c.index);
        EXPECT_STREQ(name, c.name);
        free(name);
        EXPECT_EQ(thm_rdi_status_reg(c.index) << 2, c.addr) << c.index;
    }
    // Past the diodes the name is that of index 96.
    for (int i : {96, 97, 500}) {
        char *name = get_rdi_name(i);
        EXPECT_STREQ(name, "rdi3l0");
        free(name);
    }
    EXPECT_EQ(get_rdi_num(), 96);
    EXPECT_EQ(get_ext_tdiode_num(), 3);
}

TEST(ThermalCodes, CalibratedTemperature)
{
    struct {
        tdiode_calib c;
        uint32_t z;
        float t;
        int32_t t_bin;
    } cases[] = {
        // L = 1500 * 1382 >> 11 = 1012, Q = 3 * 282^2 >> 16 = 3
        {{1500, 3, 700, 0, 12, 1100, 1}, 1382, 74.25f, 74},
        // negative quarter degrees: t4 = -10
        {{0, 0, 10, 0, 0, 0, 1}, 0, -2.5f, -3},
        // a negative gain: L = -1500 * 1000 >> 11 (unsigned), sign-extended from 12 bits = -733
        {{-1500, 2, 100, 5, -20, 900, -1}, 1000, -202.0f, -202},
        // the quadratic term keeps 8 bits: 63 * 2047^2 >> 16 = 4028 -> 188
        {{0, 63, 0, 0, 0, 0, 1}, 2047, -47.0f, -47},
        {{0, 63, 0, 0, 0, 0, -1}, 2047, 47.0f, 47},
        // Z below zt: 16 * 512^2 >> 16 = 64; t_bin rounds toward minus infinity
        {{0, 16, 0, 3, 0, 1000, 1}, 488, -15.25f, -16},
    };
    for (auto &c : cases) {
        int32_t t_bin = 12345;
        EXPECT_EQ(tdiode_temperature(&c.c, c.z, &t_bin), c.t) << c.z;
        EXPECT_EQ(t_bin, c.t_bin) << c.z;
    }
}

TEST(ThermalCodes, FuseTrimSlots)
{
    struct {
        int index, slot;
    } cases[] = {{0, 32},  {96, 32}, {1, 1},   {31, 31}, {32, 65}, {97, 65},
                 {33, 34}, {63, 64}, {64, 97}, {98, 97}, {65, 67}, {95, 97}};
    for (auto &c : cases)
        EXPECT_EQ(thm_fuse_dt_slot(c.index), c.slot) << c.index;
}

TEST(ThermalCodes, TripCodes)
{
    struct {
        int t;
        uint32_t code;
    } cases[] = {{0, 0x31}, {105, 0x9A}, {206, 0xFF}, {-49, 0}, {207, 0}};
    for (auto &c : cases)
        EXPECT_EQ(thm_hw_trip_code(c.t), c.code) << c.t;
}

TEST(ThermalCodes, DtsWords)
{
    struct {
        uint32_t word;
        float t;
    } cases[] = {{0xFFFF8000, -0.5f}, {0x002D4000, 45.25f}, {0, 0.0f}, {0x80000000, -32768.0f}, {0x00010000, 1.0f}};
    for (auto &c : cases)
        EXPECT_EQ(dts_gen_temp(c.word), c.t) << std::hex << c.word;
    EXPECT_EQ(get_dts_num(), 59);
}
