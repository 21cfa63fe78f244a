// Registers of the HBM PHY behind each memory controller's window (PHY
// register addresses, not SMN numbers) and the IEEE 1500 test-port (P1500)
// control word with which the PHY runs instructions on an HBM stack. Shared
// by the tool and the emulator.
#pragma once
#include <cstdint>

#include "regfields.h"

// Port mode: 3 routes the PHY's test port to the stack.
constexpr uint32_t PHY_PORT_MODE = 7;
FIELD(PHY_PORT_MODE, MODE, 0, 2)
constexpr uint32_t PHY_PORT_MODE_TEST = 3;
// P1500 control word.
constexpr uint32_t PHY_P1500_CTRL = 308;
FIELD(PHY_P1500_CTRL, WORD, 0, 30)
// P1500 port enable and instruction-done flag.
constexpr uint32_t PHY_P1500_STATUS = 309;
FIELD(PHY_P1500_STATUS, ENABLE, 0, 1)
FIELD(PHY_P1500_STATUS, DONE, 8, 1)
// P1500 data out of channel ch: 32 bits per read.
constexpr uint32_t PHY_P1500_DATA0 = 311;
// Temperature measurement set-up: the memory-clock code and an enable.
constexpr uint32_t PHY_TEMP_SETUP = 331;
FIELD(PHY_TEMP_SETUP, CLK_CODE, 0, 8)
FIELD(PHY_TEMP_SETUP, EN, 8, 1)

// P1500 control word fields.
FIELD(P1500, START, 0, 1) // always 1
FIELD(P1500, STEP, 1, 2)
FIELD(P1500, HAS_INSTR, 3, 1)
FIELD(P1500, CH_LOW, 4, 4) // low 4 bits of the channel
FIELD(P1500, INSTR, 8, 8)
FIELD(P1500, CH, 16, 5)
FIELD(P1500, LENGTH, 21, 9) // data length in bits
enum p1500_step : uint32_t {
    P1500_STEP_START = 0, // start a read of more than one word
    P1500_STEP_SINGLE = 2, // a read of at most one word
    P1500_STEP_SHIFT = 3, // shift out the next word of a started read
};
// The shift word: step 3 and nothing else.
constexpr uint32_t P1500_SHIFT_WORD = R_P1500_START_MASK | (P1500_STEP_SHIFT << R_P1500_STEP_SHIFT);

// Channels of a stack, and the longest read the host buffer holds.
constexpr uint32_t HBM_CHANNELS = 8;
constexpr uint32_t P1500_BUFFER_WORDS = 8;
constexpr uint32_t P1500_MAX_BITS = 32 * P1500_BUFFER_WORDS;

// Temperature instructions: the stack's temperature (one reading) and a
// channel's (its four sensors, one reading each).
constexpr uint32_t P1500_INSTR_STACK_TEMP = 0x0F;
constexpr uint32_t P1500_STACK_TEMP_BITS = 9;
constexpr uint32_t P1500_INSTR_CHANNEL_TEMP = 0x15;
constexpr uint32_t P1500_CHANNEL_TEMP_BITS = 36;
constexpr uint32_t HBM_CHANNEL_SENSORS = 4;
// One reading: a valid bit and the temperature plus 40 degrees C.
FIELD(HBM_TEMP, VALID, 0, 1)
FIELD(HBM_TEMP, VALUE, 1, 8)
constexpr uint32_t HBM_TEMP_READING_BITS = 9;
constexpr int HBM_TEMP_OFFSET_C = 40;

// The firmware's published stack temperatures: byte s for stack s, valid
// while the full firmware runs (MP1_FW_STATUS reads 1).
REG32(HBM_FW_TEMPS, 0xEC4017)
constexpr uint32_t HBM_STACKS = 4;
