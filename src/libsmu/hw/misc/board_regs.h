// Registers the board catalogue reads (register numbers).
#pragma once
#include "regfields.h"
#include "smn/smn_regs.h"

// The board's detection code, published by the firmware.
REG32(BOARD_DETECT, 0xEC4012) // 0x3B10048
FIELD(BOARD_DETECT, CODE, 0, 16)
// Which die of a two-die board this device is: bit 0 of the socket index.
FIELD(SOCKET_INDEX, DIE, 0, 1)
// The firmware's rest-of-chip power figure, in watts.
REG32(FW_ROC_POWER, 0xEC4286) // 0x3B10A18
// The rest-of-chip estimate takes the higher figure when the inter-chip
// links report OAM_LINK_FINISHED (0x81) in OAM_LINK_STATUS bits 31:24.
