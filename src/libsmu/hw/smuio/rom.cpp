/*
 * Borrows the SPI bus from the firmware and copies flash contents through a register window, one
 * chunk at a time. Callers run enable_rom, then any number of rom_read calls, then disable_rom.
 * The held device is remembered in between, so that the signal hook knows what to give back.
 */
#include "libsmu/hw/smuio/rom.h"

#include "libsmu/hw/message/tool_message.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/signal.h"
#include "smn/smn.h"

namespace {

// The device whose SPI bus this process holds, or -1. A signal during a read
// hands the bus back to the firmware and ends the process: reads that went
// on after the release would race the firmware's own flash traffic.
int spi_held = -1;

int release_on_signal(int signo)
{
    (void)signo;
    if (spi_held >= 0) {
        int dev = spi_held;
        // Cleared before the release, so a repeated call doesn't release twice.
        spi_held = -1;
        smu_spibus_release(dev);
        return 1;
    }
    return 0;
}

qz_signal spi_signal = {{nullptr, nullptr}, release_on_signal};
// Stays set after disable_rom, so later enable_rom calls don't register the same node again.
bool spi_signal_registered = false;

} // namespace

void enable_rom_command(int dev)
{
    smn_write(dev, R_ROM_CMD_ENABLE, ROM_CMD_ENABLE_VALUE);
}

int enable_rom(int dev)
{
    enable_rom_command(dev);
    if (!spi_signal_registered) {
        register_qz_signal(&spi_signal);
        spi_signal_registered = true;
    }
    int r = smu_spibus_request(dev);
    if (r != 0)
        return r;
    // Recorded before the one-second wait, so a signal during the wait still returns the bus.
    spi_held = dev;
    mdelay(1000);
    return 0;
}

int disable_rom(int dev)
{
    if (spi_held == dev)
        spi_held = -1;
    return smu_spibus_release(dev);
}

int wait_done(int dev)
{
    uint32_t v = 0;
    bool done = false;
    for (uint32_t i = 0; i < ROM_DONE_POLLS && !done; i++) {
        if (smn_read(dev, R_ROM_DONE, &v) != 0)
            break;
        done = v == 1;
    }
    // The write comes first in the condition, so the flag is cleared even after a timeout or
    // failed read.
    if (smn_write(dev, R_ROM_DONE, 0) != 0 || !done) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: ROM transfer not done after %u polls (0x%x: 0x%x)\n",
                   ROM_DONE_POLLS, A_ROM_DONE, v);
        return -1;
    }
    return 0;
}

int rom_read(int dev, int offset, uint32_t *buf, uint32_t length)
{
    // The 64-bit sum keeps a large length from wrapping past the check.
    if (offset < 0 || (uint64_t)offset + length > ROM_SIZE) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: ROM range 0x%x + %u outside the %u-byte flash\n", (uint32_t)offset,
                   length, ROM_SIZE);
        return -1;
    }
    uint32_t off = (uint32_t)offset;
    while (length > 0) {
        uint32_t n = length < ROM_CHUNK ? length : ROM_CHUNK;
        uint32_t cmd = FIELD_DP32(0u, ROM_CMD_ADDR, OFFSET, off);
        cmd = FIELD_DP32(cmd, ROM_CMD_ADDR, OPCODE, ROM_OPCODE_READ);
        if (smn_write(dev, R_ROM_CMD_ADDR, cmd) != 0 || smn_write(dev, R_ROM_START, ROM_START_READ + n) != 0 ||
            wait_done(dev) != 0)
            return -1;
        // Rounds up to whole words: 6 bytes take 2 reads and fill 8 bytes of buf.
        for (uint32_t k = 0; k < (n + 3) / 4; k++)
            if (smn_read(dev, R_ROM_DATA0 + k, &buf[k]) != 0)
                return -1;
        off += n;
        length -= n;
        buf += n / 4;
    }
    return 0;
}
