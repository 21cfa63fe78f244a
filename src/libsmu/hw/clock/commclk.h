// The common clocks (every clock of the domain table but the graphics,
// fabric and memory paths): output frequency through multiplier and
// divider, VCO alone, divider alone, and their start-up forms, with socclk
// through its divider. Ids above 13 are ignored.
#pragma once
#include <cstdint>

void set_comm_clk_frequency(int dev, uint32_t id, float f);
void set_comm_pll_frequency(int dev, uint32_t id, float vco);
// The frequency the new divider gives (0 for ids above 13), or -1 when the
// divider change did not complete or did not take.
float set_comm_dfs_frequency(int dev, uint32_t id, float f);
// change_did's result (0 for ids above 13).
int set_comm_dfsclk(int dev, uint32_t id, uint32_t did);
// 0, or -1 for ids above 13 (and when the PLL did not follow).
int commclk_vco_initial(int dev, uint32_t id, float vco);
int commclk_dfs_initial(int dev, uint32_t id, float f);
int commclk_vco_startup(int dev, uint32_t id, float vco);
void set_socclk_frequency(int dev, float f);
