// The graphics clock's pure arithmetic: target voltages, the ladder codes of
// a voltage and the divider of graphics DFS output 1 while stretching.
#include <gtest/gtest.h>

#include "libsmu/hw/clock/afll_regs.h"
#include "libsmu/hw/clock/clock_stretcher.h"
#include "libsmu/hw/clock/gfx_clock.h"

TEST(GfxClock, TargetVoltageSteps)
{
    // The steps sit 0.00001 GHz above 1.1, 1.2, 1.3 and 1.4 GHz.
    const struct {
        float f, volts;
    } cases[] = {{0.5f, 0.8f},     {1.1f, 0.8f},        {1.11f, 0.8375f}, {1.2f, 0.8375f},  {1.21f, 0.86875f},
                 {1.3f, 0.86875f}, {1.300011f, 0.925f}, {1.4f, 0.925f},   {1.41f, 0.975f}, {2.1f, 0.975f}};
    for (auto &c : cases)
        EXPECT_EQ(generate_target_vol(0, c.f), c.volts) << c.f;
}

TEST(GfxClock, LadderCodesOfAVoltage)
{
    const struct {
        float volts, scale;
        int ideal, code;
    } cases[] = {
        {1.0f, 1.0f, 0, 0},       {1.0f, 1.03f, 0, 31},    {0.8f, 1.0f, -102, -102}, {0.8f, 1.03f, -102, -74},
        {0.975f, 0.99f, -12, -22}, {1.2f, 1.0f, 102, 102}, {0.5f, 1.02f, -256, -240},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.volts);
        EXPECT_EQ(rladr_ideal_code(c.volts), c.ideal);
        EXPECT_EQ(rladr_code_for(c.volts, c.scale), c.code);
    }
    // The 9-bit field: above 256 negative, 256 itself positive.
    const struct {
        uint32_t field;
        int code;
    } fields[] = {{0x000, 0}, {0x0FF, 255}, {0x100, 256}, {0x101, -255}, {0x1AD, -83}, {0x1FF, -1}, {0x3FF, -1}};
    for (auto &f : fields)
        EXPECT_EQ(rladr_field_to_code(f.field), f.code) << f.field;
}

TEST(GfxClock, Dfs1DividerForRunningDidAndAmount)
{
    // Columns: amount codes 1, 2, 3, 4, 5 (and 0, which shortens as 5 does).
    const struct {
        uint32_t did;
        uint32_t out[6];
    } rows[] = {
        {8, {8, 8, 8, 8, 8, 8}},            {20, {18, 18, 18, 20, 20, 20}},     {40, {34, 36, 36, 38, 40, 40}},
        {64, {54, 56, 58, 60, 62, 62}},     {80, {73, 74, 75, 76, 79, 79}},     {100, {93, 94, 96, 97, 99, 99}},
        {120, {112, 112, 114, 116, 118, 118}}, {127, {127, 127, 127, 127, 127, 127}},
    };
    const uint32_t amounts[6] = {1, 2, 3, 4, 5, 0};
    for (auto &r : rows)
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(dfs1_did_for(r.did, amounts[i]), r.out[i]) << "did " << r.did << " amount " << amounts[i];
}
