// What other emulated blocks may ask of the clock blocks.
#pragma once
#include <cstdint>

#include "device.h"

namespace sim {

// Switches a PLL to a new multiplier and DFS output id to a new divider at
// once, as the data fabric's P-state change does (the divider handshake runs
// as after a DID write).
void clock_switch_fbmult(Device &d, uint32_t pll, uint32_t fbmult);
void clock_switch_did(Device &d, uint32_t id, uint32_t did);

} // namespace sim
