// The gpio command: one operation of the pin layer on one pin. Pins 0 to 20
// are the SMU I/O pads, 21 to 26 the thermal block's pins, 27 to 30 the
// SMUSBI pins (only 27, the alert pin, exists).
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/smuio/pins.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"

// Runs one pin operation chosen from a table. The handler parses mode, pin and output value,
// checks the pin against the range in the mode's record, and only then opens the device and calls
// the record's function. Those functions take the command's pin number and turn it into the
// block's own index where the pin is not a pad. The usage text is printed from the same table, so
// a mode's help and action stay together.
static const char short_options[] = "d:m:g:o:hv";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"mode", required_argument, nullptr, 'm'},
    {"gpio", required_argument, nullptr, 'g'},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(gpio, "gpio", long_options, short_options);

constexpr int GPIO_LAST_PAD = 20;
constexpr int GPIO_FIRST_THM = 21;
// The ranges touch: pins below this and above GPIO_LAST_PAD belong to the thermal block, so the
// branches test only upper bounds, in rising order.
constexpr int GPIO_FIRST_SMUSBI = 27;
constexpr int GPIO_LAST_PIN = 30;
constexpr int GPIO_MODES = 11; // 0..10; above becomes 0

// The pins a mode takes. PINS_ALL and PINS_ANY are both accepted without a check; PINS_ANY marks
// the mode that ignores its pin.
enum pin_range : uint8_t { PINS_ALL, PINS_PADS, PINS_THM_SMUSBI, PINS_ANY };

// One mode's help text, accepted pins and action. The position in the table is the mode number, so
// inserting a record renumbers the modes after it.
struct gpio_mode {
    const char *text;
    const char *option_help; // the -o line under the mode, or null
    pin_range pins;
    void (*run)(int dev, int pin, int out);
};

// Calls the function of the block that owns the pin, with the pin's index inside that block: pin 5
// stays pad 5, pin 23 becomes thermal index 2 and pin 27 becomes SMUSBI index 0.
static int pin_op(int dev, int pin, int (*pad)(int, int), int (*thm)(int, int), int (*sbi)(int, int))
{
    if (pin <= GPIO_LAST_PAD)
        return pad(dev, pin);
    if (pin < GPIO_FIRST_SMUSBI)
        return thm(dev, pin - GPIO_FIRST_THM);
    return sbi(dev, pin - GPIO_FIRST_SMUSBI);
}

static void m_output(int dev, int pin, int out)
{
    // Any nonzero -o value drives the pin high. The calls below take the level as a third
    // argument, which is why pin_op cannot make them.
    int level = out != 0;
    printf("gpio(%d) output %x\n", pin, level);
    if (pin <= GPIO_LAST_PAD)
        gpio_direction_output(dev, pin, level);
    else if (pin < GPIO_FIRST_SMUSBI)
        thm_gpio_output(dev, pin - GPIO_FIRST_THM, level);
    else
        smusbi_gpio_output(dev, pin - GPIO_FIRST_SMUSBI, level);
}

static void m_input(int dev, int pin, int)
{
    int v = pin_op(dev, pin, gpio_direction_input, thm_gpio_input, smusbi_gpio_input);
    printf("gpio(%d) input %x\n", pin, (unsigned)v);
}

// Passes the -o value on as given, without reducing it to 0 or 1 as m_output does. The pin is used
// as a pad number directly, which holds because the mode's record admits pads only.
static void m_set(int dev, int pin, int out)
{
    printf("gpio(%d) set output %x\n", pin, (unsigned)out);
    gpio_set_value(dev, pin, out);
}

static void m_get(int dev, int pin, int)
{
    int v = gpio_get_value(dev, pin);
    printf("gpio(%d) get input %x\n", pin, (unsigned)v);
}

static void m_pull(int dev, int pin, int out)
{
    // Translates the command's numbering into the pin layer's: -o 1 (pullup) becomes 0, -o 2
    // (pulldown) becomes 1, and 0 or any other value becomes 2, no pull.
    gpio_set_pull(dev, pin, out == 1 ? 0 : out == 2 ? 1 : 2);
}

static void m_schmidt(int dev, int pin, int out)
{
    gpio_schmidt_enable(dev, pin, out != 0);
}

// Ignores the pin, yet the handler still refuses the command without a valid -g.
static void m_pinstraps(int dev, int, int)
{
    display_pinstraps(dev);
}

static void m_vid_s0(int dev, int pin, int out)
{
    gpio_smio_vid_output(dev, pin, 0, out);
}

static void m_vid_s1(int dev, int pin, int out)
{
    gpio_smio_vid_output(dev, pin, 1, out);
}

// Has no pad branch: the record's PINS_THM_SMUSBI keeps pins below 21 out, and a pad number here
// would give a negative thermal index.
static void m_function(int dev, int pin, int)
{
    if (pin < GPIO_FIRST_SMUSBI)
        thm_gpio_function(dev, pin - GPIO_FIRST_THM);
    else
        smusbi_gpio_function(dev, pin - GPIO_FIRST_SMUSBI);
}

static void m_pcc(int dev, int pin, int out)
{
    gpio_as_pcc(dev, pin, out != 0);
}

// One record per mode, in mode order.
static const gpio_mode modes[GPIO_MODES] = {
    {"enable thm-gpio|gpio output", "             -o 0 for output low / 1 for output high", PINS_ALL, m_output},
    {"enable thm-gpio|gpio input", nullptr, PINS_ALL, m_input},
    {"set gpio output value", "             -o 0 for output low / 1 for output high", PINS_PADS, m_set},
    {"get gpio input value", nullptr, PINS_PADS, m_get},
    {"set gpio pull ", "             -o 0 for no pull / 1 for pullup / 2 for pulldown", PINS_PADS, m_pull},
    {"enable input pin schmidt trigger", "             -o 0 for disable / 1 for enable", PINS_PADS, m_schmidt},
    {"display pinstrap info", nullptr, PINS_ANY, m_pinstraps},
    {"smio s0 vid output", "             -o output 0/1", PINS_PADS, m_vid_s0},
    {"smio s1 vid output", "             -o output 0/1", PINS_PADS, m_vid_s1},
    {"enable thm-gpio function", nullptr, PINS_THM_SMUSBI, m_function},
    {"set pcc gpio", "             -o polarity 0/1", PINS_PADS, m_pcc},
};

// Tests one bound per range and relies on the handler for the rest, which has already limited the
// pin to 0 to 30.
static bool pin_accepted(pin_range r, int pin)
{
    switch (r) {
    case PINS_PADS:
        return pin <= GPIO_LAST_PAD;
    case PINS_THM_SMUSBI:
        return pin >= GPIO_FIRST_THM;
    default:
        return true;
    }
}

static void usage(const char *prog)
{
    printf("%s usage:\n -d vorn_id -m mode-g gpio [-o outputvalue]\n", prog);
    static const char *const head[] = {
        "     -d,--device : vorn_id", "     -g,--gpio   : gpio num", "        21: prochot trip pin",
        "        22: thermal trip pin", "        23: pwm pin", "        24: techin pin", "        25: pump out pin",
        "        26: pump in pin", "        27: alert pin", "     -m,--mode",
    };
    for (const char *l : head)
        puts(l);
    for (int m = 0; m < GPIO_MODES; m++) {
        printf("         %d: %s\n", m, modes[m].text);
        if (modes[m].option_help)
            puts(modes[m].option_help);
    }
    puts("     -o,--output : output value 0 or 1");
    puts("    -v,--version : version");
    puts("    -h,--help    : help");
}

int gpio_handler(int argc, char **argv)
{
    cmd_device dev;
    // Without -m the command reads a pin's value (mode 3). The pin starts at -1 so that a missing
    // -g is caught after the loop.
    int mode = 3, pin = -1;
    uint64_t u;
    int64_t s;
    int out = 0;
    int c;
    optind = 1;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                return -1;
            break;
        case 'm':
            // The range is checked on the 64-bit value, because narrowing first could turn a huge
            // number into a valid mode.
            if (!parse_i64(optarg, 0, &s) || s < INT32_MIN || s > INT32_MAX)
                return option_error("mode", optarg, "a mode from 0 to 10"), -1;
            // 11 and above select mode 0, so such a number drives the pin as an output. Negative
            // values pass through to the check after the loop.
            mode = s >= GPIO_MODES ? 0 : (int)s;
            break;
        case 'g':
            if (!parse_i64(optarg, 0, &s) || s < INT32_MIN || s > INT32_MAX)
                return option_error("gpio", optarg, "a pin from 0 to 30"), -1;
            // Only the upper limit is tested here; a negative pin is stored and refused after the
            // loop, like a missing one.
            if (s > GPIO_LAST_PIN) {
                usage(argv[0]);
                return -1;
            }
            pin = (int)s;
            break;
        case 'o':
            if (!parse_option_u64("output", optarg, 0xFFFFFFFF, &u))
                return -1;
            out = (int)(uint32_t)u;
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            return 0;
        default:
            usage(argv[0]);
            return -1;
        }
    }
    // A negative mode has no action; nothing is opened for it.
    if (pin < 0 || mode < 0) {
        usage(argv[0]);
        return -1;
    }
    // mode is 0 to 10 by now, so the index stays inside the table.
    const gpio_mode &m = modes[mode];
    // Refuses before the device is opened and prints nothing: mode 3 with pin 22 just returns -1.
    if (!pin_accepted(m.pins, pin))
        return -1;
    int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
    if (d < 0)
        return -1;
    // The actions return nothing, so the command's 0 means that the operation was called, not that
    // the hardware confirmed it.
    m.run(d, pin, out);
    cmd_close_device(d);
    return 0;
}
