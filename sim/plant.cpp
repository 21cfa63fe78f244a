#include "plant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim.h"

namespace sim {

static double ambient(Device &d, const Plant &p, double t)
{
    return p.ambient_at ? p.ambient_at(d, t) : p.ambient;
}

// The course: the reference level, a ramp to full load and a stretch
// there, a step down to idle, a fast ramp to a high level and a ramp back.
static constexpr WorkloadPiece kCourse[] = {
    {6, 0.5, 0.5}, {4, 0.5, 1.0}, {10, 1.0, 1.0}, {6, 0.2, 0.2}, {2, 0.2, 0.9}, {8, 0.9, 0.9}, {4, 0.9, 0.5},
};

double workload_activity(double course_t)
{
    double period = 0;
    for (const WorkloadPiece &w : kCourse)
        period += w.seconds;
    double t = std::fmod(std::max(course_t, 0.0), period);
    for (const WorkloadPiece &w : kCourse) {
        if (t < w.seconds)
            return w.from + (w.to - w.from) * t / w.seconds;
        t -= w.seconds;
    }
    return kCourse[0].from;
}

double plant_course_time(Device &d, double t)
{
    const Plant &p = d.block<Plant>();
    return p.hold ? p.frozen : t - p.origin;
}

double plant_load_factor(Device &d, double t)
{
    return workload_activity(plant_course_time(d, t)) / WORKLOAD_REF_ACTIVITY;
}

double plant_load(Device &d, double weight)
{
    return 1.0 + weight * (plant_load_factor(d, now_s()) - 1.0);
}

static double power_at(Device &d, const Plant &p, double t)
{
    return std::max(0.0, p.power + svi_power_above_reference(d, t));
}

double plant_power(Device &d)
{
    return power_at(d, d.block<Plant>(), now_s());
}

static double steady_temp(Device &d, const Plant &p, double rpm, double t)
{
    return ambient(d, p, t) + power_at(d, p, t) / (p.g_still + p.g_fan * rpm / FAN_RPM_MAX);
}

double plant_steady_temp(Device &d, double power, double rpm)
{
    const Plant &p = d.block<Plant>();
    return ambient(d, p, now_s()) + power / (p.g_still + p.g_fan * rpm / FAN_RPM_MAX);
}

static double seen(const Plant &p)
{
    return p.forced ? p.forced_temp : p.temp;
}

// The first evaluation starts the plant at its equilibrium for the fan
// settings in force, as a device that has been running for a while.
static void settle(Device &d, Plant &p)
{
    double now = now_s();
    p.temp = ambient(d, p, now);
    p.rpm = 0;
    for (int i = 0; i < 200; i++) {
        double duty = fan_step(d, now, 0, p.rpm, thm_fan_input(d, seen(p)));
        p.rpm = fan_rpm_at(duty);
        p.temp = steady_temp(d, p, p.rpm, now);
    }
}

void plant_advance(Device &d)
{
    Plant &p = d.block<Plant>();
    double now = now_s();
    if (p.last < 0) {
        settle(d, p);
        p.last = now;
        return;
    }
    if (now <= p.last)
        return;
    // Older history has settled: only the last 50 time constants matter.
    double t = std::max(p.last, now - 50.0 * std::max(p.tau, p.fan_tau));
    double dt_max = std::min({0.01, p.tau / 20.0, p.fan_tau / 20.0});
    while (t < now) {
        double dt = std::min(dt_max, now - t);
        t += dt;
        double duty = fan_step(d, t, dt, p.rpm, thm_fan_input(d, seen(p)));
        p.rpm += (fan_rpm_at(duty) - p.rpm) * (1.0 - std::exp(-dt / p.fan_tau));
        p.temp += (steady_temp(d, p, p.rpm, t) - p.temp) * (1.0 - std::exp(-dt / p.tau));
        thm_observe(d, seen(p));
    }
    p.last = now;
}

double plant_hotspot(Device &d)
{
    plant_advance(d);
    return seen(d.block<Plant>());
}

double plant_site(Device &d, double drop)
{
    plant_advance(d);
    Plant &p = d.block<Plant>();
    if (p.forced)
        return p.forced_temp;
    double a = ambient(d, p, now_s());
    return a + (p.temp - a) * (1.0 - drop);
}

double plant_fan_rpm(Device &d)
{
    plant_advance(d);
    return d.block<Plant>().rpm;
}

// Under load the graphics clock droops (up to 5 % at twice the reference
// load); above 78 C it throttles, 1 % per degree, to at most 25 %.
constexpr double kDroopPerLoad = 0.05, kThrottleFrom = 78.0, kThrottlePerC = 0.01, kThrottleMax = 0.25;

double plant_gfx_clock_factor(Device &d)
{
    double droop = kDroopPerLoad * std::max(0.0, plant_load_factor(d, now_s()) - 1.0);
    double throttle = std::clamp((plant_hotspot(d) - kThrottleFrom) * kThrottlePerC, 0.0, kThrottleMax);
    return 1.0 - droop - throttle;
}

// Holds the course where it stands (on) or lets it run on from there (off).
static void set_hold(Device &d, bool on)
{
    Plant &p = d.block<Plant>();
    double now = now_s();
    if (on == p.hold)
        return;
    if (on)
        p.frozen = plant_course_time(d, now);
    else
        p.origin = now - p.frozen;
    p.hold = on;
}

static bool parse_real(const std::string &s, double lo, double hi, double *out)
{
    char *end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (s.empty() || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

static std::string fmt(const char *f, double v)
{
    char b[64];
    snprintf(b, sizeof(b), f, v);
    return b;
}

// plant DEV [tau S | fan-tau S | power W | ambient C | hold on|off | at S | settle]
static std::string cmd_plant(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    plant_advance(*d);
    Plant &p = d->block<Plant>();
    double now = now_s();
    if (a.size() == 2)
        return ok("temp " + fmt("%.3f", p.temp) + " rpm " + fmt("%.0f", p.rpm) + " power " + fmt("%g", p.power) +
                  " ambient " + fmt("%g", p.ambient) + " tau " + fmt("%g", p.tau) + " fan-tau " +
                  fmt("%g", p.fan_tau) + " hold " + (p.hold ? "on" : "off") + " course " +
                  fmt("%.3f", plant_course_time(*d, now)) + " activity " +
                  fmt("%.3f", workload_activity(plant_course_time(*d, now))) + " die-power " +
                  fmt("%.3f", plant_power(*d)) + " gfx-clock " + fmt("%.4f", plant_gfx_clock_factor(*d)));
    bool on;
    if (a.size() == 4 && a[2] == "hold" && parse_on_off(a[3], &on)) {
        set_hold(*d, on);
        return ok();
    }
    // The course held at a given time (the die keeps its temperature and
    // follows the new power with its lag).
    double at;
    if (a.size() == 4 && a[2] == "at" && parse_real(a[3], 0, 1e6, &at)) {
        p.hold = true;
        p.frozen = at;
        return ok();
    }
    // The die and the fan at their equilibrium for the power now, as after
    // a long stretch at it.
    if (a.size() == 3 && a[2] == "settle") {
        settle(*d, p);
        return ok();
    }
    struct {
        const char *name;
        double *field, lo, hi;
    } knobs[] = {
        {"tau", &p.tau, 0.01, 3600},
        {"fan-tau", &p.fan_tau, 0.01, 600},
        {"power", &p.power, 0, 2000},
        {"ambient", &p.ambient, -60, 100},
    };
    for (auto &k : knobs)
        if (a.size() == 4 && a[2] == k.name) {
            if (!parse_real(a[3], k.lo, k.hi, k.field))
                return error(std::string(k.name) + " takes a number from " + fmt("%g", k.lo) + " to " +
                             fmt("%g", k.hi));
            return ok();
        }
    return usage();
}

static ControlRegistrar r_plant("plant",
                                "plant DEV [tau S|fan-tau S|power W|ambient C|hold on|off|at S|settle]  die temperature, fan "
                                "speed, their lags and the workload course (held at its reference point unless "
                                "started by the kestrel-sim program or 'hold off')",
                                cmd_plant);

} // namespace sim
