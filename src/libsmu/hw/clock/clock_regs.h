// Registers of the clock domains: the PLL blocks in their three layouts, the
// DFS blocks, the frequency tracers, the deep-sleep sideband registers of the
// hubs, and the table of clock domains. Shared by the tool and the emulator.
#pragma once
#include <cstdint>

#include "regfields.h"

// PLL blocks (register numbers of the block base).
REG32(PLL_SOC, 0x17000)  // layout A: socclk, mp0clk, encclk, decclk
REG32(PLL_UMC0, 0x17100) // layout C: uclk
REG32(PLL_UMC1, 0x17200) // layout C: uclkb
REG32(PLL_DF, 0x17300)   // layout C: fclk
REG32(PLL_GFX, 0x18000)  // layout B: gfxclk, gfxclk1, gfxmpclk
REG32(PLL_WAFL, 0x1B000) // layout B: waflclk
REG32(PLL_SMN, 0x1B100)  // layout B: smnclk, mp1clk, lclk

// Registers of a PLL block, at an offset that depends on the layout.
enum pll_reg : uint8_t {
    PLL_FUSE_FBMULT,
    PLL_FUSE_ENABLE,
    PLL_FUSE_FRAC,
    PLL_ENABLE,
    PLL_REFCLK_CFG0,
    PLL_REFCLK_CFG1,
    PLL_FBMULT,
    PLL_FBMULT_STARTUP,
    PLL_SS_FBMULT_LOW,
    PLL_STEP,
    PLL_FRAC_CTRL,
    PLL_STEP_CTRL,
    PLL_REFCLK,
    PLL_REFCLK_MHZ,
    PLL_SS_CTRL,
    PLL_SS_CFG,
    PLL_POWER_CTRL,
    PLL_BYPASS_REQ,
    PLL_BYPASS_CFG,
    PLL_FSM_STATUS,
    PLL_RESET_CFG,
    PLL_RESET_REQ,
    PLL_FCSTATE_SIDEBAND,
    FCState_config_2,
    FCState_config_3,
    PLL_REG_COUNT
};

enum pll_layout_id : uint8_t { PLL_LAYOUT_A, PLL_LAYOUT_B, PLL_LAYOUT_C };

inline constexpr uint8_t pll_layout_offsets[3][PLL_REG_COUNT] = {
    // A
    {0x00, 0x02, 0x04, 0x0A, 0x0C, 0x10, 0x11, 0x12, 0x20, 0x21, 0x25, 0x26, 0x27,
     0x2A, 0x2B, 0x2D, 0x80, 0x82, 0x83, 0x85, 0x88, 0x89, 0x94, 0x95, 0x96},
    // B
    {0x00, 0x02, 0x04, 0x07, 0x09, 0x0D, 0x0E, 0x0F, 0x1D, 0x1E, 0x22, 0x23, 0x24,
     0x27, 0x28, 0x2A, 0x5F, 0x61, 0x62, 0x64, 0x67, 0x68, 0x73, 0x74, 0x75},
    // C
    {0x00, 0x02, 0x04, 0x06, 0x08, 0x0C, 0x0D, 0x0E, 0x1C, 0x1D, 0x21, 0x22, 0x23,
     0x26, 0x27, 0x29, 0x54, 0x56, 0x57, 0x59, 0x5C, 0x5D, 0x68, 0x69, 0x6A},
};

constexpr pll_layout_id pll_layout(uint32_t pll)
{
    if (pll == R_PLL_SOC)
        return PLL_LAYOUT_A;
    if (pll == R_PLL_GFX || pll == R_PLL_WAFL || pll == R_PLL_SMN)
        return PLL_LAYOUT_B;
    return PLL_LAYOUT_C;
}

// Register number of one register of the PLL block at pll.
constexpr uint32_t pll_reg_num(uint32_t pll, pll_reg r)
{
    return pll + pll_layout_offsets[pll_layout(pll)][r];
}

// Start-up DFS setting of output dfs_index. Output 0 shares its register with
// PLL_FUSE_FRAC; outputs 2 and 3 of layout A share theirs with
// PLL_REFCLK_CFG0 and PLL_REFCLK_CFG1.
constexpr uint32_t pll_fuse_dfs_reg_num(uint32_t pll, uint32_t dfs_index)
{
    return pll + 4 + 4 * dfs_index;
}

// Fields of an FBMULT word (PLL_FBMULT, PLL_FBMULT_STARTUP, PLL_SS_FBMULT_LOW,
// FCState_config_3).
FIELD(FBMULT, INT, 0, 9)
FIELD(FBMULT, EXP, 12, 4)
FIELD(FBMULT, FRAC, 16, 16)

FIELD(PLL_FUSE_FBMULT, INT, 0, 9)
FIELD(PLL_FUSE_FBMULT, EXP, 9, 4)
FIELD(PLL_FUSE_ENABLE, EN, 0, 1)
FIELD(PLL_FUSE_FRAC, FRAC, 0, 16)
FIELD(PLL_FUSE_FRAC, ZERO, 16, 1) // set when the start-up fraction is 0
FIELD(PLL_FUSE_DFS, DID, 0, 7)
FIELD(PLL_FUSE_DFS, DUTY, 11, 2)
FIELD(PLL_ENABLE, EN, 0, 1)
FIELD(PLL_STEP, STEP, 0, 16)
FIELD(PLL_FRAC_CTRL, FRAC_EN, 4, 1)
FIELD(PLL_STEP_CTRL, MODE, 8, 14)
constexpr uint32_t PLL_STEP_MODE_STEPPING = 1, PLL_STEP_MODE_IDLE = 200;
FIELD(PLL_REFCLK, PWDN, 20, 2)
FIELD(PLL_REFCLK, DIV, 24, 2) // reference = 100 MHz / 2^DIV
FIELD(PLL_REFCLK_MHZ, MHZ, 24, 8)
FIELD(PLL_SS_CTRL, EN, 13, 1)
FIELD(PLL_SS_CFG, SWEEP, 16, 16)
FIELD(PLL_POWER_CTRL, UP, 0, 1)
FIELD(PLL_POWER_CTRL, DOWN0, 4, 1)
FIELD(PLL_POWER_CTRL, DOWN1, 8, 1)
FIELD(PLL_POWER_CTRL, DOWN2, 12, 1)
FIELD(PLL_BYPASS_REQ, ENTER, 0, 1)
FIELD(PLL_BYPASS_REQ, EXIT, 16, 1)
FIELD(PLL_BYPASS_CFG, DUTY_LATCH, 4, 1)
FIELD(PLL_FSM_STATUS, BYPASSED, 4, 1)
FIELD(PLL_FSM_STATUS, LOCKED, 8, 1)
FIELD(PLL_FSM_STATUS, PWRDN, 12, 1)
FIELD(PLL_FSM_STATUS, ENABLED, 16, 1)
FIELD(PLL_RESET_CFG, NOKEEP, 0, 1) // cleared for a reset that keeps register values
FIELD(PLL_RESET_CFG, WARM, 4, 1)
FIELD(PLL_RESET_REQ, ASSERT, 0, 1)
FIELD(PLL_FCSTATE_SIDEBAND, DFS, 0, 6)
FIELD(PLL_FCSTATE_SIDEBAND, EN, 16, 1)
// Fabric C-state preload (FCState_config_2; FCState_config_3 holds the
// FBMULT word): the setting the PLL switches to at the next fabric P-state
// change. DFS_SEL has one bit per DFS output (outputs 0 and 1).
FIELD(FCSTATE_PRELOAD, DFS_SEL, 0, 2)
FIELD(FCSTATE_PRELOAD, FBMULT_LOAD, 12, 1)
FIELD(FCSTATE_PRELOAD, DID_LOAD, 14, 1)
FIELD(FCSTATE_PRELOAD, DID, 16, 7)
FIELD(FCSTATE_PRELOAD, VALID, 31, 1)

// Registers of a DFS block, at these offsets from the block.
enum dfs_reg : uint8_t {
    DFS_DID = 0,
    DFS_DS_DIVIDER = 1,
    DFS_DS_ALLOW = 2,
    DFS_DS_HYSTERESIS = 3,
    DFS_POSTDIV = 5,
    DFS_POSTDIV_ENABLE = 6,
    DFS_CLOCK_CTRL = 7,
    DFS_BYPASS_MUX = 8,
    DFS_STATUS = 9,
};

constexpr uint32_t dfs_reg_num(uint32_t dfs, dfs_reg r)
{
    return dfs + r;
}

FIELD(DFS_DID, DID, 0, 7)
FIELD(DFS_DS_DIVIDER, K, 0, 3)
FIELD(DFS_POSTDIV, DIV, 0, 3)
FIELD(DFS_POSTDIV, RAMP_DIS, 4, 1)
FIELD(DFS_POSTDIV_ENABLE, EN, 0, 1)
FIELD(DFS_CLOCK_CTRL, STOP, 0, 1)
FIELD(DFS_CLOCK_CTRL, GATE, 4, 1)
FIELD(DFS_BYPASS_MUX, SEL, 0, 3)
FIELD(DFS_BYPASS_MUX, DIV, 16, 2)
FIELD(DFS_STATUS, AWAKE, 1, 1) // clear while the clock is in deep sleep
FIELD(DFS_STATUS, DS_K, 4, 3)
FIELD(DFS_STATUS, HS_VALID, 16, 1)
FIELD(DFS_STATUS, HS_BUSY, 17, 1)
FIELD(DFS_STATUS, BYPASS_REF, 18, 1) // output is the reference through the bypass divider
FIELD(DFS_STATUS, HS_DONE, 19, 1)
FIELD(DFS_STATUS, DID, 20, 7)
// The DID field is valid when VALID, BUSY and DONE read 1, 0, 1.
constexpr uint32_t DFS_STATUS_HS_MASK =
    R_DFS_STATUS_HS_VALID_MASK | R_DFS_STATUS_HS_BUSY_MASK | R_DFS_STATUS_HS_DONE_MASK;
constexpr uint32_t DFS_STATUS_HS_READY = R_DFS_STATUS_HS_VALID_MASK | R_DFS_STATUS_HS_DONE_MASK;

// Frequency tracer: the window counts cycles of its own 100 MHz reference.
FIELD(TRACER_CTRL, WINDOW, 0, 24)
FIELD(TRACER_CTRL, EN, 24, 1)
constexpr float TRACER_REF_GHZ = 0.1f;

// Deep-sleep sideband registers of the link clock, the memory hub and the
// system hub, and the forced hub deep-sleep control.
REG32(LCLK_DS_CTRL, 0x4460063)
REG32(LCLK_DS_ENABLE, 0x404E888)
REG32(LCLK_DS_SELECT, 0xD10)
REG32(MMHUB_DS_CFG0, 0x19585)
REG32(MMHUB_DS_CFG1, 0x196C5)
REG32(MMHUB_DS_BLOCK0, 0x1A193)
REG32(MMHUB_DS_BLOCK1, 0x1A194)
REG32(MMHUB_DS_CTRL, 0x1A180)
FIELD(MMHUB_DS_CTRL, MODE, 0, 3)
REG32(SYSHUB_DS_CTRL, 0x504000)
FIELD(SYSHUB_DS_CTRL, EN, 31, 1)
REG32(HUB_FORCE_DS, 0x170C6)
FIELD(HUB_FORCE_DS, MMHUB, 0, 1)
FIELD(HUB_FORCE_DS, SYSHUB, 1, 1)

// The clock domains, by clock id. Clocks on one PLL share its registers and
// its tracer control. ds_min_freq (GHz) is the lowest frequency deep sleep
// may divide the clock down to; it changes at run time.
struct clk_domain {
    const char *name;
    uint32_t pll;
    uint32_t dfs;
    uint32_t tracer_ctrl;
    uint32_t tracer_count;
    uint32_t dfs_index;
    float ds_min_freq;
};

constexpr uint32_t CLOCK_DOMAINS = 14;
constexpr uint32_t CLOCK_MEMCLK = 14;

inline struct clk_domain clocks[CLOCK_DOMAINS] = {
    {"gfxclk", R_PLL_GFX, 0x18040, 0x1807B, 0x1807D, 0, 0.0f},
    {"socclk", R_PLL_SOC, 0x1704D, 0x1709C, 0x1709F, 1, 0.0f},
    {"fclk", R_PLL_DF, 0x1733F, 0x17370, 0x17372, 0, 0.0f},
    {"uclk", R_PLL_UMC0, 0x1713F, 0x17170, 0x17172, 0, 0.0f},
    {"uclkb", R_PLL_UMC1, 0x1723F, 0x17270, 0x17272, 0, 0.0f},
    {"mp0clk", R_PLL_SOC, 0x17057, 0x1709C, 0x170A0, 2, 0.0f},
    {"smnclk", R_PLL_SMN, 0x1B140, 0x1B17B, 0x1B17D, 0, 0.0f},
    {"mp1clk", R_PLL_SMN, 0x1B14A, 0x1B17B, 0x1B17E, 1, 0.0f},
    {"waflclk", R_PLL_WAFL, 0x1B054, 0x1B07B, 0x1B07F, 2, 0.0f},
    {"lclk", R_PLL_SMN, 0x1B154, 0x1B17B, 0x1B17F, 2, 0.0f},
    {"gfxclk1", R_PLL_GFX, 0x1804A, 0x1807B, 0x1807E, 1, 0.0f},
    {"encclk", R_PLL_SOC, 0x17061, 0x1709C, 0x170A1, 3, 0.0f},
    {"decclk", R_PLL_SOC, 0x1706B, 0x1709C, 0x170A2, 4, 0.0f},
    {"gfxmpclk", R_PLL_GFX, 0x18054, 0x1807B, 0x1807F, 2, 0.0f},
};

// Set once the dividers of the PLL's DFS outputs have taken their new value.
FIELD(PLL_FSM_STATUS, DFS_DONE, 24, 1)
