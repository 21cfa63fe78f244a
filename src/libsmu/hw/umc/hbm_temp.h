// HBM stack temperatures: the IEEE 1500 (P1500) test-port driver that runs
// instructions on a stack through its PHY, the stack and channel
// temperature reads, and the memory temperature the monitor shows (the
// firmware's published value while the full firmware runs, otherwise a
// P1500 reading).
#pragma once
#include <cstdint>
#include <span>

#include "libsmu/hw/umc/hbm_phy_regs.h"
#include "smn/smn_view.h"

// Receives the words of the last P1500 read-out of get_stack_temp and
// get_channel_temp.
extern uint32_t g_p1500_data_buffer[P1500_BUFFER_WORDS];

// The control word of an instruction (steps P1500_STEP_START and
// P1500_STEP_SINGLE); P1500_SHIFT_WORD shifts out the next word.
uint32_t p1500_ctrl_word(uint32_t len, uint32_t instr, uint32_t ch, p1500_step step);

// Waits for the done flag of the stack's test port, then clears it. Returns
// the polls used; *done (when not null) tells whether the flag came.
int wait_p1500_done(int dev, uint32_t stack, bool *done = nullptr);

// Runs instruction instr on channel ch and reads len bits into out, one
// word per 32 bits. 0; -1 when the read is refused (length above
// P1500_MAX_BITS or more words than out holds, channel or stack out of
// range: nothing written) or when the done flag did not come (the data
// register is still read).
int phy_p1500_read(int dev, uint32_t len, uint32_t instr, uint32_t ch, std::span<uint32_t> out, uint32_t stack);

// Memory-clock code of the temperature set-up for a memory clock in MHz:
// log2(mhz / 25) rounded to nearest, or rounded up (channel reads).
uint32_t hbm_temp_clock_code(uint32_t mhz, bool round_up);

// Raw P1500 readings (first data word). A reading whose done flag did not
// come is returned with its valid bit clear.
uint32_t get_stack_temp(int dev, uint32_t mhz, uint32_t stack);
uint32_t get_channel_temp(int dev, uint32_t mhz, uint32_t stack, uint32_t ch);

// Degrees C of one 9-bit reading, 0 when it is not valid.
float hbm_reading_celsius(uint32_t reading);
// Reading of sensor 0 to 3 in the words of a channel temperature read-out.
uint32_t hbm_channel_reading(std::span<const uint32_t> words, uint32_t sensor);

// Degrees C of memory stack 0 to 3 (any other index reads stack 0); 0 when
// the reading is not valid. With a snapshot's view the firmware status and
// the firmware's temperature word (one byte per stack) are read once for
// all stacks.
float get_memory_temperature(int dev, uint32_t stack, smn_view *view = nullptr);

int get_mc_count(void);
int get_mem_rdi_count(void);
int mem_rdi_is_vailed(int index);
