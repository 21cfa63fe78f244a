// The sid command: the device's unique id as a serial number or raw, and the
// offline conversions between the two forms.
#include <cinttypes>
#include <cstdio>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/misc/fuse.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"

// The values are the numbers the user types after -m, so the parsed number is compared with them
// directly.
enum sid_mode { SID_READ_SN = 0, SID_READ_UID = 1, SID_SN_TO_UID = 2, SID_UID_TO_SN = 3 };

static const char short_options[] = "d:m:s:u:E:vh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'}, {"pcieenum", required_argument, nullptr, 'E'},
    {"mode", required_argument, nullptr, 'm'},   {"sid", required_argument, nullptr, 's'},
    {"uid", required_argument, nullptr, 'u'},    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},      {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(sid, "sid", long_options, short_options);

static void usage(const char *name)
{
    printf("%s usage:\n read sn: -d vorn_id [-m mode]\n", name);
    printf("    -d,--device\n");
    printf("    -E,--pcieenum (eg:07:00.0)\n");
    printf("    -m,--mode\n");
    printf("              0: read sid from device\n");
    printf("              1: read uid from device\n");
    printf("              2: sid to uid\n");
    printf("              3: uid to sid\n");
    printf("    -s,--sid for mode 2\n");
    printf("    -u,--uid for mode 3\n");
    printf("    -v,--version\n");
    printf("    -h,--help\n");
}

// An unfused or damaged UID has digits the alphabet cannot show.
static int check_digits(uint64_t uid)
{
    if (uid_digits_valid(uid))
        return 0;
    smu_printf(SMU_ERROR, 0, "[ERROR]:uid 0x%" PRIx64 " has a serial-number digit above 36 (shown as ?)\n", uid);
    return -1;
}

// Modes 2 and 3 are answered from the command line alone and return before a device is opened.
// Whatever else mode holds goes on to read the UID from the fuses.
int sn_handler(int argc, char **argv)
{
    cmd_device dev;
    int mode = SID_READ_SN;
    bool have_device = false;
    uint64_t uid = 0;
    const char *sid = nullptr;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                return -1;
            have_device = true;
            break;
        case 'E':
            dev.pcie = optarg;
            break;
        case 'm': {
            int64_t m;
            if (!parse_i64(optarg, 10, &m) || m < INT32_MIN || m > INT32_MAX) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:mode \"%s\" is not a decimal number\n", optarg);
                return -1;
            }
            // Numbers from 4 up fall back to reading the serial number. A negative one is kept,
            // matches none of the mode tests below and so ends in the same place.
            mode = m >= 4 ? SID_READ_SN : (int)m;
            break;
        }
        case 's':
            sid = optarg;
            break;
        case 'u':
            if (!parse_u64(optarg, 16, &uid)) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:uid \"%s\" is not a 64-bit hexadecimal number\n", optarg);
                return -1;
            }
            break;
        case 'v':
            print_cmd_version(0, 2, 0);
            break;
        default:
            usage(argv[0]);
            return -1;
        }
    }
    // A bare argument names the device when -d is absent. It is parsed in base 16 but -d in base
    // 10, so "10" means device 16 here and device 10 there. This runs before the mode is looked
    // at, so a bad one also fails the offline conversions.
    if (optind < argc && !have_device && !cmd_parse_device(argv[optind], &dev, 16))
        return -1;

    if (mode == SID_SN_TO_UID) {
        // A null problem means the text is well formed; sn2uid is called only after that.
        const char *problem = sid ? sn_text_problem(sid) : "is missing (give it with -s)";
        if (problem) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:serial number \"%s\" %s\n", sid ? sid : "", problem);
            return -1;
        }
        printf("%" PRIx64 "\n", sn2uid(sid));
        return 0;
    }
    if (mode == SID_UID_TO_SN) {
        // The serial number is printed even when a digit cannot be shown; check_digits then
        // reports it and turns the exit status into -1.
        puts(uid2sn(uid));
        return check_digits(uid);
    }

    int device = cmd_open_device(&dev, CMD_OPEN_FUSES);
    if (device < 0)
        return -1;
    int ret = read_uid(device, &uid);
    // The device is closed before the result is examined, so a failed read releases it too.
    cmd_close_device(device);
    if (ret < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] fuse read failed\n", device);
        return -1;
    }
    // The raw form is printed without a newline and without the digit check, since any 64-bit
    // value can be shown in hexadecimal.
    if (mode == SID_READ_UID) {
        printf("%" PRIx64, uid);
        return 0;
    }
    printf("%s", uid2sn(uid));
    // Pushes the serial number out before check_digits may print its error, so the two appear in
    // that order.
    fflush(stdout);
    return check_digits(uid);
}
