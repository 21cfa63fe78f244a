// Spread spectrum: the PLL sweeps its multiplier from the nominal value down
// by a ratio. Only the graphics, fabric and the two memory PLLs have it; the
// operations ignore every other clock id.
#pragma once
#include <cstdint>

// Largest sweep of the graphics PLL and of the fabric and memory PLLs.
constexpr float SS_MAX_GFX = 0.03f;
constexpr float SS_MAX_DF_UMC = 0.02f;

bool clock_has_spread_spectrum(uint32_t id);
int is_spread_spectrum_enable(int dev, uint32_t id);
float populate_spread_spectrum_setting(int dev, uint32_t id, uint32_t *low_fbmult, uint16_t *step, float ss);
void enable_spread_spectrum(int dev, uint32_t id, float ss);
void disable_spread_spectrum(int dev, uint32_t id);
