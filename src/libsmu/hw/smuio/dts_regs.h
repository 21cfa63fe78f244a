// The digital thermal sensor (DTS) array (register numbers).
#pragma once
#include "regfields.h"

#define DTS_NUM 59

REG32(DTS_RESET, 0x16C80) // 0x5B200
REG32(DTS_CTRL, 0x16C81)  // 0x5B204
FIELD(DTS_CTRL, ENABLE, 0, 1)
FIELD(DTS_CTRL, MODE, 4, 2)
FIELD(DTS_CTRL, CPO, 14, 1)
constexpr uint32_t DTS_MODE_RUN = 2;
// Sensor i's result word (signed 16.16 degrees C, or the raw CPO word).
REG32(DTS_RESULT0, 0x16D4A) // 0x5B528
// Sampling set-up written by the initialisation.
REG32(DTS_CFG_728, 0x16DCA) // 0x5B728
REG32(DTS_CFG_72C, 0x16DCB)
REG32(DTS_CFG_730, 0x16DCC)
REG32(DTS_CFG_734, 0x16DCD)
REG32(DTS_CFG_748, 0x16DD2) // 0x5B748
REG32(DTS_CFG_74C, 0x16DD3)
// Trim values.
REG32(DTS_TRIM_CE4, 0x16B39) // 0x5ACE4
REG32(DTS_TRIM_CEC, 0x16B3B)
REG32(DTS_TRIM_CF4, 0x16B3D)
REG32(DTS_TRIM_CFC, 0x16B3F)
REG32(DTS_TRIM_D04, 0x16B41)
REG32(DTS_TRIM_D0C, 0x16B43) // 0x5AD0C
// The trim of each sensor group, in group order: the part's calibrated
// values the set-up writes. The sensors are numbered group after group.
constexpr int DTS_TRIM_GROUPS = 6;
inline constexpr uint32_t dts_trim_regs[DTS_TRIM_GROUPS] = {R_DTS_TRIM_CE4, R_DTS_TRIM_CEC, R_DTS_TRIM_CF4,
                                                           R_DTS_TRIM_CFC, R_DTS_TRIM_D04, R_DTS_TRIM_D0C};
inline constexpr uint32_t dts_trim_values[DTS_TRIM_GROUPS] = {0x79, 0x74, 0x7B, 0x6F, 0x78, 0x81};
constexpr int dts_trim_group(int sensor)
{
    return sensor * DTS_TRIM_GROUPS / DTS_NUM;
}
// Fuse override: index (with 0xFFF00000 set) then value.
REG32(FUSE_OVERRIDE_INDEX, 0x401009) // 0x1004024
REG32(FUSE_OVERRIDE_DATA, 0x40100A)  // 0x1004028
constexpr uint32_t FUSE_OVERRIDE_KEY = 0xFFF00000;
