// The thermal plant shared by every temperature of a device: the die's
// hotspot follows the steady temperature set by power and fan speed with a
// first-order lag, and the fan speed follows the driven duty with its own
// lag. Every sensor (remote and external diodes, hotspot, DTS) reads a site
// of this plant, so their numbers agree. Evaluated lazily from elapsed time.
//
// The die runs a workload: a repeating course of load steps and ramps,
// a deterministic function of the workload's own time. Its activity scales
// the plane currents (SVI telemetry, the firmware's copies and the PMBus
// regulators that feed the planes follow them), the die power (the plane
// power above the reference load adds to the reference power) and the
// graphics clock (which droops under load and throttles when hot). The
// workload can be held: its time stops, and at course time 0 (the reference
// activity, where every block reads its own set values) nothing moves.
#pragma once
#include "device.h"

namespace sim {

constexpr double FAN_RPM_MAX = 6500.0;

struct Plant {
    double ambient = 25.0;  // degrees C
    double power = 100.0;   // W dissipated by the die
    double tau = 8.0;       // s, die temperature lag
    double fan_tau = 1.0;   // s, fan speed lag
    double g_still = 1.25;  // W/K to ambient with the fan stopped
    double g_fan = 2.25;    // W/K added at full fan speed
    double temp = 0.0;      // hotspot, degrees C
    double rpm = 0.0;       // fan speed
    double last = -1.0;     // time of the state; -1 before the first evaluation
    bool forced = false;    // every sensor reads forced_temp
    double forced_temp = 0.0;
    // The surface the die sits on when it follows a course of its own (the
    // plate of a thermal test handler): its temperature at time t, in place
    // of ambient. nullptr: ambient.
    double (*ambient_at)(Device &, double t) = nullptr;
    // Workload. While held the course stands at course time `frozen`;
    // running, course time is emulator time minus `origin`.
    bool hold = true;
    double frozen = 0.0;
    double origin = 0.0;
};

// One piece of the workload course: activity (0..1) going from `from` to
// `to` over `seconds` (equal values: a level; a piece whose start differs
// from the previous end: a step).
struct WorkloadPiece {
    double seconds, from, to;
};
// Activity at which every block reads its set values (load factor 1).
constexpr double WORKLOAD_REF_ACTIVITY = 0.5;

// The course's activity at course time t (repeating; t < 0 counts as 0).
double workload_activity(double course_t);
// Course time of the plant at emulator time t.
double plant_course_time(Device &d, double t);
// Load factor at emulator time t: activity over the reference activity.
double plant_load_factor(Device &d, double t);
// A block's share of it: 1 + weight * (factor - 1), at now.
double plant_load(Device &d, double weight);
// Die power at now: the reference power plus the plane power above the
// reference load.
double plant_power(Device &d);
// What the graphics clock runs at relative to its set frequency, at now:
// 1 at the reference load below the throttle temperature.
double plant_gfx_clock_factor(Device &d);

// Brings the plant (and the fan controller and trip it drives) up to now.
void plant_advance(Device &d);
// The hotspot as the sensors see it, at now.
double plant_hotspot(Device &d);
// A site whose rise above ambient is (1 - drop) of the hotspot's.
double plant_site(Device &d, double drop);
double plant_fan_rpm(Device &d);
// The steady hotspot for a die power and fan speed, at now.
double plant_steady_temp(Device &d, double power, double rpm);

// The plane power above the reference load at emulator time t, of the
// interface that drives the board's rails (sim/svi2.cpp, sim/svi3.cpp).
double svi_power_above_reference(Device &d, double t);

// Fan controller (sim/fan.cpp): one step of dt seconds ending at now with
// the fan at rpm and the controller's temperature input; returns the
// fraction of full duty driven. dt 0 evaluates the drive without stepping
// the controller's loops and timers.
double fan_step(Device &d, double now, double dt, double rpm, double temp_in);
// Steady fan speed at a duty fraction.
double fan_rpm_at(double duty);

// Thermal block (sim/thermal.cpp): sees the hotspot at every step (range
// tracking and the hardware trip) and gives the fan controller its input.
void thm_observe(Device &d, double hotspot);
double thm_fan_input(Device &d, double hotspot);

} // namespace sim
