// errlog: copies the ROM's error-log region into a file (or reuses one),
// lists its records, writes one CSV file per record kind and shows one
// record in full; mode 2 shows the firmware's runtime error-log table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "errlog.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/version.h"

namespace {

// Modes: 0 copies the ROM first; 1, 3 and -1 reuse a readable and writable copy.
constexpr int MODE_ROM = 0, MODE_RUNTIME = 2, MODE_LIMIT = 3;

void usage(const char *name)
{
    fprintf(stderr, "%s :vorn error log dump tool(Version %d.%d.%d(%s)\n", name, 0, 0, 0, KESTREL_BUILD_STRING);
    fprintf(stderr, "Usage:\n");
    fprintf(stderr, "\t -d,--device=                 : vorn device id\n");
    fprintf(stderr, "\t -l,--list_device=            : list vorn device\n");
    fprintf(stderr, "\t -m,--mode=                   : dump mode\n");
    fprintf(stderr, "\t                                0: dump log info from rom(default)\n");
    fprintf(stderr, "\t                                1: dump log info from binary file\n");
    fprintf(stderr, "\t                                2: dump log info from smu runtime\n");
    fprintf(stderr, "\t -f,--file=                   : file name\n");
    fprintf(stderr, "\t -s,--save_log=               : save log file name\n");
    fprintf(stderr, "\t -o,--offset=                 : log offset\n");
    fprintf(stderr, "\t -n,--seq_num=                : log seq num\n");
    fprintf(stderr, "\t -V                           : version info\n");
    fprintf(stderr, "\n\n");
}

// A whole number in base; false for anything else.
bool parse_number(const char *text, int base, long long *out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text, &end, base);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

// Copies table 9 out of the firmware and shows it.
int dumpErrlogFromSmuSram(cmd_device *d)
{
    int dev = cmd_open_device(d, CMD_OPEN_REPORT);
    if (dev < 0)
        return -1;
    static uint8_t table[errlog::RT_SIZE];
    memset(table, 0, sizeof(table));
    int r = smu_tables_to_dram(dev, TABLE_ERROR_LOG, table, sizeof(table));
    cmd_close_device(dev);
    if (r != 0) {
        fprintf(stderr, "[ERROR]:[VORN %d] copying the error-log table from the firmware failed\n", dev);
        return -1;
    }
    return errlog::dump_runtime(table);
}

// A CSV file that cannot be made (a directory planted at a fixed name, a
// name in a missing directory) is reported; the listing goes on and the
// command then fails, so the missing file is not taken for written.
FILE *csv_file(const std::string &path, bool fixed, bool *failed)
{
    int fd = errlog::create_output(path.c_str(), fixed);
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        fprintf(stderr, "[ERROR]:cannot create %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        *failed = true;
    }
    return f;
}

} // namespace

static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'}, {"list_device", no_argument, nullptr, 'l'},
    {"mode", required_argument, nullptr, 'm'},   {"file", required_argument, nullptr, 'f'},
    {"save_log", required_argument, nullptr, 's'}, {"offset", required_argument, nullptr, 'o'},
    {"seq_num", required_argument, nullptr, 'n'}, {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
static const char short_options[] = "d:lm:f:s:o:n:Vh";
CMD_EXPORT_OPTIONS(errlog, "errlog", long_options, short_options);

int errlog_handler(int argc, char **argv)
{
    cmd_device dev;
    int mode = MODE_ROM;
    const char *file = nullptr, *save = nullptr;
    errlog::Selection sel;
    long long v = 0;
    int c;
    optind = 1;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                return 1;
            break;
        case 'm':
            if (!parse_number(optarg, 10, &v) || v < -1 || v > MODE_LIMIT) {
                fprintf(stderr, "argument out of range [0 ~ %d)\n", MODE_LIMIT);
                return 1;
            }
            mode = (int)v;
            break;
        case 'f':
        case 's':
            // An empty name would be found out only after the whole ROM
            // region had been read.
            if (!*optarg) {
                fprintf(stderr, "[ERROR]:-%c needs a file name, nothing done\n", c);
                return 1;
            }
            *(c == 'f' ? &file : &save) = optarg;
            break;
        case 'o':
            if (!parse_number(optarg, 16, &v) || v < 0) {
                fprintf(stderr, "[ERROR]:bad log offset '%s'\n", optarg);
                return 1;
            }
            sel.by_offset = true;
            sel.offset = (uint64_t)v >= errlog::REGION_OFFSET ? (uint64_t)v - errlog::REGION_OFFSET : (uint64_t)v;
            break;
        case 'n':
            if (!parse_number(optarg, 10, &v) || v < 0 || v > UINT32_MAX) {
                fprintf(stderr, "[ERROR]:bad log seq num '%s'\n", optarg);
                return 1;
            }
            sel.by_seq = true;
            sel.seq = (uint32_t)v;
            break;
        case 'V':
            printf("Version %d.%d.%d(%s)\n", 0, 0, 0, KESTREL_BUILD_STRING);
            return 0;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (mode == MODE_RUNTIME)
        return dumpErrlogFromSmuSram(&dev);

    int index = dev.index;
    bool fixed = file == nullptr;
    std::string bin = fixed ? errlog::default_bin(index) : file;
    if (mode == MODE_ROM || access(bin.c_str(), R_OK | W_OK) != 0) {
        int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
        if (d < 0)
            return -1;
        int r = errlog::readErrLogFromRom(d, bin.c_str(), fixed, "Read From ROM");
        cmd_close_device(d);
        if (r != 0)
            return -1;
    }
    int fd = errlog::open_copy(bin.c_str(), fixed);
    if (fd < 0)
        return -1;
    std::vector<uint8_t> image = errlog::read_image(fd);
    close(fd);

    std::string tmp = "/tmp/" + std::to_string(index);
    errlog::CsvFiles csv;
    bool csv_failed = false;
    const std::string names[] = {save ? std::string(save) : tmp + "-el.csv", tmp + "-gel.csv", tmp + "-uel.csv"};
    csv.overload = csv_file(names[0], save == nullptr, &csv_failed);
    csv.gc = csv_file(names[1], true, &csv_failed);
    csv.umc = csv_file(names[2], true, &csv_failed);
    errlog::write_csv_headers(csv);
    printf("--seq-no--+--offset--+--type--+--ver--+-len-+-prog-\n");
    errlog::ScanResult r = errlog::scan(image, sel, csv, true);
    // The rows are buffered: a full disk shows only when they are flushed at
    // the close, and a file cut short there is a failure of the command.
    FILE *files[] = {csv.overload, csv.gc, csv.umc};
    for (int i = 0; i < 3; i++)
        if (files[i] && fclose(files[i]) != 0) {
            fprintf(stderr, "[ERROR]:cannot write %s: %s\n", names[i].c_str(), strerror(errno));
            csv_failed = true;
        }
    printf("--------------------------------------------\n");

    if ((sel.by_offset || sel.by_seq) && !r.selected && r.found)
        fprintf(stderr, "[WARNNING]:no record matches the %s given: showing the newest record (seq %u)\n",
                sel.by_seq ? "seq num" : "offset", r.newest_seq);
    static uint8_t rec[errlog::RECORD_MAX];
    if (!errlog::read_record(image, r.chosen, rec)) {
        fprintf(stderr, "[ERROR]:no valid error-log record in %s\n", bin.c_str());
        return -1;
    }
    errlog::dump_record(rec, (uint32_t)r.chosen);
    return csv_failed ? -1 : 0;
}
