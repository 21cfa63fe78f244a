// PMBus regulator access against emulated regulators of every family:
// identification, presence, page rules, setpoints through the rail physics,
// over-voltage trips, refused values and the family controls.
#include <gtest/gtest.h>

#include <cmath>

#include "bus_device.h"
#include "libsmu/hw/smuio/pmbus.h"
#include "libsmu/hw/smuio/smbus.h"
#include "pmbus.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

class PmbusTest : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        smn_open(0);
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    std::shared_ptr<sim::Regulator> add(uint8_t addr, int type, int pages = 0)
    {
        auto r = sim::Regulator::make(type, pages);
        EXPECT_TRUE(r) << type;
        emu_->with([&](sim::Emulator &e) { sim::i2c_attach(*e.dev(0), 0, addr, r); });
        return r;
    }
    std::vector<std::string> log()
    {
        return emu_->with([](sim::Emulator &e) {
            std::vector<std::string> l = sim::i2c_log(*e.dev(0), 0);
            sim::i2c_log_clear(*e.dev(0), 0);
            return l;
        });
    }
    // Bus transfers that wrote command code `code` (a write message whose
    // first byte is it, ended by STOP).
    static size_t writes_of(const std::vector<std::string> &l, uint8_t code)
    {
        char want[16];
        snprintf(want, sizeof(want), ":W %02x ", code);
        size_t n = 0;
        for (auto &s : l)
            if (s.find(want) != std::string::npos && s.find("Sr") == std::string::npos)
                n++;
        return n;
    }
    FakeDelayClock clock_{10};
};

TEST_F(PmbusTest, IdentifiesEachFamilyQuietly)
{
    struct {
        int type, identified;
    } rows[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {9, 9},
                {7, 18}}; // a board-catalogue family does not identify itself
    uint8_t addr = 0x20;
    testing::internal::CaptureStderr();
    for (auto &r : rows) {
        add(addr, r.type);
        EXPECT_EQ(pmbus_read_vr_type(0, addr), r.identified) << r.type;
        addr++;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The display line of a family with a display text, and of one without.
    for (uint8_t a : {0x22, 0x26}) {
        testing::internal::CaptureStdout();
        int shown = display_vr_type(0, a);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, a == 0x22 ? "VORN(0),I2C(0x22): MPS2855\n" : "VORN(0),I2C(0x26): Unkown\n");
        EXPECT_EQ(shown, a == 0x22 ? 0 : -1);
    }
    // The manufacturer id alone names a family when the device id does not.
    auto reg = add(0x30, 9);
    reg->commands[PMBUS_IC_DEVICE_ID].value = {0x01, 0x02};
    EXPECT_EQ(pmbus_read_vr_type(0, 0x30), 18);
    reg->commands[PMBUS_MFR_ID].value = {0x46, 0x49};
    EXPECT_EQ(pmbus_read_vr_type(0, 0x30), 9);
    reg->commands[PMBUS_MFR_ID].value = {0x52, 0x49};
    EXPECT_EQ(pmbus_read_vr_type(0, 0x30), 2);
    // Nothing at the address: unidentified, silently.
    testing::internal::CaptureStderr();
    EXPECT_EQ(pmbus_read_vr_type(0, 0x7A), 18);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PmbusTest, FindDeviceAmongOtherBusDevices)
{
    add(0x40, 5);
    add(0x41, 1); // no PAGE: found by its identification
    auto sensor = std::make_shared<sim::SmbusDevice>();
    sensor->commands[0x05] = {false, 2, false, {0x90, 0x01}};
    auto eeprom = std::make_shared<sim::RegisterDevice>();
    emu_->with([&](sim::Emulator &e) {
        sim::i2c_attach(*e.dev(0), 0, 0x48, sensor);
        sim::i2c_attach(*e.dev(0), 0, 0x50, eeprom);
    });
    // A regulator left on another page reads as absent.
    auto moved = add(0x42, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pmbus_find_device(0, 0x40), 1);
    EXPECT_EQ(pmbus_find_device(0, 0x41), 1);
    EXPECT_EQ(pmbus_find_device(0, 0x43), -19);
    int s = pmbus_find_device(0, 0x48), m = pmbus_find_device(0, 0x50);
    EXPECT_LT(s, 0);
    EXPECT_NE(s, -19);
    EXPECT_LT(m, 0);
    EXPECT_NE(m, -19);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pmbus_find_device(0, 0x42), 1);
    moved->commands.erase(PMBUS_PAGE); // PAGE now NAKed: not a regulator kestrel knows
    EXPECT_LT(pmbus_find_device(0, 0x42), 0);
}

TEST_F(PmbusTest, PageRules)
{
    auto mp2882 = add(0x20, 5);
    auto mp2855 = add(0x21, 3);
    auto mpq = add(0x22, 11);
    log();
    // A page the family lacks fails before any traffic.
    EXPECT_EQ(pmbus_select_page(0, 0x20, 2, 5), -1);
    EXPECT_EQ(pmbus_select_page(0, 0x20, -1, 5), -1);
    EXPECT_TRUE(log().empty());
    // The 30-page family takes page 29.
    EXPECT_EQ(pmbus_select_page(0, 0x21, 29, 3), 0);
    EXPECT_EQ(mp2855->page, 29);
    EXPECT_EQ(log().size(), 2u);
    // Families without PAGE: nothing to select; the device NAKs a PAGE write.
    EXPECT_EQ(pmbus_select_page(0, 0x22, 1, 11), 0);
    EXPECT_TRUE(log().empty());
    uint8_t one = 1;
    testing::internal::CaptureStderr();
    EXPECT_LT(smbus_write(0, 0x22, PMBUS_PAGE, &one, 1, 1), 0);
    testing::internal::GetCapturedStderr();
    // The emulated regulator ignores a page it lacks: the read-back differs.
    EXPECT_EQ(pmbus_select_page(0, 0x20, 1, 5), 0);
    EXPECT_EQ(pmbus_select_page(0, 0x20, 2, 18), -1);
    EXPECT_EQ(mp2882->page, 1);
    EXPECT_EQ(mp2882->bad_pages, 1u);
    EXPECT_EQ(mp2882->pec_errors + mp2855->pec_errors + mpq->pec_errors, 0u);
}

// Every settable family: the setpoint reaches the rail, the telemetry reads
// it back in the family's format, no damage and no PEC error.
TEST_F(PmbusTest, SetpointThroughThePhysics)
{
    struct {
        int type, page;
        double set_step, read_step;
    } rows[] = {
        {1, 0, 1.0 / 512, 1.0 / 512}, {2, 1, 1.0 / 512, 1.0 / 512}, {3, 1, 0.005, 0.005},
        {4, 1, 1.0 / 512, 1.0 / 512}, {5, 1, 1.0 / 512, 0.005},     {6, 0, 1.0 / 512, 0.005},
        {7, 0, 0.005, 0.005},         {7, 2, 0.005, 0.005},         {8, 2, 1.0 / 512, 1.0 / 512},
        {9, 1, 1.0 / 512, 1.0 / 512}, {10, 0, 1.0 / 512, 1.0 / 512}, {11, 0, 1.0 / 512, 0.00125},
        {12, 0, 1.0 / 512, 0.02},     {13, 0, 0.005, 0.01},          {14, 2, 0.005, 0.005},
        {15, 0, 1.0 / 512, 1.0 / 1024}, {16, 0, 1.0 / 512, 1.0 / 1024}, {17, 1, 1.0 / 512, 1.0 / 512},
        {18, 2, 1.0 / 512, 1.0 / 512},
    };
    uint8_t addr = 0x10;
    for (auto &r : rows) {
        double volts = addr % 2 ? 0.78 : 0.92;
        auto reg = add(addr, r.type);
        int rc = pmbus_set_voltage_out(0, addr, r.page, r.type, (float)volts);
        EXPECT_EQ(rc, r.type == 3 ? 0 : r.type == 13 ? 1 : 2) << r.type;
        const sim::PmbusRail &rail = reg->rails[(size_t)r.page];
        EXPECT_NEAR(rail.setpoint, volts, r.set_step + 1e-6) << "type " << r.type << " page " << r.page;
        EXPECT_LE(rail.setpoint, volts + 1e-6) << r.type; // codes round down, never above the ask
        // The set left the rail's page selected (type 3 reads its mode on page 0).
        int outmode = 0;
        ASSERT_EQ(pmbus_read_vr_outmode(0, addr, r.page, r.type, &outmode), 0) << r.type;
        if (r.type == 3) {
            ASSERT_EQ(pmbus_select_page(0, addr, r.page, r.type), 0);
        }
        float read = pmbus_read_voltage_out(0, addr, outmode, r.type);
        EXPECT_NEAR(read, rail.setpoint, r.read_step + 1e-6) << "type " << r.type << " page " << r.page;
        EXPECT_EQ(reg->damage, 0u) << r.type;
        EXPECT_EQ(reg->pec_errors, 0u) << r.type;
        EXPECT_EQ(reg->length_errors, 0u) << r.type;
        EXPECT_FALSE(rail.tripped) << r.type;
        addr++;
    }
}

// The codes written for 0.85 V, as the registers hold them.
TEST_F(PmbusTest, SetpointCodes)
{
    auto mp2855 = add(0x20, 3), t7 = add(0x21, 7), t14 = add(0x22, 14), t13 = add(0x23, 13), gen = add(0x24, 9);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x20, 0, 3, 0.85f), 0);
    EXPECT_EQ(mp2855->reg(0, PMBUS_VOUT_COMMAND), 170u);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x21, 0, 7, 0.85f), 2);
    EXPECT_EQ(t7->reg(0, PMBUS_VOUT_COMMAND), 170u);
    EXPECT_EQ(writes_of(log(), PMBUS_VOUT_COMMAND), 3u); // once for type 3, twice for type 7
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x22, 0, 14, 0.85f), 2);
    EXPECT_EQ(t14->reg(0, PMBUS_VOUT_COMMAND), 121u);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x23, 0, 13, 0.85f), 1);
    EXPECT_EQ(t13->reg(0, PMBUS_T13_VCODE_LO), 90u);
    EXPECT_EQ(t13->reg(0, PMBUS_T13_VCODE_HI), 0u);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x24, 1, 9, 0.85f), 2);
    EXPECT_EQ(gen->reg(1, PMBUS_VOUT_COMMAND), 435u);
    // Type 7 writes twice: a failed first write is the result even when the
    // second succeeds (address phases: PAGE write, PAGE read twice).
    t7->nak_skip = 3;
    t7->nak_count = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x21, 0, 7, 0.8f), -19);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t7->reg(0, PMBUS_VOUT_COMMAND), 160u);
    // VOUT_MODE with exponent -12.
    gen->set_reg(0, PMBUS_VOUT_MODE, pmbus_vout_mode_byte(-12));
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x24, 0, 9, 0.85f), 2);
    EXPECT_EQ(gen->reg(0, PMBUS_VOUT_COMMAND), 3481u);
    EXPECT_NEAR(gen->rails[0].setpoint, 0.8498535, 1e-6);

    // Type 7 on page 2 with 10 mV steps, and the programmed voltage read back.
    t7->set_reg(2, PMBUS_T7_VSTEP, 2);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x21, 2, 7, 0.85f), 2);
    EXPECT_EQ(t7->reg(2, PMBUS_VOUT_COMMAND), 85u);
    float v = 0;
    EXPECT_EQ(pmbus_get_setting_voltage(0, 0x21, 2, 7, &v), 2);
    EXPECT_FLOAT_EQ(v, 0.85f);
    EXPECT_EQ(pmbus_get_setting_voltage(0, 0x22, 0, 14, &v), 2);
    EXPECT_FLOAT_EQ(v, 0.85f);
    v = 9.0f;
    add(0x25, 5);
    log();
    EXPECT_EQ(pmbus_get_setting_voltage(0, 0x25, 0, 5, &v), 0);
    EXPECT_EQ(v, 9.0f);
    EXPECT_TRUE(log().empty());
}

// Values outside a family's field, and non-finite values, never reach the
// bus as a setpoint; a VID-mode regulator is not given a linear code.
TEST_F(PmbusTest, RefusedSetpoints)
{
    auto gen = add(0x20, 9), t14 = add(0x21, 14), t13 = add(0x22, 13), t7 = add(0x23, 7), t3 = add(0x24, 3);
    struct {
        uint8_t addr;
        int type;
        float volts;
    } rows[] = {
        {0x20, 9, NAN},    {0x20, 9, INFINITY}, {0x20, 9, -0.1f},   {0x20, 9, 200.0f}, // LINEAR16 word is 128 V at -9
        {0x21, 14, 0.2f},  {0x21, 14, 6.0f},    {0x21, 14, NAN},    // 200 V - 49 below 0 / above 10 bits
        {0x22, 13, 0.3f},  {0x22, 13, 400.0f},  {0x23, 7, 6.0f},   {0x24, 3, 11.0f},
    };
    testing::internal::CaptureStderr();
    for (auto &r : rows) {
        log();
        EXPECT_EQ(pmbus_set_voltage_out(0, r.addr, 0, r.type, r.volts), -1) << r.type << " " << r.volts;
        auto l = log();
        EXPECT_EQ(writes_of(l, PMBUS_VOUT_COMMAND) + writes_of(l, PMBUS_T13_VCODE_LO) + writes_of(l, PMBUS_T13_VCODE_HI),
                  0u)
            << r.type << " " << r.volts;
    }
    testing::internal::GetCapturedStderr();
    // A regulator in VID mode: the output mode stores nothing, the set refuses.
    gen->set_reg(0, PMBUS_VOUT_MODE, 0x21);
    int outmode = 12345;
    EXPECT_EQ(pmbus_select_page(0, 0x20, 0, 9), 0);
    EXPECT_EQ(pmbus_read_vr_outmode(0, 0x20, 0, 9, &outmode), 0);
    EXPECT_EQ(outmode, 12345);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x20, 0, 9, 0.85f), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not linear"), std::string::npos);
    EXPECT_EQ(writes_of(log(), PMBUS_VOUT_COMMAND), 0u);
    EXPECT_EQ(gen->damage + t14->damage + t13->damage + t7->damage + t3->damage, 0u);
    EXPECT_EQ(pmbus_read_vr_outmode(0, 0x20, 0, 9, nullptr), -1);
}

TEST_F(PmbusTest, OverVoltageLimit)
{
    auto reg = add(0x20, 2);
    EXPECT_EQ(pmbus_select_page(0, 0x20, 1, 2), 0);
    EXPECT_EQ(pmbus_set_voltage_out(0, 0x20, 1, 2, 0.9f), 2);
    // The same limit again: read, nothing written.
    log();
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, 1.2f), 0);
    EXPECT_EQ(writes_of(log(), PMBUS_OVP_LIMIT), 0u);
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, 1.5f), 0);
    EXPECT_EQ(reg->reg(1, PMBUS_OVP_LIMIT), 150u);
    EXPECT_FALSE(reg->rails[1].tripped);
    // 2.6 V does not fit the 10 mV byte: refused before the bus.
    testing::internal::CaptureStderr();
    log();
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, 2.6f), -1);
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, -1.0f), -1);
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, NAN), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log().empty());
    // A limit below the setpoint trips the rail: the output reads 0 V.
    EXPECT_EQ(pmbus_set_ovp(0, 0x20, 1, 2, 0.8f), 0);
    EXPECT_TRUE(reg->rails[1].tripped);
    EXPECT_EQ(reg->trips, 1u);
    int outmode = 0;
    EXPECT_EQ(pmbus_read_vr_outmode(0, 0x20, 1, 2, &outmode), 0);
    EXPECT_EQ(pmbus_read_voltage_out(0, 0x20, outmode, 2), 0.0f);
    EXPECT_FALSE(reg->rails[0].tripped);
    EXPECT_EQ(reg->damage, 0u);
}

// The readings besides the output voltage, from the rail's physics.
TEST_F(PmbusTest, TelemetryOfEachFamily)
{
    struct {
        int type;
        double temp_step, vin_step, iout_step;
        bool has_iin, has_pin, has_pout;
    } rows[] = {
        {1, 1.0 / 64, 1.0 / 128, 1.0 / 64, true, true, true},  {3, 1.0 / 64, 1.0 / 128, 1.0 / 64, false, false, false},
        {4, 1.0 / 64, 1.0 / 128, 1.0 / 64, true, false, false}, {7, 1, 0.03125, 1.0 / 32, false, false, false},
        {11, 1, 0.025, 0.0625, false, false, false},            {12, 1, 0.0625, 0.04, false, false, false},
        {13, 1, 0.0625, 0.04, false, false, false},              {14, 1, 0.0625, 1.0 / 32, false, false, false},
        {15, 1.0 / 64, 1.0 / 128, 1.0 / 64, false, false, false}, {16, 0.01, 1.0 / 128, 1.0 / 64, true, true, false},
    };
    uint8_t addr = 0x20;
    for (auto &r : rows) {
        auto reg = add(addr, r.type);
        sim::PmbusRail &rail = reg->rails[0];
        rail.temp = -12.0;
        rail.load = 5.25;
        rail.vin = 11.5;
        if (r.type == 7)
            reg->set_reg(0, PMBUS_T7_ISCALE, 1); // 1/32 A
        if (r.type == 14)
            reg->set_reg(2, PMBUS_T14_ISCALE, 1);
        if (r.type == 12 || r.type == 13 || r.type == 14 || r.type == 16)
            rail.temp = 61.0; // formats without negative degrees
        ASSERT_EQ(pmbus_select_page(0, addr, 0, r.type), 0);
        log();
        EXPECT_NEAR(pmbus_read_tempreture(0, addr, r.type), rail.temp, r.temp_step) << r.type;
        EXPECT_NEAR(pmbus_read_voltage_in(0, addr, r.type), rail.vin, r.vin_step) << r.type;
        EXPECT_NEAR(pmbus_read_current_out(0, addr, r.type, 1.0f, 0.0f), rail.load, r.iout_step) << r.type;
        double pout = rail.vout() * rail.load;
        float iin = pmbus_read_current_in(0, addr, r.type), pin = pmbus_read_power_in(0, addr, r.type),
              po = pmbus_read_power_out(0, addr, r.type);
        if (r.has_iin)
            EXPECT_NEAR(iin, pout / 0.9 / rail.vin, 1.0 / 256) << r.type;
        else
            EXPECT_EQ(iin, -1.0f) << r.type;
        if (r.has_pin)
            EXPECT_NEAR(pin, pout / 0.9, 1.0 / 64) << r.type;
        else
            EXPECT_EQ(pin, -1.0f) << r.type;
        if (r.has_pout)
            EXPECT_NEAR(po, pout, 1.0 / 64) << r.type;
        else
            EXPECT_EQ(po, -1.0f) << r.type;
        // The absent readings put nothing on the bus: 3 reads plus the
        // follow-up page/scale registers of types 7 and 14.
        size_t extra = r.type == 7 ? 3 : r.type == 14 ? 3 : 0;
        EXPECT_EQ(log().size(), 3u + extra + r.has_iin + r.has_pin + r.has_pout) << r.type;
        EXPECT_EQ(reg->pec_errors, 0u);
        addr++;
    }
    // The caller's gain and offset apply to LINEAR11 currents.
    EXPECT_NEAR(pmbus_read_current_out(0, 0x20, 1, 2.0f, 0.25f), (5.25 - 0.25) * 2, 1.0 / 32);
    // A bad PEC from the regulator fails the reading.
    auto bad = add(0x30, 1);
    bad->bad_pec = true;
    EXPECT_EQ(pmbus_read_tempreture(0, 0x30, 1), -273.0f);
    EXPECT_EQ(pmbus_read_voltage_in(0, 0x30, 1), -1.0f);
}

// The registers that scale a family's reading: type 14's output-voltage
// step (0x5E bit 11: 1/256 V, else 5 mV) and the current scale codes of
// types 7 (0x78; code 0 reads no current) and 14 (0x0B on page 2; codes 0
// and 6 are x1), read back from a rail at 0.83 V and 6.1 A.
TEST_F(PmbusTest, FamilyScaleRegisters)
{
    auto t7 = add(0x20, 7), t14 = add(0x21, 14);
    t14->rails[0].setpoint = 0.83;
    t7->rails[0].load = t14->rails[0].load = 6.1;
    const struct {
        uint32_t vstep;
        float volts;
    } vsteps[] = {{0, 0.83f}, {0x800, 212.0f / 256}};
    for (auto &r : vsteps) {
        t14->set_reg(0, PMBUS_T14_VSTEP, r.vstep);
        ASSERT_EQ(pmbus_select_page(0, 0x21, 0, 14), 0);
        EXPECT_FLOAT_EQ(pmbus_read_voltage_out(0, 0x21, 0, 14), r.volts) << r.vstep;
    }
    const struct {
        int type;
        uint32_t code;
        float amps;
    } currents[] = {
        {7, 0, 0.0f},  {7, 1, 6.09375f}, {7, 5, 6.0f}, {7, 7, 6.0f}, // 195/32, 12/2, 3*2
        {14, 0, 6.0f}, {14, 6, 6.0f},    {14, 1, 6.09375f}, {14, 4, 6.0f},
    };
    for (auto &c : currents) {
        uint8_t addr = c.type == 7 ? 0x20 : 0x21;
        if (c.type == 7)
            t7->set_reg(0, PMBUS_T7_ISCALE, c.code);
        else
            t14->set_reg(2, PMBUS_T14_ISCALE, c.code);
        ASSERT_EQ(pmbus_select_page(0, addr, 0, c.type), 0);
        EXPECT_FLOAT_EQ(pmbus_read_current_out(0, addr, c.type, 1.0f, 0.0f), c.amps) << c.type << " code " << c.code;
    }
    EXPECT_EQ(t7->pec_errors + t14->pec_errors, 0u);
}

TEST_F(PmbusTest, FamilyControls)
{
    auto mp2855 = add(0x20, 3);
    mp2855->set_reg(0, PMBUS_MP2855_MODE, 0x4000 | (0xF << 6) | 0x5);
    EXPECT_EQ(mp2855_enable_svi_mode(0, 0x20), 2);
    EXPECT_EQ(mp2855->reg(0, PMBUS_MP2855_MODE), 0x4005u);
    EXPECT_EQ(mp2855_enable_pmbus_mode(0, 0x20), 2);
    EXPECT_EQ(mp2855->reg(0, PMBUS_MP2855_MODE), 0x40C5u);
    EXPECT_EQ(mp2855_soft_enable(0, 0x20, 0), 1);
    EXPECT_FALSE(mp2855->rails[0].on);
    EXPECT_FALSE(mp2855->rails[1].on);
    EXPECT_EQ(mp2855->page, 1);
    EXPECT_EQ(mp2855_soft_enable(0, 0x20, 1), 1);
    EXPECT_TRUE(mp2855->rails[0].on && mp2855->rails[1].on);
    // Rail 0's write NAKed (address phases: PAGE write, PAGE read twice):
    // the failure is the result although rail 1 went off.
    mp2855->nak_skip = 3;
    mp2855->nak_count = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mp2855_soft_enable(0, 0x20, 0), -19);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(mp2855->rails[0].on);
    EXPECT_FALSE(mp2855->rails[1].on);
    EXPECT_EQ(mp2855_soft_enable(0, 0x20, 1), 1);

    // In VID mode the output mode carries the step code.
    int outmode = 0;
    EXPECT_EQ(pmbus_read_vr_outmode(0, 0x20, 1, 3, &outmode), 0);
    EXPECT_EQ((uint32_t)outmode, 0xFF000001u);

    auto mp2882 = add(0x21, 5);
    mp2882->set_reg(1, PMBUS_VOUT_DROOP, 0xA5C5); // droop code 5, other bits kept
    EXPECT_EQ(mp2882_set_rdroop2(0, 0x21, 1, 240), 100);
    EXPECT_EQ(mp2882->reg(1, PMBUS_VOUT_DROOP), 0xA5CCu);
    testing::internal::CaptureStderr();
    log();
    EXPECT_EQ(mp2882_set_rdroop2(0, 0x21, 1, 1280), -1); // code 64 does not fit 6 bits
    EXPECT_EQ(mp2882_set_rdroop2(0, 0x21, 1, -20), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(mp2882->reg(1, PMBUS_VOUT_DROOP), 0xA5CCu);
}

// The board profile's regulator list at start.
TEST(PmbusProfile, RegulatorListAtStart)
{
    sim::Options o;
    std::vector<std::string> sets;
    ASSERT_TRUE(sim::parse_regulators("0x20:3,0x22:5:2,0x40:13", &sets));
    o.sets = sets;
    sim::EmulatorThread emu(o);
    ASSERT_TRUE(emu.ok()) << emu.error();
    EXPECT_EQ(emu.ctl("pmbus 0 list"), "ok 3\n20 mp2855 3 30 damage 0 pec_errors 0\n22 mp2882 5 2 damage 0 "
                                        "pec_errors 0\n40 ism6636c 13 1 damage 0 pec_errors 0");
    for (const char *bad : {"", "0x20", "0x20:19", "0x80:3", "0x20:3:33", "0x40:13:2", "0x20:3,", "x:3"})
        EXPECT_FALSE(sim::parse_regulators(bad, &sets)) << bad;
}

} // namespace
