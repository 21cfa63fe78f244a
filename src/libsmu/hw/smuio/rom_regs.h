// The SMU's SPI ROM controller (register numbers): it copies up to 256 bytes
// of the board's SPI flash into a window of 64 registers per transfer.
#pragma once
#include "regfields.h"

REG32(ROM_CMD_ENABLE, 0x168E1) // 0x5A384
constexpr uint32_t ROM_CMD_ENABLE_VALUE = 1u << 26;
REG32(ROM_CMD_ADDR, 0x168E9) // 0x5A3A4: (offset << 8) | opcode
FIELD(ROM_CMD_ADDR, OPCODE, 0, 8)
FIELD(ROM_CMD_ADDR, OFFSET, 8, 24)
constexpr uint32_t ROM_OPCODE_READ = 0x03; // SPI read data
REG32(ROM_START, 0x168E7) // 0x5A39C: 0x70000 + byte count
FIELD(ROM_START, COUNT, 0, 16)
constexpr uint32_t ROM_START_READ = 0x70000;
REG32(ROM_DONE, 0x168E8) // 0x5A3A0: 1 when finished; the host writes 0
REG32(ROM_DATA0, 0x168EA) // 0x5A3A8 .. 0x5A4A4, byte 4k in bits 7:0 of word k
constexpr uint32_t ROM_DATA_WORDS = 64;
constexpr uint32_t ROM_CHUNK = ROM_DATA_WORDS * 4;
constexpr uint32_t ROM_DONE_POLLS = 1000;
// The flash behind the controller: 24-bit byte offsets.
constexpr uint32_t ROM_SIZE = 16u << 20;
