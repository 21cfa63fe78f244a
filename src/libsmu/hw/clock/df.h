// The data-fabric handshakes: masking the memory P-state of a change, the
// fabric C-state request, the P-state change that switches the fabric and
// memory PLLs to their preloaded settings, and the peer-die C-state
// configuration. Each die is reached as its own device index.
#pragma once
#include <cstdint>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/clock/df_regs.h"

// The busy waits: back to back for the C-state request (as the PLL status
// waits), once a millisecond for the switch itself, both ending after their
// reads or as much time as the reads stand for.
constexpr clk_wait_bound DF_WAIT_CSTATE = {2000000, 0};
constexpr clk_wait_bound DF_WAIT_SWITCH = {1000, 1000};

void df_pstate_change_mask(int dev, bool masked);
// On: requests the C-state and waits until the fabric is no longer busy
// (0, or -1 with an error when it stays busy). Off: requests it and returns.
int set_df_cstate_request(int dev, bool on);
// Requests the P-state change and waits for it: 0, or -1 with an error when
// the fabric stays busy (the change is then not requested, or not seen
// finished).
int df_pstate_change(int dev);
void set_df_disable_xgmi_freq_status(int dev);
// The peer-C-state bit of die dev; a 1 first waits for the die to report a
// C-state busy (-1 with an error and nothing written when it never does).
int set_peer_die_df_cstate_config(int dev, int value);
// The same on every other die of dev's package: 0, or -1 when a die was
// missing or did not answer.
int set_peer_die_df_cstate_request(int dev, int value);
