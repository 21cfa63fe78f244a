/*
 * Controls the fan and the thermal block by reading and writing named register fields. Setters go
 * through fan_set, which checks the device index and the width of the value and turns a failed
 * access into -1. Duties are stored as counts of the PWM full scale, so the percent functions read
 * that count first, and a frequency change alters what a stored duty means. The thermal-cruise
 * parameters are written and read back through one table. No state is kept between calls.
 */
#include "libsmu/hw/misc/fan.h"

#include <cmath>

#include "libsmu/util/delay.h"
#include "smn/smn.h"

using regfields::Field;

// Several fields share a register: FDO_CTRL0 holds both duties and the ramp settings, so a write
// has to be limited to its own field by the mask.
static constexpr Field f_mode = FIELD_DESC(FDO_CTRL2, PWM_MODE);
static constexpr Field f_full = FIELD_DESC(FDO_CTRL1, FULL_SCALE);
static constexpr Field f_static = FIELD_DESC(FDO_CTRL0, STATIC_DUTY);
static constexpr Field f_spin_duty = FIELD_DESC(FDO_CTRL0, SPIN_UP_DUTY);
static constexpr Field f_spin_time = FIELD_DESC(FDO_CTRL2, SPIN_UP_TIME);
static constexpr Field f_slew = FIELD_DESC(FDO_CTRL2, SLEW);
static constexpr Field f_target = FIELD_DESC(FDO_RPM_TARGET, PERIOD);
static constexpr Field f_ramp_en = FIELD_DESC(FDO_CTRL0, RAMP_EN);
static constexpr Field f_ramp = FIELD_DESC(FDO_CTRL0, RAMP);
static constexpr Field f_pulse = FIELD_DESC(FDO_STATUS, PULSE);
static constexpr Field f_sw_sel = FIELD_DESC(THM_SW_CTRL, SEL);
static constexpr Field f_sw_temp = FIELD_DESC(THM_SW_TEMP, TEMP);
static constexpr Field f_reset_a = FIELD_DESC(THM_RESET_A, RUN);
static constexpr Field f_reset_b = FIELD_DESC(THM_RESET_B, RUN);

// Spin-up time codes in milliseconds.
static const int spin_up_ms[8] = {200, 1000, 2000, 4000, 0, 1, 500, 1500};

static bool dev_ok(int dev)
{
    return dev >= 0 && dev <= 8;
}

// A value that does not fit its field is refused before any access.
static int fan_set(int dev, const Field &f, uint32_t v)
{
    // Starts at 0 so that the word carries only this field's bits, matching the mask passed with
    // it.
    uint32_t w = 0;
    if (!dev_ok(dev) || !regfields::field_set(f, &w, v))
        return -1;
    return smn_write_field(dev, f.reg, f.mask(), w) < 0 ? -1 : 0;
}

static int fan_get(int dev, const Field &f, uint32_t *v)
{
    uint32_t w = 0;
    if (!dev_ok(dev) || smn_read(dev, f.reg, &w) < 0)
        return -1;
    *v = regfields::field_get(f, w);
    return 0;
}

// A field as a non-negative int, or -1.
static int fan_get_int(int dev, const Field &f)
{
    // The fields read this way are at most 29 bits wide, so the cast cannot turn negative and -1
    // can only mean failure.
    uint32_t v;
    return fan_get(dev, f, &v) < 0 ? -1 : (int)v;
}

// Modes 3 and 4 would fit the three-bit field, so the width check in fan_set would let them
// through; they are refused here.
bool fan_pwm_mode_valid(int mode)
{
    return mode == FAN_MODE_FUSE || mode == FAN_MODE_MANUAL || mode == FAN_MODE_THERMAL_CRUISE ||
           mode == FAN_MODE_SPEED_CRUISE;
}

bool fan_pwm_freq_valid(int khz)
{
    return khz >= 21 && khz <= 28;
}

bool fan_percent_valid(int percent)
{
    return percent >= 0 && percent <= 100;
}

int set_fan_pwm_mode(int dev, int mode)
{
    if (!fan_pwm_mode_valid(mode))
        return -1;
    return fan_set(dev, f_mode, (uint32_t)mode);
}

int get_fan_pwm_mode(int dev)
{
    return fan_get_int(dev, f_mode);
}

int set_fan_pwm_freq(int dev, int khz)
{
    if (!fan_pwm_freq_valid(khz))
        return -1;
    // The division rounds down: 25 kHz gives 1000000 / 8000 = 125, and 21 kHz gives 148. Over the
    // accepted 21 to 28 kHz the count fits its eight bits, and get_fan_pwm_freq returns the same
    // whole kHz.
    return fan_set(dev, f_full, FAN_PWM_CLOCK / ((uint32_t)khz * FAN_PWM_DIV));
}

int get_fan_pwm_freq(int dev)
{
    uint32_t full;
    if (fan_get(dev, f_full, &full) < 0 || full == 0)
        return -1;
    return (int)(FAN_PWM_CLOCK / (full * FAN_PWM_DIV));
}

// The count that stands for 100 percent duty, such as 125 at 25 kHz, not a percentage. A count of
// 0 is returned as it is, where get_fan_pwm_freq answers -1.
int get_fan_pwm_duty100(int dev)
{
    return fan_get_int(dev, f_full);
}

// The full-scale count, refusing 0: no duty can be expressed against it.
static int full_scale(int dev, uint32_t *full)
{
    return fan_get(dev, f_full, full) < 0 || *full == 0 ? -1 : 0;
}

static int set_percent(int dev, const Field &f, int percent)
{
    uint32_t full;
    if (!dev_ok(dev) || !fan_percent_valid(percent) || full_scale(dev, &full) < 0)
        return -1;
    // Rounds down: 50 percent of a full scale of 125 is stored as 62, which get_percent reports as
    // 49. The count never exceeds the full scale, so it fits an eight-bit duty field.
    return fan_set(dev, f, full * (uint32_t)percent / 100);
}

static int get_percent(int dev, const Field &f)
{
    uint32_t full, count;
    if (full_scale(dev, &full) < 0 || fan_get(dev, f, &count) < 0)
        return -1;
    // Both counts are at most 255, so the product cannot overflow. The result passes 100 when the
    // count is above the full scale.
    return (int)(count * 100 / full);
}

int set_pwm_static_mode_duty(int dev, int percent)
{
    return set_percent(dev, f_static, percent);
}

int get_pwm_static_mode_duty(int dev)
{
    return get_percent(dev, f_static);
}

int set_static_target_rpm(int dev, int rpm)
{
    if (rpm <= 0)
        return -1;
    // 60e9 needs more than 32 bits, hence the 64-bit arithmetic. 3000 RPM gives 60e9 / 960000 =
    // 62500; the slowest target, 1 RPM, gives 187500000, which still fits the 29-bit field.
    uint64_t period = 60000000000ull / ((uint64_t)rpm * (uint64_t)FAN_TARGET_TICK);
    return fan_set(dev, f_target, (uint32_t)period);
}

int get_static_rpm_target_period(int dev)
{
    return fan_get_int(dev, f_target);
}

int set_pwm_static_rpm_resp_rate(int dev, int rate)
{
    if (rate < 0)
        return -1;
    return fan_set(dev, f_slew, (uint32_t)rate);
}

int get_pwm_static_rpm_resp_rate(int dev)
{
    return fan_get_int(dev, f_slew);
}

// The period takes the whole register, so it is read directly and needs its own device check.
static int read_tach(int dev, uint32_t *period)
{
    if (!dev_ok(dev))
        return -1;
    return smn_read(dev, R_TACH_PERIOD, period);
}

uint32_t get_tach_period(int dev)
{
    uint32_t period;
    return read_tach(dev, &period) < 0 ? 0xFFFFFFFFu : period;
}

int get_tach_rpm(int dev)
{
    uint32_t period;
    if (read_tach(dev, &period) < 0)
        return -1;
    if (period == 0)
        return 0;
    // A period of 500000 gives 3000 RPM. The all-ones count gives about 0.35, truncated to 0, so a
    // stalled fan also reads as 0.
    return (int)std::trunc(FAN_TACH_NS_PER_MIN / ((double)period * FAN_TACH_TICK));
}

int get_fdo_pwm_pluse_width(int dev)
{
    return fan_get_int(dev, f_pulse);
}

int get_fdo_pwm_duty_cycle(int dev)
{
    return get_percent(dev, f_pulse);
}

int enable_pwm_ramp(int dev)
{
    return fan_set(dev, f_ramp_en, 1);
}

int disable_pwm_ramp(int dev)
{
    return fan_set(dev, f_ramp_en, 0);
}

int set_pwm_ramp_value(int dev, int value)
{
    if (value < 0)
        return -1;
    return fan_set(dev, f_ramp, (uint32_t)value);
}

// Ties a member of pwm_para to its register field, so that checking, writing and reading back all
// loop over the same list.
struct para_field {
    uint32_t pwm_para::*member;
    Field field;
};

// The transfer-function fields in the order they are written.
static constexpr para_field dynamic_fields[] = {
    {&pwm_para::slope, FIELD_DESC(FDO_CTRL1, SLOPE)},        {&pwm_para::fmin, FIELD_DESC(FDO_CTRL1, FMIN)},
    {&pwm_para::tmin, FIELD_DESC(FDO_CTRL2, TMIN)},          {&pwm_para::tmax, FIELD_DESC(FDO_CTRL2, TMAX)},
    {&pwm_para::tmin_hyst, FIELD_DESC(FDO_CTRL2, TMIN_HYST)}, {&pwm_para::pwm_hyst, FIELD_DESC(FDO_CTRL0, PWM_HYST)},
    {&pwm_para::ramp_en, FIELD_DESC(FDO_CTRL0, RAMP_EN)},    {&pwm_para::ramp_value, FIELD_DESC(FDO_CTRL0, RAMP)},
};

int set_dynamic_pwm_para(int dev, const struct pwm_para *p)
{
    if (!dev_ok(dev) || !p)
        return -1;
    // Every value must fit its field before the first one is written.
    for (const auto &f : dynamic_fields)
        if (!f.field.fits(p->*f.member))
            return -1;
    // A member of 0 is skipped and the register keeps its present value; disable_pwm_ramp is the
    // call that writes a 0 to the ramp enable. A failure here leaves the fields before it written.
    for (const auto &f : dynamic_fields)
        if (p->*f.member && fan_set(dev, f.field, p->*f.member) < 0)
            return -1;
    return 0;
}

// Reads back through the table that writes: each register once (the table
// keeps a register's fields together), the full-scale count from the word
// that holds it. A failed read leaves the record partly filled.
int get_dynamic_mode_info(int dev, struct pwm_para *p)
{
    if (!dev_ok(dev) || !p)
        return -1;
    uint32_t reg = 0, w = 0;
    // Forces a read for the first entry, whatever its register number compares to.
    bool have = false;
    for (const auto &f : dynamic_fields) {
        if (!have || f.field.reg != reg) {
            reg = f.field.reg;
            have = true;
            if (smn_read(dev, reg, &w) < 0)
                return -1;
            // fmax has no table entry because it is never written from the record; it is filled
            // only because the table has other fields in FDO_CTRL1.
            if (reg == f_full.reg)
                p->fmax = regfields::field_get(f_full, w);
        }
        p->*f.member = regfields::field_get(f.field, w);
    }
    return 0;
}

// Takes the code, not a time: code 3 reads back from get_fan_spin_up_time as 4000 ms.
int set_fan_spin_up_time(int dev, int code)
{
    if (code < 0)
        return -1;
    return fan_set(dev, f_spin_time, (uint32_t)code);
}

int get_fan_spin_up_time(int dev)
{
    uint32_t code;
    // The field is three bits wide, so the code cannot index past the eight entries.
    return fan_get(dev, f_spin_time, &code) < 0 ? -1 : spin_up_ms[code];
}

int set_fan_spin_up_duty(int dev, int percent)
{
    return set_percent(dev, f_spin_duty, percent);
}

int get_fan_spin_up_duty(int dev)
{
    return get_percent(dev, f_spin_duty);
}

// The source is switched before the value is written, so if the second write fails the simulated
// source stays selected.
int sw_sim_temp(int dev, uint8_t temp)
{
    if (fan_set(dev, f_sw_sel, THM_SW_SEL_SIMULATED) < 0)
        return -1;
    return fan_set(dev, f_sw_temp, temp);
}

// Pulses the two resets in turn: A is held at 0 for 1 ms and released before B is taken down for
// its own 1 ms. A failed write returns at once and leaves the bits as they were at that step.
int rsmu_soft_reset_thm(int dev)
{
    if (fan_set(dev, f_reset_a, 0) < 0)
        return -1;
    mdelay(1);
    if (fan_set(dev, f_reset_a, 1) < 0 || fan_set(dev, f_reset_b, 0) < 0)
        return -1;
    mdelay(1);
    return fan_set(dev, f_reset_b, regfields::low_mask64(f_reset_b.length));
}
