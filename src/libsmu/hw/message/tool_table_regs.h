// The frame-buffer base register: resource 0 begins at its value times
// 16 MiB in the device's address space.
#pragma once
#include "regfields.h"

REG32(FB_BASE, 0x2980)
constexpr uint64_t FB_BASE_UNIT = 0x1000000;

// The firmware's monitor ring (table 10): status, and the read and write
// positions of the ring (record indexes).
REG32(MONITOR_RING_STATUS, 0xEC4158)
FIELD(MONITOR_RING_STATUS, OVERRUN, 0, 1)  // records were lost since the last transfer
FIELD(MONITOR_RING_STATUS, FINISHED, 1, 1) // stopped and drained
FIELD(MONITOR_RING_STATUS, DATA, 2, 1)     // records wait in the ring
FIELD(MONITOR_RING_STATUS, RUNNING, 3, 1)  // the firmware is sampling
constexpr uint32_t MONITOR_RING_STATUS_HANG = 0xFFFFFFFF; // the device does not answer
REG32(MONITOR_RING_RDPTR, 0xEC4272)
REG32(MONITOR_RING_WRPTR, 0xEC4273)
