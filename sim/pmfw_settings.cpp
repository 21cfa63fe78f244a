// The firmware's answers to the tool's request catalogue. Each handler
// decodes the argument word as the firmware does, refuses what it cannot
// carry out (an unknown clock or plane, a value outside its range, bits that
// mean nothing) with a failure code and keeps what it accepts.
#include "pmfw_settings.h"

#include <cstdio>
#include <cstring>

#include "firmware.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_message.h"
#include "sim.h"
#include "tool_table.h"

namespace sim {

namespace {

// Power-on values the firmware does not take from the pptable.
constexpr float kLimiterPowerOn[2][3] = {{0.01f, 1.5f, 0.2f}, {0.05f, 2.0f, 0.5f}};
// Indexed by the type number of message 100. The zeros at types 2 and 3 are placeholders: attach
// and msg_temperature_limit take those two from thotspot and thbm.
constexpr uint32_t kTempWall[PMFW_TEMP_TYPES] = {100, 100, 0, 0, 115, 115, 115, 115, 65, 95};
// Added once, in attach. A later message that changes thotspot or thbm moves the wall but leaves
// the stored critical limit where it was.
constexpr uint32_t kCtfAboveWall = 10;
constexpr uint32_t kVoltageModePowerOn = 3; // ELB (ELB model)
// Highest values accepted in the 4-bit stretcher fields. The no-change code lies above both
// maxima, so it has to be let through separately.
constexpr uint32_t kStretchAmountMax = 5, kStretchThresholdMax = 7;
constexpr uint32_t kFanPwmMax = 255;
// Bound on the raw 16-bit value before scaling: 1000 gives an alpha of 0.001, or a P or D of
// 100.0.
constexpr uint32_t kLimiterParamMax = 1000;
// Bits of the feature mask the firmware will not switch: its status
// prefetcher and the critical-temperature trigger stay on, the SB-RMI
// mailbox is not fitted on this board.
constexpr uint32_t kFeaturesLocked = 1u << 0 | 1u << 12 | 1u << 29;

// The handlers and the control command all reach the settings through this call, so a change made
// by a message shows at once in the control listing and the other way round.
PmfwSettings &st(Device &d)
{
    return d.block<PmfwSettings>();
}

// The pptable as the firmware holds it now (an update replaces it).
uint16_t pptable_u16(Device &d, uint32_t offset)
{
    // Held by reference, so the default filled in below stays in the device's tables and later
    // reads find it there.
    auto &t = d.block<ToolTables>().tables[TABLE_PPTABLE];
    // An empty or short table is replaced before the read, because le16 gets a bare pointer and no
    // length to check the offset against.
    if (t.size() < PPTABLE_SIZE)
        t = default_table(TABLE_PPTABLE, d.index);
    return regfields::le16(t.data(), offset);
}

// Finishes a handler that replies with a value: stores the single reply word and returns the
// success code, so the caller can return this directly. Handlers with nothing to report return
// SMU_RESP_OK and leave the output alone.
uint32_t answer(Message &m, uint32_t word)
{
    m.out[0] = word;
    m.out_words = 1;
    return SMU_RESP_OK;
}

uint32_t float_word(float f)
{
    // Copies the bit pattern instead of converting the number, so 1.0f is sent as 0x3F800000.
    // memcpy avoids the undefined behaviour of reading a float through an integer pointer.
    uint32_t w;
    memcpy(&w, &f, sizeof(w));
    return w;
}

// ---- clocks: (clk << 16) OR mhz, and the forced and swept modes ----

bool clock_of(Message &m, PmfwClock **c, Device &d)
{
    // Reads bits 16..23 only; what bits 24 and up mean differs by message, so each caller checks
    // them. On failure *c is not written and the caller must not use it. For 0x00020320 the clock
    // is 2 and the low half, left to the caller, is 800.
    uint32_t clk = regfields::extract32(m.args[0], 16, 8);
    if (clk >= PMFW_CLOCKS)
        return false;
    *c = &st(d).clk[clk];
    return true;
}

// One body for the messages that store a frequency in a single field of a clock. The field is a
// template argument, so each instance has the plain handler signature that register_message takes.
template <uint32_t PmfwClock::*Limit> uint32_t msg_clock_limit(Device &d, Message &m)
{
    PmfwClock *c;
    if (m.args[0] >> 24 || !clock_of(m, &c, d))
        return SMU_RESP_INVALID_ARGUMENT;
    // The low half is stored as it comes: 0x00010258 sets the field of clock 1 to 600 MHz, and
    // 0xFFFF in a maximum equals PMFW_NO_LIMIT, which puts back the power-on state.
    c->*Limit = regfields::extract32(m.args[0], 0, 16);
    return SMU_RESP_OK;
}

uint32_t msg_force_dpm(Device &d, Message &m)
{
    PmfwClock *c;
    // Bit 24 is the discrete flag here, so the unused bits start at 25. 0x01000578 forces clock 0
    // to 1400 MHz with the flag set.
    if (m.args[0] >> 25 || !clock_of(m, &c, d))
        return SMU_RESP_INVALID_ARGUMENT;
    c->dpm_forced = 1;
    c->dpm_mhz = regfields::extract32(m.args[0], 0, 16);
    c->dpm_discrete = regfields::extract32(m.args[0], 24, 1);
    return SMU_RESP_OK;
}

// The "off" messages carry the clock id only.
bool clock_only(Device &d, Message &m, PmfwClock **c)
{
    // clock_of comes last, so *c is set only when the rest of the word has already passed.
    return regfields::extract32(m.args[0], 0, 16) == 0 && !(m.args[0] >> 24) && clock_of(m, c, d);
}

uint32_t msg_unforce_dpm(Device &d, Message &m)
{
    PmfwClock *c;
    if (!clock_only(d, m, &c))
        return SMU_RESP_INVALID_ARGUMENT;
    // The frequency and flag are cleared along with the switch, so no stale values remain in the
    // listing once the force is gone.
    c->dpm_forced = c->dpm_mhz = c->dpm_discrete = 0;
    return SMU_RESP_OK;
}

uint32_t msg_random_on(Device &d, Message &m)
{
    PmfwClock *c;
    // Same layout as the limit messages, but the low half is an interval in milliseconds and not a
    // frequency.
    if (m.args[0] >> 24 || !clock_of(m, &c, d))
        return SMU_RESP_INVALID_ARGUMENT;
    c->random_on = 1;
    c->random_interval_ms = regfields::extract32(m.args[0], 0, 16);
    return SMU_RESP_OK;
}

uint32_t msg_random_off(Device &d, Message &m)
{
    PmfwClock *c;
    if (!clock_only(d, m, &c))
        return SMU_RESP_INVALID_ARGUMENT;
    c->random_on = c->random_interval_ms = 0;
    return SMU_RESP_OK;
}

uint32_t msg_sweep_on(Device &d, Message &m)
{
    PmfwClock *c;
    // The top byte carries the step, so the whole word is in use and there are no spare bits to
    // refuse. 0x0A010064 sweeps clock 1 every 100 ms in steps of 10 MHz.
    if (!clock_of(m, &c, d))
        return SMU_RESP_INVALID_ARGUMENT;
    c->sweep_on = 1;
    c->sweep_interval_ms = regfields::extract32(m.args[0], 0, 16);
    c->sweep_step_mhz = regfields::extract32(m.args[0], 24, 8);
    return SMU_RESP_OK;
}

uint32_t msg_sweep_off(Device &d, Message &m)
{
    PmfwClock *c;
    if (!clock_only(d, m, &c))
        return SMU_RESP_INVALID_ARGUMENT;
    c->sweep_on = c->sweep_interval_ms = c->sweep_step_mhz = 0;
    return SMU_RESP_OK;
}

// ---- planes and fan ----

PmfwPlane *plane_of(Device &d, uint32_t arg)
{
    // Looks at the low byte only and gives nullptr for a plane out of range. The bits above it
    // belong to the caller, which must refuse those its message does not define.
    uint32_t p = regfields::extract32(arg, 0, 8);
    return p < PMFW_PLANES ? &st(d).plane[p] : nullptr;
}

uint32_t msg_force_voltage(Device &d, Message &m)
{
    PmfwPlane *p = plane_of(d, m.args[0]);
    // The null test has to come before any use of p. A valid word has the plane in bits 0..7 and
    // the VID in bits 8..15: 0x3002 forces plane 2 to VID 48.
    if (!p || m.args[0] >> 16)
        return SMU_RESP_INVALID_ARGUMENT;
    p->forced = 1;
    p->vid = regfields::extract32(m.args[0], 8, 8);
    return SMU_RESP_OK;
}

uint32_t msg_unforce_voltage(Device &d, Message &m)
{
    PmfwPlane *p = plane_of(d, m.args[0]);
    if (!p || m.args[0] >> 8)
        return SMU_RESP_INVALID_ARGUMENT;
    p->forced = p->vid = 0;
    return SMU_RESP_OK;
}

uint32_t msg_offset_vid(Device &d, Message &m)
{
    PmfwPlane *p = plane_of(d, m.args[0]);
    if (!p || m.args[0] >> 16)
        return SMU_RESP_INVALID_ARGUMENT;
    // Kept as the raw byte without sign extension: an offset of -1 arrives as 0xFF and is stored
    // and listed as 255, so a reader has to apply the sign.
    p->offset_vid = regfields::extract32(m.args[0], 8, 8);
    return SMU_RESP_OK;
}

uint32_t msg_force_fan(Device &d, Message &m)
{
    // Compares the whole word, so a set bit above the PWM byte is refused as well.
    if (m.args[0] > kFanPwmMax)
        return SMU_RESP_INVALID_ARGUMENT;
    st(d).fan_forced = 1;
    st(d).fan_pwm = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_unforce_fan(Device &d, Message &)
{
    st(d).fan_forced = st(d).fan_pwm = 0;
    return SMU_RESP_OK;
}

// ---- features ----

uint32_t msg_enable_features(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // Locked bits are dropped from the request and the message still succeeds. With bits 0, 12 and
    // 29 locked, a request of 0x1003 changes bit 1 alone.
    s.features |= m.args[0] & ~s.features_locked;
    return SMU_RESP_OK;
}

uint32_t msg_disable_features(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // The lock mask is applied to the request before it is inverted, so a locked bit that is set
    // now stays set.
    s.features &= ~(m.args[0] & ~s.features_locked);
    return SMU_RESP_OK;
}

uint32_t msg_get_features(Device &d, Message &m)
{
    return answer(m, st(d).features);
}

// ---- power and thermal limits ----

// Message 56: bits 29..30 select the limit itself (0) or a limiter
// parameter (alpha, P, D); bit 28 the PPM limiter instead of PPT.
uint32_t msg_ppt(Device &d, Message &m)
{
    // The selector decides how the value is read. 0x20000064 sets the PPT alpha to 1/100, while
    // 0x5000000F sets the P parameter of the PPM limiter to 15/10 = 1.5.
    PmfwSettings &s = st(d);
    uint32_t a = m.args[0], value = regfields::extract32(a, 0, 16), ppm = regfields::extract32(a, 28, 1), sel = regfields::extract32(a, 29, 2);
    // Bits 16..27 and bit 31 have no meaning in this message, so a word that sets one is refused
    // before anything changes.
    if (regfields::extract32(a, 16, 12) || a >> 31)
        return SMU_RESP_INVALID_ARGUMENT;
    if (sel == 0) {
        uint32_t &limit = ppm ? s.ppm_limit : s.ppt_limit;
        // Zero asks for the default, read from the pptable as it stands now and not from the copy
        // taken at attach, so an updated table counts.
        limit = value ? value
                      : pptable_u16(d, ppm ? PPTABLE_SOCKET_POWER_MOMENT_LIMIT : PPTABLE_SOCKET_POWER_TRACK_LIMIT);
        return SMU_RESP_OK;
    }
    if (value > kLimiterParamMax)
        return SMU_RESP_INVALID_ARGUMENT;
    // The selector is a 2-bit field and 0 has returned above, so this is 0..2 and stays inside the
    // limiter row.
    unsigned which = sel - 1; // alpha, P, D
    float &p = s.limiter[ppm][which];
    // Zero restores the power-on parameter. Testing it first also keeps the reciprocal for alpha
    // below from dividing by zero.
    if (value == 0)
        p = kLimiterPowerOn[ppm][which];
    else
        p = which == 0 ? 1.0f / (float)value : (float)value / 10.0f;
    // The reply is the parameter now in force, as float bits, so the caller sees the outcome of
    // the scaling or of a reset. Setting the limit itself replies with no word.
    return answer(m, float_word(p));
}

// Ties a settings field to the pptable entry that holds its default. The two must be paired
// correctly at registration: they are plain numbers and fields of one type, so the compiler cannot
// notice a mismatch.
template <uint32_t PmfwSettings::*Limit, uint32_t Offset> uint32_t msg_limit(Device &d, Message &m)
{
    if (m.args[0] >> 16)
        return SMU_RESP_INVALID_ARGUMENT;
    // A limit of zero cannot be set by message; it means back to the pptable's current value.
    st(d).*Limit = m.args[0] ? m.args[0] : pptable_u16(d, Offset);
    return SMU_RESP_OK;
}

// Message 100: bit 0 set asks for the throttling (wall) limit, clear for
// the critical-fault limit; the type is in bits 16 and up.
uint32_t msg_temperature_limit(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // Takes the whole upper half, so the range test below also refuses stray high bits.
    uint32_t type = m.args[0] >> 16;
    if (type >= PMFW_TEMP_TYPES || regfields::extract32(m.args[0], 1, 15))
        return SMU_RESP_INVALID_ARGUMENT;
    // The hotspot walls are the limits messages 59 and 60 set.
    uint32_t wall = type == 2 ? s.thotspot : type == 3 ? s.thbm : s.temp_wall[type];
    // The bit test binds tighter than the conditional. At power-on 0x00040001 answers 115, the
    // wall of type 4, and 0x00040000 answers 125, its critical limit.
    return answer(m, m.args[0] & 1 ? wall : s.temp_ctf[type]);
}

// ---- clock stretcher, spread spectrum, curves, voltage modes ----

// Each 4-bit field changes its setting unless it is 0xF.
uint32_t msg_stretcher_config(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // At power-on the settings read back as 0x302. A request of 0x4FF then changes the threshold
    // alone and answers 0x402, and 0xFFF changes nothing, which makes it a plain read.
    uint32_t amount = regfields::extract32(m.args[0], 0, 4), pcc = regfields::extract32(m.args[0], 4, 4), thr = regfields::extract32(m.args[0], 8, 4);
    auto bad = [](uint32_t v, uint32_t max) { return v != STRETCHER_NO_CHANGE && v > max; };
    // All three fields are checked before any is stored, so a refused request leaves the settings
    // untouched.
    if (m.args[0] >> 12 || bad(amount, kStretchAmountMax) || bad(pcc, kStretchAmountMax) ||
        bad(thr, kStretchThresholdMax))
        return SMU_RESP_INVALID_ARGUMENT;
    if (amount != STRETCHER_NO_CHANGE)
        s.stretch_amount = amount;
    if (pcc != STRETCHER_NO_CHANGE)
        s.stretch_amount_pcc = pcc;
    if (thr != STRETCHER_NO_CHANGE)
        s.stretch_threshold = thr;
    // Packs the settings in the same layout as the request, with the values in force in place of
    // any no-change fields.
    return answer(m, s.stretch_threshold << 8 | s.stretch_amount_pcc << 4 | s.stretch_amount);
}

// A message that only switches a setting to one value (argument unused).
template <uint32_t PmfwSettings::*Flag, uint32_t Value> uint32_t msg_set(Device &d, Message &)
{
    // On and off pairs of messages are two instances of this on the same field with the values 1
    // and 0.
    st(d).*Flag = Value;
    return SMU_RESP_OK;
}

// A message whose argument, 0 or 1, is the switch.
template <uint32_t PmfwSettings::*Flag> uint32_t msg_switch(Device &d, Message &m)
{
    if (m.args[0] > 1)
        return SMU_RESP_INVALID_ARGUMENT;
    st(d).*Flag = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_f2v(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // The restore bit wins: whatever else the word holds is ignored and both values go to zero.
    if (m.args[0] & F2V_RESTORE_DEFAULT) {
        s.f2v_features = s.f2v_od_temp = 0;
        return SMU_RESP_OK;
    }
    s.f2v_features = m.args[0] & ~F2V_OD_TEMP_MASK;
    s.f2v_od_temp = regfields::extract32(m.args[0], 8, 7);
    return SMU_RESP_OK;
}

// Message 96: mode in bits 0..7, override mode in bits 16..23: 0 back to the
// power-on mode, 1 the given mode, 2 and 3 the minimum or maximum of all
// modes per point (the reported mode stays).
uint32_t msg_set_voltage_mode(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    uint32_t mode = regfields::extract32(m.args[0], 0, 8), od = regfields::extract32(m.args[0], 16, 8);
    // The mode byte is checked only for override mode 1, the one case that uses it. 0x00010005
    // selects mode 5, while 0x00000005 is accepted and goes back to the power-on mode.
    if (od > 3 || (od == 1 && mode > 6) || m.args[0] >> 24)
        return SMU_RESP_INVALID_ARGUMENT;
    s.voltage_od_mode = od;
    // Stored for each accepted request, whichever override mode it names.
    s.voltage_a = regfields::extract32(m.args[0], 8, 8);
    if (od == 0)
        s.voltage_mode = kVoltageModePowerOn;
    else if (od == 1)
        s.voltage_mode = mode;
    return SMU_RESP_OK;
}

uint32_t msg_get_voltage_mode(Device &d, Message &m)
{
    return answer(m, st(d).voltage_mode);
}

// ---- the rest ----

uint32_t msg_host_interrupt(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    if (regfields::extract32(m.args[0], 8, 8))
        return SMU_RESP_INVALID_ARGUMENT;
    s.hostint_id = regfields::extract32(m.args[0], 0, 8);
    s.hostint_msg = m.args[0] >> 16;
    // Counts accepted requests, so a repeat with the same id and message can still be told from no
    // request at all.
    s.hostint_count++;
    return SMU_RESP_OK;
}

uint32_t msg_spibus(Device &d, Message &m)
{
    if (m.args[0] > 1)
        return SMU_RESP_INVALID_ARGUMENT;
    // The argument has the opposite sense to the flag: 0 grants the bus and 1 takes it back.
    st(d).spi_granted = m.args[0] == 0;
    return SMU_RESP_OK;
}

uint32_t msg_msr(Device &d, Message &m)
{
    st(d).msr_timeout_ms = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_gddr(Device &d, Message &m)
{
    // Bits 1..7 must be clear; bit 0 is the stop flag and the timeout fills the upper 24 bits.
    // 0x00006401 stops with a timeout of 100 ms.
    if (regfields::extract32(m.args[0], 1, 7))
        return SMU_RESP_INVALID_ARGUMENT;
    st(d).gddr_stop = m.args[0] & 1;
    st(d).gddr_timeout_ms = m.args[0] >> 8;
    return SMU_RESP_OK;
}

uint32_t msg_cks(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // Both halves are masked, because the fields are 32 bits wide and can be set to more than 16
    // bits over the control socket; a large value must not spill into the other half.
    return answer(m, (s.cks_dll & 0xFFFF) << 16 | (s.cks_ddt & 0xFFFF));
}

// Message 101: the marker 0x1001B000, the kind in bits 8..11, the index in
// bits 0..7. Kind 2 resets every statistic.
uint32_t msg_power_statistics(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // The upper 20 bits must match the marker exactly. 0x1001B10B then asks for kind 1, index 11,
    // which is 405 at power-on.
    if ((m.args[0] & 0xFFFFF000u) != POWER_STATISTICS_MARKER)
        return SMU_RESP_INVALID_ARGUMENT;
    uint32_t kind = regfields::extract32(m.args[0], 8, 4), index = regfields::extract32(m.args[0], 0, 8);
    // The index is ignored here. The entries stay and only their values go to zero, so a later
    // read answers 0 and is not refused as unknown.
    if (kind == 2) {
        for (auto &x : s.stats)
            x.value = 0;
        return answer(m, 0);
    }
    for (auto &x : s.stats)
        if (x.kind == kind && x.index == index)
            return answer(m, x.value);
    return SMU_RESP_INVALID_ARGUMENT;
}

uint32_t msg_overclock(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    // A level above the maximum is lowered to it and not refused; with the default maximum of 3, a
    // request for 5 answers 3. The caller learns the level in force from the reply.
    s.overclock_level = m.args[0] < s.overclock_max ? m.args[0] : s.overclock_max;
    return answer(m, s.overclock_level);
}

uint32_t msg_ppt_strategy(Device &d, Message &m)
{
    if (m.args[0] > 2)
        return SMU_RESP_INVALID_ARGUMENT;
    st(d).ppt_strategy = m.args[0];
    return SMU_RESP_OK;
}

uint32_t msg_vmin(Device &d, Message &m)
{
    PmfwSettings &s = st(d);
    if (m.args[0] > 1)
        return SMU_RESP_INVALID_ARGUMENT;
    s.vmin_on = m.args[0];
    // The reply is the frequency of the test, or 0 when the mode has just been switched off.
    s.vmin_freq = s.vmin_on ? s.vmin_test_freq : 0;
    return answer(m, s.vmin_freq);
}

// Statistics the firmware keeps, with plausible values of a loaded card.
void power_on_statistics(PmfwSettings &s)
{
    // Each row describes a run of consecutive indexes whose values rise by a fixed step. Both
    // first and last are included, so the row for kind 1 from 11 to 13 gives 405, 429 and 453.
    struct {
        uint32_t kind, first, last, base, step;
    } ranges[] = {
        {0, 0, 3, 212, 37},    // peak current per plane, A
        {1, 0, 3, 181, 29},    // peak power per plane, W
        {1, 11, 13, 405, 24},  // card, chip, chip peak power, W
        {3, 0, 1, 87, 4},      // chip and memory hotspot, degrees
        {4, 0, 2, 500, 640},   // min, max, average frequency, MHz
        {5, 0, 15, 1200, 17},  // per memory channel low-power entries
        {6, 0, 2, 1455, 0},    // max, min, average of them (set below)
    };
    // Appends to the list, so this must run once per device; a second run would add duplicates
    // that the lookup, which stops at the first match, never reaches.
    for (auto &r : ranges)
        for (uint32_t i = r.first; i <= r.last; i++)
            s.stats.push_back({r.kind, i, r.base + (i - r.first) * r.step});
    // These must agree with kind 5, whose 16 values run from 1200 to 1200 + 15 * 17 = 1455 with a
    // mean of 1327.5, stored as 1327. Changing that row means changing these too.
    for (auto &x : s.stats)
        if (x.kind == 6)
            x.value = x.index == 0 ? 1455 : x.index == 1 ? 1200 : 1327;
    // The even step would make the average 500 + 2 * 640 = 1780, above the maximum of 1140, so it
    // is replaced by a value of its own.
    for (auto &x : s.stats)
        if (x.kind == 4 && x.index == 2)
            x.value = 1410;
}

// Fills in the device's power-on settings and registers the handlers. Registration names no
// device: a handler is given the device with each call and keeps nothing of its own between calls.
void attach(Device &d)
{
    PmfwSettings &s = st(d);
    // Starts from the default table for this device index and not from the one in ToolTables. The
    // limits below are copies; they do not follow a later table update until a message asks for
    // the default.
    std::vector<uint8_t> pp = default_table(TABLE_PPTABLE, d.index);
    s.features = regfields::le32(pp.data(), PPTABLE_FEATURES_TO_RUN);
    s.features_locked = kFeaturesLocked;
    s.ppt_limit = regfields::le16(pp.data(), PPTABLE_SOCKET_POWER_TRACK_LIMIT);
    s.ppm_limit = regfields::le16(pp.data(), PPTABLE_SOCKET_POWER_MOMENT_LIMIT);
    s.gfx_tdc = regfields::le16(pp.data(), PPTABLE_TDC_LIMIT_GFX);
    s.soc_tdc = regfields::le16(pp.data(), PPTABLE_TDC_LIMIT_SOC);
    s.thotspot = regfields::le16(pp.data(), PPTABLE_THOTSPOT_LIMIT);
    s.thbm = regfields::le16(pp.data(), PPTABLE_THBM_LIMIT);
    // Copies by the size of the destination, so both arrays must keep the same shape, limiter
    // first and parameter second.
    memcpy(s.limiter, kLimiterPowerOn, sizeof(s.limiter));
    for (uint32_t t = 0; t < PMFW_TEMP_TYPES; t++) {
        s.temp_wall[t] = kTempWall[t];
        // Needs thotspot and thbm, so the loop has to come after they are read from the table. For
        // types 2 and 3 temp_wall itself stays 0, and message 100 does not read it.
        s.temp_ctf[t] = (t == 2 ? s.thotspot : t == 3 ? s.thbm : kTempWall[t]) + kCtfAboveWall;
    }
    s.voltage_mode = kVoltageModePowerOn;
    s.stretch_amount = 2;
    s.stretch_threshold = 3;
    power_on_statistics(s);

    register_message(MSG_TYPE1, MSG_HOST_INTERRUPT, msg_host_interrupt);
    register_message(MSG_TYPE1, MSG_I2C_REQUEST, msg_set<&PmfwSettings::i2c_granted, 1>);
    register_message(MSG_TYPE1, MSG_I2C_RELEASE, msg_set<&PmfwSettings::i2c_granted, 0>);
    register_message(MSG_TYPE1, MSG_FORCE_DPM_FREQ, msg_force_dpm);
    register_message(MSG_TYPE1, MSG_UNFORCE_DPM_FREQ, msg_unforce_dpm);
    register_message(MSG_TYPE1, MSG_RANDOM_FREQ_ON, msg_random_on);
    register_message(MSG_TYPE1, MSG_RANDOM_FREQ_OFF, msg_random_off);
    register_message(MSG_TYPE1, MSG_SWEEP_FREQ_ON, msg_sweep_on);
    register_message(MSG_TYPE1, MSG_SWEEP_FREQ_OFF, msg_sweep_off);
    // The five messages from here to the forced frequency share one argument layout and differ
    // only in the field they store to.
    register_message(MSG_TYPE1, MSG_SET_SOFT_MIN, msg_clock_limit<&PmfwClock::soft_min>);
    register_message(MSG_TYPE1, MSG_SET_SOFT_MAX, msg_clock_limit<&PmfwClock::soft_max>);
    register_message(MSG_TYPE1, MSG_SET_HARD_MIN, msg_clock_limit<&PmfwClock::hard_min>);
    register_message(MSG_TYPE1, MSG_SET_HARD_MAX, msg_clock_limit<&PmfwClock::hard_max>);
    register_message(MSG_TYPE1, MSG_FORCE_FREQ, msg_clock_limit<&PmfwClock::forced_mhz>);
    register_message(MSG_TYPE1, MSG_FORCE_VOLTAGE, msg_force_voltage);
    register_message(MSG_TYPE1, MSG_UNFORCE_VOLTAGE, msg_unforce_voltage);
    register_message(MSG_TYPE1, MSG_FORCE_FAN_PWM, msg_force_fan);
    register_message(MSG_TYPE1, MSG_UNFORCE_FAN_PWM, msg_unforce_fan);
    register_message(MSG_TYPE1, MSG_ENABLE_FEATURES, msg_enable_features);
    register_message(MSG_TYPE1, MSG_DISABLE_FEATURES, msg_disable_features);
    register_message(MSG_TYPE1, MSG_GET_ENABLED_FEATURES, msg_get_features);
    register_message(MSG_TYPE1, MSG_SET_PPT_LIMIT, msg_ppt);
    // Each line pairs a field with the offset of its own default; a wrong offset would show only
    // when the limit is reset with a zero argument.
    register_message(MSG_TYPE1, MSG_SET_GFX_TDC_LIMIT, msg_limit<&PmfwSettings::gfx_tdc, PPTABLE_TDC_LIMIT_GFX>);
    register_message(MSG_TYPE1, MSG_SET_THOTSPOT_LIMIT, msg_limit<&PmfwSettings::thotspot, PPTABLE_THOTSPOT_LIMIT>);
    register_message(MSG_TYPE1, MSG_SET_THBM_LIMIT, msg_limit<&PmfwSettings::thbm, PPTABLE_THBM_LIMIT>);
    register_message(MSG_TYPE1, MSG_SET_SOC_TDC_LIMIT, msg_limit<&PmfwSettings::soc_tdc, PPTABLE_TDC_LIMIT_SOC>);
    register_message(MSG_TYPE1, MSG_SET_OFFSET_VID, msg_offset_vid);
    register_message(MSG_TYPE1, MSG_SPIBUS, msg_spibus);
    register_message(MSG_TYPE1, MSG_CLOCK_STRETCHER_ON, msg_set<&PmfwSettings::stretcher_on, 1>);
    register_message(MSG_TYPE1, MSG_CLOCK_STRETCHER_OFF, msg_set<&PmfwSettings::stretcher_on, 0>);
    register_message(MSG_TYPE1, MSG_CLOCK_STRETCHER_CONFIG, msg_stretcher_config);
    // Message 89 (monitor on/off) is answered by the monitor ring block, which
    // keeps monitor_on in step.
    register_message(MSG_TYPE1, MSG_SPREAD_SPECTRUM, msg_switch<&PmfwSettings::spread_spectrum>);
    register_message(MSG_TYPE1, MSG_F2V_CURVE_FEATURE, msg_f2v);
    register_message(MSG_TYPE1, MSG_SET_VOLTAGE_MODE, msg_set_voltage_mode);
    // This handler and the next are registered under message type 3, unlike the others here, so
    // the type has to be kept along with the message name.
    register_message(MSG_TYPE3, MSG_MSR_ACCESS, msg_msr);
    register_message(MSG_TYPE3, MSG_GDDR_LOW_POWER, msg_gddr);
    register_message(MSG_TYPE1, MSG_CKS_TIMEOUT_INFO, msg_cks);
    register_message(MSG_TYPE1, MSG_GET_TEMPERATURE_LIMIT, msg_temperature_limit);
    register_message(MSG_TYPE1, MSG_POWER_STATISTICS, msg_power_statistics);
    register_message(MSG_TYPE1, MSG_ENABLE_OVERCLOCK, msg_overclock);
    register_message(MSG_TYPE1, MSG_PPT_PM_STRATEGY, msg_ppt_strategy);
    register_message(MSG_TYPE1, MSG_GET_VOLTAGE_MODE, msg_get_voltage_mode);
    register_message(MSG_TYPE1, MSG_VMIN_TEST_MODE, msg_vmin);
}

// The constructor of this static object hands attach over during program start-up; nothing here
// calls attach by name.
BlockRegistrar reg("pmfw_settings", attach);

// ---- the control socket: every setting by name ----

struct Setting {
    // One named value of the control listing. Exactly one of u and f is set, and that choice
    // decides how the value is printed and parsed. Both point into the device's settings, so
    // writing through them changes the live value.
    std::string name;
    uint32_t *u = nullptr;
    float *f = nullptr;
};

// Builds the name table afresh for each command. The entries point into s, including the elements
// of its statistics vector, so the list must not be kept across anything that adds statistics.
std::vector<Setting> settings(PmfwSettings &s)
{
    std::vector<Setting> v;
    // Adds an integer setting by reference; the float settings are pushed by hand further down
    // because they need the other pointer.
    auto u = [&](const std::string &n, uint32_t &x) { v.push_back({n, &x, nullptr}); };
    for (uint32_t c = 0; c < PMFW_CLOCKS; c++) {
        std::string p = "clk" + std::to_string(c) + ".";
        PmfwClock &k = s.clk[c];
        u(p + "soft_min", k.soft_min), u(p + "soft_max", k.soft_max);
        u(p + "hard_min", k.hard_min), u(p + "hard_max", k.hard_max);
        u(p + "forced_mhz", k.forced_mhz);
        u(p + "dpm_forced", k.dpm_forced), u(p + "dpm_mhz", k.dpm_mhz), u(p + "dpm_discrete", k.dpm_discrete);
        u(p + "random_on", k.random_on), u(p + "random_interval", k.random_interval_ms);
        u(p + "sweep_on", k.sweep_on), u(p + "sweep_interval", k.sweep_interval_ms);
        u(p + "sweep_step", k.sweep_step_mhz);
    }
    for (uint32_t i = 0; i < PMFW_PLANES; i++) {
        std::string p = "plane" + std::to_string(i) + ".";
        u(p + "forced", s.plane[i].forced), u(p + "vid", s.plane[i].vid), u(p + "offset_vid", s.plane[i].offset_vid);
    }
    u("fan.forced", s.fan_forced), u("fan.pwm", s.fan_pwm);
    u("features", s.features), u("features_locked", s.features_locked);
    u("ppt.limit", s.ppt_limit), u("ppm.limit", s.ppm_limit);
    // The order of both name arrays must match the indexes of limiter: PPT then PPM, and alpha, P,
    // D.
    static const char *const lim[2] = {"ppt.", "ppm."}, *const par[3] = {"alpha", "p", "d"};
    for (int l = 0; l < 2; l++)
        for (int p = 0; p < 3; p++)
            v.push_back({std::string(lim[l]) + par[p], nullptr, &s.limiter[l][p]});
    u("ppt.strategy", s.ppt_strategy);
    u("tdc.gfx", s.gfx_tdc), u("tdc.soc", s.soc_tdc), u("limit.thotspot", s.thotspot), u("limit.thbm", s.thbm);
    for (uint32_t t = 0; t < PMFW_TEMP_TYPES; t++) {
        std::string p = "temp" + std::to_string(t) + ".";
        u(p + "wall", s.temp_wall[t]), u(p + "ctf", s.temp_ctf[t]);
    }
    u("stretcher.on", s.stretcher_on), u("stretcher.amount", s.stretch_amount);
    u("stretcher.amount_pcc", s.stretch_amount_pcc), u("stretcher.threshold", s.stretch_threshold);
    u("spread_spectrum", s.spread_spectrum);
    u("f2v.features", s.f2v_features), u("f2v.od_temp", s.f2v_od_temp);
    u("voltage.mode", s.voltage_mode), u("voltage.od_mode", s.voltage_od_mode), u("voltage.a", s.voltage_a);
    u("overclock.level", s.overclock_level), u("overclock.max", s.overclock_max);
    u("vmin.on", s.vmin_on), u("vmin.freq", s.vmin_freq), u("vmin.test_freq", s.vmin_test_freq);
    u("cks.dll", s.cks_dll), u("cks.ddt", s.cks_ddt);
    // Named by kind and index, so the card power entry is stat.1.11.
    for (auto &x : s.stats)
        u("stat." + std::to_string(x.kind) + "." + std::to_string(x.index), x.value);
    u("hostint.id", s.hostint_id), u("hostint.msg", s.hostint_msg), u("hostint.count", s.hostint_count);
    u("i2c.granted", s.i2c_granted), u("spi.granted", s.spi_granted);
    u("msr.timeout", s.msr_timeout_ms), u("gddr.stop", s.gddr_stop), u("gddr.timeout", s.gddr_timeout_ms);
    u("monitor.on", s.monitor_on);
    return v;
}

std::string value_text(const Setting &x)
{
    // Room enough for either format: a 32-bit number takes at most 10 digits, and %g prints at
    // most 6 significant digits, so a limiter alpha of 1/3 reads as 0.333333.
    char b[32];
    if (x.f)
        snprintf(b, sizeof(b), "%g", (double)*x.f);
    else
        snprintf(b, sizeof(b), "%u", *x.u);
    return b;
}

// pmfw DEV                 every setting, "NAME VALUE" per line
// pmfw DEV NAME [VALUE]    one setting, read or changed
std::string cmd_pmfw(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    // The pointers in this list are used within this call only, both to print and to store.
    std::vector<Setting> all = settings(st(*d));
    if (a.size() == 2) {
        // The first line of the reply carries the number of settings, followed by one line for
        // each.
        std::string r = ok(std::to_string(all.size()));
        for (auto &x : all)
            r += "\n" + x.name + " " + value_text(x);
        return r;
    }
    if (a.size() > 4)
        return usage();
    for (auto &x : all) {
        if (x.name != a[2])
            continue;
        if (a.size() == 4) {
            // Set by parse_number and used only once that has succeeded.
            uint64_t n;
            char *end = nullptr;
            if (x.f) {
                // strtof reports no error for an empty word and leaves end at its terminator, so
                // the test below checks for emptiness as well as for trailing characters.
                float f = strtof(a[3].c_str(), &end);
                if (a[3].empty() || *end)
                    return error("bad value");
                *x.f = f;
            } else if (!parse_number(a[3], &n) || n > 0xFFFFFFFFull) {
                // Values that do not fit 32 bits are refused, not cut down. The ranges that the
                // messages enforce are not applied here.
                return error("bad value");
            } else {
                *x.u = (uint32_t)n;
            }
        }
        // Printed from the setting itself after any store, so a read and a change give the same
        // form of reply.
        return ok(value_text(x));
    }
    return error("no setting " + a[2] + " (pmfw DEV lists them)");
}

ControlRegistrar creg("pmfw", "pmfw DEV [NAME [VALUE]]        firmware settings (limits, modes, features, statistics)",
                      cmd_pmfw);

} // namespace

// Gives other blocks access to the same object; st has internal linkage and cannot be called from
// outside.
PmfwSettings &pmfw_settings(Device &d)
{
    return st(d);
}

} // namespace sim
