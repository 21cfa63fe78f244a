// The thermo command's own pieces: the chip temperature it steers by, the
// set-point limits of the control loop, the stable-reading counter and the
// cycle test's file names.
#pragma once
#include <string>

// Chip temperature sources (trace modes).
enum thermo_trace { THERMO_TRACE_MEAN = 0, THERMO_TRACE_HOTPOT = 1, THERMO_TRACE_EDGE = 2, THERMO_TRACE_HOT_MEAN = 3 };

constexpr float THERMO_CTF_C = 110.0f;       // chip temperature that ends the loops
constexpr float THERMO_PLAUSIBLE_C = 99.98f; // larger handler readings are no reading
constexpr int THERMO_CYCLES = 101;
constexpr int THERMO_CYCLE_STEPS = 1001;

// Device 0's temperature by trace mode.
float get_chip_sensor_themperature(int mode);

// The handler set point of the control loop from the PID output o, with the
// chip at c, the handler at h, the last set point s.
float thermo_limit_setpoint(float o, float c, float h, float s, float target, float limit);

// Readings after a set: ten (or the count asked for) stable ones end the wait.
struct thermo_stable {
    float reference = 100.0f;
    int count = 0;
};
void thermo_stable_step(struct thermo_stable *st, float target, float t);

// "PREFIX-CYCLE-HOTtoCOLD.csv".
std::string thermo_cycle_file_name(const char *prefix, int cycle, float hot, float cold);

// What the cycle test sets and reads. Tests that run its 101 cycles of 1001
// steps put sources of their own here; the tool never changes it.
struct thermo_cycle_io {
    int (*set_block)(int site, float t);
    int (*read_handler)(int site, float *t);
    float (*read_chip)(int mode);
};
extern struct thermo_cycle_io thermo_cycle_io_ops;

// The cycle test: 101 on success, -1 when the chip reached the critical
// temperature, -2 when it could not run (a file, the device, a signal).
int test_handler(int site, const char *prefix);
