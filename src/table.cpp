// The table command: read a firmware table (save its raw bytes, print the
// pptable, the PM status log or the SMU metrics), write a pptable or the
// activity monitor coefficients back, or stream the monitor table to CSV.
#include "table.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

static const char short_options[] = "d:m:f:t:T:E:vVh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},  {"pcieenum", required_argument, nullptr, 'E'},
    {"mode", required_argument, nullptr, 'm'},    {"file", required_argument, nullptr, 'f'},
    {"type", required_argument, nullptr, 't'},    {"timeout", required_argument, nullptr, 'T'},
    {"verbose", required_argument, nullptr, 'v'}, {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(table, "table", long_options, short_options);

// Pieces of a table file transfer.
static constexpr size_t FILE_CHUNK = 4096;

// The table types the command knows: one record each, with what the command
// does with the table.
struct table_type {
    int id;
    uint32_t size;                    // bytes read; 0 for the streamed monitor table
    void (*print)(const void *table); // null: only read (and saved with -f)
    bool updatable;                   // -m 1 writes it back
};
static constexpr table_type table_types[] = {
    {TABLE_PPTABLE, PPTABLE_SIZE, dumpPPtable, true},
    {TABLE_PMSTATUSLOG, PMSTATUSLOG_SIZE, dumpPmStatus, false},
    {TABLE_SMU_METRICS, SMU_METRICS_SIZE, dumpSmuMetrics, false},
    {TABLE_ACTIVITY_MONITOR_COEFF, ACTIVITY_MONITOR_COEFF_SIZE, nullptr, true},
    {TABLE_ERROR_LOG, ERROR_LOG_SIZE, nullptr, false},
    {TABLE_MONITOR, 0, nullptr, false},
};

static const table_type *find_table(int id)
{
    for (const table_type &t : table_types)
        if (t.id == id)
            return &t;
    return nullptr;
}

uint32_t table_size(int table)
{
    const table_type *t = find_table(table);
    return t ? t->size : 0;
}

static void print_version(void)
{
    printf("Version %d.%d.%d(%s)\n", 0, 0, 0, KESTREL_BUILD_STRING);
}

[[noreturn]] static void usage(const char *name)
{
    fprintf(stderr, "%s :vorn table transfer(Version %d.%d.%d(%s)\n", name, 0, 0, 0, KESTREL_BUILD_STRING);
    fprintf(stderr, "Usage:\n");
    fprintf(stderr, "\t -d,--device=                 : vorn device id\n");
    fprintf(stderr, "\t -E,--pcieenum (eg:07:00.0)\n");
    fprintf(stderr, "\t -t,--type=                   : table type\n");
    fprintf(stderr, "\t                                0: pptable\n");
    fprintf(stderr, "\t                                5: pm status log\n");
    fprintf(stderr, "\t                                6: smu metrics\n");
    fprintf(stderr, "\t                                8: activity monitor coeff\n");
    fprintf(stderr, "\t                                9: error log\n");
    fprintf(stderr, "\t                                10: monitor table\n");
    fprintf(stderr, "\t -m,--mode=                   : mode\n");
    fprintf(stderr, "\t                                0: grap\n");
    fprintf(stderr, "\t                                1: update\n");
    fprintf(stderr, "\t -T,--timeout=                : monitor timeout(eg:1h2m3s)\n");
    fprintf(stderr, "\t -v,--verbose                 : verbose debug information\n");
    fprintf(stderr, "\t -f,--file=                   : table binary file\n");
    fprintf(stderr, "\t -V,--version                 : version info\n");
    fprintf(stderr, "\n\n");
    exit(1);
}

// One field of a duration: digits only, at most max_value.
static bool duration_field(const char *p, size_t len, long max_value, long *out)
{
    long v = 0;
    for (size_t i = 0; i < len; i++) {
        if (p[i] < '0' || p[i] > '9')
            return false;
        v = v * 10 + (p[i] - '0');
        if (v > max_value)
            return false;
    }
    *out = v;
    return true;
}

int parse_timeout(const char *text)
{
    if (!text)
        return -1;
    // The units must come in the order h, m, s, each at most once, and "s"
    // only at the end.
    const char *h = nullptr, *m = nullptr, *s = nullptr;
    for (const char *p = text; *p; p++) {
        if (*p == 'h') {
            if (h || m || s)
                return -1;
            h = p;
        } else if (*p == 'm') {
            if (m || s)
                return -1;
            m = p;
        } else if (*p == 's') {
            if (s)
                return -1;
            s = p;
        } else if (s) {
            return -1; // nothing may follow the seconds
        }
    }
    const char *end = text + strlen(text);
    const char *hours_end = h ? h : text;
    const char *min_begin = h ? h + 1 : text;
    const char *min_end = m ? m : min_begin;
    const char *sec_begin = m ? m + 1 : min_begin;
    const char *sec_end = s ? s : end;
    long hours = 0, minutes = 0, seconds = 0;
    if (!duration_field(text, (size_t)(hours_end - text), INT_MAX / 3600, &hours) ||
        !duration_field(min_begin, (size_t)(min_end - min_begin), INT_MAX / 60, &minutes) ||
        !duration_field(sec_begin, (size_t)(sec_end - sec_begin), INT_MAX, &seconds))
        return -1;
    long total = hours * 3600 + minutes * 60 + seconds;
    if (total > INT_MAX)
        return -1;
    return (int)total;
}

// Writes the whole buffer; a write that makes no progress is an error, as a
// failed one is.
static int write_all(int fd, const uint8_t *p, size_t len)
{
    while (len > 0) {
        size_t piece = len < FILE_CHUNK ? len : FILE_CHUNK;
        ssize_t n = write(fd, p, piece);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            printf("write file failed %d\n", n < 0 ? errno : EIO);
            return -1;
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

// A transfer that failed silently: the firmware check of the transfer
// prints nothing, so say why (read only on this failure path).
static void report_firmware(int dev)
{
    if (!pmfw_is_full_function(dev))
        smu_printf(SMU_WARN, 0, "[WARNNING]:[VORN %d] SMU Firmware Not Running\n", dev);
}

int readTable(int dev, const char *path, int table, void *buf, uint32_t size)
{
    cmd_device d;
    d.index = dev;
    if (cmd_open_device(&d, CMD_OPEN_REPORT) < 0)
        return -1;
    int r = smu_tables_to_dram(dev, table, buf, size);
    if (r < 0)
        report_firmware(dev);
    cmd_close_device(dev);
    if (r < 0)
        return -1;
    if (!path)
        return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        printf("open %s failed (%s)\n", path, strerror(errno));
        return -1;
    }
    int ret = write_all(fd, (const uint8_t *)buf, size);
    if (close(fd) < 0 && ret == 0) {
        printf("write file failed %d\n", errno);
        ret = -1;
    }
    return ret;
}

int dumpTable(int dev, const char *path, int table)
{
    const table_type *t = find_table(table);
    if (!t || t->size == 0)
        return -1;
    std::vector<uint8_t> buf(t->size);
    int r = readTable(dev, path, table, buf.data(), t->size);
    if (r < 0)
        return r;
    if (t->print)
        t->print(buf.data());
    return 0;
}

int load_table_image(const char *path, void *buf, uint32_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("read file failed %s\n", strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
        printf("read file failed %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    if (st.st_size < (off_t)size) {
        printf("size_bin %d, size %d\n", (int)st.st_size, (int)size);
        close(fd);
        return -1;
    }
    uint8_t *p = (uint8_t *)buf;
    size_t got = 0;
    while (got < size) {
        size_t piece = size - got < FILE_CHUNK ? size - got : FILE_CHUNK;
        ssize_t n = read(fd, p + got, piece);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0) {
            printf("read file failed %s\n", strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    // A file that ended early (or shrank while it was read) would leave
    // stale bytes in the table: nothing is sent.
    if (got != size) {
        printf("size_bin %d, size %d\n", (int)got, (int)size);
        return -1;
    }
    return 0;
}

int updateTable(int dev, const char *path, int table)
{
    if (!path) {
        printf("update mode need binary_file");
        return -1;
    }
    const table_type *t = find_table(table);
    if (!t || !t->updatable) {
        printf("update mode only support pptable/activity monitor coeff");
        return -1;
    }
    std::vector<uint8_t> buf(t->size);
    if (load_table_image(path, buf.data(), t->size) < 0)
        return -1;
    cmd_device d;
    d.index = dev;
    if (cmd_open_device(&d, CMD_OPEN_REPORT) < 0)
        return -1;
    int r = smu_tables_to_smu(dev, table, buf.data(), t->size);
    if (r < 0)
        report_firmware(dev);
    cmd_close_device(dev);
    return r;
}

// A number option: decimal digits in range, or the usage.
static int int_option(const char *name, const char *text, int lo, int hi)
{
    int64_t v;
    if (!parse_i64(text, 10, &v) || v < lo || v > hi) {
        fprintf(stderr, "[ERROR]:%s \"%s\" must be a decimal number from %d to %d\n", name, text, lo, hi);
        return INT_MIN;
    }
    return (int)v;
}

int table_handler(int argc, char **argv)
{
    cmd_device dev;
    int type = 0, mode = 0, timeout = 0, verbose = 0;
    const char *file = nullptr;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                usage(argv[0]);
            break;
        case 'E':
            dev.pcie = optarg;
            break;
        case 'm':
            if ((mode = int_option("mode", optarg, INT_MIN + 1, INT_MAX)) == INT_MIN)
                usage(argv[0]);
            break;
        case 'f':
            // An empty name can never be opened: refused before any transfer.
            if (!*optarg) {
                fprintf(stderr, "[ERROR]:-f needs a file name, nothing done\n");
                return -1;
            }
            file = optarg;
            break;
        case 't':
            if ((type = int_option("type", optarg, 0, INT_MAX)) == INT_MIN ||
                !find_table(type))
                usage(argv[0]);
            break;
        case 'T':
            timeout = parse_timeout(optarg);
            if (timeout < 0) {
                printf("Timeout Format Wrong!!!!!");
                usage(argv[0]);
            }
            break;
        case 'v':
            verbose = 1;
            break;
        case 'V':
            print_version();
            return 0;
        default:
            usage(argv[0]);
        }
    }

    // With -E the command holds the device open around the work (each step
    // opens it again on its own as well).
    bool hold = dev.pcie != nullptr;
    if (hold ? cmd_open_device(&dev, CMD_OPEN_REPORT) < 0 : cmd_resolve_device(&dev) < 0)
        return -1;
    int ret;
    if (mode != 0)
        ret = updateTable(dev.index, file, type);
    else if (type == TABLE_MONITOR)
        ret = monitor(dev.index, file, timeout, verbose);
    else
        ret = dumpTable(dev.index, file, type);
    if (hold)
        cmd_close_device(dev.index);
    return ret;
}
