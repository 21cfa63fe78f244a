/*
 * Configures and drives single pads and pins by changing bits in registers that many pads share.
 * Pad operations go through set_bit, while the PCC and VID-select registers are written whole and
 * hold one setting for the entire block. The direction calls first undo the pad's other functions,
 * then claim it as a software GPIO, so their order matters. The regulator gate adds process-wide
 * state: vr_gate_hold records the device whose gate is low, and a signal callback uses that record
 * to raise it again.
 */
#include "libsmu/hw/smuio/pins.h"

#include "libsmu/util/debug.h"
#include "libsmu/util/signal.h"
#include "smn/smn.h"

namespace {

bool pad_ok(int pad)
{
    return pad >= 0 && pad < PAD_COUNT;
}

bool function_pad_ok(int pad)
{
    // The range test must come first, since shifting by a negative or oversized pad is undefined.
    // Pad 7 shifts 0x1FF87F to 0x3FF0, whose low bit refuses it; pad 11 gives 0x3FF and passes.
    return pad_ok(pad) && (PAD_FUNCTION_PADS >> pad & 1);
}

// The pad's own bit of a pad register, by read-modify-write.
int set_bit(int dev, uint32_t reg, int pad, bool on)
{
    uint32_t bit = 1u << pad;
    return smn_write_field(dev, reg, bit, on ? bit : 0);
}

int read_bit(int dev, uint32_t reg, int pad)
{
    uint32_t v = 0;
    if (smn_read(dev, reg, &v) != 0)
        return -1;
    return (int)(v >> pad & 1);
}

int i2c_select(int dev, uint32_t reg, int pad, int enable)
{
    if (!function_pad_ok(pad))
        return -1;
    // Enabling writes the whole select mask with one bit set, which deselects whichever pad held
    // the function before. Disabling clears just this pad's bit, so another pad's selection
    // survives.
    if (enable > 0) {
        set_bit(dev, R_PAD_GPIO_MODE, pad, false);
        smn_write_field(dev, reg, PAD_I2C_SEL_MASK, 1u << pad);
    } else
        set_bit(dev, reg, pad, false);
    return 0;
}

// Thermal and SMUSBI pins: the whole register is read, changed and written
// back, so a failed read leaves it alone.
int pin_input(int dev, uint32_t reg)
{
    uint32_t v = 0;
    if (smn_read(dev, reg, &v) != 0)
        return -1;
    return (int)FIELD_EX32(v, THM_PIN, IN_LEVEL);
}

int pin_function(int dev, uint32_t reg)
{
    uint32_t v = 0;
    if (smn_read(dev, reg, &v) != 0)
        return -1;
    // Bit 17 keeps the value it was read with: 0x70000 becomes 0x20000.
    return smn_write(dev, reg, v & ~THM_PIN_FUNCTION_CLEAR) != 0 ? -1 : 0;
}

int pin_output(int dev, uint32_t reg, int value)
{
    uint32_t v = 0;
    if (smn_read(dev, reg, &v) != 0)
        return -1;
    // The level first, then the hand-over to software.
    v = FIELD_DP32(v, THM_PIN, OUT_LEVEL, value != 0);
    // Handing over first would briefly drive the pin at whatever level was left in OUT_LEVEL.
    if (smn_write(dev, reg, v) != 0 || smn_write(dev, reg, v | THM_PIN_SOFTWARE) != 0)
        return -1;
    return 0;
}

bool thm_pin_ok(int pin)
{
    return pin >= 0 && pin < THM_PINS;
}

// The device whose pad 16 this process holds low, or -1.
int gate_held = -1;

int gate_on_signal(int signo)
{
    (void)signo;
    if (gate_held < 0)
        return 0;
    // The record is cleared before the pad is driven, so a repeated signal finds nothing held and
    // returns 0.
    int dev = gate_held;
    gate_held = -1;
    gpio_direction_output(dev, PAD_VR_GATE, 1);
    return 1;
}

qz_signal gate_signal = {{nullptr, nullptr}, gate_on_signal};
bool gate_signal_registered = false;

} // namespace

int gpio_as_sda(int dev, int pad, int enable)
{
    return i2c_select(dev, R_PAD_SDA_SEL, pad, enable);
}

int gpio_as_scl(int dev, int pad, int enable)
{
    return i2c_select(dev, R_PAD_SCL_SEL, pad, enable);
}

int gpio_as_pcc(int dev, int pad, int polarity)
{
    if (!function_pad_ok(pad))
        return -1;
    // Polarity and pad number are single registers for the whole block, so the latest call
    // replaces an earlier pad's assignment.
    smn_write(dev, R_PAD_PCC_POLARITY, polarity != 0);
    smn_write(dev, R_PAD_PCC_PAD, (uint32_t)pad);
    set_bit(dev, R_PAD_GPIO_MODE, pad, false);
    return 0;
}

int gpio_direction_output(int dev, int pad, int value)
{
    if (!function_pad_ok(pad))
        return -1;
    gpio_as_sda(dev, pad, 0);
    gpio_as_scl(dev, pad, 0);
    gpio_as_pcc(dev, pad, 0);
    // This has to follow the three calls above, because gpio_as_pcc clears the pad's GPIO mode
    // bit.
    set_bit(dev, R_PAD_GPIO_MODE, pad, true);
    // The level is set before the output is enabled, so the pad does not first drive a stale
    // value.
    set_bit(dev, R_PAD_OUT_VALUE, pad, value != 0);
    return set_bit(dev, R_PAD_OUT_ENABLE, pad, true);
}

int gpio_direction_input(int dev, int pad)
{
    if (!pad_ok(pad))
        return -1;
    // Pads 7 to 10 refuse these three and change nothing.
    gpio_as_sda(dev, pad, 0);
    gpio_as_scl(dev, pad, 0);
    gpio_as_pcc(dev, pad, 0);
    set_bit(dev, R_PAD_GPIO_MODE, pad, true);
    // The output driver goes off before the input is enabled and sampled.
    set_bit(dev, R_PAD_OUT_ENABLE, pad, false);
    set_bit(dev, R_PAD_IN_ENABLE, pad, true);
    return read_bit(dev, R_PAD_IN_VALUE, pad);
}

int gpio_set_value(int dev, int pad, int value)
{
    if (!pad_ok(pad))
        return -1;
    return set_bit(dev, R_PAD_OUT_VALUE, pad, value != 0);
}

int gpio_get_value(int dev, int pad)
{
    if (!pad_ok(pad))
        return -1;
    return read_bit(dev, R_PAD_IN_VALUE, pad);
}

int gpio_set_pull(int dev, int pad, int type)
{
    if (!function_pad_ok(pad))
        return -1;
    set_bit(dev, R_PAD_GPIO_MODE, pad, true);
    // The opposite pull is removed before the wanted one is set, so both are not on together. Any
    // other type leaves the pulls alone, though the pad has already become a GPIO.
    if (type == 0) {
        set_bit(dev, R_PAD_PULL_DOWN, pad, false);
        set_bit(dev, R_PAD_PULL_UP, pad, true);
    } else if (type == 1) {
        set_bit(dev, R_PAD_PULL_UP, pad, false);
        set_bit(dev, R_PAD_PULL_DOWN, pad, true);
    } else if (type == 2) {
        set_bit(dev, R_PAD_PULL_DOWN, pad, false);
        set_bit(dev, R_PAD_PULL_UP, pad, false);
    }
    return 0;
}

int gpio_schmidt_enable(int dev, int pad, int enable)
{
    if (!function_pad_ok(pad))
        return -1;
    set_bit(dev, R_PAD_GPIO_MODE, pad, false);
    set_bit(dev, R_PAD_OUT_VALUE, pad, false);
    set_bit(dev, R_PAD_SCHMITT, pad, enable > 0);
    return 0;
}

int gpio_smio_vid_output(int dev, int pad, int select_s1, int value)
{
    if (!function_pad_ok(pad))
        return -1;
    set_bit(dev, R_PAD_GPIO_MODE, pad, false);
    // The bit that is not selected is cleared: select_s1 = 1 with value = 1 gives S0 = 0, S1 = 1
    // and VID_SEL = 1.
    set_bit(dev, R_PAD_SMIO_S0, pad, select_s1 ? false : value != 0);
    set_bit(dev, R_PAD_SMIO_S1, pad, select_s1 ? value != 0 : false);
    smn_write(dev, R_PAD_SMIO_VID_SEL, select_s1 != 0);
    return 0;
}

int display_pinstraps(int dev)
{
    uint32_t gpio = 0, dft = 0;
    // Both registers are read before anything is printed, so a failure prints neither.
    if (smn_read(dev, R_PAD_GPIO_STRAPS, &gpio) != 0 || smn_read(dev, R_PAD_DFT_STRAPS, &dft) != 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "GPIO PINSTRAPS %x:%x\n", A_PAD_GPIO_STRAPS, gpio);
    smu_printf(SMU_RESULT, 0, "DFT PINSTRAPS %x:%x\n", A_PAD_DFT_STRAPS, dft);
    return 0;
}

int thm_gpio_input(int dev, int pin)
{
    // The pins' registers are consecutive, so pin 5 is register 0x16609.
    return thm_pin_ok(pin) ? pin_input(dev, R_THM_PIN0 + (uint32_t)pin) : -1;
}

int thm_gpio_function(int dev, int pin)
{
    return thm_pin_ok(pin) ? pin_function(dev, R_THM_PIN0 + (uint32_t)pin) : -1;
}

int thm_gpio_output(int dev, int pin, int value)
{
    return thm_pin_ok(pin) ? pin_output(dev, R_THM_PIN0 + (uint32_t)pin, value) : -1;
}

int smusbi_gpio_input(int dev, int pin)
{
    return pin == 0 ? pin_input(dev, R_SMUSBI_PIN0) : -1;
}

int smusbi_gpio_function(int dev, int pin)
{
    return pin == 0 ? pin_function(dev, R_SMUSBI_PIN0) : -1;
}

int smusbi_gpio_output(int dev, int pin, int value)
{
    return pin == 0 ? pin_output(dev, R_SMUSBI_PIN0, value) : -1;
}

int vr_gate_hold(int dev)
{
    if (!gate_signal_registered) {
        register_qz_signal(&gate_signal);
        gate_signal_registered = true;
    }
    // Recorded before the pad goes low, so a signal arriving in between still raises the gate.
    gate_held = dev;
    return gpio_direction_output(dev, PAD_VR_GATE, 0);
}

int vr_gate_release(int dev)
{
    // Releasing another device keeps the record of the held one, but still drives the named
    // device's gate high.
    if (gate_held == dev)
        gate_held = -1;
    return gpio_direction_output(dev, PAD_VR_GATE, 1);
}
