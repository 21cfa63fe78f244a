// The frame-buffer base register: resource 0 begins at its value times
// 16 MiB in the device's address space.
#pragma once
#include "regfields.h"

REG32(FB_BASE, 0x2980)
constexpr uint64_t FB_BASE_UNIT = 0x1000000;
