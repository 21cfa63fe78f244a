// The fan controller against the emulated FDO block: register fields,
// counts and periods, refused arguments, the tachometer and its faults, and
// the modes as the emulated fan then runs.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "libsmu/hw/misc/fan.h"
#include "smn/smn.h"
#include "support/run.h"

// Fixture with an open device 0 and two ways around the library under test: control commands that
// read or set a register, and direct access to the emulator's counters, write log and read hooks.
class FanTest : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        smn_open(0);
    }
    // The answer is "ok " followed by hex digits, so parsing starts at character 3. An answer with
    // no number there makes stoul throw.
    uint32_t reg(uint32_t addr) { return (uint32_t)std::stoul(ctl("smn 0 " + hex(addr)).substr(3), nullptr, 16); }
    // A failed ASSERT here leaves only this helper; the calling test is marked failed but carries
    // on.
    void poke(uint32_t addr, uint32_t v) { ASSERT_EQ(ctl("smn 0 " + hex(addr) + " " + hex(v)), "ok"); }
    static std::string hex(uint32_t v)
    {
        char b[16];
        snprintf(b, sizeof(b), "%x", v);
        return b;
    }
    void clear()
    {
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
    }
    uint64_t accesses() { return device(0).counters.smn_reads + device(0).counters.smn_writes; }
    // Hooks are keyed by register number, which is the byte address divided by four. The value is
    // captured by copy because the hook outlives this call. Fixing the same address again replaces
    // the reading, which the tachometer table relies on.
    void fix_word(uint32_t addr, uint32_t value)
    {
        emu_->with([&](sim::Emulator &e) {
            e.dev(0)->on_read(addr >> 2, [value](sim::Device &, uint32_t) { return value; });
        });
    }
};

TEST_F(FanTest, FrequencyAndFullScale)
{
    // The count is 3125 / kHz rounded down: 21 kHz gives 148.8, stored as 148. Reading back
    // divides again, 3125 / 148 = 21.1, and returns the 21 that was asked for.
    struct {
        int khz;
        uint32_t count;
        int back;
    } cases[] = {{25, 125, 25}, {21, 148, 21}, {28, 111, 28}, {24, 130, 24}};
    for (auto &c : cases) {
        ASSERT_EQ(set_fan_pwm_freq(0, c.khz), 0);
        EXPECT_EQ(reg(0x59A34) & 0xFF, c.count) << c.khz;
        EXPECT_EQ(get_fan_pwm_duty100(0), (int)c.count);
        EXPECT_EQ(get_fan_pwm_freq(0), c.back);
    }
}

TEST_F(FanTest, DutiesAsCounts)
{
    // At 25 kHz the full scale is 125, on which the counts below rest. 50 percent is 62.5 and is
    // cut to 62, which reads back as 49, so a duty does not always survive the round trip; 100
    // percent does.
    ASSERT_EQ(set_fan_pwm_freq(0, 25), 0);
    poke(0x59A30, 0xFF000000); // ramp value set: left alone
    ASSERT_EQ(set_pwm_static_mode_duty(0, 50), 0);
    EXPECT_EQ(reg(0x59A30), 0xFF000000u | 62);
    EXPECT_EQ(get_pwm_static_mode_duty(0), 49); // 62 * 100 / 125
    ASSERT_EQ(set_fan_spin_up_duty(0, 100), 0);
    EXPECT_EQ((reg(0x59A30) >> 8) & 0xFF, 125u);
    EXPECT_EQ(get_fan_spin_up_duty(0), 100);
    ASSERT_EQ(set_pwm_ramp_value(0, 7), 0);
    EXPECT_EQ(reg(0x59A30) >> 24, 7u);
    ASSERT_EQ(enable_pwm_ramp(0), 0);
    EXPECT_EQ((reg(0x59A30) >> 23) & 1, 1u);
    ASSERT_EQ(disable_pwm_ramp(0), 0);
    EXPECT_EQ((reg(0x59A30) >> 23) & 1, 0u);
}

TEST_F(FanTest, SpeedTargetSlewAndTachometer)
{
    // The field holds 187500000 / rpm, so 3000 rpm gives 62500. Shifted past the three low bits it
    // becomes 500000, the same number the tachometer reports as its period at 3000 rpm.
    ASSERT_EQ(set_static_target_rpm(0, 3000), 0);
    EXPECT_EQ(reg(0x59A3C), 500000u); // 62500 in bits 3..31
    EXPECT_EQ(get_static_rpm_target_period(0), 62500);
    ASSERT_EQ(set_pwm_static_rpm_resp_rate(0, 127), 0);
    EXPECT_EQ(reg(0x59A38) >> 25, 127u);
    EXPECT_EQ(get_pwm_static_rpm_resp_rate(0), 127);
    // Speed is 1500000000 / period, rounded down: 3000001 gives 499. A period of 0 cannot be
    // divided by, and all ones is no measurement, so both read as 0 rpm. The period getter still
    // passes the raw word on.
    struct {
        uint32_t period;
        int rpm;
    } cases[] = {{250000, 6000}, {500000, 3000}, {1, 1500000000}, {0, 0}, {0xFFFFFFFF, 0}, {3000001, 499}};
    for (auto &c : cases) {
        fix_word(0x59A40, c.period);
        EXPECT_EQ(get_tach_period(0), c.period);
        EXPECT_EQ(get_tach_rpm(0), c.rpm) << c.period;
    }
}

TEST_F(FanTest, TachometerFaults)
{
    // A turning fan is confirmed first, so that the zeros below can only come from the injected
    // faults.
    EXPECT_GT(get_tach_rpm(0), 0);
    ASSERT_EQ(ctl("fan 0 tach zero"), "ok");
    EXPECT_EQ(get_tach_period(0), 0u);
    EXPECT_EQ(get_tach_rpm(0), 0);
    ASSERT_EQ(ctl("fan 0 tach ones"), "ok");
    EXPECT_EQ(get_tach_period(0), 0xFFFFFFFFu);
    EXPECT_EQ(get_tach_rpm(0), 0);
}

// With a full scale of 0 no duty can be stated or set.
TEST_F(FanTest, FullScaleZeroIsAnError)
{
    ASSERT_EQ(ctl("fan 0 fullscale 0"), "ok");
    // The percentage getters divide by the full scale and so report -1, while get_fan_pwm_duty100
    // returns the count itself, for which 0 is a proper answer.
    EXPECT_EQ(get_fan_pwm_freq(0), -1);
    EXPECT_EQ(get_pwm_static_mode_duty(0), -1);
    EXPECT_EQ(get_fan_spin_up_duty(0), -1);
    EXPECT_EQ(get_fdo_pwm_duty_cycle(0), -1);
    EXPECT_EQ(get_fan_pwm_duty100(0), 0);
    clear();
    EXPECT_EQ(set_pwm_static_mode_duty(0, 50), -1);
    EXPECT_EQ(set_fan_spin_up_duty(0, 50), -1);
    // Only writes are checked here, since a setter has to read the full scale before it can
    // refuse.
    EXPECT_EQ(device(0).counters.smn_writes, 0u);
}

TEST_F(FanTest, RejectedArgumentsTouchNoRegister)
{
    // The valid tmax beside the oversized field shows that the whole record is checked before
    // anything is written; otherwise tmax would already have reached its register.
    pwm_para wide = {};
    wide.tmin_hyst = 8; // the field has three bits
    wide.tmax = 90;
    // Most numeric rows sit just outside an accepted range: 21 to 28 kHz, 0 to 100 percent, slew 0
    // to 127, spin-up code 0 to 7 and ramp 0 to 255. Modes have a gap, with 3 refused although 5
    // is accepted.
    struct {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"mode 3", [] { return set_fan_pwm_mode(0, 3); }},
        {"mode 6", [] { return set_fan_pwm_mode(0, 6); }},
        {"mode -1", [] { return set_fan_pwm_mode(0, -1); }},
        {"freq 20", [] { return set_fan_pwm_freq(0, 20); }},
        {"freq 29", [] { return set_fan_pwm_freq(0, 29); }},
        {"duty 101", [] { return set_pwm_static_mode_duty(0, 101); }},
        {"duty -1", [] { return set_pwm_static_mode_duty(0, -1); }},
        {"spin duty 101", [] { return set_fan_spin_up_duty(0, 101); }},
        {"spin duty -5", [] { return set_fan_spin_up_duty(0, -5); }},
        {"rpm 0", [] { return set_static_target_rpm(0, 0); }},
        {"rpm -3000", [] { return set_static_target_rpm(0, -3000); }},
        {"slew 128", [] { return set_pwm_static_rpm_resp_rate(0, 128); }},
        {"slew -1", [] { return set_pwm_static_rpm_resp_rate(0, -1); }},
        {"spin code 8", [] { return set_fan_spin_up_time(0, 8); }},
        {"spin code -1", [] { return set_fan_spin_up_time(0, -1); }},
        {"ramp 256", [] { return set_pwm_ramp_value(0, 256); }},
        {"ramp -1", [] { return set_pwm_ramp_value(0, -1); }},
        {"null record", [] { return set_dynamic_pwm_para(0, nullptr); }},
        {"null info", [] { return get_dynamic_mode_info(0, nullptr); }},
        {"wide field", [&wide] { return set_dynamic_pwm_para(0, &wide); }},
        {"device 9", [] { return set_fan_pwm_mode(9, 1); }},
        {"device -1", [] { return get_fan_pwm_mode(-1); }},
    };
    for (auto &c : cases) {
        clear();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(accesses(), 0u) << c.what;
    }
}

TEST_F(FanTest, TransferFunctionWritesOnlyItsNonZeroFields)
{
    uint32_t before[3] = {reg(0x59A30), reg(0x59A34), reg(0x59A38)};
    pwm_para p = {};
    p.tmax = 90;
    ASSERT_EQ(set_dynamic_pwm_para(0, &p), 0);
    EXPECT_EQ(reg(0x59A30), before[0]);
    EXPECT_EQ(reg(0x59A34), before[1]);
    // Tmax occupies bits 17 to 24; the rest of the register, including the mode in bits 11 to 13,
    // must come through unchanged.
    EXPECT_EQ(reg(0x59A38), (before[2] & ~(0xFFu << 17)) | (90u << 17));

    // A zero field means "leave as it is", so fmax keeps the full scale already in the register.
    // It also means that this call cannot set a field to 0.
    pwm_para all = {40, 95, 0, 20, 48, 9, 3, 1, 200};
    ASSERT_EQ(set_dynamic_pwm_para(0, &all), 0);
    pwm_para got = {};
    ASSERT_EQ(get_dynamic_mode_info(0, &got), 0);
    EXPECT_EQ(got.tmin, 40u);
    EXPECT_EQ(got.tmax, 95u);
    EXPECT_EQ(got.fmax, reg(0x59A34) & 0xFF);
    EXPECT_EQ(got.fmin, 20u);
    EXPECT_EQ(got.slope, 48u);
    EXPECT_EQ(got.pwm_hyst, 9u);
    EXPECT_EQ(got.tmin_hyst, 3u);
    EXPECT_EQ(got.ramp_en, 1u);
    EXPECT_EQ(got.ramp_value, 200u);
    // The raw fields are checked as well, because a setter and getter sharing the same wrong shift
    // would still agree with each other.
    EXPECT_EQ((reg(0x59A30) >> 17) & 0x3F, 9u);
    EXPECT_EQ((reg(0x59A38) >> 14) & 7, 3u);
    EXPECT_EQ((reg(0x59A34) >> 16) & 0xFF, 48u);
}

TEST_F(FanTest, ModesAndSpinUpTimes)
{
    for (int m : {0, 1, 2, 5}) {
        ASSERT_EQ(set_fan_pwm_mode(0, m), 0);
        EXPECT_EQ((reg(0x59A38) >> 11) & 7, (uint32_t)m);
        EXPECT_EQ(get_fan_pwm_mode(0), m);
    }
    // The setter takes a code but the getter returns milliseconds, and the table is not in
    // ascending order: code 3 is 4000 ms, code 4 is 0 and code 5 is 1.
    const int ms[8] = {200, 1000, 2000, 4000, 0, 1, 500, 1500};
    for (int code = 0; code < 8; code++) {
        ASSERT_EQ(set_fan_spin_up_time(0, code), 0);
        EXPECT_EQ((reg(0x59A38) >> 8) & 7, (uint32_t)code);
        EXPECT_EQ(get_fan_spin_up_time(0), ms[code]);
    }
}

// Thermal cruise follows the simulated temperature once it is selected;
// the soft reset of the thermal block drops the selection again.
TEST_F(FanTest, SimulatedTemperatureDrivesThermalCruise)
{
    ASSERT_EQ(ctl("pmfw 0 features 0"), "ok 0"); // the firmware leaves the fan to the tool
    pwm_para p = {40, 90, 0, 20, 32, 0, 0, 0, 0};
    ASSERT_EQ(set_dynamic_pwm_para(0, &p), 0);
    ASSERT_EQ(set_fan_pwm_mode(0, 2), 0);
    ASSERT_EQ(sw_sim_temp(0, 60), 0);
    // The emulated fan follows the registers in its own time, so each change is given 20 ms before
    // the pulse width is read.
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 60); // 20 + 32 * (60 - 40) / 16
    ASSERT_EQ(sw_sim_temp(0, 30), 0);
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 20); // below Tmin: Fmin
    // One degree above Tmax, the slope alone would give 20 + 32 * 51 / 16 = 122. Reading 125 shows
    // the jump to full scale.
    ASSERT_EQ(sw_sim_temp(0, 91), 0);
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 125); // above Tmax: full scale
    EXPECT_EQ(get_fdo_pwm_duty_cycle(0), 100);
    ASSERT_EQ(ctl("thermal 0 force 50"), "ok");
    ASSERT_EQ(rsmu_soft_reset_thm(0), 0);
    usleep(20000);
    // The curve gives 20 + 32 * (50 - 40) / 16 = 40, so the cruise mode and its parameters have
    // survived the reset and only the simulated temperature is gone.
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 40); // the die's 50 C again
    EXPECT_NE(ctl("thermal 0").find("sim off"), std::string::npos);
}

// The thermal block's soft reset and the simulated temperature, as the
// writes that reach the device, in order.
TEST_F(FanTest, SoftResetAndSimulatedTemperatureWrites)
{
    emu_->with([](sim::Emulator &e) { e.dev(0)->write_log.clear(); });
    ASSERT_EQ(rsmu_soft_reset_thm(0), 0);
    ASSERT_EQ(sw_sim_temp(0, 60), 0);
    auto log = device(0).write_log;
    ASSERT_EQ(log.size(), 6u);
    // Each reset register is driven to 0 and then released, the first through bit 0 and the second
    // through bits 0 and 1. Only the low two bits are compared. The log holds register numbers,
    // not byte addresses.
    const uint32_t reset[4][2] = {{0x400C01, 0}, {0x400C01, 1}, {0x400C02, 0}, {0x400C02, 3}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(log[i].first, reset[i][0]) << i;
        EXPECT_EQ(log[i].second & 3, reset[i][1]) << i;
    }
    // The selection goes into 0x1665E before the temperature goes into 0x1665D.
    EXPECT_EQ(log[4].first, 0x1665Eu);
    EXPECT_EQ((log[4].second >> 20) & 0xFF, 0x85u);
    EXPECT_EQ(log[5].first, 0x1665Du);
    EXPECT_EQ(log[5].second & 0xFF, 60u);
}

TEST_F(FanTest, SpeedCruiseReachesTheTarget)
{
    ASSERT_EQ(ctl("firmware 0 boot"), "ok"); // only the full firmware runs a fan
    ASSERT_EQ(ctl("plant 0 fan-tau 0.1"), "ok");
    ASSERT_EQ(set_static_target_rpm(0, 3000), 0);
    ASSERT_EQ(set_pwm_static_rpm_resp_rate(0, 127), 0);
    ASSERT_EQ(set_fan_pwm_mode(0, 5), 0);
    int rpm = 0;
    for (int i = 0; i < 40; i++) {
        usleep(100000);
        rpm = get_tach_rpm(0);
        // The loop may not stop before its twelfth reading, so a speed merely passing through the
        // band early on does not count. It gives up after about 4 s, and the last reading then
        // decides.
        if (i > 10 && rpm > 2910 && rpm < 3090)
            break;
    }
    EXPECT_NEAR(rpm, 3000, 90);
}

// While the full firmware's fan-control feature is on, the firmware drives
// the fan whatever the FDO registers say; its forced PWM is a pulse width.
TEST_F(FanTest, FirmwareOwnsTheFanWhileItsFeatureIsOn)
{
    // The manual duty stays in its register throughout as a marker: a reading of 125 means the
    // registers drive the fan, anything else that the firmware does.
    ASSERT_EQ(set_pwm_static_mode_duty(0, 100), 0);
    ASSERT_EQ(set_fan_pwm_mode(0, 1), 0);
    ASSERT_EQ(ctl("pmfw 0 fan.forced 1"), "ok 1");
    ASSERT_EQ(ctl("pmfw 0 fan.pwm 50"), "ok 50");
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 50);
    ASSERT_EQ(ctl("pmfw 0 fan.forced 0"), "ok 0");
    ASSERT_EQ(ctl("thermal 0 force 72.5"), "ok");
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 75); // its curve: 125 * (0.2 + 0.8 * 22.5 / 45)
    // The feature word is saved so that it can be put back whole; only bit 14, fan control, is
    // taken out of it.
    uint32_t features = (uint32_t)std::stoul(ctl("pmfw 0 features").substr(3));
    ASSERT_EQ(ctl("pmfw 0 features " + std::to_string(features & ~0x4000u)), "ok " + std::to_string(features & ~0x4000u));
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 125); // the manual duty
    // The feature is switched on again before the boot firmware is loaded, so the final 125 is due
    // to that firmware and not to a cleared feature bit.
    ASSERT_EQ(ctl("pmfw 0 features " + std::to_string(features)), "ok " + std::to_string(features));
    ASSERT_EQ(ctl("firmware 0 boot"), "ok");
    usleep(20000);
    EXPECT_EQ(get_fdo_pwm_pluse_width(0), 125); // the small boot firmware runs no fan
}
