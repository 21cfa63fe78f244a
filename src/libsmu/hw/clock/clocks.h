// The clock domains: read-back of the programmed and measured frequency,
// DFS bypass, PLL multiplier and DFS divider programming, warm reset,
// start-up and duty settings, PLL power. Every operation takes the device
// index and a clock id (0 to 13); an id outside the table touches nothing.
#pragma once
#include <cstdint>

#include "libsmu/hw/clock/clock_regs.h"
#include "smn/smn_view.h"

// Bounded waits on a status register: the read budgets of the hardware's
// procedures. A wait also stops once as many microseconds have passed as it
// has reads (times the gap between them), so that it lasts as long on a slow
// register path as on the mapped aperture.
struct clk_wait_bound {
    uint64_t max_reads;
    uint32_t gap_us; // sleep between reads
};
constexpr clk_wait_bound CLK_WAIT_BYPASS = {2000000, 0};
constexpr clk_wait_bound CLK_WAIT_FSM = {2000000, 0};
constexpr clk_wait_bound CLK_WAIT_DID = {1000002, 0};
constexpr clk_wait_bound CLK_WAIT_STARTUP = {10000000, 1};
constexpr clk_wait_bound CLK_WAIT_STEP = {1000000, 1};

// Reads reg until (value & mask) == want: 0, or -1 when the bound ran out.
// The last value read goes to *last when it is not null.
int clk_poll(int dev, uint32_t reg, uint32_t mask, uint32_t want, clk_wait_bound bound, uint32_t *last);
// One register read; 0 when the read fails. With a view, a register this
// snapshot already read is not read again.
uint32_t clk_read(int dev, uint32_t reg, smn_view *view = nullptr);
// Register numbers of a clock's PLL and DFS registers (the id must be valid).
uint32_t clk_pll_reg(uint32_t id, pll_reg r);
uint32_t clk_dfs_reg(uint32_t id, dfs_reg r);
// PLL_STEP_CTRL: stepping (PLL_STEP_MODE_STEPPING) or idle (PLL_STEP_MODE_IDLE).
void clk_set_step_mode(int dev, uint32_t id, uint32_t mode);

const char *get_clock_name(uint32_t id);
// The read-back operations. Given the view of one snapshot, the registers
// that clocks share (a PLL's reference divider, multiplier and state, a
// tracer control word) and a clock's DFS status, which its setting, deep
// sleep flag and status word all come from, are read once for the snapshot.
// Without a view every call reads the device.
float get_reference_clock_frequency(int dev, uint32_t id, smn_view *view = nullptr);
uint32_t get_clock_hw_fbmult(int dev, uint32_t id, smn_view *view = nullptr);
uint32_t get_clock_hw_did(int dev, uint32_t id, smn_view *view = nullptr);
float get_clock_vco_freqency(int dev, uint32_t id, float fref);
float get_clock_setting_freqency(int dev, uint32_t id, float *dfs_out, float *vco_out, smn_view *view = nullptr);
float get_clock_tracer_frequency(int dev, uint32_t id, smn_view *view = nullptr);
uint32_t get_clk_fsm_status(int dev, uint32_t id, smn_view *view = nullptr);
uint32_t get_clk_status(int dev, uint32_t id, smn_view *view = nullptr);

int enter_dfs_bypass(int dev, uint32_t id);
int exit_dfs_bypass(int dev, uint32_t id);
int set_clock_duty_fuse(int dev, uint32_t id, uint32_t duty);
void postdfs_bypass_mux_select(int dev, uint32_t id, uint32_t source);
void postdfs_bypass_mux_div(int dev, uint32_t id, uint32_t code);

int compare_fbmult(uint32_t a, uint32_t b);
int prog_fbmult(int dev, uint32_t id, uint32_t fbmult);
void direct_prog_fbmult(int dev, uint32_t id, uint32_t fbmult);
int direct_prog_fbmult_and_startup_pll(int dev, uint32_t id, uint32_t fbmult);
void direct_prog_did(int dev, uint32_t id, uint32_t did);
int change_did(int dev, uint32_t id, uint32_t did);
int setup_baby_step(int dev, uint32_t id, uint16_t step);
int baby_step(int dev, uint32_t id, uint32_t fbmult, uint16_t step);

int clock_warm_reset(int dev, uint32_t id, bool assert_reset, bool keep_values);
void refclk_initial(int dev, uint32_t id);
int startup_clk_fuse_initial(int dev, uint32_t id, float freq);

void set_pll_pwdn_state(int dev, uint32_t id, uint32_t state);
int power_down_pll(int dev, uint32_t id, uint32_t mode);
int power_up_pll(int dev, uint32_t id);

void debug_log(int dev, uint32_t id);
