// The thermal plant shared by every temperature of a device: the die's
// hotspot follows the steady temperature set by power and fan speed with a
// first-order lag, and the fan speed follows the driven duty with its own
// lag. Every sensor (remote and external diodes, hotspot, DTS) reads a site
// of this plant, so their numbers agree. Evaluated lazily from elapsed time.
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
};

// Brings the plant (and the fan controller and trip it drives) up to now.
void plant_advance(Device &d);
// The hotspot as the sensors see it, at now.
double plant_hotspot(Device &d);
// A site whose rise above ambient is (1 - drop) of the hotspot's.
double plant_site(Device &d, double drop);
double plant_fan_rpm(Device &d);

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
