/*
 * Controls the deep sleep of the clocks' DFS outputs: whether it is allowed, after how many cycles
 * it is entered and by which power of two the frequency is divided. The largest usable exponent
 * comes from a clock's frequency and the minimum kept in the shared clocks table, and it is
 * written while deep sleep is forbidden. Two constant tables drive the rest: one lists register
 * steps per sideband type, the other an enable and a disable sequence per clock, which
 * run_sequence walks by calling the setters here.
 */
#include "libsmu/hw/clock/deepsleep.h"

#include <cstddef>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "smn/smn.h"

static bool valid(uint32_t id)
{
    return id < CLOCK_DOMAINS;
}

static void dfs_write(int dev, uint32_t id, dfs_reg r, uint32_t v)
{
    smn_write(dev, clk_dfs_reg(id, r), v);
}

static void dfs_field(int dev, uint32_t id, dfs_reg r, uint32_t mask, uint32_t v)
{
    smn_write_field(dev, clk_dfs_reg(id, r), mask, v);
}

int get_deepsleep_allowed(int dev, uint32_t id)
{
    // Whatever nonzero value the register holds is reported as 1.
    return valid(id) && clk_read(dev, clk_dfs_reg(id, DFS_DS_ALLOW)) != 0;
}

void set_deepsleep_allow(int dev, uint32_t id, uint32_t value)
{
    if (valid(id))
        dfs_write(dev, id, DFS_DS_ALLOW, value);
}

void set_deepsleep_entry_hysteresis(int dev, uint32_t id, float us)
{
    if (!valid(id))
        return;
    // Clock cycles in us microseconds; a time of 0 needs no frequency.
    uint32_t cycles = 0;
    // The frequency is in GHz, so 2 GHz and 10 µs give 1000 * 2 * 10 = 20000 cycles. The count
    // belongs to the setting read at this moment: it does not follow later frequency changes, and
    // a clock that is not awake reads back already divided by its deep-sleep exponent.
    if (us != 0.0f)
        cycles = clk_trunc_u32(1000.0f * get_clock_setting_freqency(dev, id, nullptr, nullptr) * us);
    dfs_write(dev, id, DFS_DS_HYSTERESIS, cycles);
}

void set_deepsleep_divider(int dev, uint32_t id, uint32_t k)
{
    if (!valid(id))
        return;
    // Deep sleep and the post divider exclude each other.
    dfs_write(dev, id, DFS_POSTDIV_ENABLE, 0);
    // k is an exponent, so 5 divides by 32. Only its low three bits are kept: 8 would be written
    // as 0.
    dfs_field(dev, id, DFS_DS_DIVIDER, R_DFS_DS_DIVIDER_K_MASK, FIELD_DP32(0, DFS_DS_DIVIDER, K, k & 7));
}

uint32_t get_current_deepsleep_divider(int dev, uint32_t id)
{
    return valid(id) ? FIELD_EX32(clk_read(dev, clk_dfs_reg(id, DFS_DS_DIVIDER)), DFS_DS_DIVIDER, K) : 0;
}

// Finds the largest exponent that keeps the divided frequency at or above the clock's minimum. For
// 1 GHz and a minimum of 0.2 GHz, 3 gives 0.125 and is refused, 2 gives 0.25 and is returned. A
// result of 0 means that even halving goes too low. The multiplier and divider are arguments, so a
// setting can be judged before it is programmed.
uint32_t calculate_maximum_deepsleep_divider(int dev, uint32_t id, uint32_t did, uint32_t w)
{
    if (!valid(id))
        return 0;
    float f = caculate_frequency(w, did, get_reference_clock_frequency(dev, id));
    for (uint32_t k = DS_DIVIDER_MAX; k >= 1; k--)
        if (f / (float)(1u << k) >= clocks[id].ds_min_freq)
            return k;
    return 0;
}

uint32_t get_maximun_deepsleep_divider(int dev, uint32_t id)
{
    if (!valid(id))
        return 0;
    uint32_t w = get_clock_hw_fbmult(dev, id);
    return calculate_maximum_deepsleep_divider(dev, id, get_clock_hw_did(dev, id), w);
}

// Changes only the table entry, no register. There is no device index, so the new minimum counts
// for later calculations on whichever device; an exponent already programmed stays until it is
// recalculated.
float update_deepsleep_minfreq(uint32_t id, float min_ghz)
{
    if (valid(id))
        clocks[id].ds_min_freq = min_ghz;
    return min_ghz;
}

// Writes an exponent and keeps the present permission. An exponent of 0 withdraws the permission
// instead and leaves the divider field alone; a later nonzero exponent does not grant it again, so
// that takes a separate set_deepsleep_allow.
void direct_set_deepsleep_divid(int dev, uint32_t id, uint32_t k)
{
    if (!valid(id))
        return;
    if (k == 0) {
        set_deepsleep_allow(dev, id, 0);
        return;
    }
    // An unchanged exponent also leaves the post divider as it is, which set_deepsleep_divider
    // would switch off.
    if (k == get_current_deepsleep_divider(dev, id))
        return;
    // The exponent changes with deep sleep forbidden.
    int allowed = get_deepsleep_allowed(dev, id);
    set_deepsleep_allow(dev, id, 0);
    set_deepsleep_divider(dev, id, k);
    // Restores what was found: a clock that was forbidden deep sleep stays so with its new
    // exponent.
    set_deepsleep_allow(dev, id, (uint32_t)allowed);
}

// Takes the setting from the caller because it may not be in the hardware yet: before a frequency
// decrease, prog_fbmult and change_did pass the values they are about to write.
void set_deepsleep_divid(int dev, uint32_t id, uint32_t did, uint32_t w)
{
    direct_set_deepsleep_divid(dev, id, calculate_maximum_deepsleep_divider(dev, id, did, w));
}

// Recalculates from the multiplier and divider the hardware holds now, for instance after
// update_deepsleep_minfreq changed the limit.
void update_deepsleep_divid(int dev, uint32_t id)
{
    direct_set_deepsleep_divid(dev, id, get_maximun_deepsleep_divider(dev, id));
}

void set_deepsleep_ramping_disable(int dev, uint32_t id, int flag)
{
    // The flag is inverted: nonzero turns ramping off. The bit shares its register with the post
    // divider value, hence the masked write.
    if (valid(id))
        dfs_field(dev, id, DFS_POSTDIV, R_DFS_POSTDIV_RAMP_DIS_MASK, FIELD_DP32(0, DFS_POSTDIV, RAMP_DIS, flag != 0));
}

// The enable goes off before the value is cleared and on after the value is set, so the divider is
// never switched on with an old value. Only three bits are stored.
void direct_set_postdiv_divid(int dev, uint32_t id, uint32_t div)
{
    if (!valid(id))
        return;
    if (div == 0)
        dfs_write(dev, id, DFS_POSTDIV_ENABLE, 0);
    dfs_field(dev, id, DFS_POSTDIV, R_DFS_POSTDIV_DIV_MASK, FIELD_DP32(0, DFS_POSTDIV, DIV, div & 7));
    if (div != 0)
        dfs_write(dev, id, DFS_POSTDIV_ENABLE, 1);
}

void clock_stop_dfsclk(int dev, uint32_t id, int flag)
{
    // Stop and gate are separate bits of one register, so each is written through its own mask and
    // leaves the other alone.
    if (valid(id))
        dfs_field(dev, id, DFS_CLOCK_CTRL, R_DFS_CLOCK_CTRL_STOP_MASK, FIELD_DP32(0, DFS_CLOCK_CTRL, STOP, flag != 0));
}

void clock_gate_dfsclk(int dev, uint32_t id, int flag)
{
    if (valid(id))
        dfs_field(dev, id, DFS_CLOCK_CTRL, R_DFS_CLOCK_CTRL_GATE_MASK, FIELD_DP32(0, DFS_CLOCK_CTRL, GATE, flag != 0));
}

// One step of a sideband switch: the bits in mask of reg take value (a
// read-modify-write), or, with whole set, reg is written value. Register 0
// stands for the clock's own PLL_FCSTATE_SIDEBAND, whose bit for the clock's
// DFS output is added to mask and value.
struct sideband_step {
    uint32_t reg;
    // A mask of 0 without whole marks the end of a step list.
    uint32_t mask;
    uint32_t value;
    bool whole;
};

struct sideband_switch {
    uint32_t type;
    bool enable;
    // Shorter lists are padded with zeros, which the walk takes as their end.
    sideband_step steps[5];
};

static constexpr uint32_t bit(unsigned n)
{
    return 1u << n;
}

// Bits in a mask but not in its value are cleared: the first LCLK enable step sets bits 5, 6 and
// 14 and clears bit 4. The disable rows are not mirror images of the enable rows. MMHUB clears its
// control field last to first and leaves the two CFG registers alone, and SYSHUB is enabled by a
// whole-word write but disabled by clearing bit 31 only. Steps run in the order listed.
static const sideband_switch sideband_switches[] = {
    {DS_SIDEBAND_LCLK, true,
     {{R_LCLK_DS_CTRL, bit(4) | bit(5) | bit(6) | bit(14), bit(5) | bit(6) | bit(14), false},
      {R_LCLK_DS_ENABLE, bit(0), bit(0), false},
      {R_LCLK_DS_SELECT, bit(1) | bit(2), 0, false}}},
    {DS_SIDEBAND_LCLK, false,
     {{R_LCLK_DS_CTRL, bit(4) | bit(5) | bit(6) | bit(14), 0, false},
      {R_LCLK_DS_ENABLE, bit(0), 0, false},
      {R_LCLK_DS_SELECT, bit(1) | bit(2), 2u << 1, false}}},
    {DS_SIDEBAND_MMHUB, true,
     {{R_MMHUB_DS_CFG0, 3u << 8, 1u << 8, false},
      {R_MMHUB_DS_CFG1, 3u << 8, 1u << 8, false},
      {R_MMHUB_DS_BLOCK0, bit(16), 0, false},
      {R_MMHUB_DS_BLOCK1, bit(16), 0, false},
      {R_MMHUB_DS_CTRL, 7u, 2u, false}}},
    {DS_SIDEBAND_MMHUB, false,
     {{R_MMHUB_DS_CTRL, 7u, 0, false},
      {R_LCLK_DS_CTRL, bit(11) | bit(12) | bit(13) | bit(16), 0, false},
      {R_MMHUB_DS_BLOCK0, bit(16), 0, false},
      {R_MMHUB_DS_BLOCK1, bit(16), 0, false}}},
    {DS_SIDEBAND_SYSHUB, true, {{R_SYSHUB_DS_CTRL, 0, bit(31), true}}},
    {DS_SIDEBAND_SYSHUB, false, {{R_SYSHUB_DS_CTRL, bit(31), 0, false}}},
    {DS_SIDEBAND_FCSTATE, true, {{0, R_PLL_FCSTATE_SIDEBAND_EN_MASK, R_PLL_FCSTATE_SIDEBAND_EN_MASK, false}}},
    {DS_SIDEBAND_FCSTATE, false, {{0, R_PLL_FCSTATE_SIDEBAND_EN_MASK, 0, false}}},
};

// Returns -1 for a type that is not accepted, or for an invalid id when a step needs the clock's
// own register. An accepted type without a row writes nothing and gives 0. The results of the
// register writes are not part of the return value.
static int deepsleep_sideband(int dev, uint32_t id, uint32_t type, bool enable)
{
    if (type == 1 || type > DS_SIDEBAND_FCSTATE)
        return -1;
    for (const auto &sw : sideband_switches) {
        if (sw.type != type || sw.enable != enable)
            continue;
        for (const auto &s : sw.steps) {
            if (!s.mask && !s.whole)
                break;
            uint32_t reg = s.reg, mask = s.mask, value = s.value;
            if (reg == 0) {
                if (!valid(id))
                    return -1;
                // A clock with dfs_index 2 adds bit value 4, provided the DFS mask covers it.
                // Enabling sets this bit along with the step's own; disabling has it in the mask
                // but not in the value, which clears it.
                uint32_t out = bit(clocks[id].dfs_index) & R_PLL_FCSTATE_SIDEBAND_DFS_MASK;
                reg = clk_pll_reg(id, PLL_FCSTATE_SIDEBAND);
                mask |= out;
                value |= enable ? out : 0;
            }
            if (s.whole)
                smn_write(dev, reg, value);
            else
                smn_write_field(dev, reg, mask, value);
        }
    }
    return 0;
}

int enable_deepsleep_sideband(int dev, uint32_t id, uint32_t type)
{
    return deepsleep_sideband(dev, id, type, true);
}

int disable_deepsleep_sideband(int dev, uint32_t id, uint32_t type)
{
    return deepsleep_sideband(dev, id, type, false);
}

// The per-clock enable and disable sequences, as steps walked in order.
enum ds_op : uint8_t {
    // Must stay 0, so that the unfilled tail of a step array ends the walk.
    DS_END,
    DS_ALLOW,        // set_deepsleep_allow(arg)
    DS_SIDEBAND_ON,  // enable_deepsleep_sideband(arg)
    DS_SIDEBAND_OFF, // disable_deepsleep_sideband(arg)
    DS_HYSTERESIS,   // set_deepsleep_entry_hysteresis(arg µs)
    DS_DIVIDER,      // set_deepsleep_divider(arg)
    DS_DIVIDER_KMAX, // stop when the largest exponent is 0, else set it
};

struct ds_step {
    ds_op op;
    // A float because a hysteresis can be a fraction of a microsecond; the other operations use it
    // as an integer.
    float arg;
};

struct ds_sequence {
    uint32_t id;
    ds_step enable[6];
    ds_step disable[4];
};

// Each sequence first forbids deep sleep, and an enable sequence allows it again as its last step,
// so sideband, hysteresis and divider change while it is forbidden. A disable sequence leaves it
// forbidden. Clock 1 has no divider step and keeps the exponent it has. A new clock needs a row
// here; a longer sequence may need larger arrays in ds_sequence.
static const ds_sequence ds_sequences[] = {
    {0,
     {{DS_ALLOW, 0}, {DS_SIDEBAND_ON, 6}, {DS_HYSTERESIS, 10}, {DS_DIVIDER, 5}, {DS_ALLOW, 1}},
     {{DS_ALLOW, 0}, {DS_SIDEBAND_OFF, 6}}},
    {1,
     {{DS_ALLOW, 0}, {DS_SIDEBAND_ON, 3}, {DS_SIDEBAND_ON, 2}, {DS_HYSTERESIS, 0}, {DS_ALLOW, 1}},
     {{DS_ALLOW, 0}, {DS_SIDEBAND_OFF, 3}, {DS_SIDEBAND_OFF, 2}}},
    {2,
     {{DS_ALLOW, 0}, {DS_SIDEBAND_ON, 7}, {DS_HYSTERESIS, 0}, {DS_DIVIDER, 5}, {DS_ALLOW, 1}},
     {{DS_ALLOW, 0}, {DS_SIDEBAND_OFF, 7}}},
    {5,
     {{DS_ALLOW, 0}, {DS_SIDEBAND_ON, 4}, {DS_HYSTERESIS, 0}, {DS_DIVIDER, 5}, {DS_ALLOW, 1}},
     {{DS_ALLOW, 0}, {DS_SIDEBAND_OFF, 4}}},
    {9,
     {{DS_ALLOW, 0}, {DS_SIDEBAND_ON, 0}, {DS_HYSTERESIS, 0.01f}, {DS_DIVIDER_KMAX, 0}, {DS_ALLOW, 1}},
     {{DS_ALLOW, 0}, {DS_SIDEBAND_OFF, 0}}},
};

// An id without a row does nothing and still gives 0. kmax matters only to a sequence with a
// DS_DIVIDER_KMAX step, and the results of the single steps are not collected.
static int run_sequence(int dev, uint32_t id, bool enable, uint32_t kmax)
{
    for (const auto &seq : ds_sequences) {
        if (seq.id != id)
            continue;
        const ds_step *steps = enable ? seq.enable : seq.disable;
        size_t n = enable ? sizeof(seq.enable) / sizeof(seq.enable[0]) : sizeof(seq.disable) / sizeof(seq.disable[0]);
        for (size_t i = 0; i < n && steps[i].op != DS_END; i++) {
            const ds_step &s = steps[i];
            // Truncation turns 0.01 into 0, so the hysteresis step takes s.arg itself.
            uint32_t a = (uint32_t)s.arg;
            switch (s.op) {
            case DS_ALLOW:
                set_deepsleep_allow(dev, id, a);
                break;
            case DS_SIDEBAND_ON:
                enable_deepsleep_sideband(dev, id, a);
                break;
            case DS_SIDEBAND_OFF:
                disable_deepsleep_sideband(dev, id, a);
                break;
            case DS_HYSTERESIS:
                set_deepsleep_entry_hysteresis(dev, id, s.arg);
                break;
            case DS_DIVIDER:
                set_deepsleep_divider(dev, id, a);
                break;
            case DS_DIVIDER_KMAX:
                // Leaves before the final DS_ALLOW step: the clock stays forbidden deep sleep,
                // with its sideband and hysteresis already set.
                if (kmax == 0)
                    return 0;
                set_deepsleep_divider(dev, id, kmax);
                break;
            case DS_END:
                break;
            }
        }
    }
    return 0;
}

int enable_gfxclk_deepsleep(int dev)
{
    return run_sequence(dev, 0, true, 0);
}

int enable_socclk_deepsleep(int dev)
{
    return run_sequence(dev, 1, true, 0);
}

int enable_fclk_deepsleep(int dev)
{
    return run_sequence(dev, 2, true, 0);
}

int enable_mp0clk_deepsleep(int dev)
{
    return run_sequence(dev, 5, true, 0);
}

int enable_lclk_deepsleep(int dev, float min_ghz)
{
    // The minimum has to be stored first, since the largest exponent passed to the sequence is
    // calculated from it.
    update_deepsleep_minfreq(9, min_ghz);
    return run_sequence(dev, 9, true, get_maximun_deepsleep_divider(dev, 9));
}

int disable_gfxclk_deepsleep(int dev)
{
    return run_sequence(dev, 0, false, 0);
}

int disable_socclk_deepsleep(int dev)
{
    return run_sequence(dev, 1, false, 0);
}

int disable_fclk_deepsleep(int dev)
{
    return run_sequence(dev, 2, false, 0);
}

int disable_mp0clk_deepsleep(int dev)
{
    return run_sequence(dev, 5, false, 0);
}

int disable_lclk_deepsleep(int dev)
{
    return run_sequence(dev, 9, false, 0);
}

// min_ghz is used only when clock 9 is switched on; otherwise it is ignored and the stored minimum
// stays.
void enable_deep_sleep(int dev, uint32_t id, bool on, float min_ghz)
{
    if (id == 9 && on)
        enable_lclk_deepsleep(dev, min_ghz);
    else
        run_sequence(dev, id, on, 0);
}

// Forcing on first clears the mode field that the MMHUB sideband steps also write, then sets the
// force bit. Forcing off clears only the force bit and does not bring the earlier mode back. The
// result is that of the force write alone.
int force_mmhub_deepsleep(int dev, bool on)
{
    if (on)
        smn_write_field(dev, R_MMHUB_DS_CTRL, R_MMHUB_DS_CTRL_MODE_MASK, 0);
    return smn_write_field(dev, R_HUB_FORCE_DS, R_HUB_FORCE_DS_MMHUB_MASK, FIELD_DP32(0, HUB_FORCE_DS, MMHUB, on));
}

int force_syshub_deepsleep(int dev, bool on)
{
    // As with MMHUB, the hub's own enable is cleared before the force bit is set, and releasing
    // the force does not set it again.
    if (on)
        smn_write_field(dev, R_SYSHUB_DS_CTRL, R_SYSHUB_DS_CTRL_EN_MASK, 0);
    return smn_write_field(dev, R_HUB_FORCE_DS, R_HUB_FORCE_DS_SYSHUB_MASK, FIELD_DP32(0, HUB_FORCE_DS, SYSHUB, on));
}
