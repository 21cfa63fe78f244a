// The graphics clock stretcher (CKS) and its droop detector (DD): power up
// and down, stretch amount and droop threshold, the detector's low-bandwidth
// filter, forced stretching, the hand-off around a graphics clock change
// (with the divider of graphics DFS output 1) and the PCC, DDT and PSM mode
// switches. Every operation takes the device index (0 to 7) first; another
// index touches nothing.
#pragma once
#include <cstdint>

#include "libsmu/hw/clock/clock_stretcher_regs.h"
#include "libsmu/hw/clock/clocks.h"

// The stretcher's and the detector's DLL lock: the first read and 1000
// further reads 1 us apart.
constexpr clk_wait_bound CKS_WAIT_DLL = {1001, 1};
// Ready after power-up, and graphics DFS output 1 done: as the PLL status waits.
constexpr clk_wait_bound CKS_WAIT_READY = CLK_WAIT_FSM;
// Above this programmed graphics frequency (GHz) the stretcher is relocked
// after a change; below it stays unlocked.
constexpr float CKS_RELOCK_MIN_GHZ = 0.699f;

// Enabled (0/1); the register is read once per process until a power-up or
// power-down sets the cached value.
int cks_is_enable(int dev);
// 0, or -1 when the block never reported ready (it is then powered down).
int cks_ddt_pwr_up_init(int dev);
void cks_ddt_pwr_dn(int dev);
// Amount codes 0..15 and thresholds 0..7; another value is refused with -1
// and nothing written. The lock is dropped around the write and restored.
int update_cks_stretch_amount(int dev, uint32_t amount);
int update_cks_stretch_amount_pcc(int dev, uint32_t amount);
int update_dd_stretch_thresh(int dev, uint32_t thresh);
void cks_low_bw_config(int dev, uint8_t skew, uint16_t setting, uint16_t up);
void cks_force_stretch_mode(int dev);
void cks_unforce_stretch_mode(int dev);
void cks_pre_gfxclk_change(int dev, uint32_t did);
void cks_post_gfxclk_change(int dev);
// 0; -1 when the stretcher DLL did not lock (stretcher and detector released);
// -2 when the DD0 DLL did not lock (stretching forced, detector off).
int relock_cks_ddt(int dev);
// The shortening factor of a stretch amount code.
float cks_amount_factor(uint32_t amount);
// The DID of graphics DFS output 1 for a graphics DID d and amount code.
uint32_t dfs1_did_for(uint32_t did, uint32_t amount);
// 0, or -1 when the divider change was not reported done.
int GfxSetChangeDfs1Did(int dev, uint32_t did);
void cks_bypass(int dev, bool bypass);
void enable_cks_pcc(int dev);
void disable_cks_pcc(int dev);
void enable_cks_ddt(int dev);
void disable_cks_ddt(int dev);
void cks_switch_dd_mode(int dev, bool flag, bool off);
void cks_switch_pcc_mode(int dev, bool flag, bool off);
void force_static_stretch_trigger(int dev, bool flag);
void update_static_stretch_compare(int dev, uint32_t v);

// Forgets the per-device caches (for tests that start a fresh device).
void cks_forget_caches(void);
