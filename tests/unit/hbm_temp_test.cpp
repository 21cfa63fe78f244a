// HBM PHY and test-port arithmetic: the P1500 control words, the byte
// enables of a PHY field write, the memory-clock code of the temperature
// set-up and the decoding of temperature readings.
#include <gtest/gtest.h>

#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/hw/umc/umc_ops.h"

TEST(P1500, ControlWords)
{
    struct Case {
        uint32_t len, instr, ch;
        p1500_step step;
        uint32_t word;
    } cases[] = {
        // stack temperature: 9 bits, instruction 0x0F, channel 0, single read
        {9, 0x0F, 0, P1500_STEP_SINGLE, 0x01200F0D},
        // channel temperature: 36 bits, instruction 0x15, channel 5, started
        {36, 0x15, 5, P1500_STEP_START, 0x04851559},
        // channel 7 shows in both channel fields
        {36, 0x15, 7, P1500_STEP_START, 0x04871579},
        // the longest read the buffer takes
        {256, 0xFF, 0, P1500_STEP_START, 0x2000FF09},
    };
    for (auto &c : cases)
        EXPECT_EQ(p1500_ctrl_word(c.len, c.instr, c.ch, c.step), c.word) << c.len << " " << c.instr;
    EXPECT_EQ(P1500_SHIFT_WORD, 7u);
}

TEST(PhyWindow, ByteEnablesCoverTheField)
{
    struct Case {
        uint32_t shift, width, enables;
    } cases[] = {
        {0, 1, 0x1},   {8, 1, 0x2},   {0, 2, 0x1},   {0, 30, 0xF},  {0, 32, 0xF}, // the fields in use
        {4, 8, 0x3},   {7, 2, 0x3},   {12, 8, 0x6},  {31, 1, 0x8},               // crossing a byte
        {0, 17, 0x7},  {0, 18, 0x7},  {0, 25, 0xF},  {0, 26, 0xF},  {8, 17, 0xE}, // widths 17-18, 25-26
        {0, 0, 0},     {30, 3, 0},    {32, 1, 0},                                // outside 32 bits
    };
    for (auto &c : cases)
        EXPECT_EQ(phy_byte_enables(c.shift, c.width), c.enables) << c.shift << ":" << c.width;
}

TEST(HbmTemp, ClockCode)
{
    struct Case {
        uint32_t mhz;
        uint32_t nearest, up;
    } cases[] = {
        {800, 5, 5},  {799, 5, 5},   {1000, 5, 6}, {1600, 6, 6}, {50, 1, 1},
        {75, 2, 2},   {25, 0, 0},    {24, 0, 0},   {0, 0, 0}, // below 25 MHz the ratio is 1
    };
    for (auto &c : cases) {
        EXPECT_EQ(hbm_temp_clock_code(c.mhz, false), c.nearest) << c.mhz;
        EXPECT_EQ(hbm_temp_clock_code(c.mhz, true), c.up) << c.mhz;
    }
}

TEST(HbmTemp, Readings)
{
    struct Case {
        uint32_t raw;
        float c;
    } cases[] = {
        {0x0F3, 81.0f}, {0x0F2, 0.0f}, {0x051, 0.0f}, {0x001, -40.0f}, {0x1FF, 215.0f},
        {0xFFFFFE00 | 0x0F3, 81.0f}, // bits above the reading are not part of it
    };
    for (auto &c : cases)
        EXPECT_EQ(hbm_reading_celsius(c.raw), c.c) << std::hex << c.raw;

    // A channel read-out: four 9-bit readings, the last across the words.
    uint64_t bits = 0;
    const uint32_t r[4] = {0x0A3, 0x1F1, 0x003, 0x155};
    for (int k = 0; k < 4; k++)
        bits |= (uint64_t)r[k] << (9 * k);
    const uint32_t words[2] = {(uint32_t)bits, (uint32_t)(bits >> 32)};
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(hbm_channel_reading(words, k), r[k]) << k;
    EXPECT_EQ(hbm_channel_reading(std::span<const uint32_t>(words, 1), 3), 0u); // needs the second word
    EXPECT_EQ(hbm_channel_reading(words, 4), 0u);
}
