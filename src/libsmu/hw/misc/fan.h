// The fan controller: modes, PWM frequency and duties, spin-up, ramp, the
// thermal-cruise transfer function, the speed-cruise target and the
// tachometer; and the thermal block's simulated temperature and reset.
#pragma once
#include <cstdint>

#include "libsmu/hw/misc/fan_regs.h"

struct pwm_para {
    uint32_t tmin;
    uint32_t tmax;
    uint32_t fmax; // full-scale count, read only
    uint32_t fmin;
    uint32_t slope;
    uint32_t pwm_hyst;
    uint32_t tmin_hyst;
    uint32_t ramp_en;
    uint32_t ramp_value;
};

int set_fan_pwm_mode(int dev, int mode);
int get_fan_pwm_mode(int dev);
int set_fan_pwm_freq(int dev, int khz);
int get_fan_pwm_freq(int dev);
int get_fan_pwm_duty100(int dev);
int set_pwm_static_mode_duty(int dev, int percent);
int get_pwm_static_mode_duty(int dev);
int set_static_target_rpm(int dev, int rpm);
int get_static_rpm_target_period(int dev);
int set_pwm_static_rpm_resp_rate(int dev, int rate);
int get_pwm_static_rpm_resp_rate(int dev);
// 0xFFFFFFFF when the read fails (the same as a stalled tachometer's count).
uint32_t get_tach_period(int dev);
// 0 for a period of 0 (no measurement); -1 when the read fails.
int get_tach_rpm(int dev);
int get_fdo_pwm_pluse_width(int dev);
int get_fdo_pwm_duty_cycle(int dev);
int enable_pwm_ramp(int dev);
int disable_pwm_ramp(int dev);
int set_pwm_ramp_value(int dev, int value);
int set_dynamic_pwm_para(int dev, const struct pwm_para *p);
int get_dynamic_mode_info(int dev, struct pwm_para *p);
int set_fan_spin_up_time(int dev, int code);
int get_fan_spin_up_time(int dev);
int set_fan_spin_up_duty(int dev, int percent);
int get_fan_spin_up_duty(int dev);
int sw_sim_temp(int dev, uint8_t temp);
int rsmu_soft_reset_thm(int dev);

bool fan_pwm_mode_valid(int mode);
bool fan_pwm_freq_valid(int khz);
bool fan_percent_valid(int percent);
