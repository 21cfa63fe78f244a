// The fabric clock (fclk), the two memory clocks (uclk and uclkb, always
// set together) and the memory clock as a pair (memclk: fabric and memory).
// Once the HBM is trained the fabric and memory PLLs are switched by the
// data fabric: the new setting is preloaded into each PLL and a fabric
// P-state change takes it over, with spread spectrum off around the change.
// Before that they are programmed directly under DFS bypass. The memory
// P-state that goes with a memory frequency comes from the UMC P-state table.
//
// The setters return 0, or -1 when the hardware did not follow (a bypass or
// fabric handshake that did not finish) or a P-state is out of range.
#pragma once
#include <cstdint>

constexpr uint32_t CLOCK_FCLK = 2, CLOCK_UCLK = 3, CLOCK_UCLKB = 4;

// Memory P-state thresholds (MHz) of the buckets 0 to 3, fastest first.
inline constexpr uint32_t umc_pstate_threshold_mhz[4] = {700, 500, 250, 100};

int set_fclk_frequency(int dev, float f, float ss);
// p: memory P-state 0 to 3, or -1 to choose it from the table.
int set_uclk_frequency(int dev, int p, float f, float ss);
int set_memclk_frequency(int dev, float f, float ss);
// The fabric's target for a memory clock f: f + 0.2 GHz below 1.2 GHz
// (so up to 1.4 GHz), else 1.2 GHz.
float memclk_fabric_target(float f);
// A zero FBMULT word leaves that PLL untouched; p < 0 masks the memory
// P-state of the change.
int set_memclk(int dev, uint32_t wf, uint32_t wu, uint32_t df, uint32_t du, int p, float ssf, float ssu);
int fclk_initial(int dev, float f);
int uclk_initial(int dev, float f);

// MHz of memory P-state p (above 3 reads 3); 0, with a line on standard
// output, when the table marks it invalid.
uint32_t get_umc_pstate_frequency(int dev, uint32_t p);
// The memory P-state for *f GHz (raising *f to its bucket's threshold when
// the P-state found is slower than asked), or -1 when the table has none.
int generate_umc_pstate(int dev, float *f);
void preload_umc_pstate(int dev, int p);
// The preload word of FCState_config_2 for a DFS output and a DID.
uint32_t fcstate_preload_word(uint32_t dfs_index, uint32_t did);
void preload_clock_ids(int dev, uint32_t id, uint32_t fbmult, uint32_t did);
