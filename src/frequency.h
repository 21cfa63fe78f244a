// The frequency command's clock names and procedures: the name and id of
// every clock the command takes (0 to 13 the clock domains, 14 the memory
// clock as a fabric and memory pair), setting one clock, warm reset, the
// boot-time clock set and the slow graphics ramp. Frequencies in GHz.
#pragma once
#include <cstdint>

// The highest clock id of the command (memclk).
constexpr uint32_t FREQ_CLOCK_MAX = 14;
uint32_t get_clock_slice_num(void);

// The clock a name or a decimal id selects: the names are compared over their
// first letters only (so "fc" is no clock and "fclkx" is fclk); a text that
// starts with a digit is read as an id. Returns the id, FREQ_CLOCK_MAX for
// "memclk" (and any text it matches by its first letters), or -1 for a text
// that selects nothing (an unknown name, a malformed number).
int clock_name_to_id(const char *text);
// The printed name and the instance text; null for ids above 14.
const char *clock_id_to_name(uint32_t id);
const char *clock_id_to_instance(uint32_t id);

// One clock to f (with spread spectrum ss and, where the clock takes one, a
// fixed VCO). 0, or -1 when the setting failed.
int clock_set_frequency(int dev, uint32_t id, int ddr_pstate, uint32_t ddr_mask, bool even, float f, float ss,
                        float vco);
// Mode 0 and 1: assert and de-assert (1 keeping register values); 2 assert;
// 3 assert keeping values; 4 de-assert. Ids above 13 reset every PLL.
int warm_reset(int dev, uint32_t id, uint32_t mode);
// Every clock as the boot firmware sets it; negative when a step failed.
int clock_vbios_init(int dev);
// From start towards target in n equal steps a second apart (n + 1
// settings), then target once more. -1 when a setting failed or the ramp was
// interrupted.
int set_gfxclk_frequency_slow(int dev, uint32_t n, bool even, float target, float start);
