// The two board temperature sensors on I2C bus 0 (register numbers and the
// values the set-up writes), shared by the tool and the emulator's models.
#pragma once
#include <cstdint>

constexpr int SENSOR_TYPE_LM95234 = 1;
constexpr int SENSOR_TYPE_CT7424 = 2;

// LM95234: byte registers.
constexpr uint8_t LM95234_MANUFACTURER_ID = 0xFE;
constexpr uint8_t LM95234_REVISION_ID = 0xFF;
constexpr uint8_t LM95234_MANUFACTURER = 0x01;
constexpr uint8_t LM95234_REVISION = 0x79;
constexpr uint8_t LM95234_STATUS_1 = 0x07;
// Bit 0: channel 1 reads in the 13-bit format; bit 2: channel 2 does.
constexpr uint8_t LM95234_CONFIG_FORMAT = 0x06;
constexpr uint8_t LM95234_FORMAT_CH1 = 1u << 0, LM95234_FORMAT_CH2 = 1u << 2;
constexpr uint8_t LM95234_DIODE_MODEL_SELECT = 0x30;
constexpr uint8_t LM95234_REMOTE_TEMP_1_OFFSET = 0x31;
constexpr uint8_t LM95234_REMOTE_TEMP_2_OFFSET = 0x32;
constexpr uint8_t LM95234_DIODE_MODEL = 0x06, LM95234_REMOTE_OFFSET = 0x03;
// Channel c (0 local, 1 to 4 remote): high byte 0x10 + c, low byte 0x20 + c.
constexpr uint8_t LM95234_TEMP_HIGH = 0x10, LM95234_TEMP_LOW = 0x20;
constexpr uint8_t LM95234_CHANNELS = 5;

// CT7424: two-byte registers, high byte first on the bus.
constexpr uint8_t CT7424_DEVICE_ID = 0xFF;
constexpr uint16_t CT7424_ID = 0x7424;
constexpr uint8_t CT7424_RD_OPEN_STATUS = 0x23;
constexpr uint8_t CT7424_OPEN_MASK = 0x07; // of the first byte
// The lock register of the trim registers: a write of the unlock code opens
// them, a write of the lock code closes them; it reads 0x00 0x00 while open
// and 0x80 0x00 while locked.
constexpr uint8_t CT7424_LOCK = 0xC4;
constexpr uint8_t CT7424_UNLOCK_CODE[2] = {0xA5, 0x5A};
constexpr uint8_t CT7424_LOCK_CODE[2] = {0x80, 0x00};
constexpr uint8_t CT7424_LOCKED[2] = {0x80, 0x00};
constexpr uint8_t CT7424_UNLOCKED[2] = {0x00, 0x00};
// Trims of remote channel r (1 to 4): offset 0x40 + 8 (r - 1), nFactor the
// register after it.
constexpr uint8_t CT7424_RS_OFS[4] = {0x40, 0x48, 0x50, 0x58};
constexpr uint8_t CT7424_RS_NFACTOR[4] = {0x41, 0x49, 0x51, 0x59};
constexpr uint8_t CT7424_OFS_VALUE[2] = {0x04, 0xE0};
constexpr uint8_t CT7424_NFACTOR_VALUE[2] = {0x95, 0x00};
// Channel c (0 local, 1 to 4 remote) is register c.
constexpr uint8_t CT7424_CHANNELS = 5;
