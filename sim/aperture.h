#pragma once
#include <cstdint>

#include "device.h"

namespace sim {
// One aperture load (op 0) or store (op 1) at a byte offset of resource 5.
uint32_t aperture_access(Device &d, uint32_t op, uint32_t offset, uint32_t value);
} // namespace sim
