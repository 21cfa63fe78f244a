// The smn command: read or write one register, or a bit field of it, through
// the host's SMN window or through the firmware's test messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "commands.h"
#include "libsmu/hw/message/mp1_access.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "regfields.h"
#include "smn/smn.h"

enum smn_iface { IFACE_MP1LOC = 0, IFACE_MP1SMN = 1, IFACE_NBIO = 2, IFACE_CONV = 3, IFACE_SIMPLE = 4 };

static const char short_options[] = "d:i:r:s:e:E:V:vh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},   {"interface", required_argument, nullptr, 'i'},
    {"register", required_argument, nullptr, 'r'}, {"start", required_argument, nullptr, 's'},
    {"end", required_argument, nullptr, 'e'},      {"pcieenum", required_argument, nullptr, 'E'},
    {"value", required_argument, nullptr, 'V'},    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0},
};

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

static int select_interface(const char *arg)
{
    static const struct {
        const char *prefix;
        int iface;
    } ifaces[] = {
        {"mp1loc", IFACE_MP1LOC}, {"mp1smn", IFACE_MP1SMN}, {"conv", IFACE_CONV}, {"simp", IFACE_SIMPLE}};
    for (const auto &i : ifaces)
        if (strncmp(arg, i.prefix, strlen(i.prefix)) == 0)
            return i.iface;
    return IFACE_NBIO;
}

static bool parse_hex(const char *what, const char *text, uint32_t *out)
{
    if (parse_u32(text, 16, out))
        return true;
    fprintf(stderr, "[ERROR]:%s \"%s\" is not a 32-bit hexadecimal number\n", what, text);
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
    int device = 0, start = 0, end = 31, iface = IFACE_NBIO;
    uint32_t reg = 0, value = 0;
    bool have_reg = false, have_value = false;
    const char *pcie = nullptr;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            device = atoi(optarg);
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
            pcie = optarg;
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

    if (iface == IFACE_CONV) {
        if (!have_value)
            return -1;
        uint32_t f = (value & mask) >> start;
        printf("%x(%d)\n", f, (int)f);
        return 0;
    }

    if (!have_reg && optind < argc) {
        if (device == -1)
            device = atoi(argv[optind++]);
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

    if (pcie && (device = smn_resolve_pcieenum(pcie)) < 0)
        return -1;
    int ret = smn_open(device);
    if (ret < 0)
        return ret;

    uint32_t current = 0;
    if (!(have_value && mask == 0xFFFFFFFFu)) {
        switch (iface) {
        case IFACE_MP1LOC:
            current = mp1_local_read(device, reg);
            break;
        case IFACE_MP1SMN:
            current = mp1_smn_read(device, reg);
            break;
        default:
            smn_read(device, reg >> 2, &current);
            break;
        }
    }

    ret = 0;
    if (have_value) {
        uint32_t nv = mask == 0xFFFFFFFFu ? value : (current & ~mask) | ((value << start) & mask);
        switch (iface) {
        case IFACE_MP1SMN:
            ret = mp1_smn_write(device, reg, nv);
            break;
        case IFACE_SIMPLE:
            ret = smn_simple_write(device, reg >> 2, nv);
            break;
        case IFACE_MP1LOC:
            ret = mp1_local_write(device, reg, nv);
            break;
        default:
            ret = smn_write(device, reg >> 2, nv);
            break;
        }
    } else {
        uint32_t f = (current & mask) >> start;
        printf("0x%x(%d)\n", f, (int)f);
        fflush(stdout);
    }
    if (pcie)
        smn_close(device);
    return ret;
}
