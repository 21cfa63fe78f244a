// A single-input PID controller (positional or incremental form) with a
// scaling of the error and a pluggable input filter.
#pragma once
#include <cstdint>

struct pid_state {
    float kp;
    float ki;
    float kd;
    float target;
    float error;      // e(k), scaled
    float last_error; // e(k-1)
    float prev_error; // e(k-2), incremental form
    double integral;  // positional form
    float accepted;   // last sample the filter took
    float alpha;      // filter weight of a new sample
    float threshold;  // largest drop below the filtered value taken at once
    float filtered;
    float limit_scaler;
    uint32_t reject_count;
    uintptr_t context;
    float (*filter)(struct pid_state *pid, float sample);
    float (*control)(struct pid_state *pid, float input, float base);
};

struct pid_state *pid_init(struct pid_state *pid, int incremental, float (*filter)(struct pid_state *, float),
                           uintptr_t context, float kp, float ki, float kd, float alpha, float threshold,
                           float target, float limit_scaler);
float pid_control(struct pid_state *pid, float input, float base);
float pid_location_control(struct pid_state *pid, float input, float base);
float pid_increment_control(struct pid_state *pid, float input, float base);
// Exponential smoother that ignores up to 11 sudden drops in a row.
float grabber_filter(struct pid_state *pid, float sample);
