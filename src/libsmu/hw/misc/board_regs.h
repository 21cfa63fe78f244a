// Registers the board catalogue reads (register numbers).
#pragma once
#include "regfields.h"

// The board's detection code, published by the firmware.
REG32(BOARD_DETECT, 0xEC4012) // 0x3B10048
FIELD(BOARD_DETECT, CODE, 0, 16)
// Which die of a two-die board this device is.
REG32(BOARD_DIE, 0x16823) // 0x5A08C
FIELD(BOARD_DIE, ID, 0, 1)
// The firmware's rest-of-chip power figure, in watts.
REG32(FW_ROC_POWER, 0xEC4286) // 0x3B10A18
// The part's identification; 0x81 in bits 31:24 marks the part whose
// rest-of-chip power is the higher figure.
REG32(PART_ID, 0xE042A4) // 0x3810A90
FIELD(PART_ID, CLASS, 24, 8)
constexpr uint32_t PART_CLASS_HIGH_ROC = 0x81;
