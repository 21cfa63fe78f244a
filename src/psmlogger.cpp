// psmlogger: samples the process speed monitors into a CSV file, one row per
// measurement window with the hotspot beside it, or takes one reading and
// prints the averages. An optional watchdog ends a logger whose register
// traffic hangs, with the rows taken so far on disk.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/misc/psm.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "psmlogger.h"

namespace {

// The initial values are what a run uses when an option is absent: 1000 samples of 1 ms, minimum
// columns, function 0 and no watchdog. Only file has no usable default, and parse_options turns a
// null one away.
struct psm_paras {
    cmd_device dev;
    bool watchdog = false;
    uint64_t loops = 1000;
    uint64_t interval = 1;
    const char *file = nullptr;
    int function = 0;
    int max_mode = 0;
    char tag[PSM_TAG_MAX + 1] = {};
    // Kept apart from the text so that an empty -t still gives the file its tag column.
    bool tagged = false;
};

const char short_options[] = "d:r:l:i:o:f:t:m:vh";
const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"auto_release", required_argument, nullptr, 'r'},
    {"loops", required_argument, nullptr, 'l'},
    {"interval", required_argument, nullptr, 'i'},
    {"output_file", required_argument, nullptr, 'o'},
    {"function", required_argument, nullptr, 'f'},
    {"mode", required_argument, nullptr, 'm'},
    {"tag", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

// Ends the process with status 1 for a help request as well as for a mistake, so no caller has to
// handle a return.
[[noreturn]] void usage(const char *prog)
{
    fprintf(stderr, "%s: psm monitor (Version %d.%d.%d(%s-%x))\n", prog, 0, 0, 0, KESTREL_BUILD_STRING,
            KESTREL_BUILD_NUMBER);
    fprintf(stderr, "Usage:\n");
    fprintf(stderr, "\t -d,--device=                 : vorn_id\n");
    fprintf(stderr, "\t -r,--auto_release=           : exit monitor thread\n");
    fprintf(stderr, "\t -l,--loops=                  : loops exp: 0 for forever\n");
    fprintf(stderr, "\t -i,--interval=               : interval ms\n");
    fprintf(stderr, "\t -f,--function=               : 0 - monitor\n");
    fprintf(stderr, "\t                              : 1 - oneshot\n");
    fprintf(stderr, "\t -m,--mode=                   : 0 - min\n");
    fprintf(stderr, "\t                              : 1 - max\n");
    fprintf(stderr, "\t -t,--tag=                    : Tag Info\n");
    fprintf(stderr, "\t -o,--output_file=            : output csv file\n");
    fprintf(stderr, "\t -h,--help                    : This Message\n");
    fprintf(stderr, "\t -v,--version                 : Version info\n");
    fprintf(stderr, "\n\n");
    fflush(stdout);
    exit(1);
}

// Parses in 64 bits and then checks the int range, so 3000000000 is refused instead of wrapping to
// a negative number. *out is written only on success.
bool parse_decimal_int(const char *name, const char *text, int *out)
{
    int64_t v;
    if (!parse_i64(text, 10, &v) || v < INT_MIN || v > INT_MAX)
        return option_error(name, text, "a decimal number");
    *out = (int)v;
    return true;
}

// false: the command ends with *status.
bool parse_options(int argc, char **argv, psm_paras *p, int *status)
{
    int c, v = 0;
    *status = -1;
    // Zero makes glibc's getopt start afresh, dropping any scan state left by an earlier getopt
    // run in this process.
    optind = 0;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &p->dev, 10))
                return false;
            break;
        case 'r':
            if (!parse_decimal_int("auto_release", optarg, &v))
                return false;
            p->watchdog = v != 0;
            break;
        case 'l':
            // Zero passes here and means sampling until a signal; run_monitor then starts no
            // watchdog.
            if (!parse_option_u64("loops", optarg, UINT64_MAX, &p->loops))
                return false;
            break;
        case 'i':
            // The measurement window the PSM read takes in 32 bits of ms.
            if (!parse_option_u64("interval", optarg, UINT32_MAX, &p->interval))
                return false;
            break;
        case 'o':
            p->file = optarg;
            break;
        case 'f':
            if (!parse_decimal_int("function", optarg, &p->function))
                return false;
            break;
        case 'm':
            if (!parse_decimal_int("mode", optarg, &v))
                return false;
            p->max_mode = v != 0;
            break;
        case 't':
            // A comma or a line break would shift every later column.
            if (strpbrk(optarg, ",\r\n"))
                return option_error("tag", optarg, "text without commas or line breaks");
            // Keeps the first PSM_TAG_MAX characters and always terminates; a longer tag is cut,
            // not refused.
            snprintf(p->tag, sizeof p->tag, "%s", optarg);
            p->tagged = true;
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            *status = 0;
            return false;
        // Takes -h, unknown options and options without their argument alike.
        default:
            usage(argv[0]);
        }
    }
    // Can only be checked after the loop, since -o may stand anywhere on the command line. It
    // applies to both functions.
    if (!p->file)
        usage(argv[0]);
    if (p->function != 0 && p->function != 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:unknown function %d\n", p->function);
        return false;
    }
    return true;
}

// Declared separately to carry the format attribute, which lets the compiler check the arguments
// from the third on against fmt.
void append(std::string *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string *s, const char *fmt, ...)
{
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the full text needs, which can exceed the buffer, so the append
    // below limits it to the 127 characters really stored.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Every piece here is one short column group, well inside the buffer.
    if (n > 0)
        s->append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

// A group's per-sensor columns and its four aggregate columns.
void header_group(std::string *s, const char *group, int sensors, const char *ext)
{
    for (int i = 0; i < sensors; i++)
        append(s, "%s_psm_%s_%d,%s_psm_avg_%d,", group, ext, i, group, i);
    // For soc and min this gives soc_psm_min_min, soc_psm_min_avg, soc_psm_avg_min,
    // soc_psm_avg_avg. row_group must print its values in exactly this order.
    append(s, "%s_psm_%s_%s,%s_psm_%s_avg,%s_psm_avg_%s,%s_psm_avg_avg,", group, ext, ext, group, ext, group, ext,
           group);
}

// avg, ext and summary are indexes into rec where each run of words starts. The columns must
// follow header_group: extreme before average for each sensor, then the four aggregates.
void row_group(std::string *s, const uint32_t *rec, int sensors, int avg, int ext, int summary)
{
    for (int i = 0; i < sensors; i++)
        append(s, "%d,%d,", (int)rec[ext + i], (int)rec[avg + i]);
    // The four summary words are read backwards to meet the header: summary + 3 goes under the
    // extreme of the extremes, summary itself under the average of the averages.
    append(s, "%d,%d,%d,%d,", (int)rec[summary + 3], (int)rec[summary + 2], (int)rec[summary + 1],
           (int)rec[summary]);
}

// The whole text with one write; false when the file did not take it all.
bool put_all(int fd, const std::string &text)
{
    // Counts the bytes already taken, so a short write goes on from where it stopped instead of
    // repeating the start of the row.
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += (size_t)w;
    }
    return true;
}

// Must be called before anything else changes errno. A write that took nothing may leave errno at
// 0, and is then reported as a full disk.
int write_failed(const char *file)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:writing %s failed: %s\n", file, strerror(errno ? errno : ENOSPC));
    return -1;
}

// The handlers go in before the fork, so even a very short budget finds SIGCHLD caught. Every
// return after that passes through psm_guard_end, which restores the old SIGCHLD action and reaps
// the watchdog.
int run_monitor(int dev, const psm_paras *p, const char *prog)
{
    psm_guard_begin();
    // Endless runs get no watchdog: with loops at 0 the budget would be 0 ms and the logger would
    // be ended at once.
    if (p->watchdog && p->loops > 0 && psm_watchdog_start(psm_watchdog_budget_ms(p->loops, p->interval)) < 0) {
        psm_guard_end(nullptr, false);
        return -1;
    }
    // Opened after the fork, so the watchdog holds no copy of this descriptor. Rows from an
    // earlier run in the same file are dropped.
    int fd = open(p->file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "%s fopen)(%s) error (%s)\n", prog, p->file, strerror(errno));
        psm_guard_end(nullptr, false);
        return -1;
    }
    // From here the guard owns fd: a handler or psm_guard_end closes it, so this function must
    // not.
    psm_guard_set_log(fd);
    // The device is set up only once the log can take rows.
    avfs_rd_init(dev);
    const char *tag = p->tagged ? p->tag : nullptr;
    int r = put_all(fd, psm_log_header(p->max_mode, tag)) ? 0 : write_failed(p->file);
    if (r == 0)
        r = psm_log_samples(dev, p->max_mode, p->loops, (uint32_t)p->interval, tag, fd, p->file);
    // Runs after a failed header or sample too. A failed sync or close turns a good run into -1,
    // because the rows may not have reached the disk.
    if (psm_guard_end(p->file, true) < 0)
        r = -1;
    return r;
}

int run_oneshot(int dev)
{
    avfs_rd_init(dev);
    uint32_t rec[PSM_RECORD_ENTRIES];
    if (psm_read_once(dev, 1, rec) < 0)
        return -1;
    float t = 0.0f;
    get_hotpot_temperature_info(dev, &t, nullptr, nullptr, nullptr, 0);
    printf("temperature %3.2f\n", t);
    for (int i = 0; i < PSM_SOC_SENSORS; i++)
        printf("soc psm%d avg %d\n", i, (int)rec[PSM_REC_SOC_AVG + i]);
    for (int j = 0; j < PSM_GFX_SENSORS; j++)
        printf("gfx psm%d avg %d\n", j, (int)rec[PSM_REC_GFX_AVG + j]);
    return 0;
}

} // namespace

CMD_EXPORT_OPTIONS(psmlogger, "psmlogger", long_options, short_options);

// Both checks come before the arithmetic they protect, so neither the sum nor the product can
// wrap. The default run gets 1000 x (1 + 40) = 41000 ms. per is at least 40, so the division is
// never by zero.
uint64_t psm_watchdog_budget_ms(uint64_t loops, uint64_t interval_ms)
{
    if (interval_ms > UINT64_MAX - PSM_WATCHDOG_SLACK_MS)
        return UINT64_MAX;
    uint64_t per = interval_ms + PSM_WATCHDOG_SLACK_MS;
    if (loops > UINT64_MAX / per)
        return UINT64_MAX;
    return loops * per;
}

std::string psm_log_header(int max_mode, const char *tag)
{
    const char *ext = max_mode ? "max" : "min";
    std::string s;
    if (tag)
        s += "tag,";
    s += "time,version,temperature,";
    header_group(&s, "soc", PSM_SOC_SENSORS, ext);
    header_group(&s, "gfx", PSM_GFX_SENSORS, ext);
    // The comma before the line break is matched in psm_log_row; changing one alone would make the
    // column counts differ.
    append(&s, "clkb_psm_%s,clkb_psm_avg,\n", ext);
    return s;
}

std::string psm_log_row(const char *tag, const struct tm *t, float hotspot, const uint32_t rec[PSM_RECORD_ENTRIES])
{
    std::string s;
    if (tag) {
        s += tag;
        s += ',';
    }
    // struct tm counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 prints as
    // 2025-01.
    append(&s, "[%04d-%02d-%02d %02d:%02d:%02d],v%d.%d.%d,", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
           t->tm_hour, t->tm_min, t->tm_sec, 0, 0, 0);
    append(&s, "%3.2f,", hotspot);
    row_group(&s, rec, PSM_SOC_SENSORS, PSM_REC_SOC_AVG, PSM_REC_SOC_EXT, PSM_REC_SUMMARY);
    // The gfx aggregates are the second four words of the summary, right after the soc ones.
    row_group(&s, rec, PSM_GFX_SENSORS, PSM_REC_GFX_AVG, PSM_REC_GFX_EXT, PSM_REC_SUMMARY + 4);
    append(&s, "%d,%d,\n", (int)rec[PSM_REC_CLKB0], (int)rec[PSM_REC_CLKB1]);
    return s;
}

int psm_log_samples(int dev, int max_mode, uint64_t loops, uint32_t interval_ms, const char *tag, int fd,
                    const char *file)
{
    int r = 0;
    for (uint64_t n = 0; loops == 0 || n < loops; n++) {
        // Taken before the read, so the row carries the time its window began, not when it ended.
        time_t now = (time_t)(timestamp() / 1000);
        struct tm start;
        localtime_r(&now, &start);
        uint32_t rec[PSM_RECORD_ENTRIES];
        if (psm_read(dev, max_mode, interval_ms, rec) < 0) {
            // Reported by the read; a zeroed row would read as a measurement.
            r = -1;
            // A failed sample still counts towards loops, and r stays -1 to the end even when
            // later samples succeed. A failed write, in contrast, stops the run.
            continue;
        }
        float t = 0.0f;
        get_hotpot_temperature_info(dev, &t, nullptr, nullptr, nullptr, 0);
        if (!put_all(fd, psm_log_row(tag, &start, t, rec)))
            return write_failed(file);
    }
    return r;
}

int psm_handler(int argc, char **argv)
{
    psm_paras p;
    int status;
    // Nothing is open yet, so returning here needs no cleanup. status is 0 after -v and -1 after a
    // rejected option.
    if (!parse_options(argc, argv, &p, &status))
        return status;
    int dev = cmd_open_device(&p.dev, CMD_OPEN_REPORT);
    if (dev < 0)
        return -1;
    int r = p.function == 0 ? run_monitor(dev, &p, argv[0]) : run_oneshot(dev);
    cmd_close_device(dev);
    return r;
}
