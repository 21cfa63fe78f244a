// The fan-duty-output block: fuse, manual, thermal-cruise and speed-cruise
// modes, spin-up, and a tachometer whose period follows the plant's fan
// speed. The fan itself (its speed lag) is part of the thermal plant.
#include <algorithm>
#include <cmath>

#include "firmware.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/misc/fan_regs.h"
#include "plant.h"
#include "pmfw_settings.h"
#include "sim.h"

namespace sim {

namespace {

constexpr uint32_t kFuseDutyPercent = 30;
constexpr uint32_t kNoMode = 0xFF;
constexpr int kSpinUpMs[8] = {200, 1000, 2000, 4000, 0, 1, 500, 1500};

enum class Tach { Normal, Zero, Ones };

struct Fan {
    double cruise = 0;       // speed-cruise drive, counts
    uint32_t last_mode = 0;
    double spin_until = -1;  // end of the spin-up drive
    bool driving = true;     // a non-zero duty was driven at the last step
    uint32_t pulse = 0;      // pulse width now driven, counts
    Tach tach = Tach::Normal;
};

// While its fan-control feature is on, the full firmware runs the fan: at
// the pulse width it was told to force, or along its own curve from 20 %
// at 50 C to full duty at 95 C.
bool firmware_drive(Device &d, uint32_t full, double temp, double *cmd)
{
    if (d.block<Firmware>().state != FwState::Full)
        return false;
    PmfwSettings &s = pmfw_settings(d);
    if (!(s.features & PM_FEATURE_FAN_CONTROL))
        return false;
    if (s.fan_forced)
        *cmd = std::min<double>(s.fan_pwm, full);
    else
        *cmd = full * std::clamp(0.2 + 0.8 * (temp - 50.0) / 45.0, 0.2, 1.0);
    return true;
}

// The speed-cruise loop: an integral controller on the drive, tuned to the
// fan's lag, its rate bounded by the slew-rate field.
double cruise_step(Device &d, Fan &f, double dt, double rpm, uint32_t full)
{
    uint32_t target = d.load(R_FDO_RPM_TARGET) & R_FDO_RPM_TARGET_PERIOD_MASK;
    if (target == 0)
        return 0;
    double want = FAN_TACH_NS_PER_MIN / FAN_TACH_TICK / target;
    if (dt > 0) {
        double gain = full / (2.0 * FAN_RPM_MAX * d.block<Plant>().fan_tau);
        double rate = 2.0 * (FIELD_EX32(d.load(R_FDO_CTRL2), FDO_CTRL2, SLEW) + 1);
        double step = std::clamp(gain * (want - rpm) * dt, -rate * dt, rate * dt);
        f.cruise = std::clamp(f.cruise + step, 0.0, (double)full);
    }
    return f.cruise;
}

double transfer(uint32_t c1, uint32_t c2, uint32_t full, double temp)
{
    double tmin = FIELD_EX32(c2, FDO_CTRL2, TMIN), tmax = FIELD_EX32(c2, FDO_CTRL2, TMAX);
    double fmin = FIELD_EX32(c1, FDO_CTRL1, FMIN), slope = FIELD_EX32(c1, FDO_CTRL1, SLOPE);
    if (temp < tmin)
        return fmin;
    if (temp > tmax)
        return full;
    return fmin + slope * (temp - tmin) / 16.0;
}

uint32_t read_status(Device &d)
{
    plant_advance(d);
    return FIELD_DP32(0u, FDO_STATUS, PULSE, d.block<Fan>().pulse);
}

uint32_t read_tach(Device &d)
{
    double rpm = plant_fan_rpm(d);
    switch (d.block<Fan>().tach) {
    case Tach::Zero:
        return 0;
    case Tach::Ones:
        return 0xFFFFFFFFu;
    case Tach::Normal:
        break;
    }
    if (rpm < 1.0)
        return 0xFFFFFFFFu; // a stopped fan never completes a period
    return (uint32_t)std::min(std::lround(FAN_TACH_NS_PER_MIN / FAN_TACH_TICK / rpm), 0xFFFFFFFEL);
}

// A write changes the drive from now on: the past runs on the old settings.
void write_setting(Device &d, uint32_t reg, uint32_t v)
{
    plant_advance(d);
    d.store(reg, v);
}

void attach(Device &d)
{
    uint32_t c0 = 0, c1 = 0, c2 = 0;
    c0 = FIELD_DP32(c0, FDO_CTRL0, STATIC_DUTY, 62);
    c0 = FIELD_DP32(c0, FDO_CTRL0, SPIN_UP_DUTY, 125);
    c1 = FIELD_DP32(c1, FDO_CTRL1, FULL_SCALE, 125); // 25 kHz
    c1 = FIELD_DP32(c1, FDO_CTRL1, FMIN, 40);
    c1 = FIELD_DP32(c1, FDO_CTRL1, SLOPE, 32);
    c2 = FIELD_DP32(c2, FDO_CTRL2, TMIN, 45);
    c2 = FIELD_DP32(c2, FDO_CTRL2, TMAX, 95);
    c2 = FIELD_DP32(c2, FDO_CTRL2, PWM_MODE, 0);
    d.store(R_FDO_CTRL0, c0);
    d.store(R_FDO_CTRL1, c1);
    d.store(R_FDO_CTRL2, c2);
    for (uint32_t r : {R_FDO_CTRL0, R_FDO_CTRL1, R_FDO_CTRL2, R_FDO_RPM_TARGET})
        d.on_write(r, write_setting);
    d.declare(R_TACH_PERIOD, READ_ONLY);
    d.declare(R_FDO_STATUS, READ_ONLY);
    d.on_read(R_TACH_PERIOD, [](Device &dv, uint32_t) { return read_tach(dv); });
    d.on_read(R_FDO_STATUS, [](Device &dv, uint32_t) { return read_status(dv); });
}

BlockRegistrar reg_fan("fan", attach);

// fan DEV [fullscale N | tach normal|zero|ones]
std::string cmd_fan(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Fan &f = d->block<Fan>();
    if (a.size() == 2) {
        double rpm = plant_fan_rpm(*d);
        uint32_t c1 = d->load(R_FDO_CTRL1), c2 = d->load(R_FDO_CTRL2);
        return ok("mode " + std::to_string(FIELD_EX32(c2, FDO_CTRL2, PWM_MODE)) + " full " +
                  std::to_string(FIELD_EX32(c1, FDO_CTRL1, FULL_SCALE)) + " pulse " + std::to_string(f.pulse) +
                  " rpm " + std::to_string(std::lround(rpm)) + " tach " +
                  (f.tach == Tach::Normal ? "normal" : f.tach == Tach::Zero ? "zero" : "ones"));
    }
    uint64_t n;
    if (a.size() == 4 && a[2] == "fullscale" && parse_number(a[3], &n) && n <= 255) {
        plant_advance(*d);
        d->store(R_FDO_CTRL1, FIELD_DP32(d->load(R_FDO_CTRL1), FDO_CTRL1, FULL_SCALE, (uint32_t)n));
        return ok();
    }
    if (a.size() == 4 && a[2] == "tach" && (a[3] == "normal" || a[3] == "zero" || a[3] == "ones")) {
        f.tach = a[3] == "normal" ? Tach::Normal : a[3] == "zero" ? Tach::Zero : Tach::Ones;
        return ok();
    }
    return usage();
}

ControlRegistrar r_fan("fan", "fan DEV [fullscale N|tach normal|zero|ones]  fan controller state and faults", cmd_fan);

} // namespace

double fan_rpm_at(double duty)
{
    return duty <= 0 ? 0.0 : FAN_RPM_MAX * std::pow(std::min(duty, 1.0), 0.9);
}

double fan_step(Device &d, double now, double dt, double rpm, double temp_in)
{
    Fan &f = d.block<Fan>();
    uint32_t c0 = d.load(R_FDO_CTRL0), c1 = d.load(R_FDO_CTRL1), c2 = d.load(R_FDO_CTRL2);
    uint32_t full = FIELD_EX32(c1, FDO_CTRL1, FULL_SCALE);
    uint32_t mode = FIELD_EX32(c2, FDO_CTRL2, PWM_MODE);
    if (full == 0) {
        // No PWM period: the output stays low.
        f.pulse = 0;
        if (dt > 0)
            f.driving = false;
        return 0;
    }
    double cmd = 0;
    // What the FDO's own loop runs: nothing while the firmware drives.
    uint32_t own = firmware_drive(d, full, temp_in, &cmd) ? kNoMode : mode;
    if (own == FAN_MODE_SPEED_CRUISE && f.last_mode != FAN_MODE_SPEED_CRUISE && dt > 0)
        f.cruise = f.pulse; // takes over from the drive in force
    switch (own) {
    case kNoMode:
        break;
    case FAN_MODE_MANUAL:
        cmd = FIELD_EX32(c0, FDO_CTRL0, STATIC_DUTY);
        break;
    case FAN_MODE_THERMAL_CRUISE:
        cmd = transfer(c1, c2, full, temp_in);
        break;
    case FAN_MODE_SPEED_CRUISE:
        cmd = cruise_step(d, f, dt, rpm, full);
        break;
    default: // fuse mode, and the codes that name no mode
        cmd = full * kFuseDutyPercent / 100;
        break;
    }
    uint32_t pulse = (uint32_t)std::clamp(std::lround(cmd), 0L, (long)full);
    if (dt > 0) {
        f.last_mode = own;
        int spin_ms = kSpinUpMs[FIELD_EX32(c2, FDO_CTRL2, SPIN_UP_TIME)];
        if (pulse > 0 && !f.driving && rpm < 0.1 * FAN_RPM_MAX && spin_ms > 0)
            f.spin_until = now + spin_ms / 1000.0;
        f.driving = pulse > 0;
        if (pulse > 0 && now < f.spin_until)
            pulse = std::max(pulse, std::min(FIELD_EX32(c0, FDO_CTRL0, SPIN_UP_DUTY), full));
    }
    f.pulse = pulse;
    return (double)pulse / full;
}

} // namespace sim
