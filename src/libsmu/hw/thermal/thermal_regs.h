// The thermal block (THM): the three thermal monitors with their remote
// diodes (RDIs) and external diodes, the hotspot, the critical-temperature
// trip and the diode calibration, in the THM registers or in the fuse words
// (register numbers: SMN byte address / 4).
#pragma once
#include "regfields.h"

constexpr int TMON_NUM = 3;
constexpr int TMON_RDI_PER_TMON = 32;
#define TMON_RDI_NUM 96
#define TMON_EXT_TDIODE_NUM 3

REG32(THM_CTRL, 0x16600) // 0x59800
FIELD(THM_CTRL, TRIP_PROG, 16, 2)
constexpr uint32_t THM_CTRL_TRIP_PROG_ON = 2;

REG32(THM_TRIP, 0x16602) // 0x59808
FIELD(THM_TRIP, SW_TRIP, 5, 1)
FIELD(THM_TRIP, HW_TEMP, 6, 8) // (degrees C + 49) mod 256
FIELD(THM_TRIP, SW_TRIP_GO, 31, 1)
constexpr int THM_TRIP_OFFSET = 49;
constexpr int THM_TRIP_MAX_C = 255 - THM_TRIP_OFFSET; // 206

// RDI status words: TMON t's RDI i at THM_RDI_STATUS0 + t * stride + i.
REG32(THM_RDI_STATUS0, 0x1660D) // 0x59834
FIELD(THM_RDI_STATUS, Z, 0, 11)
FIELD(THM_RDI_STATUS, VALID, 11, 1)
FIELD(THM_RDI_STATUS, TEMP, 12, 12)
constexpr uint32_t THM_TMON_STRIDE = 0x90 / 4;

// External diode e: control at THM_EXT_CTRL0 + e * stride, data block at
// THM_EXT_DATA0 + e * 0x40 (0xBB written at offset 0 starts a conversion,
// the code is read at offset 8).
REG32(THM_EXT_CTRL0, 0x1662E) // 0x598B8
FIELD(THM_EXT_CTRL, CONVERT_EN, 10, 1)
REG32(THM_EXT_DATA0, 0x16700) // 0x59C00
FIELD(THM_EXT_DATA, Z, 0, 11)
constexpr uint32_t THM_EXT_DATA_STRIDE = 0x100 / 4;
constexpr uint32_t THM_EXT_DATA_CODE_WORD = 8 / 4;
constexpr uint32_t THM_EXT_CONVERT = 0xBB;

REG32(THM_HOTSPOT_CTRL, 0x16682) // 0x59A08
FIELD(THM_HOTSPOT_CTRL, SEL, 0, 4)
FIELD(THM_HOTSPOT_CTRL, RANGE_RESET, 9, 1)
FIELD(THM_HOTSPOT_CTRL, KEY, 20, 8)
constexpr uint32_t THM_HOTSPOT_RESET_SEL = 1, THM_HOTSPOT_RESET_KEY = 0x84;
REG32(THM_HOTSPOT_STATUS, 0x16683) // 0x59A0C
FIELD(THM_HOTSPOT_STATUS, TEMP, 0, 9)
FIELD(THM_HOTSPOT_STATUS, AUX, 9, 9)
REG32(THM_HOTSPOT_RANGE, 0x16684) // 0x59A10
FIELD(THM_HOTSPOT_RANGE, MAX, 0, 9)
FIELD(THM_HOTSPOT_RANGE, MIN, 16, 9)

// Calibration in the THM registers. Groups 0 and 1 share C1 and C2.
REG32(THM_CAL_C1_G01, 0x16685) // 0x59A14
REG32(THM_CAL_C2_G01, 0x16686) // 0x59A18
REG32(THM_CAL_C3_G0, 0x16687)  // 0x59A1C
REG32(THM_CAL_C3_G1, 0x16688)  // 0x59A20
REG32(THM_CAL_C3_G2, 0x16689)  // 0x59A24
REG32(THM_CAL_C1_G2, 0x167C8)  // 0x59F20
REG32(THM_CAL_C2_G2, 0x167C9)  // 0x59F24
FIELD(THM_CAL_C1, ZT, 21, 11)
FIELD(THM_CAL_C2, AT, 0, 12)
FIELD(THM_CAL_C2, BT, 12, 6)
FIELD(THM_CAL_C2, CT, 18, 11)
FIELD(THM_CAL_C2, K, 29, 1)
FIELD(THM_CAL_C3, COFFSET, 0, 11)
FIELD(THM_CAL_C3, DT, 11, 7)
// Per-diode trims, four 7-bit values a word.
REG32(THM_CAL_TRIM_G01, 0x166B0) // 0x59AC0, RDIs 1..31 and 33..63
REG32(THM_CAL_TRIM_G2, 0x167C0)  // 0x59F00, RDIs 65..95
constexpr unsigned THM_CAL_DT_BITS = 7;

// Calibration in the fuse words W0..W4; W0 bit 16 selects them.
REG32(THM_FUSE_W0, 0x1755F) // 0x5D57C
REG32(THM_FUSE_W1, 0x17560)
REG32(THM_FUSE_W2, 0x17561)
REG32(THM_FUSE_W3, 0x17562)
REG32(THM_FUSE_W4, 0x17563) // 0x5D58C
FIELD(THM_FUSE_W0, FROM_FUSE, 16, 1)
// groups 0 and 1
FIELD(THM_FUSE_W0, AT, 17, 12)
FIELD(THM_FUSE_W0, K, 29, 1)
FIELD(THM_FUSE_W0, BT_LO, 30, 2)
FIELD(THM_FUSE_W1, BT_HI, 0, 4)
FIELD(THM_FUSE_W1, CT, 4, 11)
FIELD(THM_FUSE_W1, ZT, 15, 11)
FIELD(THM_FUSE_W3, COFFSET0, 3, 11)
FIELD(THM_FUSE_W3, COFFSET1, 14, 11)
// group 2
FIELD(THM_FUSE_W1, AT2_LO, 26, 6)
FIELD(THM_FUSE_W2, AT2_HI, 0, 6)
FIELD(THM_FUSE_W2, K2, 6, 1)
FIELD(THM_FUSE_W2, BT2, 7, 6)
FIELD(THM_FUSE_W2, CT2, 13, 11)
FIELD(THM_FUSE_W2, ZT2_LO, 24, 8)
FIELD(THM_FUSE_W3, ZT2_HI, 0, 3)
FIELD(THM_FUSE_W3, COFFSET2_LO, 25, 7)
FIELD(THM_FUSE_W4, COFFSET2_HI, 0, 4)
// Packed 7-bit trims: slot s starts at bit 7s + 4 of the array.
REG32(THM_FUSE_DT0, 0x1754F) // 0x5D53C
constexpr unsigned THM_FUSE_DT_FIRST_BIT = 4;

// RDI n's status register.
constexpr uint32_t thm_rdi_status_reg(int n)
{
    return R_THM_RDI_STATUS0 + THM_TMON_STRIDE * (uint32_t)(n / TMON_RDI_PER_TMON) +
           (uint32_t)(n % TMON_RDI_PER_TMON);
}

// Index 0..98 (96..98: external diodes) -> its group (TMON).
constexpr int thm_cal_group(int n)
{
    return n >= TMON_RDI_NUM ? n - TMON_RDI_NUM : n / TMON_RDI_PER_TMON;
}

// Index 0..98 -> the fuse slot of its 7-bit trim.
constexpr int thm_fuse_dt_slot(int n)
{
    if (n == 0 || n == 96)
        return 32;
    if (n == 32 || n == 97)
        return 65;
    if (n == 64 || n == 98)
        return 97;
    return n < 32 ? n : n < 64 ? n + 1 : n + 2;
}
