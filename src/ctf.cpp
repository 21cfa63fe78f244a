// ctf: forces a critical-temperature fault, or shows the temperature part of
// the newest overload record: from the firmware's runtime table while the
// firmware runs, from the ROM's error log when it does not.
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "errlog.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/hw/smuio/pins.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/version.h"

namespace {

const char kHashes[] = "######################################################";

void usage(const char *name)
{
    fprintf(stderr, "%s usage:\n CTF (Critical Temperature Fault) trigger&history info\n", name);
    fprintf(stderr, "    -d,--device\n");
    fprintf(stderr, "    -t,--trigger\n");
    fprintf(stderr, "    -i,--info\n");
    fprintf(stderr, "    -v,--version\n");
    fprintf(stderr, "    -h,--help\n");
}

// The newest valid overload record of the ROM's log, copied into the
// device's file first.
int newest_from_rom(int dev, uint8_t *rec)
{
    std::string bin = errlog::default_bin(dev);
    if (errlog::readErrLogFromRom(dev, bin.c_str(), true, kHashes) != 0)
        return -1;
    int fd = errlog::open_copy(bin.c_str(), true);
    if (fd < 0)
        return -1;
    std::vector<uint8_t> image = errlog::read_image(fd);
    // The image is a copy in memory by now, so the descriptor can go before the scan.
    close(fd);
    // Nothing is selected, written to CSV or listed, so scan leaves the newest record's offset in
    // chosen. If it found no record, read_record's own checks fail and the error below is printed.
    errlog::ScanResult r = errlog::scan(image, {}, {}, false);
    if (!errlog::read_record(image, r.chosen, rec)) {
        fprintf(stderr, "[ERROR]:[VORN %d] no valid error-log record in the ROM\n", dev);
        return -1;
    }
    return 0;
}

int ctf_info(int dev)
{
    // Serves both sources: read_record clears RECORD_MAX bytes and the firmware copy asks for
    // RT_SIZE bytes, so the larger of the two is needed.
    static uint8_t buf[errlog::RT_SIZE > errlog::RECORD_MAX ? errlog::RT_SIZE : errlog::RECORD_MAX];
    memset(buf, 0, sizeof(buf));
    if (!pmfw_is_alive(dev)) {
        if (newest_from_rom(dev, buf) != 0)
            return -1;
        return errlog::dumpCtfLogInfo(buf);
    }
    if (smu_tables_to_dram(dev, TABLE_ERROR_LOG, buf, errlog::RT_SIZE) != 0) {
        fprintf(stderr, "[ERROR]:[VORN %d] copying the error-log table from the firmware failed\n", dev);
        return -1;
    }
    // In the runtime table the overload record starts at RT_OVERLOAD, while one read from the ROM
    // starts at buf itself.
    return errlog::dumpCtfLogInfo(buf + errlog::RT_OVERLOAD);
}

} // namespace

static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'}, {"help", no_argument, nullptr, 'h'},
    {"trigger", no_argument, nullptr, 't'},      {"info", no_argument, nullptr, 'i'},
    {"version", no_argument, nullptr, 'v'},      {nullptr, 0, nullptr, 0},
};
// One string for getopt_long and the exported table, so the two cannot drift apart.
static const char short_options[] = "d:vtih";
CMD_EXPORT_OPTIONS(ctf, "ctf", long_options, short_options);

int ctf_handler(int argc, char **argv)
{
    cmd_device dev;
    bool info = false;
    int c;
    // getopt keeps its position in a global, so a second parse in the same process has to start
    // again at the first argument.
    optind = 1;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                return -1;
            break;
        // The trip happens while the options are still being read, so -d has to come first: "-d 2
        // -t" trips device 2, whereas "-t -d 2" trips device 0 and returns before -d is seen.
        case 't': {
            int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
            if (d < 0)
                return -1;
            // The thermal-trip pin goes back to its function, so the trip
            // reaches the board.
            thm_gpio_function(d, 1);
            thm_sw_trip(d);
            cmd_close_device(d);
            return 0;
        }
        case 'i':
            // Only noted here and acted on after the loop, so -d may also follow -i.
            info = true;
            break;
        case 'v':
            printf("Version %d.%d.%d(%s-%x)\n", 0, 0, 0, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
            break;
        default:
            usage(argv[0]);
            return -1;
        }
    }
    if (!info)
        return -1;
    int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
    if (d < 0)
        return -1;
    // The result is kept so that the device is closed after a failure too.
    int r = ctf_info(d);
    cmd_close_device(d);
    return r;
}
