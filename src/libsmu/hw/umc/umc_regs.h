// The memory controllers (UMC): eight instances with eight channel blocks
// each, the HBM-initialisation flag of every channel block, the indirect
// window onto each instance's HBM PHY, the memory P-state table and the
// per-instance memory P-state preload (register numbers). Shared by the tool
// and the emulator.
#pragma once
#include <cstdint>

#include "regfields.h"

constexpr uint32_t UMC_INSTANCES = 8;
constexpr uint32_t UMC_CHANNEL_BLOCKS = 8;

// Register number of register reg in UMC instance u.
constexpr uint32_t umc_reg_num(uint32_t reg, uint32_t u)
{
    return reg + (u << 18);
}
// Register number of register reg in channel block c of UMC instance u.
constexpr uint32_t ctl_reg_num(uint32_t reg, uint32_t u, uint32_t c)
{
    return reg + (((u << 20) | (c << 12)) >> 2);
}

// Channel-block register: bit 0 is set once the HBM behind the block has
// been trained.
REG32(UMC_CTL_HBM_STATUS, 0x14021)
FIELD(UMC_CTL_HBM_STATUS, INIT_DONE, 0, 1)

// PHY window of each instance (numbers of instance 0).
REG32(PHY_WINDOW_ADDR, 0x17FA4)
FIELD(PHY_WINDOW_ADDR, ADDR, 0, 16)
FIELD(PHY_WINDOW_ADDR, READ, 16, 1)
FIELD(PHY_WINDOW_ADDR, BYTE_EN, 21, 4)
REG32(PHY_WINDOW_READ, 0x17FA5)
REG32(PHY_WINDOW_WRITE, 0x17FA6)
constexpr uint32_t PHY_BYTE_EN_ALL = 0xF;

// Memory P-state table (instance 0): byte p describes memory P-state p.
REG32(UMC_PSTATE_TABLE, 0x17F0B)
FIELD(UMC_PSTATE_ENTRY, MHZ10, 0, 7) // frequency in 10 MHz units
FIELD(UMC_PSTATE_ENTRY, VALID, 7, 1)
constexpr uint32_t UMC_PSTATES = 4;

// Memory P-state the next fabric P-state change switches the instance to.
REG32(mmMStateCtrl, 0x17F82)
FIELD(mmMStateCtrl, PSTATE, 2, 3)
