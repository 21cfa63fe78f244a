// The PEC's CRC-8 and the I2C rate arithmetic: exact values.
#include <gtest/gtest.h>

#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/smbus.h"

TEST(SmbusCrc, CheckValueAndFrames)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(smbus_crc8(0, digits, 9), 0xF4);
    EXPECT_EQ(smbus_crc8_update(0, digits, 9), 0xF4);
    // Carried on from a partial value: the same as in one go.
    EXPECT_EQ(smbus_crc8(smbus_crc8(0, digits, 4), digits + 4, 5), 0xF4);

    // A write of 0x00 to command 0x00 at 0x40: over 0x80 0x00 0x00.
    const uint8_t w[] = {0x00, 0x00};
    EXPECT_EQ(smbus_pec_calc(0x40, w, 2, nullptr, 0), 0x0B);
    // A read adds the address with its read bit, then the bytes read.
    const uint8_t cmd[] = {0x8B}, rx[] = {0x34, 0x12};
    const uint8_t whole[] = {0xB0, 0x8B, 0xB1, 0x34, 0x12};
    uint8_t pec = smbus_crc8_update(0, whole, 5);
    EXPECT_EQ(smbus_pec_calc(0x58, cmd, 1, rx, 2), pec);
    // The check takes the command least significant byte first, and the
    // last received byte as the PEC.
    const uint8_t frame[] = {0x34, 0x12, pec};
    EXPECT_EQ(smbus_pec_check(0x58, 0x8B, 1, frame, 3), 1);
    const uint8_t bad[] = {0x34, 0x12, (uint8_t)(pec ^ 1)};
    EXPECT_EQ(smbus_pec_check(0x58, 0x8B, 1, bad, 3), 0);
    const uint8_t two[] = {0xB0, 0x34, 0x12, 0xB1, 0x77};
    const uint8_t f2[] = {0x77, smbus_crc8_update(0, two, 5)};
    EXPECT_EQ(smbus_pec_check(0x58, 0x1234, 2, f2, 2), 1);
    EXPECT_EQ(smbus_pec_check(0x58, 0x3412, 2, f2, 2), 0);
}

TEST(I2cRate, ClassesAndGuards)
{
    struct {
        uint32_t in, out, cls;
    } speeds[] = {{0, 100, 1}, {1, 1, 1}, {100, 100, 1}, {101, 101, 2}, {400, 400, 2}, {401, 401, 3}, {3400, 3400, 3}};
    for (auto &c : speeds) {
        uint32_t s = c.in;
        EXPECT_EQ(svii2c_speed_constraint(&s), c.cls) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
    // Counts are taken to their register widths, so the divisor cannot wrap
    // to 0; the slowest rate still gives a delay between polls.
    EXPECT_EQ(i2c_rate_khz(0xFFFFFFF9u, 0, 0), I2C_REF_CLOCK_KHZ / (0xFFF9 + 8));
    EXPECT_EQ(i2c_rate_khz(0x1FFFF, 0x10000, 0x1FF), I2C_REF_CLOCK_KHZ / (0xFFFF + 0xFF + 8));
    EXPECT_EQ(i2c_rate_khz(0xFFFF, 0xFFFF, 0xFF), 0u);
    EXPECT_EQ(svii2c_disable_delay_us(0), 10000u); // as at 1 kHz
    EXPECT_EQ(svii2c_disable_delay_us(400), 25u);
    // Class 0, which is never programmed, reads the standard-mode counts.
    EXPECT_EQ(i2c_regs_of_class(0).hcnt, R_IC_SS_SCL_HCNT);
    EXPECT_EQ(i2c_regs_of_class(0).spklen, R_IC_FS_SPKLEN);
}
