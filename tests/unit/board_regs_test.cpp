// The register numbers, byte addresses and fields of the board's blocks
// (catalogue detection, pads, thermal and SMUSBI pins, SPI ROM controller,
// board sensors) written out as the hardware documents them. The tool and
// the emulator share these constants, so a wrong number would pass every
// test that goes through the emulator; this table is what catches it.
#include <gtest/gtest.h>

#include "libsmu/hw/misc/board_regs.h"
#include "libsmu/hw/misc/sensor_regs.h"
#include "libsmu/hw/smuio/pins_regs.h"
#include "libsmu/hw/smuio/rom_regs.h"

// Compares the board and sensor constants with numbers written out by hand, without any device or
// emulator. Both tests have the same shape: a table pairs each constant with its expected value,
// and a loop checks the rows. The first covers register numbers and byte addresses, the second
// masks, commands, sizes and sensor codes. The expected side must stay as literals, because a
// value derived from the headers would agree with any mistake in them.
TEST(BoardRegisters, NumbersAndByteAddressesAsDocumented)
{
    // In each row the byte address is four times the register number, as registers are 32 bits
    // wide: 0x16823 * 4 = 0x5A08C. Both are spelled out because the headers have a separate
    // constant for each. THM_PIN5 and ROM_DATA63 check the far end of a register run: pin 5 is
    // 0x16604 + 5 = 0x16609, at byte 0x59810 + 20 = 0x59824, and data word 63 is 0x168EA + 63 =
    // 0x16929.
    const struct {
        const char *name;
        uint32_t reg, addr;    // the constants
        uint32_t want, want_a; // register number and SMN byte address
    } regs[] = {
        {"BOARD_DETECT", R_BOARD_DETECT, A_BOARD_DETECT, 0xEC4012, 0x3B10048},
        {"SOCKET_INDEX", R_SOCKET_INDEX, A_SOCKET_INDEX, 0x16823, 0x5A08C},
        {"FW_ROC_POWER", R_FW_ROC_POWER, A_FW_ROC_POWER, 0xEC4286, 0x3B10A18},
        {"OAM_LINK_STATUS", R_OAM_LINK_STATUS, A_OAM_LINK_STATUS, 0xE042A4, 0x3810A90},
        {"PAD_GPIO_MODE", R_PAD_GPIO_MODE, A_PAD_GPIO_MODE, 0x16941, 0x5A504},
        {"PAD_OUT_VALUE", R_PAD_OUT_VALUE, A_PAD_OUT_VALUE, 0x16942, 0x5A508},
        {"PAD_OUT_ENABLE", R_PAD_OUT_ENABLE, A_PAD_OUT_ENABLE, 0x16944, 0x5A510},
        {"PAD_IN_VALUE", R_PAD_IN_VALUE, A_PAD_IN_VALUE, 0x16945, 0x5A514},
        {"PAD_IN_ENABLE", R_PAD_IN_ENABLE, A_PAD_IN_ENABLE, 0x16946, 0x5A518},
        {"PAD_PULL_UP", R_PAD_PULL_UP, A_PAD_PULL_UP, 0x16949, 0x5A524},
        {"PAD_PULL_DOWN", R_PAD_PULL_DOWN, A_PAD_PULL_DOWN, 0x1694A, 0x5A528},
        {"PAD_GPIO_STRAPS", R_PAD_GPIO_STRAPS, A_PAD_GPIO_STRAPS, 0x1694B, 0x5A52C},
        {"PAD_DFT_STRAPS", R_PAD_DFT_STRAPS, A_PAD_DFT_STRAPS, 0x1694C, 0x5A530},
        {"PAD_PCC_POLARITY", R_PAD_PCC_POLARITY, A_PAD_PCC_POLARITY, 0x16955, 0x5A554},
        {"PAD_PCC_PAD", R_PAD_PCC_PAD, A_PAD_PCC_PAD, 0x16956, 0x5A558},
        {"PAD_SMIO_VID_SEL", R_PAD_SMIO_VID_SEL, A_PAD_SMIO_VID_SEL, 0x1695F, 0x5A57C},
        {"PAD_SMIO_S0", R_PAD_SMIO_S0, A_PAD_SMIO_S0, 0x16960, 0x5A580},
        {"PAD_SMIO_S1", R_PAD_SMIO_S1, A_PAD_SMIO_S1, 0x16961, 0x5A584},
        {"PAD_SCL_SEL", R_PAD_SCL_SEL, A_PAD_SCL_SEL, 0x16968, 0x5A5A0},
        {"PAD_SDA_SEL", R_PAD_SDA_SEL, A_PAD_SDA_SEL, 0x16969, 0x5A5A4},
        {"PAD_SCHMITT", R_PAD_SCHMITT, A_PAD_SCHMITT, 0x1696A, 0x5A5A8},
        {"THM_PIN0", R_THM_PIN0, A_THM_PIN0, 0x16604, 0x59810},
        {"THM_PIN5", R_THM_PIN0 + 5, A_THM_PIN0 + 4 * 5, 0x16609, 0x59824},
        {"SMUSBI_PIN0", R_SMUSBI_PIN0, A_SMUSBI_PIN0, 0x166ED, 0x59BB4},
        {"ROM_CMD_ENABLE", R_ROM_CMD_ENABLE, A_ROM_CMD_ENABLE, 0x168E1, 0x5A384},
        {"ROM_CMD_ADDR", R_ROM_CMD_ADDR, A_ROM_CMD_ADDR, 0x168E9, 0x5A3A4},
        {"ROM_START", R_ROM_START, A_ROM_START, 0x168E7, 0x5A39C},
        {"ROM_DONE", R_ROM_DONE, A_ROM_DONE, 0x168E8, 0x5A3A0},
        {"ROM_DATA0", R_ROM_DATA0, A_ROM_DATA0, 0x168EA, 0x5A3A8},
        {"ROM_DATA63", R_ROM_DATA0 + ROM_DATA_WORDS - 1, A_ROM_DATA0 + 4 * (ROM_DATA_WORDS - 1), 0x16929, 0x5A4A4},
    };
    // EXPECT rather than ASSERT, so one run reports all wrong rows. The name is printed because
    // the failure text would otherwise show only r.reg and r.want, the same for each row.
    for (const auto &r : regs) {
        EXPECT_EQ(r.reg, r.want) << r.name;
        EXPECT_EQ(r.addr, r.want_a) << r.name;
    }
}

// Checks values that have no address of their own. A new constant needs a row here with its value
// typed in from the hardware's description, not copied from the header.
TEST(BoardRegisters, FieldsAndValuesAsDocumented)
{
    // Several rows can be checked by hand. Pads 0-6 give 0x7F and pads 11-20 give 0x1FF800,
    // together 0x1FF87F, which leaves out 7-10 of the 21 pads. Handing a pin to software sets bits
    // 16-18 (0x70000), while the return to its function clears only 16 and 18 (0x50000). The ROM
    // opcode and offset masks split one word without overlap, and the 24 offset bits span exactly
    // the 16 MiB size.
    const struct {
        const char *name;
        uint32_t got, want;
    } fields[] = {
        {"detection code bits 15:0", R_BOARD_DETECT_CODE_MASK, 0xFFFF},
        {"die id bit 0", R_SOCKET_INDEX_DIE_MASK, 0x1},
        {"link state bits 31:24", R_OAM_LINK_STATUS_STATE_MASK, 0xFF000000},
        {"links finished", OAM_LINK_FINISHED, 0x81},
        {"pads", (uint32_t)PAD_COUNT, 21},
        {"function pads 0-6, 11-20", PAD_FUNCTION_PADS, 0x1FF87F},
        {"I2C select bits 30:0", PAD_I2C_SEL_MASK, 0x7FFFFFFF},
        {"regulator gate pad", (uint32_t)PAD_VR_GATE, 16},
        {"pin input level bit 31", R_THM_PIN_IN_LEVEL_MASK, 1u << 31},
        {"pin output level bit 19", R_THM_PIN_OUT_LEVEL_MASK, 1u << 19},
        {"pin to software bits 16-18", THM_PIN_SOFTWARE, 0x70000},
        {"pin to its function: clear 16 and 18", THM_PIN_FUNCTION_CLEAR, 0x50000},
        {"thermal pins", (uint32_t)THM_PINS, 6},
        {"ROM command enable", ROM_CMD_ENABLE_VALUE, 0x04000000},
        {"ROM opcode bits 7:0", R_ROM_CMD_ADDR_OPCODE_MASK, 0xFF},
        {"ROM offset bits 31:8", R_ROM_CMD_ADDR_OFFSET_MASK, 0xFFFFFF00},
        {"ROM read opcode", ROM_OPCODE_READ, 0x03},
        {"ROM transfer start", ROM_START_READ, 0x70000},
        {"ROM chunk", ROM_CHUNK, 256},
        {"ROM done polls", ROM_DONE_POLLS, 1000},
        {"ROM size", ROM_SIZE, 16u << 20},
        // The sensors' register codes and set-up values.
        {"LM95234 manufacturer reg", LM95234_MANUFACTURER_ID, 0xFE},
        {"LM95234 revision reg", LM95234_REVISION_ID, 0xFF},
        {"LM95234 manufacturer", LM95234_MANUFACTURER, 0x01},
        {"LM95234 revision", LM95234_REVISION, 0x79},
        {"LM95234 status 1", LM95234_STATUS_1, 0x07},
        {"LM95234 format reg", LM95234_CONFIG_FORMAT, 0x06},
        {"LM95234 channel 1 format bit", LM95234_FORMAT_CH1, 0x01},
        {"LM95234 channel 2 format bit", LM95234_FORMAT_CH2, 0x04},
        {"LM95234 diode model reg", LM95234_DIODE_MODEL_SELECT, 0x30},
        {"LM95234 offset 1 reg", LM95234_REMOTE_TEMP_1_OFFSET, 0x31},
        {"LM95234 offset 2 reg", LM95234_REMOTE_TEMP_2_OFFSET, 0x32},
        {"LM95234 diode model", LM95234_DIODE_MODEL, 0x06},
        {"LM95234 offset", LM95234_REMOTE_OFFSET, 0x03},
        {"LM95234 high byte", LM95234_TEMP_HIGH, 0x10},
        {"LM95234 low byte", LM95234_TEMP_LOW, 0x20},
        {"CT7424 id reg", CT7424_DEVICE_ID, 0xFF},
        {"CT7424 id", CT7424_ID, 0x7424},
        {"CT7424 open status", CT7424_RD_OPEN_STATUS, 0x23},
        {"CT7424 open mask", CT7424_OPEN_MASK, 0x07},
        {"CT7424 lock reg", CT7424_LOCK, 0xC4},
        {"CT7424 locked", (uint32_t)CT7424_LOCKED[0] << 8 | CT7424_LOCKED[1], 0x8000},
        {"CT7424 unlocked", (uint32_t)CT7424_UNLOCKED[0] << 8 | CT7424_UNLOCKED[1], 0x0000},
        {"CT7424 offset", (uint32_t)CT7424_OFS_VALUE[0] << 8 | CT7424_OFS_VALUE[1], 0x04E0},
        {"CT7424 nFactor", (uint32_t)CT7424_NFACTOR_VALUE[0] << 8 | CT7424_NFACTOR_VALUE[1], 0x9500},
    };
    // The two-byte CT7424 values are stored high byte first, so 0x04 then 0xE0 is compared as
    // 0x04E0. The cast in those rows makes the whole expression unsigned, since braces reject a
    // narrowing int that isn't a constant.
    for (const auto &f : fields)
        EXPECT_EQ(f.got, f.want) << f.name;
    // Each of the four channels has its offset register at 0x40 plus 8 per channel and its nFactor
    // register one above: the third has 0x50 and 0x51.
    const uint8_t ofs[] = {0x40, 0x48, 0x50, 0x58}, nf[] = {0x41, 0x49, 0x51, 0x59};
    for (int r = 0; r < 4; r++) {
        // The index counts from 0 but the channels from 1. Addition binds tighter than <<, so
        // index 0 prints as RS1.
        EXPECT_EQ(CT7424_RS_OFS[r], ofs[r]) << "RS" << r + 1;
        EXPECT_EQ(CT7424_RS_NFACTOR[r], nf[r]) << "RS" << r + 1;
    }
}
