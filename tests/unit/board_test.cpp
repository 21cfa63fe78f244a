// The board catalogue as data: names, detection codes, channel lists and
// calibration records of every board, checked against the catalogue's
// tables written out once more here.
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/svi_cal.h"

namespace {

// One expected catalogue entry, compared field by field with what the lookups return. A change to
// a board in the catalogue has to be made here too, or the test fails.
struct BoardRow {
    // Written in decimal, though the groups of related types show only in hex: 275 is 0x113 and
    // 531 is 0x213.
    uint32_t type;
    const char *name;
    // Detection codes that must lead to this type. Several may share one, as 0x0103 and 0x1103
    // both give 277. An empty list, as for 534 and 787, means that no code is checked for the
    // board, not that a lookup is expected to fail.
    std::vector<uint32_t> codes;
    // Must agree with the number of entries in the board's string in channel_lists, since both are
    // compared with get_board_plane_num.
    uint32_t channels;
    bool svi3;
};

const BoardRow boards[] = {
    {17, "ZEB_SLT_M1", {0x0001}, 9, false},
    {18, "ZEB_DEV_F2", {0x0002}, 14, true},
    {20, "ZEB_OAM_F1", {0x0004}, 15, false},
    {22, "ZEB_OPN_QR150_MPS", {0x0005}, 7, false},
    {275, "ZEB_OAM_48_12_MPS", {0x0104}, 9, false},
    {277, "ZEB_HPC_508_MPS_MPS", {0x0103, 0x1103}, 7, false},
    {278, "ZEB_OPN_QR150_IFX", {0x0105}, 7, false},
    {529, "ZEB_SLT_M1_2DIE", {0x0201}, 9, false},
    {531, "ZEB_OAM_48_12_MPS_A05", {0x0204}, 9, false},
    {533, "ZEB_HPC_508_MPS_METAPWR", {0x0203, 0x1203}, 7, false},
    {534, "ZEB_OPN_QR150_VR2882", {}, 7, false},
    {787, "ZEB_OAM_48_12_IFX", {}, 10, false},
    {789, "ZEB_HPC_508_IFX_IFX", {0x0303, 0x1303}, 7, false},
    {790, "ZEB_OPN_ULP_QR10", {0x0205}, 9, false},
    {1045, "ZEB_HPC_508_IFX_DELTA", {0x0403, 0x1403}, 7, false},
};

// Channel lists: "NAME/VR TYPE/ADDRESS" per channel; a two-die board gives
// "die 1|die 0" addresses.
const struct {
    // Types that share one list. Type 0 has no row in boards; putting it beside 17 pins the
    // fallback, which has the same nine channels.
    std::vector<uint32_t> boards;
    // The position in the string is the channel number, so reordering entries changes what is
    // expected. The VR type is decimal, the address hexadecimal.
    const char *channels;
} channel_lists[] = {
    {{17, 790, 0}, "VDDCR_GFX/2/0x4D,VDDCR_SOC/2/0x4D,VDDIO_MEM_AB/3/0x27,VDDIO_MEM_CD/3/0x27,VDDQL_HBM_AB/3/0x26,VDDQL_HBM_CD/3/0x26,VDDIO_PCIE/7/0x64,P1V8_VORN/7/0x64,VDDCI_MEM/7/0x64"},
    {{529}, "VDDCR_GFX/5/0x20|0x24,VDDCR_SOC/5/0x20|0x24,VDDIO_MEM_AB/3/0x2A|0x27,VDDIO_MEM_CD/3/0x2A|0x27,VDDQL_HBM_AB/3/0x2C|0x2B,VDDQL_HBM_CD/3/0x2C|0x2B,VDDIO_PCIE/7/0x64,P1V8_VORN/7/0x64,VDDCI_MEM/3/0x2D"},
    {{18}, "VDDCR_GFX/9/0x60,VDDCR_SOC/9/0x60,VDDIO_MEM_AB/10/0x58,VDDQL_HBM_AB/10/0x58,VDDIO_MEM_CD/10/0x5C,VDDQL_HBM_CD/10/0x5C,VDDIO_XKVL/10/0x5A,VDDCI_MEM/10/0x5A,P1V8_VORN/10/0x5E,VDDIO_P5E/10/0x5E,P2V5_VDD_HBM/11/0x33,P0V75_VDDIO/11/0x30,P0V75_VDDAN/11/0x31,P3V3_VORN/12/0x0B"},
    {{275, 531}, "VDDCR_GFX/5/0x2B,VDDCR_SOC/5/0x2B,VDDIO_MEM_AB/5/0x27,VDDIO_MEM_CD/5/0x27,VDDQL_HBM_AB/14/0x24,VDDQL_HBM_CD/14/0x24,VDDIO_P1V8/14/0x22,VDDCI_MEM/14/0x22,VDDIO_P5E/14/0x23"},
    {{787}, "VDDCR_GFX/2/0x42,VDDCR_SOC/2/0x42,VDDIO_MEM_AB/2/0x43,VDDIO_MEM_CD/2/0x43,P1V8_VORN/10/0x60,VDDCI_MEM/10/0x60,VDDIO_PCIE/10/0x5C,P0V75_VDDAN/13/0x09,PM48VTO5V_0/10/0x1C,PM48VTO5V_1/10/0x1D"},
    {{20}, "VDDCR_GFX/5/0x2B,VDDCR_SOC/5/0x2B,VDDIO_MEM_AB/3/0x27,VDDIO_MEM_CD/3/0x27,VDDQL_HBM_AB/3/0x28,VDDQL_HBM_CD/3/0x28,VDDIO_PCIE/7/0x64,P1V8_VORN/7/0x64,VDDCI_MEM/7/0x64,P2V5_VDD_HBM/13/0x0A,P0V75_VDDAN/13/0x08,P3V3_VDDIO/12/0x0B,PM48VTO5V_0/16/0x5C,PM48VTO5V_1/16/0x5E,PM48VTO12V/15/0x1C"},
    {{277, 533}, "VDDCR_GFX/5/0x41,VDDCR_SOC/5/0x41,VDDIO_MEM_AB/5/0x42,VDDIO_MEM_CD/5/0x42,VDDIO_P1V8/14/0x5A,VDDCI_MEM/14/0x5A,VDDIO_P5E/14/0x5C"},
    {{789, 1045}, "VDDCR_GFX/2/0x41,VDDCR_SOC/2/0x41,VDDIO_MEM_AB/2/0x42,VDDIO_MEM_CD/2/0x42,VDDIO_P1V8/10/0x5A,VDDCI_MEM/10/0x5A,VDDIO_P5E/10/0x5C"},
    {{22}, "VDDCR_GFX/6/0x2B,VDDCR_SOC/6/0x2B,VDDIO_MEM_AB/6/0x29,VDDIO_MEM_CD/6/0x29,P1V8_VORN/14/0x23,VDDCI_MEM/14/0x23,VDDIO_PCIE/14/0x22"},
    {{534}, "VDDCR_GFX/5/0x2B,VDDCR_SOC/5/0x2B,VDDIO_MEM_AB/5/0x29,VDDIO_MEM_CD/5/0x29,P1V8_VORN/14/0x23,VDDCI_MEM/14/0x23,VDDIO_PCIE/14/0x22"},
    {{278}, "VDDCR_GFX/2/0x42,VDDCR_SOC/2/0x42,VDDIO_MEM_AB/2/0x43,VDDIO_MEM_CD/2/0x43,P1V8_VORN/10/0x5C,VDDCI_MEM/10/0x5C,VDDIO_PCIE/10/0x5A"},
};

// Calibration: "slope, offset, card resistance, a, b, c" per SVI2 plane, or
// "gain, offset, k, eta" per SVI3 plane.
const struct {
    // Type 0 appears here as well: an unlisted type must install the same numbers as type 17.
    std::vector<uint32_t> boards;
    // Planes are separated by semicolons, and their count selects the format: three planes are
    // read as SVI3 with four numbers each, any other count as SVI2 with six. A row with the wrong
    // count would be compared with the wrong table.
    const char *planes;
} calibrations[] = {
    {{17, 529, 790, 0}, "7.039045, -1.01058, 0, 0, 1, 0 ; 0.7885, -0.5772, 0, 0, 1, 0 ; 0.5036, 0.0906, 0, 0, 1, 0 ; 0.4979, 0.1228, 0, 0, 1, 0"},
    {{20}, "12.751, 1.909, 0, 0.00026, 0.96928, 39.1079 ; 6.0133, 5.4617, 0, 0.00026, 0.96928, 39.1079 ; 0.4961, 0.2275, 0, 0, 1.15139, 4.89191 ; 0.4989, 0.1777, 0, 0, 1.08405, 3.34379"},
    {{22, 534}, "5.8591, 8.5261, 0, 0, 1.1573, 6.543 ; 0.3874, 0.2599, 0, 0, 1.1893, -0.5464 ; 0.4689, -1.5772, 0, 0, 1.1171, 0.6256 ; 0.2291, 2.1075, 0, 0, 1.1351, 0.2921"},
    {{275}, "5.7267, 13.234, 0.000028, 0, 1.1563, 1.314 ; 0.3838, 0.5773, 0.00065, 0, 1.13636, 0 ; 0.4466, -0.9671, 0.00071, 0, 1.14286, 0 ; 0.2243, 2.2772, 0.0007, 0, 1.14286, 0"},
    {{277}, "5.7875, 7.4817, 0.000028, 0, 1.1188, 1.2713 ; 0.3804, 1.068, 0.00065, 0, 1.13636, 0 ; 0.4649, 0.2127, 0.00071, 0, 1.14286, 0 ; 0.2206, 2.5724, 0.0007, 0, 1.14286, 0"},
    {{278}, "5.5114, -2.3384, 0, 0, 1.1529, 7.2245 ; 0.7831, -0.2348, 0, 0, 1.1688, -0.3142 ; 0.5862, -0.1579, 0, 0, 1.1051, 0.4423 ; 0.6016, -0.4172, 0, 0, 1.1138, 0.3432"},
    {{531}, "5.8413, 5.543, 0.000028, 0, 1.158, 29.626 ; 0.3838, 0.5773, 0.00065, 0, 1.1126, 5.2091 ; 0.4466, -0.9671, 0.00071, 0, 1.2287, -1.977 ; 0.2243, 2.2772, 0.0007, 0, 1.1815, -1.1706"},
    {{533}, "5.7875, 7.4817, 0.000028, 0, 1.1083, 1.4043 ; 0.3804, 1.068, 0.00065, 0, 1.13636, 0 ; 0.4649, 0.2127, 0.00071, 0, 1.14286, 0 ; 0.2206, 2.5724, 0.0007, 0, 1.14286, 0"},
    {{787}, "5.8638, -0.7353, 0.000028, 0, 1.0919, 22.5456 ; 0.4689, -0.1226, 0.00065, 0, 1.13636, 0 ; 0.561, 0.4457, 0.00071, 0, 1.14286, 0 ; 0.5746, 0.238, 0.0007, 0, 1.14286, 0"},
    {{789}, "5.8472, 0.716, 0.000028, 0, 1.0919, 1.6104 ; 0.6141, 0.6782, 0.00065, 0, 1.13636, 0 ; 0.6003, 0.5427, 0.00071, 0, 1.14286, 0 ; 0.5878, 0.1896, 0.0007, 0, 1.14286, 0"},
    {{1045}, "5.8472, 0.716, 0.000028, 0, 1.1045, 1.4098 ; 0.6141, 0.6782, 0.00065, 0, 1.13636, 0 ; 0.6003, 0.5427, 0.00071, 0, 1.14286, 0 ; 0.5878, 0.1896, 0.0007, 0, 1.14286, 0"},
    {{18}, "2.274, 0, 0, 1 ; 1.116, -7.58, 0, 1 ; 1, 0, 0, 1"},
};

// Empty pieces between two separators are kept, but a separator at the very end adds none, and an
// empty string gives an empty vector. Blanks stay in the pieces.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, sep))
        out.push_back(item);
    return out;
}

// stof skips the blanks left around the separators and throws on a piece without a number. Parsing
// straight to float lets the calibration test compare for equality, with no tolerance.
std::vector<float> numbers(const std::string &s)
{
    std::vector<float> v;
    for (auto &x : split(s, ','))
        v.push_back(std::stof(x));
    return v;
}

} // namespace

TEST(BoardCatalogue, NamesCodesAndChannelCounts)
{
    for (const BoardRow &b : boards) {
        EXPECT_STREQ(get_board_name(b.type), b.name);
        EXPECT_EQ(get_board_plane_num(b.type), b.channels) << b.type;
        EXPECT_EQ(board_lookup(b.type).svi3, b.svi3) << b.type;
        // The whole code counts, not just its low bits: 0x0203 and 0x1203 both give 533, while
        // 0x2203 below must give 0, the answer for a code that is not listed.
        for (uint32_t code : b.codes)
            EXPECT_EQ(board_type_of_code(code), b.type) << std::hex << code;
    }
    // Codes the catalogue does not list, and types it does not list.
    for (uint32_t code : {0x0000u, 0x0003u, 0x0006u, 0x1003u, 0x2203u, 0xFFFFu})
        EXPECT_EQ(board_type_of_code(code), 0u) << std::hex << code;
    // 0x311 shares its low byte with type 17 (0x11) and is still unknown here, so names and counts
    // go by the full type.
    for (uint32_t type : {0u, 1u, 19u, 0x311u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(get_board_name(type), "UNKOWN");
        EXPECT_EQ(get_board_plane_num(type), 9u);
        // Loop 3, rail 1 is channel 3 * 2 + 1 = 7, which is P1V8_VORN in the fallback list.
        EXPECT_STREQ(get_board_vr_plane_name(type, 3, 1), "P1V8_VORN");
    }
    // A type that is not in the catalogue comes back unchanged.
    EXPECT_EQ(repair_board_type(0x1234), 0x1234u);
    EXPECT_EQ(get_memory_on_package(), 1);
    EXPECT_EQ(get_nroc_memiopower(), 0.0f);
}

// Takes each list apart again and asks for every channel both through the lookup functions and
// through the board_info record, so the two views must agree.
TEST(BoardCatalogue, ChannelListsOfEveryBoard)
{
    for (const auto &l : channel_lists) {
        auto want = split(l.channels, ',');
        for (uint32_t type : l.boards) {
            const board_info &info = board_lookup(type);
            // Has to be an ASSERT: the loop below indexes info.channels up to want.size(), which
            // is only meaningful once the counts match.
            ASSERT_EQ(get_board_plane_num(type), want.size()) << type;
            for (uint32_t c = 0; c < want.size(); c++) {
                auto f = split(want[c], '/');
                // Names are addressed by a pair, two channels to each first index: channel 5 is
                // (2, 1).
                EXPECT_STREQ(get_board_vr_plane_name(type, c / 2, c % 2), f[0].c_str()) << type << " ch " << c;
                EXPECT_EQ(get_board_vr_type(type, c), std::stoul(f[1])) << type << " ch " << c;
                // "0x20|0x24" gives die 1 at the front and die 0 at the back. With a single
                // address front and back are the same piece, so one pair of checks serves both
                // kinds of board.
                auto addrs = split(f[2], '|');
                EXPECT_EQ(info.channels[c].addr, std::stoul(addrs[0], nullptr, 16)) << type << " ch " << c;
                // A zero addr_die0 means that die 0 uses the same address as addr.
                uint32_t die0 = info.channels[c].addr_die0 ? info.channels[c].addr_die0 : info.channels[c].addr;
                EXPECT_EQ(die0, std::stoul(addrs.back(), nullptr, 16)) << type << " ch " << c;
            }
            // Beyond the list: nothing.
            EXPECT_STREQ(get_board_vr_plane_name(type, (uint32_t)want.size() / 2 + 1, 0), "");
            // The second index may only be 0 or 1. (0, 2) must not run on into channel 2, which
            // does exist.
            EXPECT_STREQ(get_board_vr_plane_name(type, 0, 2), "");
            // The first index past the end. The name check above goes one pair further because an
            // odd count leaves a half-filled pair: with 9 channels, (4, 0) is still channel 8.
            EXPECT_EQ(get_board_vr_type(type, (uint32_t)want.size()), 0u);
            EXPECT_EQ(get_board_vr_pmbus_address(type, (uint32_t)want.size(), 0), 0u);
        }
    }
    // Channel 14, the last of the fifteen on the longest list.
    EXPECT_STREQ(get_board_vr_plane_name(20, 7, 0), "PM48VTO12V");
}

TEST(BoardCatalogue, CalibrationEachBoardInstalls)
{
    for (const auto &c : calibrations) {
        auto planes = split(c.planes, ';');
        for (uint32_t type : c.boards) {
            // The calibration tables are global, so values from the previous board would remain
            // without this reset, and the comparisons with the defaults below depend on it.
            svi_reset_cal();
            ASSERT_EQ(board_vr_scaler_init(type), 0);
            bool svi3 = planes.size() == 3;
            for (uint32_t p = 0; p < planes.size(); p++) {
                auto v = numbers(planes[p]);
                if (svi3) {
                    EXPECT_EQ(svi3_cal[p].gain, v[0]) << type << " plane " << p;
                    EXPECT_EQ(svi3_cal[p].offset, v[1]) << type << " plane " << p;
                    EXPECT_EQ(svi3_cal[p].k, v[2]) << type << " plane " << p;
                    EXPECT_EQ(svi3_cal[p].eta, v[3]) << type << " plane " << p;
                    // An SVI3 plane has only four numbers; going on would read v[4] and v[5] past
                    // the end.
                    continue;
                }
                const svi2_plane_cal &k = svi2_cal[p];
                EXPECT_EQ(k.slope, v[0]) << type << " plane " << p;
                EXPECT_EQ(k.offset, v[1]) << type << " plane " << p;
                EXPECT_EQ(k.card_resistance, v[2]) << type << " plane " << p;
                EXPECT_EQ(k.a, v[3]) << type << " plane " << p;
                EXPECT_EQ(k.b, v[4]) << type << " plane " << p;
                EXPECT_EQ(k.c, v[5]) << type << " plane " << p;
                // Plane p and channel p are the same rail, so the installed record must carry the
                // VR type of the channel list.
                EXPECT_EQ(k.vr_type, get_board_vr_type(type, p)) << type << " plane " << p;
            }
            // The SVI3 board leaves the SVI2 records as they were, and the
            // SVI2 boards the SVI3 ones.
            for (uint32_t p = 0; p < SVI2_PLANES && svi3; p++)
                EXPECT_EQ(memcmp(&svi2_cal[p], &svi2_default_cal[p], sizeof(svi2_plane_cal)), 0) << p;
            // The flag sits in the loop condition, so of these two loops only the one for the
            // other interface's table runs.
            for (uint32_t p = 0; p < SVI3_PLANES && !svi3; p++)
                EXPECT_EQ(memcmp(&svi3_cal[p], &svi3_default_cal[p], sizeof(svi3_plane_cal)), 0) << p;
        }
    }
    // Leaves the defaults behind for whichever test runs next in this process.
    svi_reset_cal();
}

// The estimate goes by parts of the type number, not by the catalogue: 0x24 is unlisted yet gets
// 42 and 18 for its low digit 4. The 0x11 group needs the whole low byte, so 0x121, which only
// ends in 1, falls to the default of 7.
TEST(BoardCatalogue, RestOfChipEstimates)
{
    const struct {
        uint32_t type;
        // Expected results with the second argument true and false; the default group gives 7 for
        // both.
        float set, clear;
    } cases[] = {
        {20, 42, 18}, {275, 42, 18}, {531, 42, 18}, {787, 42, 18}, {0x24, 42, 18}, // low digit 3 or 4
        {17, 48, 19}, {529, 48, 19},                                              // low byte 0x11
        {22, 26, 5},  {278, 26, 5},  {534, 26, 5},  {790, 26, 5},                 // low byte 0x16
        {18, 7, 7},   {277, 7, 7},   {1045, 7, 7},  {0, 7, 7},    {0x121, 7, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(board_roc_estimate(c.type, true), c.set) << c.type;
        EXPECT_EQ(board_roc_estimate(c.type, false), c.clear) << c.type;
    }
}
