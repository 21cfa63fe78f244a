// The digital thermal sensor array: set-up and reads.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/dts_regs.h"

int get_dts_num(void);
void dts_init(int dev);
void dts_config(int dev);
void dts_fuse_override(int dev, uint32_t index, uint32_t value);
// Degrees C; -273.15 for an index above 58 (nothing read).
float dts_read(int dev, int index);
// The raw word; 0 for an index above 58 (nothing read).
uint32_t dts_read_cpo(int dev, int index);
void dts_cpo_mode_enable(int dev, int on);
float dts_gen_temp(uint32_t word);
