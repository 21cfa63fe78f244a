// DPM levels: six operating points of the graphics, memory, fabric, SoC and
// link clocks with the graphics plane voltage that goes with each, set
// together from the command line.
#pragma once

constexpr int DPM_LEVELS = 6;

// GHz per level.
extern const float gfx_clock_table[DPM_LEVELS];
extern const float umc_clock_table[DPM_LEVELS];
extern const float df_clock_table[DPM_LEVELS];
extern const float soc_clock_table[DPM_LEVELS];
extern const float pcie_clock_table[DPM_LEVELS]; // lclk
// Volts of the graphics plane per level (the two tables hold the same values).
extern const float gfx_voltage_table[DPM_LEVELS];
extern const float gfx_weld_voltage_table[DPM_LEVELS];

// Plane 0 to 0.9 V and plane 1 to 1.0 V, then for a level of 0 or more every
// clock of the level and the graphics plane to the level's voltage. A
// negative level only sets the two voltages. -1 for a level above 5 (nothing
// done) or when a step failed (the following steps are still made).
int dpm_level_mode(int dev, int level, const float *voltages);
int dpm_level(int dev, int level);
