// The two SVI2 masters (SVI0: planes 0 and 1, SVI1: planes 2 and 3), their
// planes' command, completion, VID read-back and telemetry registers, and the
// firmware's copy of each plane's telemetry (register numbers).
#pragma once
#include <cstdint>

#include "regfields.h"

REG32(SVI0_CTRL, 0x16800) // 0x5A000
FIELD(SVI0_CTRL, LOADLINE_P1, 0, 5)
FIELD(SVI0_CTRL, INIT13, 13, 1)
FIELD(SVI0_CTRL, INIT14, 14, 1)
FIELD(SVI0_CTRL, BUSY, 31, 1)
REG32(SVI0_PLANE0_LOADLINE, 0x16801) // 0x5A004
FIELD(SVI0_PLANE0_LOADLINE, LOADLINE, 0, 5)
REG32(SVI0_TEL_CTRL, 0x16802) // 0x5A008
FIELD(SVI0_TEL_CTRL, STATE, 0, 2)
REG32(SVI1_CTRL, 0x16807) // 0x5A01C
FIELD(SVI1_CTRL, LOADLINE_P2, 0, 5)
FIELD(SVI1_CTRL, LOADLINE_P3, 12, 5)
FIELD(SVI1_CTRL, BUSY, 31, 1)
REG32(SVI1_TEL_CTRL, 0x16808) // 0x5A020
REG32(SVI_BOOT_STRAPS, 0x16819) // 0x5A064
FIELD(SVI_BOOT_STRAPS, SVI0, 0, 2)
FIELD(SVI_BOOT_STRAPS, SVI1, 2, 2)

// Telemetry control states (bits 1:0 of a master's telemetry control).
constexpr uint32_t SVI_TEL_STOP = 0, SVI_TEL_ARM = 1, SVI_TEL_RUN = 2;

// Command registers (one per master) and their word.
REG32(SVI0_CMD, 0x1680C) // 0x5A030
REG32(SVI1_CMD, 0x1680D) // 0x5A034
FIELD(SVI_CMD, PLANE, 0, 2) // plane & 1: the plane within its master
FIELD(SVI_CMD, OFF, 5, 1)   // set with the off code
FIELD(SVI_CMD, VID, 16, 8)
// Completion (bit 0 set while the plane's command runs), VID read-back
// (present VID in bits 31:24) and direct telemetry of each plane. The
// read-back and telemetry registers of planes 0 and 1 are not in plane order.
REG32(SVI_PLANE0_COMP, 0x16810)
REG32(SVI_PLANE1_COMP, 0x16811)
REG32(SVI_PLANE2_COMP, 0x16812)
REG32(SVI_PLANE3_COMP, 0x16813)
FIELD(SVI_COMP, PENDING, 0, 1)
REG32(SVI_PLANE0_VID, 0x16814)
REG32(SVI_PLANE2_VID, 0x16815)
REG32(SVI_PLANE1_VID, 0x16816)
REG32(SVI_PLANE3_VID, 0x16817)
FIELD(SVI_VID, VID, 24, 8)
REG32(SVI_PLANE1_TEL, 0x16803)
REG32(SVI_PLANE0_TEL, 0x16804)
REG32(SVI_PLANE2_TEL, 0x16805)
REG32(SVI_PLANE3_TEL, 0x16806)
// Telemetry word (direct or the firmware's copy).
FIELD(SVI_TEL, CURRENT, 0, 8)
FIELD(SVI_TEL, VOLTAGE, 16, 9)

// The firmware's copy of each plane's telemetry; SVI3 boards use the first
// three in their own layout (svi3_regs.h).
REG32(MP1_PLANE0_TEL, 0xEC41A0) // 0x3B10680
REG32(MP1_PLANE1_TEL, 0xEC41A1)
REG32(MP1_PLANE2_TEL, 0xEC41A2)
REG32(MP1_PLANE3_TEL, 0xEC41A3)
// The firmware keeps the SVI2 copy from this revision word on (above 0x1A00).
REG32(MP1_TEL_REV, 0xEC4014) // 0x3B10050
constexpr uint32_t MP1_TEL_REV_COPY_MIN = 0x1A00;
// Bit 8 set: the host reads telemetry itself, the firmware keeps no copy.
REG32(SMUIO_TEL_OWNER, 0x166A6) // 0x59A98
FIELD(SMUIO_TEL_OWNER, HOST, 8, 1)

constexpr int SVI2_PLANES = 4;
constexpr uint32_t SVI2_VID_OFF = 0xFF;

// Registers of one plane.
struct svi2_plane_regs {
    const char *name;
    int master; // 0: SVI0, 1: SVI1
    uint32_t cmd, comp, vid, tel, fw_tel;
};
inline constexpr svi2_plane_regs svi2_planes[SVI2_PLANES] = {
    {"GFXVDDCR", 0, R_SVI0_CMD, R_SVI_PLANE0_COMP, R_SVI_PLANE0_VID, R_SVI_PLANE0_TEL, R_MP1_PLANE0_TEL},
    {"SOCVDDCR", 0, R_SVI0_CMD, R_SVI_PLANE1_COMP, R_SVI_PLANE1_VID, R_SVI_PLANE1_TEL, R_MP1_PLANE1_TEL},
    {"MEMVDDIO_AB", 1, R_SVI1_CMD, R_SVI_PLANE2_COMP, R_SVI_PLANE2_VID, R_SVI_PLANE2_TEL, R_MP1_PLANE2_TEL},
    {"MEMVDDIO_CD", 1, R_SVI1_CMD, R_SVI_PLANE3_COMP, R_SVI_PLANE3_VID, R_SVI_PLANE3_TEL, R_MP1_PLANE3_TEL},
};
// Control/status (busy bit 31) and telemetry control of each master.
struct svi2_master_regs {
    uint32_t ctrl, tel_ctrl;
};
inline constexpr svi2_master_regs svi2_masters[2] = {
    {R_SVI0_CTRL, R_SVI0_TEL_CTRL},
    {R_SVI1_CTRL, R_SVI1_TEL_CTRL},
};
// Where each plane's load-line field (bits 4:2 trim, 1:0 offset) lives.
inline constexpr regfields::Field svi2_loadline_fields[SVI2_PLANES] = {
    FIELD_DESC(SVI0_PLANE0_LOADLINE, LOADLINE),
    FIELD_DESC(SVI0_CTRL, LOADLINE_P1),
    FIELD_DESC(SVI1_CTRL, LOADLINE_P2),
    FIELD_DESC(SVI1_CTRL, LOADLINE_P3),
};
FIELD(SVI_LOADLINE, OFFSET, 0, 2)
FIELD(SVI_LOADLINE, TRIM, 2, 3)
constexpr uint32_t SVI_TRIM_LEAVE = 8, SVI_OFFSET_LEAVE = 4;
// Boot VID of each strap code: 1.1, 1.0, 0.9, 0.8 V.
inline constexpr uint32_t svi2_boot_vids[4] = {0x48, 0x58, 0x68, 0x78};
