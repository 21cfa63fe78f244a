// Reads of the board's SPI flash through the SMU's ROM controller. The
// firmware owns the SPI bus while it runs: enable_rom asks it for the bus,
// disable_rom gives it back.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/rom_regs.h"

void enable_rom_command(int dev);
// 0 when the ROM may be read; the firmware's refusal (non-zero) otherwise.
// While the bus is held, a SIGINT/SIGTERM/SIGQUIT gives it back before the
// process ends.
int enable_rom(int dev);
// The result of the release message.
int disable_rom(int dev);
// Polls the done flag (up to 1000 reads), then clears it: 0 when the
// transfer finished, -1 (with a message) when it never did or a register
// access failed.
int wait_done(int dev);
// Copies length bytes from ROM byte offset into buf (which holds length
// rounded up to whole words), 256 bytes per transfer: 0, or -1 for an offset
// below 0 or a range beyond the 16 MiB flash (nothing touched), a transfer
// that timed out or a failed register access (the rest is not read).
int rom_read(int dev, int offset, uint32_t *buf, uint32_t length);
