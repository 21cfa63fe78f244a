// The AVFS block's broadcast register interface and the clock block's
// process speed monitor (register numbers = SMN byte address / 4).
#pragma once
#include "regfields.h"

constexpr int AVFS_DOMAINS = 6;
constexpr int PSM_SOC_SENSORS = 15, PSM_GFX_SENSORS = 52;
constexpr int PSM_SENSORS = PSM_SOC_SENSORS + PSM_GFX_SENSORS; // 67 read data words
constexpr int PSM_RECORD_ENTRIES = 144;
constexpr uint32_t AVFS_STRIDE = 2; // domain i's registers are 8 bytes apart

// Domain i: command, configuration, write data low and high; result word k
// with a companion word read after it and discarded.
REG32(AVFS_CMD0, 0x16B38)    // 0x5ACE0
REG32(AVFS_CONFIG0, 0x16B39) // 0x5ACE4
REG32(AVFS_WDATA_LO0, 0x16B44) // 0x5AD10
REG32(AVFS_WDATA_HI0, 0x16B45) // 0x5AD14
REG32(AVFS_RDATA0, 0x16B5C)  // 0x5AD70
FIELD(AVFS_CMD, LOW, 0, 6)   // 0x3F in a read command
FIELD(AVFS_CMD, WRITE, 6, 1)
FIELD(AVFS_CMD, SEL, 7, 4)
FIELD(AVFS_CMD, DONE, 11, 1)
FIELD(AVFS_CMD, TOP, 12, 2)  // 3
constexpr uint32_t AVFS_CMD_READ = 0x303F;  // selector 0; 0x30BF with selector 1
constexpr uint32_t AVFS_CMD_WRITE = 0x305F; // selector 0
constexpr uint32_t AVFS_SEL_PSM = 1;

// The clock block's PSM.
REG32(CLKB_PSM_CTRL, 0x180B8)     // 0x602E0
REG32(CLKB_PSM_PARAM_LO, 0x180B9) // 0x602E4
REG32(CLKB_PSM_PARAM_HI, 0x180BA) // 0x602E8
REG32(CLKB_PSM_ENABLE, 0x180BB)   // 0x602EC
REG32(CLKB_PSM_RESULT0, 0x180BF)  // 0x602FC
REG32(CLKB_PSM_RESULT1, 0x180C0)  // 0x60300
constexpr uint32_t CLKB_PSM_CTRL_START = 0x110;
FIELD(CLKB_PSM_RESULT, VALUE, 16, 14)

// The PSM parameter pair (low, high).
FIELD(PSM_PARAM_LO, PULSE, 0, 1)
FIELD(PSM_PARAM_LO, MAX, 7, 1)   // 1 tracks maxima, 0 minima
FIELD(PSM_PARAM_HI, PHASE, 24, 2) // 2 in the first sends, 3 in the last
constexpr uint32_t PSM_PARAM_LO_BASE = 0x01003300, PSM_PARAM_HI_FIRST = 0x02000000,
                   PSM_PARAM_HI_LAST = 0x03000000;

// A result word: the tracked extreme in bits 14:1, the average in 28:15.
FIELD(PSM_RESULT, EXTREME, 1, 14)
FIELD(PSM_RESULT, AVERAGE, 15, 14)

// The result record.
enum : int {
    PSM_REC_SOC_AVG = 0,
    PSM_REC_SOC_EXT = 15,
    PSM_REC_GFX_AVG = 30,
    PSM_REC_GFX_EXT = 82,
    PSM_REC_SUMMARY = 134, // mean and extreme of each of the four groups above
    PSM_REC_CLKB0 = 142,
    PSM_REC_CLKB1 = 143,
};
