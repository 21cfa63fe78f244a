// Pure parts of the request catalogue: the VID code of a voltage and the
// name tables.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/hw/message/tool_message.h"

// Compares the voltage conversion and the name lookups with fixed expected results, including
// inputs they refuse.
TEST(Fv2vid, CodesAndRefusals)
{
    struct {
        float volts;
        // Codes count down from 1.55 V in 6.25 mV steps, so 0.8 V gives 0.75 / 0.00625 = 120; -1
        // means refused.
        int vid;
    } cases[] = {
        {1.55f, 0},     {1.54375f, 1}, {0.8f, 120},   {0.75f, 128}, {1.0f, 88}, {0.0f, 248},
        {-0.04375f, 255}, // the lowest code
        {1.5501f, -1},  {1.6f, -1},    {-0.05f, -1},  {NAN, -1},    {INFINITY, -1}, {-INFINITY, -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(fv2vid(c.volts), c.vid) << c.volts;
}

TEST(CatalogueNames, ClocksTemperaturesFeatures)
{
    EXPECT_STREQ(ppclk_id_to_name(0), "gfxclk");
    EXPECT_STREQ(ppclk_id_to_name(3), "fclk");
    // An id without a clock name yields a null pointer, whereas get_temp_type_name(10) below
    // returns placeholder text.
    EXPECT_EQ(ppclk_id_to_name(4), nullptr);
    EXPECT_STREQ(get_temp_type_name(7), "vr_mem1");
    EXPECT_STREQ(get_temp_type_name(9), "plx");
    EXPECT_STREQ(get_temp_type_name(10), "unkown");
    // This table is indexed directly, so no lookup function handles an out-of-range index.
    EXPECT_STREQ(pm_feature_names[7], "ppt(package/proudct power tracking) wall");
    EXPECT_STREQ(pm_feature_names[30], "firmware thermal notify to driver");
}
