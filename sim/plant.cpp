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

static double steady_temp(Device &d, const Plant &p, double rpm, double t)
{
    return ambient(d, p, t) + p.power / (p.g_still + p.g_fan * rpm / FAN_RPM_MAX);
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

// plant DEV [tau S | fan-tau S | power W | ambient C]
static std::string cmd_plant(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    plant_advance(*d);
    Plant &p = d->block<Plant>();
    if (a.size() == 2)
        return ok("temp " + fmt("%.3f", p.temp) + " rpm " + fmt("%.0f", p.rpm) + " power " + fmt("%g", p.power) +
                  " ambient " + fmt("%g", p.ambient) + " tau " + fmt("%g", p.tau) + " fan-tau " +
                  fmt("%g", p.fan_tau));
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
                                "plant DEV [tau S|fan-tau S|power W|ambient C]  die temperature, fan speed and their lags",
                                cmd_plant);

} // namespace sim
