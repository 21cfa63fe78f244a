// The SMU I/O pads (software GPIO, Schmitt input, PCC, I2C SDA/SCL, SMIO
// VID bits), the thermal block's pins and the SMUSBI pin. Every call takes
// the device index first; a pad or pin out of range gives -1 before any
// register access.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/pins_regs.h"

// Pads 0-6 and 11-20: the function-select operations. -1 otherwise.
int gpio_direction_output(int dev, int pad, int value);
int gpio_set_pull(int dev, int pad, int type); // 0 up, 1 down, 2 none
int gpio_schmidt_enable(int dev, int pad, int enable);
int gpio_as_sda(int dev, int pad, int enable);
int gpio_as_scl(int dev, int pad, int enable);
int gpio_as_pcc(int dev, int pad, int polarity);
int gpio_smio_vid_output(int dev, int pad, int select_s1, int value);
// Pads 0 to 20. Levels are 0/1; -1 also for a failed read.
int gpio_direction_input(int dev, int pad);
int gpio_set_value(int dev, int pad, int value);
int gpio_get_value(int dev, int pad);
// Prints both strap registers; 0, or -1 when one cannot be read.
int display_pinstraps(int dev);

// Thermal pins 0 to 5 and SMUSBI pin 0. A register read that fails writes
// nothing and gives -1.
int thm_gpio_input(int dev, int pin);
int thm_gpio_function(int dev, int pin);
int thm_gpio_output(int dev, int pin, int value);
int smusbi_gpio_input(int dev, int pin);
int smusbi_gpio_function(int dev, int pin);
int smusbi_gpio_output(int dev, int pin, int value);

// Pad 16 low for regulator traffic, and high again. While it is held low, a
// SIGINT/SIGTERM/SIGQUIT drives it high before the process ends, unless the
// process deferred its stop (qz_signal_defer): then the loop that holds it
// calls vr_gate_release on its way out.
int vr_gate_hold(int dev);
int vr_gate_release(int dev);
