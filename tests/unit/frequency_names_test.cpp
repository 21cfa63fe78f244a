// The frequency command's clock names: which clock a name or id selects,
// including the prefixes that do and do not match.
#include <gtest/gtest.h>

#include <string>

#include "frequency.h"

TEST(FrequencyClockNames, NameToId)
{
    struct Case {
        const char *text;
        int id;
    } cases[] = {
        {"gfxclk", 0},    {"gfxc", 0},       {"gfxclk1", 0},    {"gfx", -1},       {"gfxaltclk", 10},
        {"gfxa", 10},     {"gfxmpclk", 13},  {"fclk", 2},       {"fclkx", 2},      {"fc", -1},
        {"lclk", 9},      {"smnclk", 6},     {"mp0clk", 5},     {"mp1clk", 7},     {"mp2", -1},
        {"socclk", 1},    {"waflclk", 8},    {"walfclk", -1},   {"uclk_b", 4},     {"uclkb", 3},
        {"uclk", 3},      {"uclk_", 3},      {"encclk", 11},    {"decclk", 11},    {"memclk", 14},   {"mem", -1},
        {"memory", -1},   {"memclkx", -1},
        {"0", 0},         {"12", 12},        {"14", 14},        {"15", -1},        {"4294967296", -1},
        {"3x", -1},       {"", -1},          {"GFXCLK", -1},    {"bogus", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clock_name_to_id(c.text), c.id) << '"' << c.text << '"';
}

TEST(FrequencyClockNames, IdToNameAndInstance)
{
    EXPECT_EQ(get_clock_slice_num(), 14u);
    EXPECT_STREQ(clock_id_to_name(8), "walfclk");
    EXPECT_STREQ(clock_id_to_name(12), "decclk");
    EXPECT_STREQ(clock_id_to_instance(4), "clk1,inst 1,slice 0");
    EXPECT_STREQ(clock_id_to_instance(14), "soft virtual");
    EXPECT_EQ(clock_id_to_name(15), nullptr);
    EXPECT_EQ(clock_id_to_instance(15), nullptr);
    // Every printed name but the two the matcher does not know leads back to its id.
    for (uint32_t id = 0; id <= 14; id++) {
        std::string n = clock_id_to_name(id);
        if (n != "walfclk" && n != "decclk") {
            EXPECT_EQ(clock_name_to_id(n.c_str()), (int)id) << n;
        }
    }
}
