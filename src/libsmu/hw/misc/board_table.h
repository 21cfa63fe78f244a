// The board catalogue as data, shared by the tool and the emulator's board
// profiles: every board as a record of what sets it apart, and the default
// record (board type 0, "UNKOWN") that every type not listed gets.
#pragma once
#include <cstdint>

#include "libsmu/hw/misc/board_regs.h"
#include "libsmu/hw/smuio/svi_cal.h"

constexpr uint32_t BOARD_MAX_CHANNELS = 15;
constexpr uint32_t BOARD_MAX_CODES = 2;

// One regulator output. Channel c is output c % 2 (the PMBus page) of the
// regulator pair c / 2.
struct board_channel {
    const char *name;
    uint8_t vr_type;
    uint8_t addr;      // 7-bit PMBus address (die 1 of a two-die board)
    uint8_t addr_die0; // on die 0 of a two-die board; 0: as addr
};

// A board: what sets it apart from the others.
struct board_info {
    uint32_t type;
    const char *name;
    uint16_t codes[BOARD_MAX_CODES]; // detection codes (0: unused slot)
    bool svi3;                       // main rails on SVI3
    const board_channel *channels;
    uint32_t nchannels;
    bool per_die;                    // addresses depend on the die id
    const svi2_plane_cal *svi2;      // SVI2_PLANES records (vr_type filled from the channels)
    const svi3_plane_cal *svi3_cal;  // SVI3 boards: the first three planes
};

// Rest-of-chip estimates by board type, tested in order: the first rule
// whose bits match gives the figure with and without the part flag.
struct roc_rule {
    uint32_t mask, value, value2; // (type & mask) is value or value2
    float flag_set, flag_clear;
};

namespace board_detail {

// Channel lists. Both outputs of a pair normally share the regulator's
// address; where a list gives the two outputs of a pair different addresses
// (boards 18, 20 and 787), each output is its own device and the list
// stands as given.
inline constexpr board_channel ch_slt[] = {
    {"VDDCR_GFX", 2, 0x4D, 0},    {"VDDCR_SOC", 2, 0x4D, 0},    {"VDDIO_MEM_AB", 3, 0x27, 0},
    {"VDDIO_MEM_CD", 3, 0x27, 0}, {"VDDQL_HBM_AB", 3, 0x26, 0}, {"VDDQL_HBM_CD", 3, 0x26, 0},
    {"VDDIO_PCIE", 7, 0x64, 0},   {"P1V8_VORN", 7, 0x64, 0},    {"VDDCI_MEM", 7, 0x64, 0},
};
inline constexpr board_channel ch_slt_2die[] = {
    {"VDDCR_GFX", 5, 0x20, 0x24},    {"VDDCR_SOC", 5, 0x20, 0x24},    {"VDDIO_MEM_AB", 3, 0x2A, 0x27},
    {"VDDIO_MEM_CD", 3, 0x2A, 0x27}, {"VDDQL_HBM_AB", 3, 0x2C, 0x2B}, {"VDDQL_HBM_CD", 3, 0x2C, 0x2B},
    {"VDDIO_PCIE", 7, 0x64, 0},      {"P1V8_VORN", 7, 0x64, 0},       {"VDDCI_MEM", 3, 0x2D, 0},
};
inline constexpr board_channel ch_dev[] = {
    {"VDDCR_GFX", 9, 0x60, 0},     {"VDDCR_SOC", 9, 0x60, 0},     {"VDDIO_MEM_AB", 10, 0x58, 0},
    {"VDDQL_HBM_AB", 10, 0x58, 0}, {"VDDIO_MEM_CD", 10, 0x5C, 0}, {"VDDQL_HBM_CD", 10, 0x5C, 0},
    {"VDDIO_XKVL", 10, 0x5A, 0},   {"VDDCI_MEM", 10, 0x5A, 0},    {"P1V8_VORN", 10, 0x5E, 0},
    {"VDDIO_P5E", 10, 0x5E, 0},    {"P2V5_VDD_HBM", 11, 0x33, 0}, {"P0V75_VDDIO", 11, 0x30, 0},
    {"P0V75_VDDAN", 11, 0x31, 0},  {"P3V3_VORN", 12, 0x0B, 0},
};
inline constexpr board_channel ch_oam_48_12_mps[] = {
    {"VDDCR_GFX", 5, 0x2B, 0},     {"VDDCR_SOC", 5, 0x2B, 0},     {"VDDIO_MEM_AB", 5, 0x27, 0},
    {"VDDIO_MEM_CD", 5, 0x27, 0},  {"VDDQL_HBM_AB", 14, 0x24, 0}, {"VDDQL_HBM_CD", 14, 0x24, 0},
    {"VDDIO_P1V8", 14, 0x22, 0},   {"VDDCI_MEM", 14, 0x22, 0},    {"VDDIO_P5E", 14, 0x23, 0},
};
inline constexpr board_channel ch_oam_48_12_ifx[] = {
    {"VDDCR_GFX", 2, 0x42, 0},    {"VDDCR_SOC", 2, 0x42, 0},    {"VDDIO_MEM_AB", 2, 0x43, 0},
    {"VDDIO_MEM_CD", 2, 0x43, 0}, {"P1V8_VORN", 10, 0x60, 0},   {"VDDCI_MEM", 10, 0x60, 0},
    {"VDDIO_PCIE", 10, 0x5C, 0},  {"P0V75_VDDAN", 13, 0x09, 0}, {"PM48VTO5V_0", 10, 0x1C, 0},
    {"PM48VTO5V_1", 10, 0x1D, 0},
};
inline constexpr board_channel ch_oam_f1[] = {
    {"VDDCR_GFX", 5, 0x2B, 0},     {"VDDCR_SOC", 5, 0x2B, 0},     {"VDDIO_MEM_AB", 3, 0x27, 0},
    {"VDDIO_MEM_CD", 3, 0x27, 0},  {"VDDQL_HBM_AB", 3, 0x28, 0},  {"VDDQL_HBM_CD", 3, 0x28, 0},
    {"VDDIO_PCIE", 7, 0x64, 0},    {"P1V8_VORN", 7, 0x64, 0},     {"VDDCI_MEM", 7, 0x64, 0},
    {"P2V5_VDD_HBM", 13, 0x0A, 0}, {"P0V75_VDDAN", 13, 0x08, 0},  {"P3V3_VDDIO", 12, 0x0B, 0},
    {"PM48VTO5V_0", 16, 0x5C, 0},  {"PM48VTO5V_1", 16, 0x5E, 0},  {"PM48VTO12V", 15, 0x1C, 0},
};
inline constexpr board_channel ch_hpc_mps[] = {
    {"VDDCR_GFX", 5, 0x41, 0},   {"VDDCR_SOC", 5, 0x41, 0},  {"VDDIO_MEM_AB", 5, 0x42, 0},
    {"VDDIO_MEM_CD", 5, 0x42, 0}, {"VDDIO_P1V8", 14, 0x5A, 0}, {"VDDCI_MEM", 14, 0x5A, 0},
    {"VDDIO_P5E", 14, 0x5C, 0},
};
inline constexpr board_channel ch_hpc_ifx[] = {
    {"VDDCR_GFX", 2, 0x41, 0},    {"VDDCR_SOC", 2, 0x41, 0},   {"VDDIO_MEM_AB", 2, 0x42, 0},
    {"VDDIO_MEM_CD", 2, 0x42, 0}, {"VDDIO_P1V8", 10, 0x5A, 0}, {"VDDCI_MEM", 10, 0x5A, 0},
    {"VDDIO_P5E", 10, 0x5C, 0},
};
inline constexpr board_channel ch_qr150_mps[] = {
    {"VDDCR_GFX", 6, 0x2B, 0},    {"VDDCR_SOC", 6, 0x2B, 0},  {"VDDIO_MEM_AB", 6, 0x29, 0},
    {"VDDIO_MEM_CD", 6, 0x29, 0}, {"P1V8_VORN", 14, 0x23, 0}, {"VDDCI_MEM", 14, 0x23, 0},
    {"VDDIO_PCIE", 14, 0x22, 0},
};
inline constexpr board_channel ch_qr150_vr2882[] = {
    {"VDDCR_GFX", 5, 0x2B, 0},    {"VDDCR_SOC", 5, 0x2B, 0},  {"VDDIO_MEM_AB", 5, 0x29, 0},
    {"VDDIO_MEM_CD", 5, 0x29, 0}, {"P1V8_VORN", 14, 0x23, 0}, {"VDDCI_MEM", 14, 0x23, 0},
    {"VDDIO_PCIE", 14, 0x22, 0},
};
inline constexpr board_channel ch_qr150_ifx[] = {
    {"VDDCR_GFX", 2, 0x42, 0},    {"VDDCR_SOC", 2, 0x42, 0},  {"VDDIO_MEM_AB", 2, 0x43, 0},
    {"VDDIO_MEM_CD", 2, 0x43, 0}, {"P1V8_VORN", 10, 0x5C, 0}, {"VDDCI_MEM", 10, 0x5C, 0},
    {"VDDIO_PCIE", 10, 0x5A, 0},
};

// SVI2 calibration per plane: slope, offset, VR type (taken from the
// board's channel of the same number when installed), card resistance,
// a, b, c.
#define CAL(s, o, r, a, b, c) {s, o, 0, r, a, b, c}
inline constexpr svi2_plane_cal cal_default[] = {
    CAL(7.039045f, -1.01058f, 0, 0, 1, 0),
    CAL(0.7885f, -0.5772f, 0, 0, 1, 0),
    CAL(0.5036f, 0.0906f, 0, 0, 1, 0),
    CAL(0.4979f, 0.1228f, 0, 0, 1, 0),
};
inline constexpr svi2_plane_cal cal_oam_f1[] = {
    CAL(12.751f, 1.909f, 0, 0.00026f, 0.96928f, 39.1079f),
    CAL(6.0133f, 5.4617f, 0, 0.00026f, 0.96928f, 39.1079f),
    CAL(0.4961f, 0.2275f, 0, 0, 1.15139f, 4.89191f),
    CAL(0.4989f, 0.1777f, 0, 0, 1.08405f, 3.34379f),
};
inline constexpr svi2_plane_cal cal_qr150_mps[] = {
    CAL(5.8591f, 8.5261f, 0, 0, 1.1573f, 6.543f),
    CAL(0.3874f, 0.2599f, 0, 0, 1.1893f, -0.5464f),
    CAL(0.4689f, -1.5772f, 0, 0, 1.1171f, 0.6256f),
    CAL(0.2291f, 2.1075f, 0, 0, 1.1351f, 0.2921f),
};
inline constexpr svi2_plane_cal cal_oam_48_12_mps[] = {
    CAL(5.7267f, 13.234f, 0.000028f, 0, 1.1563f, 1.314f),
    CAL(0.3838f, 0.5773f, 0.00065f, 0, 1.13636f, 0),
    CAL(0.4466f, -0.9671f, 0.00071f, 0, 1.14286f, 0),
    CAL(0.2243f, 2.2772f, 0.0007f, 0, 1.14286f, 0),
};
inline constexpr svi2_plane_cal cal_hpc_mps_mps[] = {
    CAL(5.7875f, 7.4817f, 0.000028f, 0, 1.1188f, 1.2713f),
    CAL(0.3804f, 1.068f, 0.00065f, 0, 1.13636f, 0),
    CAL(0.4649f, 0.2127f, 0.00071f, 0, 1.14286f, 0),
    CAL(0.2206f, 2.5724f, 0.0007f, 0, 1.14286f, 0),
};
inline constexpr svi2_plane_cal cal_qr150_ifx[] = {
    CAL(5.5114f, -2.3384f, 0, 0, 1.1529f, 7.2245f),
    CAL(0.7831f, -0.2348f, 0, 0, 1.1688f, -0.3142f),
    CAL(0.5862f, -0.1579f, 0, 0, 1.1051f, 0.4423f),
    CAL(0.6016f, -0.4172f, 0, 0, 1.1138f, 0.3432f),
};
inline constexpr svi2_plane_cal cal_oam_48_12_mps_a05[] = {
    CAL(5.8413f, 5.543f, 0.000028f, 0, 1.158f, 29.626f),
    CAL(0.3838f, 0.5773f, 0.00065f, 0, 1.1126f, 5.2091f),
    CAL(0.4466f, -0.9671f, 0.00071f, 0, 1.2287f, -1.977f),
    CAL(0.2243f, 2.2772f, 0.0007f, 0, 1.1815f, -1.1706f),
};
inline constexpr svi2_plane_cal cal_hpc_mps_metapwr[] = {
    CAL(5.7875f, 7.4817f, 0.000028f, 0, 1.1083f, 1.4043f),
    cal_hpc_mps_mps[1],
    cal_hpc_mps_mps[2],
    cal_hpc_mps_mps[3],
};
inline constexpr svi2_plane_cal cal_oam_48_12_ifx[] = {
    CAL(5.8638f, -0.7353f, 0.000028f, 0, 1.0919f, 22.5456f),
    CAL(0.4689f, -0.1226f, 0.00065f, 0, 1.13636f, 0),
    CAL(0.561f, 0.4457f, 0.00071f, 0, 1.14286f, 0),
    CAL(0.5746f, 0.238f, 0.0007f, 0, 1.14286f, 0),
};
inline constexpr svi2_plane_cal cal_hpc_ifx_ifx[] = {
    CAL(5.8472f, 0.716f, 0.000028f, 0, 1.0919f, 1.6104f),
    CAL(0.6141f, 0.6782f, 0.00065f, 0, 1.13636f, 0),
    CAL(0.6003f, 0.5427f, 0.00071f, 0, 1.14286f, 0),
    CAL(0.5878f, 0.1896f, 0.0007f, 0, 1.14286f, 0),
};
inline constexpr svi2_plane_cal cal_hpc_ifx_delta[] = {
    CAL(5.8472f, 0.716f, 0.000028f, 0, 1.1045f, 1.4098f),
    cal_hpc_ifx_ifx[1],
    cal_hpc_ifx_ifx[2],
    cal_hpc_ifx_ifx[3],
};
#undef CAL
// SVI3: gain, offset, k, efficiency of planes 0 to 2.
inline constexpr svi3_plane_cal cal_dev_svi3[] = {
    {2.274f, 0, 0, 1},
    {1.116f, -7.58f, 0, 1},
    {1, 0, 0, 1},
};
inline constexpr uint32_t SVI3_BOARD_PLANES = sizeof(cal_dev_svi3) / sizeof(cal_dev_svi3[0]);

#define CH(list) list, sizeof(list) / sizeof(list[0])

inline constexpr roc_rule roc_rules[] = {
    {0xF, 0x3, 0x4, 42, 18},
    {0xFF, 0x11, 0x11, 48, 19},
    {0xFF, 0x16, 0x16, 26, 5},
    {0, 0, 0, 7, 7},
};

inline constexpr board_info board_catalogue[] = {
    {17, "ZEB_SLT_M1", {0x0001}, false, CH(ch_slt), false, cal_default, nullptr},
    {18, "ZEB_DEV_F2", {0x0002}, true, CH(ch_dev), false, nullptr, cal_dev_svi3},
    {20, "ZEB_OAM_F1", {0x0004}, false, CH(ch_oam_f1), false, cal_oam_f1, nullptr},
    {22, "ZEB_OPN_QR150_MPS", {0x0005}, false, CH(ch_qr150_mps), false, cal_qr150_mps, nullptr},
    {275, "ZEB_OAM_48_12_MPS", {0x0104}, false, CH(ch_oam_48_12_mps), false, cal_oam_48_12_mps, nullptr},
    {277, "ZEB_HPC_508_MPS_MPS", {0x0103, 0x1103}, false, CH(ch_hpc_mps), false, cal_hpc_mps_mps, nullptr},
    {278, "ZEB_OPN_QR150_IFX", {0x0105}, false, CH(ch_qr150_ifx), false, cal_qr150_ifx, nullptr},
    {529, "ZEB_SLT_M1_2DIE", {0x0201}, false, CH(ch_slt_2die), true, cal_default, nullptr},
    {531, "ZEB_OAM_48_12_MPS_A05", {0x0204}, false, CH(ch_oam_48_12_mps), false, cal_oam_48_12_mps_a05, nullptr},
    {533, "ZEB_HPC_508_MPS_METAPWR", {0x0203, 0x1203}, false, CH(ch_hpc_mps), false, cal_hpc_mps_metapwr, nullptr},
    {534, "ZEB_OPN_QR150_VR2882", {}, false, CH(ch_qr150_vr2882), false, cal_qr150_mps, nullptr},
    {787, "ZEB_OAM_48_12_IFX", {}, false, CH(ch_oam_48_12_ifx), false, cal_oam_48_12_ifx, nullptr},
    {789, "ZEB_HPC_508_IFX_IFX", {0x0303, 0x1303}, false, CH(ch_hpc_ifx), false, cal_hpc_ifx_ifx, nullptr},
    {790, "ZEB_OPN_ULP_QR10", {0x0205}, false, CH(ch_slt), false, cal_default, nullptr},
    {1045, "ZEB_HPC_508_IFX_DELTA", {0x0403, 0x1403}, false, CH(ch_hpc_ifx), false, cal_hpc_ifx_delta, nullptr},
};
inline constexpr uint32_t board_catalogue_size = sizeof(board_catalogue) / sizeof(board_catalogue[0]);
inline constexpr board_info board_default = {0, "UNKOWN", {}, false, CH(ch_slt), false, cal_default, nullptr};
#undef CH

} // namespace board_detail

using board_detail::board_catalogue;
using board_detail::board_catalogue_size;
using board_detail::board_default;

// The record of a board type (the default for a type not listed).
constexpr const board_info &board_lookup(uint32_t board)
{
    for (const board_info &b : board_catalogue)
        if (b.type == board)
            return b;
    return board_default;
}

// The board type of a detection code (0 for a code not listed).
constexpr uint32_t board_type_of_code(uint32_t code)
{
    for (const board_info &b : board_catalogue)
        for (uint16_t k : b.codes)
            if (k && k == code)
                return b.type;
    return 0;
}

// The rest-of-chip estimate in W of a board type, for a part with or without
// the high-power flag.
constexpr float board_roc_estimate(uint32_t board, bool part_flag)
{
    for (const roc_rule &r : board_detail::roc_rules)
        if ((board & r.mask) == r.value || (board & r.mask) == r.value2)
            return part_flag ? r.flag_set : r.flag_clear;
    return 0; // the last rule matches every type
}

// Board types whose rail-0 regulator senses half of its output current (its
// current report reads half): the monitor doubles that rail's reading, and
// the emulated regulator reports half of what the rail delivers.
inline constexpr uint32_t board_rail0_half_sense_types[] = {1,     4,     6,     17,    20,    22,  275,
                                                            0x103, 0x106, 0x203, 0x206, 278,   0x303, 0x305,
                                                            0x405, 529,   531,   534,   787};

constexpr bool board_rail0_half_sense(uint32_t board)
{
    for (uint32_t b : board_rail0_half_sense_types)
        if (b == board)
            return true;
    return false;
}
