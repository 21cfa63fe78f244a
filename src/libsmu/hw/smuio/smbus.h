// SMBus transactions on I2C bus 0: a 1- to 4-byte command code, then 1 to 8
// data bytes written or read, optionally as a block (with a count byte) and
// optionally protected by a Packet Error Code.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int SMBUS_BUS = 0;
constexpr uint32_t SMBUS_MAX_DATA = 8;
constexpr uint32_t SMBUS_MAX_CMD = 4;
// Command, count, data and PEC.
constexpr uint32_t SMBUS_MAX_FRAME = SMBUS_MAX_CMD + 1 + SMBUS_MAX_DATA + 1;

// The PEC's CRC-8 (x^8 + x^2 + x + 1, initial value given, MSB first, no
// reflection, no final XOR) over n bytes. Pure; shared with the emulator's
// bus devices.
constexpr uint8_t smbus_crc8_update(uint8_t crc, const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (uint8_t)(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// As smbus_crc8_update, with a debug line per byte.
uint8_t smbus_crc8(uint8_t crc, const uint8_t *p, uint32_t n);
// PEC over (addr << 1), the written bytes (when wn > 0), then ((addr << 1) | 1)
// and the read bytes (when rn > 0).
uint8_t smbus_pec_calc(uint8_t addr, const uint8_t *w, uint32_t wn, const uint8_t *r, uint32_t rn);
// 1 when the last of the n received bytes is the PEC of the command's bytes
// (least significant first) and the received bytes before it, else 0.
int smbus_pec_check(uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *rx, uint32_t n);

// Reads: the number of data bytes placed in buf; -1 for bad arguments, a
// block count that changed between its two reads, a PEC mismatch or an
// unexpected transfer result; -19 or -5 from the bus; a block count above
// the capacity as minus the count. Every negative value is a failure.
// Writes: the data length, -1, -19 or -5.
int smbus_read(int dev, uint8_t addr, uint8_t cmd, uint8_t *buf, uint32_t len, int pec);
int smbus_read_long_cmd(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, uint8_t *buf, uint32_t len, int pec);
int smbus_block_read(int dev, uint8_t addr, uint8_t cmd, uint8_t *buf, uint32_t cap, int pec);
int smbus_write(int dev, uint8_t addr, uint8_t cmd, const uint8_t *data, uint32_t len, int pec);
int smbus_write_long_cmd(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *data, uint32_t len,
                         int pec);
int smbus_block_write(int dev, uint8_t addr, uint8_t cmd, const uint8_t *data, uint32_t len, int pec);

int __smbus_read(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, uint8_t *buf, uint32_t len, int pec, int block);
int __smbus_write(int dev, uint8_t addr, uint32_t cmd, uint32_t cmd_len, const uint8_t *data, uint32_t len, int pec,
                  int block);
