// SMU I/O pads, thermal pins and the SMUSBI pin against the emulated block:
// modes, directions and levels read back, the function selects, the pads
// and pins that are refused, and pad 16's history around regulator traffic.
#include <gtest/gtest.h>

#include "libsmu/hw/smuio/pins.h"
#include "smn/smn.h"
#include "support/capture.h"
#include "support/run.h"

namespace {

class PinsTest : public SimFixture {
  protected:
    void SetUp() override
    {
        start();
        smn_open(0);
        device(0).counters.reset();
        device(0).write_log.clear();
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    uint32_t reg(uint32_t r) { return device(0).load(r); }
    bool bit(uint32_t r, int pad) { return (reg(r) >> pad & 1) != 0; }
    uint64_t accesses() { return device(0).counters.smn_reads + device(0).counters.smn_writes; }
};

} // namespace

TEST_F(PinsTest, OutputAndInputDirectionsReadBack)
{
    device(0).store(R_PAD_SDA_SEL, 1u << 3 | 1u << 31);
    device(0).store(R_PAD_SCL_SEL, 1u << 3);
    EXPECT_EQ(gpio_direction_output(0, 3, 5), 0);
    EXPECT_TRUE(bit(R_PAD_GPIO_MODE, 3));
    EXPECT_TRUE(bit(R_PAD_OUT_VALUE, 3));
    EXPECT_TRUE(bit(R_PAD_OUT_ENABLE, 3));
    EXPECT_EQ(reg(R_PAD_SDA_SEL), 1u << 31); // the pad left the I2C functions
    EXPECT_EQ(reg(R_PAD_SCL_SEL), 0u);
    EXPECT_EQ(reg(R_PAD_PCC_PAD), 3u);
    EXPECT_EQ(reg(R_PAD_PCC_POLARITY), 0u);
    EXPECT_EQ(gpio_get_value(0, 3), 1); // a driven pad reads its own level
    EXPECT_EQ(gpio_set_value(0, 3, 0), 0);
    EXPECT_EQ(gpio_get_value(0, 3), 0);

    // Inputs: the board's level, else the pull, else 0.
    const struct {
        const char *ext;
        int pull; // 0 up, 1 down, 2 none
        int level;
    } cases[] = {{"1", 2, 1}, {"0", 0, 0}, {"float", 0, 1}, {"float", 1, 0}, {"float", 2, 0}};
    for (const auto &c : cases) {
        ctl(std::string("pins 0 ext 5 ") + c.ext);
        ASSERT_EQ(gpio_set_pull(0, 5, c.pull), 0);
        EXPECT_EQ(gpio_direction_input(0, 5), c.level) << c.ext << " pull " << c.pull;
        EXPECT_FALSE(bit(R_PAD_OUT_ENABLE, 5));
        EXPECT_TRUE(bit(R_PAD_IN_ENABLE, 5));
        EXPECT_EQ(gpio_get_value(0, 5), c.level);
    }

    // Pad 8 has no function selects: the input steps still run, the PCC pad
    // keeps naming pad 5.
    ctl("pins 0 ext 8 1");
    device(0).store(R_PAD_OUT_ENABLE, 1u << 8);
    EXPECT_EQ(gpio_direction_input(0, 8), 1);
    EXPECT_EQ(reg(R_PAD_PCC_PAD), 5u);
    EXPECT_TRUE(bit(R_PAD_GPIO_MODE, 8));
    EXPECT_FALSE(bit(R_PAD_OUT_ENABLE, 8));
    EXPECT_TRUE(bit(R_PAD_IN_ENABLE, 8));
}

TEST_F(PinsTest, RefusedPadsAndPinsTouchNothing)
{
    for (int pad : {-1, 7, 8, 10, 21, 31, 32, -32}) {
        EXPECT_EQ(gpio_direction_output(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_set_pull(0, pad, 0), -1) << pad;
        EXPECT_EQ(gpio_schmidt_enable(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_as_sda(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_as_scl(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_as_pcc(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_smio_vid_output(0, pad, 1, 1), -1) << pad;
    }
    for (int pad : {-1, 21, 32, -1000}) {
        EXPECT_EQ(gpio_direction_input(0, pad), -1) << pad;
        EXPECT_EQ(gpio_set_value(0, pad, 1), -1) << pad;
        EXPECT_EQ(gpio_get_value(0, pad), -1) << pad;
    }
    for (int pin : {-1, 6, 7}) {
        EXPECT_EQ(thm_gpio_input(0, pin), -1);
        EXPECT_EQ(thm_gpio_function(0, pin), -1);
        EXPECT_EQ(thm_gpio_output(0, pin, 1), -1);
    }
    for (int pin : {-1, 1}) {
        EXPECT_EQ(smusbi_gpio_input(0, pin), -1);
        EXPECT_EQ(smusbi_gpio_function(0, pin), -1);
        EXPECT_EQ(smusbi_gpio_output(0, pin, 1), -1);
    }
    EXPECT_EQ(accesses(), 0u);
}

// A pad given to an I2C function reads the bus line (idle high), not the
// board's level; taken off it, the board's level again.
TEST_F(PinsTest, AnI2cPadReadsItsLine)
{
    const struct {
        const char *what;
        int (*select)(int, int, int);
    } fns[] = {{"sda", gpio_as_sda}, {"scl", gpio_as_scl}};
    for (const auto &f : fns) {
        SCOPED_TRACE(f.what);
        ctl("pins 0 ext 5 0");
        ASSERT_EQ(gpio_direction_input(0, 5), 0);
        ASSERT_EQ(f.select(0, 5, 1), 0);
        EXPECT_EQ(gpio_get_value(0, 5), 1);
        EXPECT_EQ(gpio_get_value(0, 6), 0) << "only the selected pad";
        ASSERT_EQ(f.select(0, 5, 0), 0);
        EXPECT_EQ(gpio_get_value(0, 5), 0);
    }
}

// An SMIO VID pad drives the bit of the set the VID select names.
TEST_F(PinsTest, AnSmioVidPadDrivesTheSelectedSetsBit)
{
    ctl("pins 0 ext 4 0");
    ASSERT_EQ(gpio_direction_input(0, 4), 0);
    ASSERT_EQ(gpio_smio_vid_output(0, 4, 0, 1), 0);
    EXPECT_EQ(gpio_get_value(0, 4), 1);
    ASSERT_EQ(gpio_smio_vid_output(0, 4, 1, 1), 0); // S1 set, S0 cleared, S1 selected
    EXPECT_EQ(gpio_get_value(0, 4), 1);
    ASSERT_EQ(smn_write(0, R_PAD_SMIO_VID_SEL, 0), 0); // back to S0, whose bit is clear
    EXPECT_EQ(gpio_get_value(0, 4), 0);
    ASSERT_EQ(gpio_smio_vid_output(0, 4, 1, 0), 0); // no VID bit left: the board's level
    ctl("pins 0 ext 4 1");
    EXPECT_EQ(gpio_get_value(0, 4), 1);
    ctl("pins 0 ext 4 0");
    EXPECT_EQ(gpio_get_value(0, 4), 0);
}

TEST_F(PinsTest, FunctionSelects)
{
    // SDA: only this pad among bits 30:0, bit 31 kept; off clears only it.
    device(0).store(R_PAD_SDA_SEL, 0x80000005);
    device(0).store(R_PAD_GPIO_MODE, 1u << 12 | 1u << 2);
    EXPECT_EQ(gpio_as_sda(0, 12, 1), 0);
    EXPECT_EQ(reg(R_PAD_SDA_SEL), 0x80001000u);
    EXPECT_EQ(reg(R_PAD_GPIO_MODE), 1u << 2);
    device(0).store(R_PAD_SCL_SEL, 0x00001010);
    EXPECT_EQ(gpio_as_scl(0, 12, 0), 0);
    EXPECT_EQ(reg(R_PAD_SCL_SEL), 0x10u);

    // Pull type 3: the mode bit alone.
    device(0).store(R_PAD_PULL_UP, 1u << 13);
    device(0).store(R_PAD_PULL_DOWN, 1u << 13);
    EXPECT_EQ(gpio_set_pull(0, 13, 3), 0);
    EXPECT_TRUE(bit(R_PAD_GPIO_MODE, 13));
    EXPECT_TRUE(bit(R_PAD_PULL_UP, 13));
    EXPECT_TRUE(bit(R_PAD_PULL_DOWN, 13));
    EXPECT_EQ(gpio_set_pull(0, 13, 2), 0);
    EXPECT_FALSE(bit(R_PAD_PULL_UP, 13) || bit(R_PAD_PULL_DOWN, 13));

    // Schmitt input: the pad leaves GPIO mode and its output bit clears.
    device(0).store(R_PAD_OUT_VALUE, 1u << 14);
    EXPECT_EQ(gpio_schmidt_enable(0, 14, 1), 0);
    EXPECT_TRUE(bit(R_PAD_SCHMITT, 14));
    EXPECT_FALSE(bit(R_PAD_GPIO_MODE, 14) || bit(R_PAD_OUT_VALUE, 14));
    EXPECT_EQ(gpio_schmidt_enable(0, 14, 0), 0);
    EXPECT_FALSE(bit(R_PAD_SCHMITT, 14));

    // PCC and SMIO VID.
    EXPECT_EQ(gpio_as_pcc(0, 15, 7), 0);
    EXPECT_EQ(reg(R_PAD_PCC_POLARITY), 1u);
    EXPECT_EQ(reg(R_PAD_PCC_PAD), 15u);
    device(0).store(R_PAD_SMIO_S0, 1u << 17);
    EXPECT_EQ(gpio_smio_vid_output(0, 17, 1, 1), 0);
    EXPECT_FALSE(bit(R_PAD_SMIO_S0, 17));
    EXPECT_TRUE(bit(R_PAD_SMIO_S1, 17));
    EXPECT_EQ(reg(R_PAD_SMIO_VID_SEL), 1u);
    EXPECT_EQ(gpio_smio_vid_output(0, 17, 0, 1), 0);
    EXPECT_TRUE(bit(R_PAD_SMIO_S0, 17));
    EXPECT_FALSE(bit(R_PAD_SMIO_S1, 17));
    EXPECT_EQ(reg(R_PAD_SMIO_VID_SEL), 0u);

    ctl("pins 0 straps 0x1234 0xabcd");
    EXPECT_EQ(captured_stdout([] { EXPECT_EQ(display_pinstraps(0), 0); }),
              "GPIO PINSTRAPS 5a52c:1234\nDFT PINSTRAPS 5a530:abcd\n");
}

TEST_F(PinsTest, ThermalAndSmusbiPins)
{
    const struct {
        int smusbi; // 0: thermal pin, 1: the SMUSBI pin
        int pin;
        uint32_t reg;
        int ctl_pin;
    } pins[] = {{0, 1, R_THM_PIN0 + 1, 1}, {0, 5, R_THM_PIN0 + 5, 5}, {1, 0, R_SMUSBI_PIN0, 6}};
    for (const auto &p : pins) {
        auto input = [&] { return p.smusbi ? smusbi_gpio_input(0, p.pin) : thm_gpio_input(0, p.pin); };
        ctl("pins 0 thm " + std::to_string(p.ctl_pin) + " 1");
        EXPECT_EQ(input(), 1);
        device(0).write_log.clear();
        EXPECT_EQ(p.smusbi ? smusbi_gpio_output(0, p.pin, 0) : thm_gpio_output(0, p.pin, 0), 0);
        // The level is written before the pin is handed to software (the
        // read-only input bit goes back as it was read).
        std::vector<std::pair<uint32_t, uint32_t>> want = {{p.reg, 0x80000000}, {p.reg, 0x80070000}};
        EXPECT_EQ(device(0).write_log, want);
        EXPECT_EQ(input(), 0); // driven low over the board's high
        EXPECT_EQ(p.smusbi ? smusbi_gpio_function(0, p.pin) : thm_gpio_function(0, p.pin), 0);
        EXPECT_EQ(reg(p.reg), 0x20000u);
        EXPECT_EQ(input(), 1); // back to the board's level
    }
    // A register that cannot be read is not written.
    EXPECT_EQ(thm_gpio_function(9, 1), -1);
    EXPECT_EQ(thm_gpio_output(9, 1, 1), -1);
    EXPECT_EQ(smusbi_gpio_input(9, 0), -1);
}

TEST_F(PinsTest, GateHistoryAroundRegulatorTraffic)
{
    EXPECT_EQ(ctl("pins 0 gate"), "ok released history");
    EXPECT_EQ(vr_gate_hold(0), 0);
    EXPECT_EQ(ctl("pins 0 gate"), "ok low history low");
    EXPECT_EQ(vr_gate_release(0), 0);
    // Driving an output passes through the PCC step, which takes the pad out
    // of GPIO mode for a moment.
    EXPECT_EQ(ctl("pins 0 gate"), "ok high history low released low high");
    ctl("pins 0 gate clear");
    EXPECT_EQ(ctl("pins 0 gate"), "ok high history");
}
