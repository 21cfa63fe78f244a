// What the SVI2 and SVI3 blocks share: the firmware's copy of the plane
// telemetry (0xEC41A0...) is kept in the layout of the interface that drives
// the board's rails.
#pragma once
#include <cstdint>
#include <string>

#include "device.h"

namespace sim {

// Whether the board's rails are on SVI3 (set by "svi3 DEV rails on").
bool svi3_drives_rails(Device &d);
// The firmware's copy for an SVI3 plane (0 while the full firmware is not
// running): voltage code in bits 15:0, current code in bits 31:16, the
// current code one above the regulator's, as the firmware's own filtering
// leaves it.
uint32_t svi3_firmware_word(Device &d, int plane);

// The output voltage of an SVI2 or SVI3 plane's regulator (0 V when off).
double svi2_plane_volts(Device &d, int plane);
double svi3_plane_volts(Device &d, int plane);

// How much of the workload's load swing each plane carries, by plane
// (graphics, SoC, then the memory planes): a plane draws its set current
// times 1 + weight * (load factor - 1).
constexpr double SVI_LOAD_WEIGHT[4] = {1.0, 0.5, 0.3, 0.3};

// The current an SVI2 or SVI3 plane's regulator delivers now, in the
// amperes its telemetry codes (SVI2: one per code; SVI3: the plane's scale
// code), before the board's calibration.
double svi2_plane_amps(Device &d, int plane);
double svi3_plane_amps(Device &d, int plane);
// The plane power above the reference load at emulator time t.
double svi2_power_above_reference(Device &d, double t);
double svi3_power_above_reference(Device &d, double t);

// printf into a short string, for the blocks' control answers.
std::string svi_fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

} // namespace sim
