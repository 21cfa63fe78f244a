/*
 * Reads HBM stack and channel temperatures by running test-port instructions through each stack's
 * PHY, and chooses the source of the displayed memory temperature. get_memory_temperature takes
 * the firmware's byte while the full firmware runs; otherwise it measures the memory clock and
 * goes through get_stack_temp, temp_read and phy_p1500_read. A read sends a control word, waits
 * for the done flag, then fetches the data register. Stack and channel reads share
 * g_p1500_data_buffer, so its words must be used before the next read replaces them.
 */
#include "libsmu/hw/umc/hbm_temp.h"

#include <cmath>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/hw/message/message_regs.h"
#include "libsmu/hw/umc/umc_ops.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

uint32_t g_p1500_data_buffer[P1500_BUFFER_WORDS];

// The done flag is polled 1 us apart, at most 501 times; like the clock
// waits, the wait also ends once as much time has passed as those polls
// sleep: each poll waits 1 us and its PHY read 1 us more.
static constexpr clk_wait_bound P1500_WAIT_DONE = {501, 1};
static constexpr uint32_t UCLK_ID = 3;
static constexpr uint32_t UCLK_CODE_MHZ = 25;

// A 9-bit stack temperature read (instruction 0x0F, channel 0, single step) gives 0x1200F0D:
// start, step 2 and the instruction flag make 0x0D, the instruction sits at bit 8 and the length
// at bit 21.
uint32_t p1500_ctrl_word(uint32_t len, uint32_t instr, uint32_t ch, p1500_step step)
{
    uint32_t w = FIELD_DP32(0, P1500, START, 1);
    w = FIELD_DP32(w, P1500, STEP, step);
    w = FIELD_DP32(w, P1500, HAS_INSTR, 1);
    w = FIELD_DP32(w, P1500, CH_LOW, ch);
    w = FIELD_DP32(w, P1500, INSTR, instr);
    w = FIELD_DP32(w, P1500, CH, ch);
    return FIELD_DP32(w, P1500, LENGTH, len);
}

int wait_p1500_done(int dev, uint32_t stack, bool *done)
{
    // 501 polls of 1 + 1 us give a budget of 1002 us.
    uint64_t budget_us = P1500_WAIT_DONE.max_reads * (P1500_WAIT_DONE.gap_us + PHY_WINDOW_READ_WAIT_US);
    uint64_t t0 = monotonic_us();
    bool got = false;
    int polls = 0;
    while ((uint64_t)polls < P1500_WAIT_DONE.max_reads) {
        udelay(P1500_WAIT_DONE.gap_us);
        polls++;
        if (phy_register_read_field(dev, PHY_P1500_STATUS, R_PHY_P1500_STATUS_DONE_SHIFT,
                                    R_PHY_P1500_STATUS_DONE_LENGTH, stack)) {
            got = true;
            break;
        }
        // The deadline is tested after the flag, so at least one poll is made and a flag that
        // arrives late in that poll still counts.
        if (monotonic_us() - t0 >= budget_us)
            break;
    }
    // Cleared after a timeout too, so that the next wait does not take this flag for its own. The
    // field write enables byte 1 alone, which leaves the port enable in byte 0 as it was.
    phy_register_write_field(dev, PHY_P1500_STATUS, R_PHY_P1500_STATUS_DONE_SHIFT, R_PHY_P1500_STATUS_DONE_LENGTH, 0,
                             stack);
    if (!got)
        SMU_DEBUG(DBG_CLOCK, "stack %u: p1500 done not seen after %d polls\n", stack, polls);
    if (done)
        *done = got;
    return polls;
}

static int write_ctrl(int dev, uint32_t word, uint32_t stack)
{
    return phy_register_write_field(dev, PHY_P1500_CTRL, R_PHY_P1500_CTRL_WORD_SHIFT, R_PHY_P1500_CTRL_WORD_LENGTH,
                                    word, stack);
}

int phy_p1500_read(int dev, uint32_t len, uint32_t instr, uint32_t ch, std::span<uint32_t> out, uint32_t stack)
{
    // 36 bits need (36 + 31) / 32 = 2 words. A length of 0 still counts as one word, because the
    // single-step path stores out[0].
    uint32_t words = len <= 32 ? 1 : (len + 31) / 32;
    if (len > P1500_MAX_BITS || words > out.size() || ch >= HBM_CHANNELS || instr > 0xFF || stack >= HBM_STACKS) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] p1500 read of %u bits (instruction 0x%x, channel %u, stack %u) refused\n", dev,
                   len, instr, ch, stack);
        return -1;
    }
    phy_register_write_field(dev, PHY_P1500_STATUS, R_PHY_P1500_STATUS_ENABLE_SHIFT, R_PHY_P1500_STATUS_ENABLE_LENGTH,
                             1, stack);
    udelay(1);
    bool done = false, all = true;
    if (len <= 32) {
        write_ctrl(dev, p1500_ctrl_word(len, instr, ch, P1500_STEP_SINGLE), stack);
        wait_p1500_done(dev, stack, &done);
        out[0] = phy_register_read(dev, PHY_P1500_DATA0 + ch, stack);
        return done ? 0 : -1;
    }
    // The start step's own wait is followed by no data read: each shift word then brings the next
    // 32 bits to the same data register, so 36 bits take one start, two shifts and three waits. A
    // missing flag does not end the loop, but the result becomes -1.
    write_ctrl(dev, p1500_ctrl_word(len, instr, ch, P1500_STEP_START), stack);
    wait_p1500_done(dev, stack, &done);
    all = done;
    for (uint32_t i = 0; i < words; i++) {
        write_ctrl(dev, P1500_SHIFT_WORD, stack);
        wait_p1500_done(dev, stack, &done);
        all = all && done;
        out[i] = phy_register_read(dev, PHY_P1500_DATA0 + ch, stack);
    }
    return all ? 0 : -1;
}

// The division drops the fraction before the logarithm is taken: 1000 MHz gives q = 40 and a log2
// of about 5.32, hence code 5 to nearest and 6 rounded up.
uint32_t hbm_temp_clock_code(uint32_t mhz, bool round_up)
{
    // Below 25 MHz (a stopped or unmeasured clock) the ratio is taken as 1.
    uint32_t q = mhz / UCLK_CODE_MHZ;
    double l = std::log2((double)(q ? q : 1));
    return round_up ? (uint32_t)std::ceil(l) : (uint32_t)(l + 0.5);
}

// Routes the test port to the stack, sets the measurement up for the memory
// clock and runs one temperature instruction.
static uint32_t temp_read(int dev, uint32_t code, uint32_t len, uint32_t instr, uint32_t ch, uint32_t stack)
{
    if (stack >= HBM_STACKS || ch >= HBM_CHANNELS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] no memory stack %u channel %u\n", dev, stack, ch);
        return 0;
    }
    // The mode is written only when it differs, which saves the write and the settling delay on
    // repeated reads.
    if (phy_register_read_field(dev, PHY_PORT_MODE, R_PHY_PORT_MODE_MODE_SHIFT, R_PHY_PORT_MODE_MODE_LENGTH, stack) !=
        PHY_PORT_MODE_TEST) {
        phy_register_write_field(dev, PHY_PORT_MODE, R_PHY_PORT_MODE_MODE_SHIFT, R_PHY_PORT_MODE_MODE_LENGTH,
                                 PHY_PORT_MODE_TEST, stack);
        udelay(1);
    }
    // The set-up must be in place before the instruction runs. The whole register is replaced:
    // clock code 5 with the enable bit gives 0x105.
    phy_register_write(dev, PHY_TEMP_SETUP, FIELD_DP32(code, PHY_TEMP_SETUP, EN, 1), stack);
    // A read whose done flag never came may hold an earlier reading: it is
    // not taken as valid.
    if (phy_p1500_read(dev, len, instr, ch, g_p1500_data_buffer, stack) < 0)
        g_p1500_data_buffer[0] = FIELD_DP32(g_p1500_data_buffer[0], HBM_TEMP, VALID, 0);
    return g_p1500_data_buffer[0];
}

uint32_t get_stack_temp(int dev, uint32_t mhz, uint32_t stack)
{
    return temp_read(dev, hbm_temp_clock_code(mhz, false), P1500_STACK_TEMP_BITS, P1500_INSTR_STACK_TEMP, 0, stack);
}

uint32_t get_channel_temp(int dev, uint32_t mhz, uint32_t stack, uint32_t ch)
{
    return temp_read(dev, hbm_temp_clock_code(mhz, true), P1500_CHANNEL_TEMP_BITS, P1500_INSTR_CHANNEL_TEMP, ch,
                     stack);
}

// A value field of 105 means 65 degrees. The subtraction is done in int so that fields below 40
// come out negative.
float hbm_reading_celsius(uint32_t reading)
{
    if (!FIELD_EX32(reading, HBM_TEMP, VALID))
        return 0.0f;
    return (float)((int)FIELD_EX32(reading, HBM_TEMP, VALUE) - HBM_TEMP_OFFSET_C);
}

uint32_t hbm_channel_reading(std::span<const uint32_t> words, uint32_t sensor)
{
    if (sensor >= HBM_CHANNEL_SENSORS)
        return 0;
    // Sensor 3 covers bits 27 to 35 and so straddles words 0 and 1; a span of one word cannot
    // supply it and gives 0.
    regfields::Span sp = regfields::span_of((uint64_t)sensor * HBM_TEMP_READING_BITS, HBM_TEMP_READING_BITS);
    if (sp.last >= words.size())
        return 0;
    return regfields::extract_across(words[sp.first], words[sp.last], sp.shift, HBM_TEMP_READING_BITS);
}

float get_memory_temperature(int dev, uint32_t stack, smn_view *view)
{
    if (stack >= HBM_STACKS)
        stack = 0;
    uint32_t st = 0;
    smn_view_read(dev, view, R_MP1_FW_STATUS, &st);
    if (st == MP1_FW_STATE_FULL) {
        uint32_t t = 0;
        smn_view_read(dev, view, R_HBM_FW_TEMPS, &t);
        // The firmware's byte is used as whole degrees, with no valid bit or offset: from
        // 0x41403F3E, stack 2 gets 0x40, which is 64.
        return (float)regfields::extract32(t, 8 * stack, 8);
    }
    // The factor 1000 brings the measured frequency to the MHz that the clock code is derived
    // from.
    uint32_t mhz = clk_trunc_u32(1000.0f * get_clock_tracer_frequency(dev, UCLK_ID, view));
    return hbm_reading_celsius(get_stack_temp(dev, mhz, stack));
}

int get_mc_count(void)
{
    return (int)HBM_STACKS;
}

int get_mem_rdi_count(void)
{
    return (int)HBM_STACKS;
}

int mem_rdi_is_vailed(int)
{
    return 1;
}
