// The graphics clock (clock id 0): its target voltage, the change sequences
// in PLL mode (with the stretcher hand-off) and in AFLL mode (with the plane-0
// voltage and the reference ladder moved ahead of a rise and behind a fall),
// its start-up initialisation and its clock mux. Frequencies in GHz.
#pragma once
#include <cstdint>

// Voltage steps closer than this to the target are not made (volts).
constexpr float GFX_VOLT_TOLERANCE = 0.001f;
// Largest spread-spectrum ratio of the graphics PLL.
constexpr float GFX_SS_MAX = 0.03f;

float generate_target_vol(int dev, float f);
// The setters return 0, or -1 when the change was refused or a step of it
// failed (every step after a failed divider or multiplier step is still
// made, so the clock is left consistent).
int set_gfxclk_frequency(int dev, bool even, float f);
int set_gfxclk_frequency_with_ss_percentage(int dev, bool even, float f, float ss);
int set_gfxclk_frequency_and_vco(int dev, float f, float vco, float ss);
// In AFLL mode a failed voltage raise leaves the frequency as it was, with
// the ladder back at the code of the present voltage.
int set_gfxclk(int dev, uint32_t fbmult, uint32_t did, float volts, float ss);
int gfx_change_pll_settings(int dev, uint32_t fbmult, uint32_t did, float ss);
int gfx_change_afll_settings(int dev, uint32_t fbmult, uint32_t did, uint32_t unused, float ss);
// Start-up: graphics PLL on the 50 MHz reference at f, AFLL calibrated and
// curve-tuned, then AFLL mode when afll is set. 0, or -1 (nothing written
// when the plane-0 voltage is refused).
int gfxclk_inittial(int dev, bool afll, float f);
// Mode 1: mux bit set; 0: stretcher bypassed, bit cleared; 2: stretcher in
// the path, bit cleared; other modes do nothing.
void gfx_swtich_clk_mux_mode(int dev, uint32_t mode);
