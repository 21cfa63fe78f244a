// The SVI3 master: its command packet register and status, the per-plane
// VID, telemetry, accumulator and register-read result registers, the
// auto-telemetry controls, and the packets it sends (register numbers).
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/svi_regs.h"
#include "regfields.h"

REG32(SVI3_CMD_PACKET, 0x1696D)   // 0x5A5B4, the packet bit-reversed
REG32(SVI3_AUTOTEL_START_STATUS, 0x1696E) // 0x5A5B8, 0 once the start was taken
REG32(SVI3_STATUS, 0x1696F)       // 0x5A5BC
FIELD(SVI3_STATUS, BUSY, 0, 1)
FIELD(SVI3_STATUS, INIT_DONE, 1, 1)
REG32(SVI3_TIMEOUTS, 0x16974)     // 0x5A5D0
FIELD(SVI3_TIMEOUTS, RESPONSE, 0, 16)
FIELD(SVI3_TIMEOUTS, TELEMETRY, 16, 16)
REG32(SVI3_VID_SETTING, 0x16975)  // 0x5A5D4, written before every VID packet
constexpr uint32_t SVI3_VID_SETTING_VALUE = 1200;
REG32(SVI3_INT_STATUS, 0x16977)   // 0x5A5DC, write 1 to clear
FIELD(SVI3_INT_STATUS, CMD_DONE, 2, 1)
FIELD(SVI3_INT_STATUS, TEL_READY, 3, 1)
REG32(SVI3_VID_COMP, 0x16978)     // 0x5A5E0, bit (rail - 1): rail reached its VID
REG32(SVI3_AUTOTEL_ENABLE, 0x16A3C) // 0x5A8F0
FIELD(SVI3_AUTOTEL_ENABLE, ON, 0, 1)
REG32(SVI3_AUTOTEL_START, 0x16A3D)  // 0x5A8F4
REG32(SVI3_AUTOTEL_SAMPLES, 0x16A3F) // 0x5A8FC
// Written 1, 10 ms apart, before a host-side instantaneous sample.
REG32(SVI3_AUTOTEL_SNAPSHOT, 0x16A3E) // 0x5A8F8

// Per-plane registers.
FIELD(SVI3_VID, VID, 0, 10)
FIELD(SVI3_VID, OFF, 9, 1) // a present VID with bit 9 set reads as 0 V
FIELD(SVI3_TEL, CODE, 0, 10)
FIELD(SVI3_TEL, VALID, 17, 1)
FIELD(SVI3_READ_RESULT, DATA, 0, 8)
FIELD(SVI3_READ_RESULT, VALID, 8, 1)
// The firmware's copy (MP1_PLANEn_TEL) on SVI3 boards.
FIELD(SVI3_FW_TEL, VOLTAGE, 0, 16)
FIELD(SVI3_FW_TEL, CURRENT, 16, 16)

constexpr int SVI3_PLANES = 3;
constexpr int SVI3_RAILS = 3; // rail addresses 1..3
constexpr uint32_t SVI3_VID_MAX = 511; // the set-VID packet carries 9 bits

struct svi3_plane_regs {
    const char *name;
    uint32_t rail;
    uint32_t vid, i_tel, v_tel, v_acc, i_acc, read_result, fw_tel;
    uint32_t scale; // current scale code: 2^(s-1) * 0.03125 A per code
};
inline constexpr svi3_plane_regs svi3_planes[SVI3_PLANES] = {
    {"GFXVDDCR", 2, 0x16987, 0x169BF, 0x169BE, 0x169C8, 0x169CA, 0x169A7, R_MP1_PLANE0_TEL, 7},
    {"SOCVDDCR", 3, 0x16988, 0x169CD, 0x169CC, 0x169D6, 0x169D8, 0x169A8, R_MP1_PLANE1_TEL, 4},
    {"VDDIO_MEM_CD", 1, 0x16986, 0x169B1, 0x169B0, 0x169BA, 0x169BC, 0x169A6, R_MP1_PLANE2_TEL, 6},
};

// Regulator registers.
constexpr uint32_t SVI3_VR_DEVICE = 2;    // bits 7:5 device type, 0 or 1 supported
FIELD(SVI3_VR_DEVICE, TYPE, 5, 3)
constexpr uint32_t SVI3_VR_TEL_AVAIL = 4; // available telemetry
constexpr uint32_t SVI3_VR_IOUT_SCALE = 9; // bits 5:3 current scale code
FIELD(SVI3_VR_IOUT_SCALE, CODE, 3, 3)
constexpr uint32_t SVI3_VR_LOADLINE = 33; // 0..20
constexpr uint32_t SVI3_VR_LOADLINE_MAX = 20;
constexpr uint32_t SVI3_VR_TEL_ENABLE = 37;

// Packets, most significant bit first on the wire. The command register
// takes the low n bits reversed (bit i to bit n - 1 - i).
constexpr uint32_t SVI3_PKT_SELECT_RAIL = 0x40, SVI3_PKT_SELECT_BITS = 8;
constexpr uint32_t SVI3_PKT_WRITE_REG = 0x13, SVI3_PKT_WRITE_BITS = 24;
constexpr uint32_t SVI3_PKT_READ_REG = 0x1B, SVI3_PKT_READ_BITS = 16;
constexpr uint32_t SVI3_PKT_GET_TEL = 0x39, SVI3_PKT_GET_TEL_BITS = 8;
constexpr uint32_t SVI3_PKT_SET_VID = 0x8000, SVI3_PKT_SET_VID_BITS = 16;
constexpr uint32_t SVI3_PKT_INIT = 0x38, SVI3_PKT_INIT_BITS = 8;
FIELD(SVI3_PKT_SET_VID, VID, 0, 9)
FIELD(SVI3_PKT_SET_VID, RAIL, 9, 6)

constexpr uint32_t svi3_reverse_bits(uint32_t value, unsigned n)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < n && i < 32; i++)
        r |= ((value >> i) & 1u) << (n - 1 - i);
    return r;
}
