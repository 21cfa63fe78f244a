// The board temperature sensors as bus devices: an LM95234 and a CT7424,
// each with five channels (local and four remote diodes) whose temperatures
// the control socket sets ("i2c DEV 0 dev ADDR temp CH CELSIUS").
#pragma once
#include <memory>

#include "bus_device.h"

namespace sim {

std::shared_ptr<BusDevice> make_lm95234();
std::shared_ptr<BusDevice> make_ct7424();

} // namespace sim
