// The fan command's mode set-ups: each writes its parameters, then the mode,
// and prints its error line on a refused value or a failed access. Also the
// hand-over between the firmware's fan control and the tool, and spin-up.
#include "fan.h"

#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/misc/fan.h"
#include "libsmu/util/debug.h"

// Turns the parsed parameters into writes for one hardware mode. In each mode set-up a failed
// write skips the rest, so the mode is switched last and only after its parameters were taken;
// setup_result folds the outcome into 0 or -1 with one error line. fan_check_paras applies the
// range checks without writing, and fan_handler calls it before the device is opened. On the open
// device fan_run calls the hand-over first, then fan_mode_setup runs the spin-up and the mode's
// set-up.
static void setup_error(const char *line)
{
    smu_printf(SMU_ERROR, 0, "%s\n", line);
}

// Setters that change the mode return 0 or -1 and print their error line.
static int setup_result(int r, const char *error_line)
{
    if (r < 0)
        setup_error(error_line);
    return r < 0 ? -1 : 0;
}

static int fan_freq_setup(const struct fan_paras *p)
{
    // Frequency 0 means none was given: nothing is written and the present one stays.
    return p->fan_freq ? set_fan_pwm_freq(p->vorn_id, p->fan_freq) : 0;
}

int fan_fuse_mode_setup(const struct fan_paras *p)
{
    int r = fan_freq_setup(p);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_FUSE);
    return setup_result(r, "Fan fuse mode setup error");
}

int fan_static_mode_setup(const struct fan_paras *p)
{
    // Starts as a failure, so a fan_mode other than the two below is refused with nothing written.
    // The trace demonstration comes through here too, with its own copy of the parameters.
    int r = -1;
    if (p->fan_mode == FAN_CMD_MANUAL || p->fan_mode == FAN_CMD_TRACE_THERMAL) {
        r = fan_freq_setup(p);
        // Duty 0 writes no duty; the mode switch then works with the one already set.
        if (r == 0 && p->duty)
            r = set_pwm_static_mode_duty(p->vorn_id, p->duty);
        if (r == 0)
            r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_MANUAL);
    }
    return setup_result(r, "Fan Manual mode setup error");
}

static struct pwm_para transfer_function(const struct fan_paras *p)
{
    // Zeroed first, so a field not filled here, such as fmax, reaches the setter as 0.
    struct pwm_para pp = {};
    pp.tmin = (uint32_t)p->tmin;
    pp.tmax = (uint32_t)p->tmax;
    pp.fmin = (uint32_t)p->min_width;
    pp.slope = (uint32_t)p->slope;
    pp.pwm_hyst = (uint32_t)p->hystersis;
    pp.tmin_hyst = (uint32_t)p->tmin_hystersis;
    pp.ramp_en = (uint32_t)p->ramp_switch;
    pp.ramp_value = (uint32_t)p->ramp_value;
    return pp;
}

int fan_dynamic_mode_setup(const struct fan_paras *p)
{
    struct pwm_para pp = transfer_function(p);
    int r = fan_freq_setup(p);
    if (r == 0)
        r = set_dynamic_pwm_para(p->vorn_id, &pp);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_THERMAL_CRUISE);
    return setup_result(r, "Fan Thermal Cruise Mode setup error");
}

int fan_static_rpm_mode_setup(const struct fan_paras *p)
{
    // Rpm 0 and slew rate 0 count as not given. No frequency is written in this mode, which is why
    // fan_check_paras does not test it for speed cruise.
    int r = 0;
    if (p->rpm)
        r = set_static_target_rpm(p->vorn_id, p->rpm);
    if (r == 0 && p->slew_rate)
        r = set_pwm_static_rpm_resp_rate(p->vorn_id, p->slew_rate);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_SPEED_CRUISE);
    return setup_result(r, "Fan Speed Cruise Mode setup error");
}

// Without a mode the present one is not known yet, so every set-up's values
// count.
int fan_check_paras(const struct fan_paras *p)
{
    bool any = !p->mode_given;
    int mode = p->fan_mode;
    bool freq_bad = p->fan_freq && !fan_pwm_freq_valid(p->fan_freq);
    const char *line = nullptr;
    // The first match decides the single line printed: without a mode, a bad frequency together
    // with a negative rpm gives the fuse line only.
    if (freq_bad && (any || mode == FAN_CMD_FUSE))
        line = "Fan fuse mode setup error";
    else if ((freq_bad || !fan_percent_valid(p->duty)) &&
             (any || mode == FAN_CMD_MANUAL || mode == FAN_CMD_TRACE_THERMAL))
        line = "Fan Manual mode setup error";
    else if (freq_bad && mode == FAN_CMD_THERMAL_CRUISE)
        line = "Fan Thermal Cruise Mode setup error";
    else if (p->rpm < 0 && (any || mode == FAN_CMD_SPEED_CRUISE))
        line = "Fan Speed Cruise Mode setup error";
    else if (p->spin_up_duty && !fan_percent_valid(p->spin_up_duty))
        line = "set spin up duty error";
    if (line) {
        setup_error(line);
        return -1;
    }
    // fan_trace_target prints its own message, so no line is chosen here.
    if (p->mode_given && mode == FAN_CMD_TRACE_THERMAL && fan_trace_target(p) < 0)
        return -1;
    return 0;
}

int fan_firmware_hand_over(const struct fan_paras *p)
{
    // Any other mode, the -1 of a command without one included, takes the fan from the firmware
    // below.
    if (p->fan_mode == FAN_CMD_FIRMWARE)
        return smu_enable_feature(p->vorn_id, 1, PM_FEATURE_FAN_CONTROL) < 0 ? -1 : 0;
    if (!pmfw_is_full_function(p->vorn_id))
        return 0;
    return smu_enable_feature(p->vorn_id, 0, PM_FEATURE_FAN_CONTROL) < 0 ? -1 : 0;
}

int fan_spin_up_setup(const struct fan_paras *p)
{
    // The two writes are independent: if the time fails, the duty is still tried.
    int r = 0;
    if (p->spin_up_time && set_fan_spin_up_time(p->vorn_id, p->spin_up_time) < 0) {
        setup_error("set spin up time error");
        r = -1;
    }
    if (p->spin_up_duty && set_fan_spin_up_duty(p->vorn_id, p->spin_up_duty) < 0) {
        setup_error("set spin up duty error");
        r = -1;
    }
    return r;
}
