// On-die temperatures: the 96 remote diodes, the external diodes with their
// calibration, the hotspot and the critical-temperature trips.
#pragma once
#include <cstdint>

#include "libsmu/hw/thermal/thermal_regs.h"

// One diode's calibration record.
struct tdiode_calib {
    int32_t at, bt, ct, dt, coffset, zt, k;
};

float rdi2temperature(uint32_t code);
int get_rdi_num(void);
int get_ext_tdiode_num(void);
// "rdi%d%c%d" (TMON, l/r, position), newly allocated; the caller frees it.
char *get_rdi_name(int index);

float get_rdi_temp(int dev, int index, uint32_t *z);
float get_max_rdi_temp(int dev);
// The mean of the remote diodes that give a reading (not 0.0) of at least
// floor C into *mean; the number of them (0: *mean untouched).
int get_rdi_mean_temp(int dev, float floor, float *mean);
float get_ext_tdiode_temperature(int dev, int ext, uint32_t *z);

void get_tdiode_argument(int dev, int index, int32_t *at, int32_t *bt, int32_t *ct, int32_t *dt,
                         int32_t *coffset, int32_t *zt, int32_t *k);
// The calibrated temperature of diode code z; *t_bin gets the whole degrees.
float tdiode_temperature(const struct tdiode_calib *c, uint32_t z, int32_t *t_bin);
void debug_z(int dev, int index, uint32_t z);

// Hotspot now, minimum and maximum since the last range reset, and the
// second status field; reset_mode 0 never resets the range, 1 on every call,
// 2 once per process (only when the minimum or the maximum is asked for).
void get_hotpot_temperature_info(int dev, float *current, float *min, float *max, float *second, int reset_mode);
// Forgets that this process reset the range (tests and embedders).
void thm_forget_hotpot_reset(void);

void thm_sw_trip(int dev);
// The trip field's code for t degrees: (t + 49) mod 256.
uint32_t thm_hw_trip_code(int t);
// Programs the hardware trip; -1 without any access for a temperature the
// field cannot hold (above 206 C), since it would wrap to an immediate trip.
int set_thm_hw_trip(int dev, uint8_t t);
