// Registers of the graphics PLL's AFLL (frequency-locked loop) mode: the loop
// configuration, the reference ladder (rladr) code that tracks the graphics
// supply, the curve tuning entries and the droop detector used to calibrate
// the ladder. Three of them are PLL registers of the graphics block under
// their AFLL names. Shared by the tool and the emulator.
#pragma once
#include <cmath>
#include <cstdint>

#include "libsmu/hw/clock/clock_regs.h"

REG32(GFX_LOOP_CFG0, 0x18015)
REG32(GFX_LOOP_CFG1, 0x18017)
REG32(GFX_LOOP_CFG2, 0x18019)
REG32(GFX_LOOP_CFG3, 0x1801B)
inline constexpr uint32_t gfx_loop_cfg_regs[4] = {R_GFX_LOOP_CFG0, R_GFX_LOOP_CFG1, R_GFX_LOOP_CFG2,
                                                  R_GFX_LOOP_CFG3};
constexpr uint32_t GFX_LOOP_CFG_AFLL = 0xA00A00;
constexpr uint32_t GFX_LOOP_CFG_PLL = 0x2903800;

REG32(AFLL_CFG_1E, 0x1801E)
REG32(AFLL_FREQ_JUMP, 0x18022)
FIELD(AFLL_FREQ_JUMP, JUMP, 5, 1)
REG32(AFLL_MODE, 0x18029)
FIELD(AFLL_MODE, CFG, 16, 10)
FIELD(AFLL_MODE, AFLL, 26, 1)
REG32(AFLL_CFG_2A, 0x1802A)
FIELD(AFLL_CFG_2A, B10, 10, 5)
FIELD(AFLL_CFG_2A, CFG, 16, 10)
REG32(AFLL_CTRL, 0x1802B)
FIELD(AFLL_CTRL, F0, 0, 5)
FIELD(AFLL_CTRL, CURVE_STROBE, 8, 1)
FIELD(AFLL_CTRL, F8, 8, 4)
FIELD(AFLL_CTRL, F12, 12, 5)
FIELD(AFLL_CTRL, F17, 17, 2)
FIELD(AFLL_CTRL, CURVE_EN, 22, 2)
FIELD(AFLL_CTRL, B30, 30, 1)
FIELD(AFLL_CTRL, B31, 31, 1)
REG32(pw_pc_fll_cfg_2, 0x1802C)
FIELD(pw_pc_fll_cfg_2, CURVE_VALUE, 0, 8)
FIELD(pw_pc_fll_cfg_2, CURVE_POS, 8, 6)
// Entries of the curve table, taken one at a time by the strobe.
constexpr uint32_t AFLL_CURVE_ENTRIES = 8;
FIELD(pw_pc_fll_cfg_2, rladr_code, 16, 9)
FIELD(pw_pc_fll_cfg_2, HOLD, 27, 1)
FIELD(pw_pc_fll_cfg_2, B28, 28, 1)
FIELD(pw_pc_fll_cfg_2, B31, 31, 1)
REG32(AFLL_DROOP_CFG, 0x1802D)
FIELD(AFLL_DROOP_CFG, F0, 0, 4)
FIELD(AFLL_DROOP_CFG, F4, 4, 4)
FIELD(AFLL_DROOP_CFG, DETECT_EN, 8, 1)
FIELD(AFLL_DROOP_CFG, B12, 12, 1)
FIELD(AFLL_DROOP_CFG, F28, 28, 4)
REG32(AFLL_CFG_2E, 0x1802E)
FIELD(AFLL_CFG_2E, BYTE0, 0, 8)
FIELD(AFLL_CFG_2E, BYTE1, 8, 8)
REG32(AFLL_DROOP_STATUS, 0x18030)
FIELD(AFLL_DROOP_STATUS, DETECT, 0, 4)
REG32(GFX_DFS_PCC_CTRL, 0x1803A)
FIELD(GFX_DFS_PCC_CTRL, PCC, 0, 2)
REG32(GFX_PLL_CFG_3B, 0x1803B)
REG32(GFX_PLL_CFG_3C, 0x1803C)

// The AFLL names of graphics PLL registers: one register each.
static_assert(R_AFLL_CFG_1E == pll_reg_num(R_PLL_GFX, PLL_STEP));
static_assert(R_AFLL_FREQ_JUMP == pll_reg_num(R_PLL_GFX, PLL_FRAC_CTRL));
static_assert(R_AFLL_CFG_2A == pll_reg_num(R_PLL_GFX, PLL_SS_CFG));

// The rladr code: a signed 9-bit offset of the ladder from 1.0 V in steps of
// 1/512 V, scaled by the device's ladder scale.
constexpr uint32_t RLADR_CODE_MASK = 0x1FF;
// Field values above 256 are negative; 256 itself reads as 256.
constexpr int rladr_field_to_code(uint32_t field)
{
    field &= RLADR_CODE_MASK;
    return field > 256 ? (int)field - 512 : (int)field;
}

// Ideal code of a voltage: the offset from 1.0 V in steps of 1/512 V, cut to
// a signed 16-bit value. Single precision, as the clock arithmetic.
inline int16_t rladr_ideal_code(float volts)
{
    return (int16_t)(int32_t)((volts - 1.0f) * 512.0f);
}
// The ladder code of a voltage for a device's ladder scale (of which the low
// 9 bits are written).
inline int16_t rladr_code_for(float volts, float scale)
{
    float ideal = (float)rladr_ideal_code(volts);
    return (int16_t)(int32_t)std::ceil((ideal + 1024.0f) * scale - 1024.0f);
}
