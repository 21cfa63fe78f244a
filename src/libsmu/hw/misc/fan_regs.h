// The fan-duty-output (FDO) block with its tachometer input, and the
// thermal block's simulated-temperature and reset controls (register numbers).
#pragma once
#include "regfields.h"

REG32(FDO_CTRL0, 0x1668C)
FIELD(FDO_CTRL0, STATIC_DUTY, 0, 8)
FIELD(FDO_CTRL0, SPIN_UP_DUTY, 8, 8)
FIELD(FDO_CTRL0, PWM_HYST, 17, 6)
FIELD(FDO_CTRL0, RAMP_EN, 23, 1)
FIELD(FDO_CTRL0, RAMP, 24, 8)
REG32(FDO_CTRL1, 0x1668D)
FIELD(FDO_CTRL1, FULL_SCALE, 0, 8)
FIELD(FDO_CTRL1, FMIN, 8, 8)
FIELD(FDO_CTRL1, SLOPE, 16, 8)
REG32(FDO_CTRL2, 0x1668E)
FIELD(FDO_CTRL2, TMIN, 0, 8)
FIELD(FDO_CTRL2, SPIN_UP_TIME, 8, 3)
FIELD(FDO_CTRL2, PWM_MODE, 11, 3)
FIELD(FDO_CTRL2, TMIN_HYST, 14, 3)
FIELD(FDO_CTRL2, TMAX, 17, 8)
FIELD(FDO_CTRL2, SLEW, 25, 7)
REG32(FDO_RPM_TARGET, 0x1668F)
FIELD(FDO_RPM_TARGET, PERIOD, 3, 29)
REG32(TACH_PERIOD, 0x16690)
REG32(FDO_STATUS, 0x16691)
FIELD(FDO_STATUS, PULSE, 9, 8)

REG32(THM_SW_TEMP, 0x1665D)
FIELD(THM_SW_TEMP, TEMP, 0, 8)
REG32(THM_SW_CTRL, 0x1665E)
FIELD(THM_SW_CTRL, SEL, 20, 8)
constexpr uint32_t THM_SW_SEL_SIMULATED = 0x85;
REG32(THM_RESET_A, 0x400C01)
FIELD(THM_RESET_A, RUN, 0, 1)
REG32(THM_RESET_B, 0x400C02)
FIELD(THM_RESET_B, RUN, 0, 2)

enum fan_pwm_mode : uint32_t {
    FAN_MODE_FUSE = 0,
    FAN_MODE_MANUAL = 1,
    FAN_MODE_THERMAL_CRUISE = 2,
    FAN_MODE_SPEED_CRUISE = 5,
};

// Tachometer: RPM = 60e9 / (period * 40); the target register holds
// 60e9 / (RPM * 320) above its low three bits, i.e. the period itself.
constexpr double FAN_TACH_NS_PER_MIN = 60e9;
constexpr double FAN_TACH_TICK = 40;
constexpr double FAN_TARGET_TICK = 320;
// PWM full-scale count = 1e6 / (kHz * 320).
constexpr uint32_t FAN_PWM_CLOCK = 1000000;
constexpr uint32_t FAN_PWM_DIV = 320;
