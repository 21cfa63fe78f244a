// Board temperature sensors on the emulated bus 0: set-up with its checks
// and the CT7424's lock sequence, channel reads in each format, and the
// types and failures that store nothing.
#include <gtest/gtest.h>

#include "bus_device.h"
#include "libsmu/hw/misc/sensor.h"
#include "libsmu/hw/smuio/smbus.h"
#include "smn/smn.h"
#include "support/capture.h"
#include "support/debug_capture.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

constexpr uint8_t CT = 0x48, LM = 0x4C;

class SensorTest : public SimFixture {
  protected:
    void SetUp() override
    {
        sim::Options o;
        o.sets = {"board 0 17", "sensor 0 add lm95234 0x4C"};
        start(o);
        smn_open(0);
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    std::string dev(uint8_t addr, const std::string &words)
    {
        char a[8];
        snprintf(a, sizeof(a), "0x%02x", addr);
        return ctl("i2c 0 0 dev " + std::string(a) + " " + words);
    }
    std::vector<std::string> bus_log()
    {
        return emu_->with([](sim::Emulator &e) {
            auto l = sim::i2c_log(*e.dev(0), 0);
            sim::i2c_log_clear(*e.dev(0), 0);
            return l;
        });
    }
    FakeDelayClock clock_{10};
};

} // namespace

TEST_F(SensorTest, Ct7424SetUpUnlocksWritesTrimsAndLocks)
{
    std::string out;
    bus_log();
    out = captured_stdout([&] { EXPECT_EQ(sensor_init(0, SENSOR_TYPE_CT7424, CT), 2); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x7424\n");
    // Identity, open status, unlock and its check, the trims, lock and its
    // check, then the read-back of the locked trims.
    std::string seq;
    for (auto &l : bus_log())
        seq += (l.find("Sr") != std::string::npos ? "r" : "w") + l.substr(7, 2) + " ";
    EXPECT_EQ(seq, "rff r23 wc4 rc4 w40 w48 w50 w58 w41 w49 w51 w59 wc4 rc4 r40 r48 r50 r58 r41 r49 r51 r59 ");
    for (uint8_t r : {0x40, 0x48, 0x50, 0x58})
        EXPECT_EQ(dev(CT, "get " + std::to_string(r)), "ok 04e0") << (int)r;
    for (uint8_t r : {0x41, 0x49, 0x51, 0x59})
        EXPECT_EQ(dev(CT, "get " + std::to_string(r)), "ok 9500") << (int)r;
    // Locked again afterwards, and no trim write was dropped.
    EXPECT_NE(dev(CT, "").find("lock locked locked_writes 0"), std::string::npos) << dev(CT, "");
}

TEST_F(SensorTest, Ct7424LockThatDoesNotMove)
{
    // Stuck locked: the unlock fails, every trim write is dropped and each
    // read-back names its register; the remaining steps still run.
    dev(CT, "stuck on");
    std::string out = captured_stdout([&] { EXPECT_EQ(ct7424_init(0, CT), -1); });
    EXPECT_NE(out.find("CT7424_LOCK(0xc4): 0x80, unlock failed\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(", lock failed"), std::string::npos) << out; // locking it again succeeded
    EXPECT_NE(out.find("CT7424_RS1_OFS(0x40): 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CT7424_RS4_nFactor(0x59): 0x0\n"), std::string::npos) << out;
    EXPECT_NE(dev(CT, "").find("locked_writes 8"), std::string::npos);

    // Stuck open: the trims are written, the lock fails.
    dev(CT, "stuck off");
    dev(CT, "lock off");
    dev(CT, "stuck on");
    out = captured_stdout([&] { EXPECT_EQ(ct7424_init(0, CT), -1); });
    EXPECT_NE(out.find("CT7424_LOCK(0xc4): 0x0, lock failed\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("unlock failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("RS1_OFS"), std::string::npos) << out;

    // A wrong identity ends the set-up with no write; an open diode is
    // reported and fails the set-up after all steps ran.
    dev(CT, "stuck off");
    dev(CT, "id 0x74 0x25");
    bus_log();
    out = captured_stdout([&] { EXPECT_EQ(ct7424_init(0, CT), -1); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x7425\nSENSOR TYPE is not CT7424\n");
    EXPECT_EQ(bus_log().size(), 1u); // the identity read alone
    dev(CT, "id 0x74 0x24");
    dev(CT, "open 0x02");
    out = captured_stdout([&] { EXPECT_EQ(ct7424_init(0, CT), -1); });
    EXPECT_NE(out.find("CT7424_RD_OPEN_STATUS(0x23): 0x2\n"), std::string::npos) << out;
    EXPECT_EQ(dev(CT, "get 0x40"), "ok 04e0");
}

TEST_F(SensorTest, Lm95234SetUpAndItsChecks)
{
    std::string out = captured_stdout([&] { EXPECT_EQ(sensor_init(0, SENSOR_TYPE_LM95234, LM), 1); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x79\n"); // (0x01 << 4) | 0x79
    EXPECT_EQ(dev(LM, "get 0x30"), "ok 06");
    EXPECT_EQ(dev(LM, "get 0x31"), "ok 03");
    EXPECT_EQ(dev(LM, "get 0x32"), "ok 03");

    dev(LM, "status 0x10");
    out = captured_stdout([&] { EXPECT_EQ(lm95234_init(0, LM), -1); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x79\nLM95234_STATUS_1(0x7): 0x10\n");

    // A wrong revision: the type line, the refusal, and no write.
    dev(LM, "status 0");
    dev(LM, "id 0x01 0x78");
    dev(LM, "cmd 0x30 1 00");
    out = captured_stdout([&] { EXPECT_EQ(lm95234_init(0, LM), -1); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x78\nSENSOR TYPE is not LM95234\n");
    EXPECT_EQ(dev(LM, "get 0x30"), "ok 00");
}

TEST_F(SensorTest, TemperaturesInEachFormat)
{
    const struct {
        int type;
        uint8_t addr, channel;
        bool format13; // LM95234 channel 1 with its format bit set
        const char *set_channel;
        const char *celsius;
        float want;
    } cases[] = {
        {SENSOR_TYPE_CT7424, CT, 1, false, "1", "50.5", 50.5f},
        {SENSOR_TYPE_CT7424, CT, 2, false, "2", "-0.0625", -0.0625f},
        {SENSOR_TYPE_CT7424, CT, 9, false, "0", "-40.25", -40.25f}, // another channel reads the local one
        {SENSOR_TYPE_LM95234, LM, 3, false, "3", "-0.125", -0.125f},
        {SENSOR_TYPE_LM95234, LM, 4, false, "4", "-128", -128.0f},
        {SENSOR_TYPE_LM95234, LM, 0, false, "0", "25.375", 25.375f},
        {SENSOR_TYPE_LM95234, LM, 5, false, "0", "25.375", 25.375f},
        {SENSOR_TYPE_LM95234, LM, 1, false, "1", "25.28125", 25.25f}, // 11-bit: the last bits are lost
        {SENSOR_TYPE_LM95234, LM, 1, true, "1", "25.28125", 25.28125f},
        {SENSOR_TYPE_LM95234, LM, 1, true, "1", "-0.03125", -0.03125f},
    };
    for (const auto &c : cases) {
        uint8_t fmt = c.format13 ? LM95234_FORMAT_CH1 : 0;
        ASSERT_EQ(smbus_write(0, LM, LM95234_CONFIG_FORMAT, &fmt, 1, 0), 1);
        dev(c.addr, std::string("temp ") + c.set_channel + " " + c.celsius);
        float t = 99;
        EXPECT_EQ(sensor_temperature_read(0, c.type, c.addr, c.channel, &t), 0) << c.celsius;
        EXPECT_EQ(t, c.want) << c.type << " ch " << (int)c.channel << " " << c.celsius;
    }
    // Channel 2 follows bit 2 of the format register.
    uint8_t fmt = LM95234_FORMAT_CH2;
    smbus_write(0, LM, LM95234_CONFIG_FORMAT, &fmt, 1, 0);
    dev(LM, "temp 2 25.28125");
    float t = 0;
    std::string out = stdout_with_debug("8", [&] { EXPECT_EQ(lm95234_read_temperature(0, LM, 2, &t), 0); });
    EXPECT_EQ(t, 25.28125f);
    EXPECT_NE(out.find("LM95234 loop 2 temp register 0x329"), std::string::npos) << out;
    // The format register, then the low byte, then the high byte.
    bus_log();
    ASSERT_EQ(lm95234_read_temperature(0, LM, 3, &t), 0);
    auto log = bus_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("S 4c:W 06 ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("S 4c:W 23 ", 0), 0u) << log[1];
    EXPECT_EQ(log[2].rfind("S 4c:W 13 ", 0), 0u) << log[2];
}

TEST_F(SensorTest, OtherTypesAndFailedReadsStoreNothing)
{
    bus_log();
    float t = 12.5f;
    EXPECT_EQ(sensor_init(0, 3, CT), 0);
    EXPECT_EQ(sensor_temperature_read(0, 3, CT, 1, &t), 0);
    EXPECT_EQ(sensor_temperature_read(0, 0, CT, 1, &t), 0);
    EXPECT_TRUE(bus_log().empty());
    // No sensor at the address: the read's own result, nothing stored.
    EXPECT_EQ(ct7424_read_temperature(0, 0x30, 1, &t), -19);
    EXPECT_EQ(lm95234_read_temperature(0, 0x30, 1, &t), -19);
    EXPECT_EQ(t, 12.5f);
    std::string out = captured_stdout([&] { EXPECT_EQ(ct7424_init(0, 0x30), -1); });
    EXPECT_EQ(out, "SENSOR TYPE is 0x0\nSENSOR TYPE is not CT7424\n");
}
