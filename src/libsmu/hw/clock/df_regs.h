// The data fabric's clock-state controls: the C-state and P-state
// handshakes through which the fabric and memory PLLs switch to their
// preloaded settings, and the die configuration (register numbers). Shared
// by the tool and the emulator.
#pragma once
#include "regfields.h"

REG32(DF_CSTATE_CTRL, 0x75C0)
FIELD(DF_CSTATE_CTRL, BUSY, 0, 1)
FIELD(DF_CSTATE_CTRL, REQ, 5, 1)   // set by every C-state request
FIELD(DF_CSTATE_CTRL, BLOCK, 21, 1) // cleared for a C-state request and a P-state change
REG32(DF_PSTATE_CTRL, 0x75C1)
FIELD(DF_PSTATE_CTRL, BUSY, 0, 1)
FIELD(DF_PSTATE_CTRL, REQ, 2, 1) // P-state change request; clears itself when done
FIELD(DF_PSTATE_CTRL, PEER_CSTATE, 3, 1)
FIELD(DF_PSTATE_CTRL, MASK, 8, 1) // the change leaves the memory P-state as it is
FIELD(DF_PSTATE_CTRL, XGMI_STATUS_DIS, 10, 1)
REG32(DF_PSTATE_MASK_CLEAR, 0x7410)
REG32(DF_DIE_CONFIG, 0x1A5F7)
FIELD(DF_DIE_CONFIG, DIES_M1, 4, 3) // number of dies minus one
