// The fan command's parts: options and display (fan.cpp), the mode set-ups
// and the hand-over to the firmware (fan-setup.cpp), and the closed-loop
// demonstration with its signals and CSV log (fan-trace.cpp).
#pragma once
#include <cstdio>

enum fan_cmd_mode {
    FAN_CMD_FUSE = 0,
    FAN_CMD_MANUAL = 1,
    FAN_CMD_THERMAL_CRUISE = 2,
    FAN_CMD_SPEED_CRUISE = 5,
    FAN_CMD_TRACE_THERMAL = 6,
    FAN_CMD_FIRMWARE = 7,
};

// Temperature sources of the demonstration.
enum trace_source { TRACE_MEAN = 0, TRACE_HOTPOT = 1, TRACE_EDGE = 2, TRACE_HOT_MEAN = 3 };

struct fan_paras {
    int vorn_id;
    int fan_mode;
    int fan_freq;
    int duty;
    int rpm;
    int slew_rate;
    int fan_count;
    int tach_in_max;
    int hystersis;
    int ramp_switch;
    int ramp_value;
    int min_width;
    int tmin;
    int tmax;
    int slope;
    int tmin_hystersis;
    int spin_up_time;
    int spin_up_duty;
    int print;
    int time;
    int debug;
    int trace_thm;
    int pid_mode;
    float trace_temp;
    float init_temp;
    float min_duty;
    float kp, ki, kd;
    float filter_coef;
    float filter_err;
    int period;
    char log_path[4096];
    int mode_given; // -m was given (its value may be any number)
};

// ---- fan.cpp: options and display

bool fan_mode_known(int mode);
void dump_command_line_paras(const struct fan_paras *p);
void fan_info_display(int dev);

// ---- fan-setup.cpp: the mode set-ups

// Everything a set-up would refuse, refused before the first access.
int fan_check_paras(const struct fan_paras *p);
// The firmware keeps the fan in mode 7 and gives it up in every other mode.
int fan_firmware_hand_over(const struct fan_paras *p);
int fan_spin_up_setup(const struct fan_paras *p);
int fan_fuse_mode_setup(const struct fan_paras *p);
int fan_static_mode_setup(const struct fan_paras *p);
int fan_dynamic_mode_setup(const struct fan_paras *p);
int fan_static_rpm_mode_setup(const struct fan_paras *p);

// ---- fan-trace.cpp: the demonstration

// Whole-degree target of the demonstration, or -1 (reported) when the
// hardware trip above it would not fit.
int fan_trace_target(const struct fan_paras *p);
// Creates the log (when asked for) and catches SIGINT, SIGQUIT and SIGTERM
// from here on. -1 (reported) when the log cannot be created.
int fan_trace_prepare(const struct fan_paras *p, FILE **log);
// 0 when the demonstration ended on a critical reading, -signo when a
// signal ended it, -1 on a failed set-up, step or log write.
int fan_trace_thermal_demo(const struct fan_paras *p, FILE *log);

// The fan as the demonstration found it.
struct fan_found {
    bool firmware_fan_control; // the firmware's fan-control feature was on
};
// Before anything changes: refuses (-1, reported) a target whose hardware
// trip would not lie above the present hotspot, and notes how the fan is
// driven.
int fan_trace_check(const struct fan_paras *p, struct fan_found *found);
// Gives the fan back as found: the firmware's fan control on again if it
// was on.
int fan_trace_give_back(const struct fan_paras *p, const struct fan_found *found);
// Flushes, syncs and closes the log; -1 (reported) when that fails.
int fan_trace_log_close(FILE *log);
