// The graphics PLL's AFLL mode: the reference ladder (rladr) code that must
// track the graphics supply (plane 0), its calibration against the droop
// detector (BTC), the curve tuning, the fast ladder change that goes with a
// voltage change, the ladder scale per device and the switch between the
// PLL and AFLL modes. Every operation that needs the plane-0 voltage refuses
// a failed read or a voltage at or below 0 V with an error and writes
// nothing.
#pragma once
#include <cstdint>

#include "libsmu/hw/clock/afll_regs.h"

// Steps each calibration search takes at most: every 9-bit code once.
constexpr int AFLL_BTC_MAX_STEPS = 512;
// Reads of the droop detector summed per fine-search step.
constexpr int AFLL_BTC_FINE_READS = 15;
// Curve tuning values, written at positions 0 to 7.
inline constexpr uint8_t afll_curve_table[AFLL_CURVE_ENTRIES] = {0xAA, 0xAA, 0xAA, 0xAB, 0xAB, 0xBB, 0xBB, 0xCC};

// The present plane-0 voltage into *volts: 0, or -1 (with an error) when the
// read fails or gives a voltage at or below 0 V.
int afll_present_voltage(int dev, float *volts);

// 1 in AFLL mode, else 0.
int check_afll_status(int dev);
void set_rladr_code(int dev, int code);
// Calibrates the ladder scale against the droop detector: 0 with the new
// scale in *scale (when not null); -1 when the voltage is refused or a search
// ran out of steps (the registers and the scale are then as before).
int run_afll_btc(int dev, float *scale);
void afll_curve_tunning(int dev);
// Calibration, then curve tuning: 0, or -1 when the calibration failed.
int afll_initail(int dev);
// 0, or -1 when the voltage is refused (nothing written).
int apply_afll_setting(int dev);
int apply_pll_setting(int dev);
// 0; -1 when the voltage is refused or the PLL did not power down (the mode
// is then unchanged) or up.
int switch_to_afll_mode(int dev);
int switch_to_pll_mode(int dev);
void change_freq_jump_setting_afll(int dev, int flag);
// Moves the ladder to the code of target volts, through a code 10 above it
// when raising. 0, or -1 for a target at or below 0 V (nothing written).
int vref_change_fast_afll(int dev, bool raising, float target);
// The scale the ladder code in the register gives at the present voltage;
// -1.0 when the voltage is refused.
float calculate_hw_rladr_scale(int dev, bool quiet);
// The device's ladder scale (1.0 until calibrated); the update refuses a
// scale that is not a positive finite number.
float get_afll_rladr_scale(int dev);
void update_afll_rladr_scale(int dev, float scale);
// Forgets every device's scale (for tests that start a fresh device).
void afll_forget_scales(void);
