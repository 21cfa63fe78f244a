// The fuse command: one bit field of the fuse array.
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/misc/fuse.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"

// Adds up the start options, checks that the field lies inside the array, then opens the device,
// reads the value and prints it in hex and decimal. Option values pass through parse_decimal,
// except the length, which has its own 0 to 32 check. The range checks come before the open, so a
// bad range never touches the device. The long-only option's code lies above any character value,
// so it cannot clash with a short option letter.
enum { OPT_START_LINE = 0x100 };

static const char short_options[] = "d:s:l:hv";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"start", required_argument, nullptr, 's'},
    {"start-line", required_argument, nullptr, OPT_START_LINE},
    {"length", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(fuse, "fuse", long_options, short_options);

// Ends the process instead of returning, so the option switch needs no break after calling it.
[[noreturn]] static void usage(void)
{
    fprintf(stderr, "\n");
    fprintf(stderr, "Usage:  ./fuse_read [OPTIONS] -d vorn_id -s start_bits -l bit_length x\n");
    fprintf(stderr, "  -d,--device    :vorn id\n");
    fprintf(stderr, "  -s,--start     :start bits\n");
    fprintf(stderr, "  --start-line   :start line (default 0, start = start_bits + start_line * 32)\n");
    fprintf(stderr, "  -l,--length    :bits length(<= 32)\n");
    fprintf(stderr, "  -h,--help      :this page.\n");
    fprintf(stderr, "  -v,--version   :version info\n");
    exit(0);
}

// A decimal number; anything beyond any start bit or device index is
// pinned to the array's size so that it meets the range messages without
// overflowing the sum of starts.
static bool parse_decimal(const char *what, const char *text, int64_t *out)
{
    if (!parse_i64(text, 10, out)) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:%s \"%s\" is not a decimal number\n", what, text);
        return false;
    }
    // Either limit still fails the caller's range check: the running start is below FUSE_BITS, so
    // adding FUSE_BITS passes the end and subtracting it goes below 0.
    if (*out > (int64_t)FUSE_BITS)
        *out = FUSE_BITS;
    else if (*out < -(int64_t)FUSE_BITS)
        *out = -(int64_t)FUSE_BITS;
    return true;
}

int fuse_handler(int argc, char **argv)
{
    cmd_device dev;
    int64_t start = 0, length = 0, v;

    // getopt_long keeps its position in this global, so each call of the handler must restart the
    // scan at the first argument.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!parse_decimal("device", optarg, &v))
                return -1;
            cmd_set_device_or_zero(v, &dev);
            break;
        case 's':
        case OPT_START_LINE:
            if (!parse_decimal(c == 's' ? "start bits" : "start line", optarg, &v))
                return -1;
            start += c == 's' ? v : 32 * v;
            if (start < 0 || start >= FUSE_BITS) {
                printf("Start bits exceed 0 - %d scope.", FUSE_BITS);
                return -1;
            }
            break;
        case 'l':
            if (!parse_i64(optarg, 10, &length) || length < 0 || length > 32) {
                printf("length exceed 0 - %d scope.", 32);
                return -1;
            }
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            return 0;
        default:
            usage();
        }
    }
    // A field must end inside the array, not in the registers after it.
    if (start + length > FUSE_BITS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:bits %d to %d pass the end of the fuse array (%d bits)\n", (int)start,
                   (int)(start + length - 1), FUSE_BITS);
        return -1;
    }

    // One open for both words instead of a map per register read.
    int device = dev.index;
    // A zero length opens nothing, and the close below tests the same condition so that the two
    // stay paired.
    if (length > 0 && (device = cmd_open_device(&dev, CMD_OPEN_FUSES)) < 0)
        return -1;
    // The 64-bit result keeps a full 32-bit field such as 0xffffffff positive, apart from the
    // negative values that mean failure.
    int64_t value = read_fuse(device, (int)start, (int)length);
    if (length > 0)
        cmd_close_device(device);
    if (value < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] fuse read failed\n", device);
        return -1;
    }
    printf("Fuse start bit %d, len %d, read fuse data: 0x%x = %u\n", (int)start, (int)length, (uint32_t)value,
           (uint32_t)value);
    return 0;
}
