// The emulated fuse array, shared by the blocks whose settings are fused.
#pragma once
#include <cstdint>

#include "device.h"

namespace sim {
// The device's fuse words (word n is register number 0x17400 + n), with
// the factory pattern and unique id in place.
uint32_t *fuse_array(Device &d);
} // namespace sim
