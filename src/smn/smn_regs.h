// Registers of the PCI register aperture (resource 5) and of the SMN space
// that discovery touches.
#pragma once
#include "regfields.h"

// Size of the register aperture mapped from resource 5.
constexpr uint32_t VORN_APERTURE_SIZE = 0x80000;

// The two SMN index/data pairs inside the aperture.
APERTURE32(SMN_INDEX0, 0x50)
APERTURE32(SMN_DATA0, 0x54)
APERTURE32(SMN_INDEX1, 0x30)
APERTURE32(SMN_DATA1, 0x34)

// Link status of the board's inter-chip links; the top byte is the state.
REG32(OAM_LINK_STATUS, 0xE042A4)
FIELD(OAM_LINK_STATUS, STATE, 24, 8)
constexpr uint32_t OAM_LINK_FINISHED = 0x81, OAM_WAFL_WAIT = 0xAF;
// Socket index of the device on its board.
REG32(SOCKET_INDEX, 0x16823)

// Aperture wire format of the emulated resource5 socket.
struct ap_request {
    uint32_t op; // AP_OP_LOAD or AP_OP_STORE
    uint32_t offset;
    uint32_t value;
};
constexpr uint32_t AP_OP_LOAD = 0, AP_OP_STORE = 1;
