// Clock arithmetic: the FBMULT multiplier word and the DID divider code, and
// the choice of an FBMULT/DID pair for an output frequency. Frequencies are
// single-precision GHz and every step is computed in single precision.
#pragma once
#include <cstdint>

// VCO range and smallest multiplier the PLL accepts.
constexpr float CLK_VCO_MIN_GHZ = 2.0f;
constexpr float CLK_VCO_MAX_GHZ = 5.0f;
constexpr float CLK_FID_MIN = 30.0f;
// The largest DID code; every code from here on divides by 128.
constexpr uint32_t CLK_DID_MAX = 127;

// Truncates toward zero; negative and not-a-number give 0, values past the
// range UINT32_MAX.
uint32_t clk_trunc_u32(float x);

float did2divider(uint32_t did);
uint32_t div256_to_did(uint32_t div256);
float fbmult2fid(uint32_t fbmult);
uint32_t fid2fbmult(float fid);
// The multiplier as one number, integer part above the fraction; the
// exponent field is left out.
uint32_t fbmult_key(uint32_t fbmult);
float caculate_vco_frequency(uint32_t fbmult, float fref);
// The DFS output; DID 0 selects no divider and gives the reference itself.
float caculate_frequency(uint32_t fbmult, uint32_t did, float fref);

uint32_t generate_fbmult_direct(float vco, float fref);
uint32_t generate_fbmult(float freq, float fref);
uint32_t generate_did(uint32_t fbmult, float freq, float fref);
float generate_clock_setting(uint32_t *fbmult, uint32_t *did, float freq, float fref, float ss);
float generate_gfxclock_setting(uint32_t *fbmult, uint32_t *did, bool even, float freq, float fref, float ss);
float generate_clock_dfs_setting(uint32_t fbmult, uint32_t *did, float freq, float fref);
