// The smn command: read or write one register, or a bit field of it, through
// the host's SMN window or through the firmware's test messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/message/mp1_access.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "regfields.h"
#include "smn/smn.h"

static const char short_options[] = "d:i:r:s:e:E:V:vh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},   {"interface", required_argument, nullptr, 'i'},
    {"register", required_argument, nullptr, 'r'}, {"start", required_argument, nullptr, 's'},
    {"end", required_argument, nullptr, 'e'},      {"pcieenum", required_argument, nullptr, 'E'},
    {"start-bit", required_argument, nullptr, 's'}, {"end-bit", required_argument, nullptr, 'e'}, // as the usage names them
    {"value", required_argument, nullptr, 'V'},    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(smn, "smn", long_options, short_options);

static void usage(const char *name)
{
    printf("%s usage:\n smn: [-d vorn_id] [-i interface] [vorn_id] register [value]\n", name);
    printf("    -d,--device\n");
    printf("    -E,--pcieenum (eg:07:00.0)\n");
    printf("    -i,--interface\n");
    printf("              mp1loc: mp1 local register space access\n");
    printf("              mp1smn: mp1 smn register space access\n");
    printf("              nbio:   nbio smn register space access\n");
    printf("              convert:   extract the start-bit to end-bit from the value\n");
    printf("    -r,--register : register address\n");
    printf("    -s,--start-bit: start-bit of the register load/store value\n");
    printf("    -e,--end-bit  : end-bit of the register load/store value\n");
    printf("    -V,--value    : value to write\n");
    printf("    -v,--version\n");
    printf("    -h,--help\n");
}

// The direct paths take the SMN byte address on the command line and pass
// the register number.
static int direct_read(int dev, uint32_t addr, uint32_t *value)
{
    return smn_read(dev, addr >> 2, value);
}

static int direct_write(int dev, uint32_t addr, uint32_t value)
{
    return smn_write(dev, addr >> 2, value);
}

static int direct_simple_write(int dev, uint32_t addr, uint32_t value)
{
    return smn_simple_write(dev, addr >> 2, value);
}

// One access path. The names are matched by prefix in this order; the last
// row (every name) is the direct window with the read-back-checked write.
struct smn_interface {
    const char *prefix;
    int (*read)(int dev, uint32_t addr, uint32_t *value);   // null: convert only, no device
    int (*write)(int dev, uint32_t addr, uint32_t value);
};

static const smn_interface interfaces[] = {
    {"mp1loc", mp1_local_read, mp1_local_write},
    {"mp1smn", mp1_smn_read, mp1_smn_write},
    {"conv", nullptr, nullptr},
    {"simp", direct_read, direct_simple_write},
    {"", direct_read, direct_write},
};
constexpr const smn_interface *IFACE_DIRECT = &interfaces[sizeof(interfaces) / sizeof(interfaces[0]) - 1];

static const smn_interface *select_interface(const char *arg)
{
    for (const auto &i : interfaces)
        if (strncmp(arg, i.prefix, strlen(i.prefix)) == 0)
            return &i;
    return IFACE_DIRECT;
}

static bool parse_hex(const char *what, const char *text, uint32_t *out)
{
    if (parse_u32(text, 16, out))
        return true;
    fprintf(stderr, "[ERROR]:%s \"%s\" is not a 32-bit hexadecimal number\n", what, text);
    return false;
}

// A decimal device index. A number outside the devices is left to the open,
// which fails without a word of its own; -1 lets the first positional
// argument name the device.
static bool parse_index(const char *text, int *out)
{
    int64_t v;
    if (parse_i64(text, 10, &v) && v >= INT32_MIN && v <= INT32_MAX) {
        *out = (int)v;
        return true;
    }
    fprintf(stderr, "[ERROR]:device index \"%s\" is not a decimal number\n", text);
    return false;
}

static bool parse_bit(const char *what, const char *text, int *out)
{
    int64_t v;
    if (parse_i64(text, 10, &v) && v >= 0 && v <= 31) {
        *out = (int)v;
        return true;
    }
    fprintf(stderr, "[ERROR]:%s bit \"%s\" must be a number from 0 to 31\n", what, text);
    return false;
}

int smn_handler(int argc, char **argv)
{
    cmd_device dev;
    int start = 0, end = 31;
    const smn_interface *iface = IFACE_DIRECT;
    uint32_t reg = 0, value = 0;
    bool have_reg = false, have_value = false;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!parse_index(optarg, &dev.index))
                return -1;
            break;
        case 'i':
            iface = select_interface(optarg);
            break;
        case 'r':
            if (!parse_hex("register", optarg, &reg))
                return -1;
            have_reg = true;
            break;
        case 's':
            if (!parse_bit("start", optarg, &start))
                return -1;
            break;
        case 'e':
            if (!parse_bit("end", optarg, &end))
                return -1;
            break;
        case 'E':
            dev.pcie = optarg;
            break;
        case 'V':
            if (!parse_hex("value", optarg, &value))
                return -1;
            have_value = true;
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            break;
        default:
            usage(argv[0]);
            return -1;
        }
    }
    if (start > end) {
        fprintf(stderr, "[ERROR]:start bit %d is above end bit %d\n", start, end);
        return -1;
    }
    // Computed in 64 bits, so the full field 0..31 never shifts by 32 in 32 bits.
    uint32_t mask = regfields::mask32((unsigned)start, (unsigned)(end - start + 1));

    if (!iface->read) { // convert only
        if (!have_value)
            return -1;
        uint32_t f = regfields::extract32(value, (unsigned)start, (unsigned)(end - start + 1));
        printf("%x(%d)\n", f, (int)f);
        return 0;
    }

    if (!have_reg && optind < argc) {
        if (dev.index == -1 && !parse_index(argv[optind++], &dev.index))
            return -1;
        if (optind >= argc) {
            usage(argv[0]);
            return -1;
        }
        if (!parse_hex("register", argv[optind++], &reg))
            return -1;
        have_reg = true;
        if (optind < argc) {
            if (!parse_hex("value", argv[optind++], &value))
                return -1;
            have_value = true;
        }
    }
    if (!have_reg) {
        usage(argv[0]);
        return -1;
    }

    // -1 only asks for a positional index; with -r given none was taken.
    if (dev.index < 0 && !dev.pcie) {
        fprintf(stderr, "[ERROR]:device index %d names no device\n", dev.index);
        return -1;
    }
    int d = cmd_open_device(&dev, CMD_OPEN_SILENT);
    if (d < 0)
        return -1;

    // A full-mask write sends the value unchanged and reads nothing first.
    uint32_t current = 0;
    int ret = 0;
    if (!(have_value && mask == 0xFFFFFFFFu))
        ret = iface->read(d, reg, &current);
    if (ret < 0) {
        ; // reported by the path; no value is shown and nothing is written
    } else if (have_value) {
        ret = iface->write(d, reg, mask == 0xFFFFFFFFu ? value : (current & ~mask) | ((value << start) & mask));
    } else {
        uint32_t f = (current & mask) >> start;
        printf("0x%x(%d)\n", f, (int)f);
        fflush(stdout);
    }
    if (dev.pcie)
        cmd_close_device(d);
    return ret < 0 ? -1 : ret;
}
