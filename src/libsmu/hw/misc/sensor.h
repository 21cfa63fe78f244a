// The board temperature sensors on I2C bus 0 (plain SMBus transfers, no
// PEC): set-up and channel reads of the LM95234 (type 1) and the CT7424
// (type 2). Any other type does nothing and gives 0.
#pragma once
#include <cstdint>

#include "libsmu/hw/misc/sensor_regs.h"

int sensor_init(int dev, int type, uint8_t addr);
int sensor_temperature_read(int dev, int type, uint8_t addr, uint8_t channel, float *celsius);
// Negative: the set-up failed. Otherwise the OR of the transfers' results
// (1 for the LM95234, 2 for the CT7424).
int lm95234_init(int dev, uint8_t addr);
int ct7424_init(int dev, uint8_t addr);
// 0 with *celsius stored, or the first failed read's negative result
// (nothing stored).
int lm95234_read_temperature(int dev, uint8_t addr, uint8_t channel, float *celsius);
int ct7424_read_temperature(int dev, uint8_t addr, uint8_t channel, float *celsius);
// Decoders of the temperature registers. LM95234: high and low byte, 11- or
// 13-bit format. CT7424: the two bytes in bus order.
float lm95234_celsius(uint8_t high, uint8_t low, bool format13);
float ct7424_celsius(uint8_t b0, uint8_t b1);
