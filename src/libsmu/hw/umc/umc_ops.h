// The memory controllers: instance and channel-block addressing, the HBM
// initialisation check, and the indirect window onto each instance's HBM
// PHY (read, write, byte-enabled field write). The PHY of memory stack s
// sits behind UMC instance 2s.
#pragma once
#include <cstdint>

#include "libsmu/hw/umc/umc_regs.h"

// Register access in UMC instance u (0 to 7) and in its channel block c
// (0 to 7). An instance or block out of range is refused with an error:
// nothing is written and a read gives 0. Writes return 0 or -1.
uint32_t umc_register_read(int dev, uint32_t reg, uint32_t u);
int umc_register_write(int dev, uint32_t reg, uint32_t value, uint32_t u);
uint32_t ctl_register_read(int dev, uint32_t reg, uint32_t u, uint32_t c);
int ctl_register_write(int dev, uint32_t reg, uint32_t value, uint32_t u, uint32_t c);

// 0 when every channel block of every instance reports its HBM trained;
// otherwise prints "[warning]: hbm not init" and returns -1.
int umc_init_status(int dev);

// The byte enables that cover bits [shift, shift + width) of a PHY register
// (0 for a field outside 32 bits).
uint32_t phy_byte_enables(uint32_t shift, uint32_t width);

// PHY register access for memory stack 0 to 3. A bad stack, a PHY address
// above 16 bits or a field outside 32 bits (or a value wider than its
// field) is refused with an error and nothing is written; a refused read
// gives 0. A field write replaces the whole bytes that hold the field.
// A window read waits this long between the request and the data.
constexpr uint32_t PHY_WINDOW_READ_WAIT_US = 1;
int phy_register_write(int dev, uint32_t addr, uint32_t value, uint32_t stack);
int phy_register_write_field(int dev, uint32_t addr, uint32_t shift, uint32_t width, uint32_t value, uint32_t stack);
uint32_t phy_register_read(int dev, uint32_t addr, uint32_t stack);
uint32_t phy_register_read_field(int dev, uint32_t addr, uint32_t shift, uint32_t width, uint32_t stack);
