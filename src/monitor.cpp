// The monitor command: options and help, the modes, and the cycle that takes
// one snapshot of a device per interval (clocks, temperatures, planes,
// regulators), shows it and logs it. A signal or the over-temperature guard
// ends the loop at a step boundary, so that pad 16 goes high again, bus 0 is
// never left borrowed and the CSV file is synced and closed.
#include "monitor.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <memory>
#include <string>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "frequency.h"
#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/misc/cac.h"
#include "libsmu/hw/misc/fuse.h"
#include "libsmu/hw/misc/sensor.h"
#include "libsmu/hw/smuio/dts.h"
#include "libsmu/hw/smuio/pins.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/signal.h"
#include "libsmu/util/version.h"
#include "monitor-cac.h"
#include "monitor-csv.h"
#include "monitor-metrics.h"
#include "monitor-trace.h"
#include "smn/smn.h"

namespace {

// Printed by the version option, in the help's first line and in the banner of each displayed
// cycle, so all three show the same numbers.
constexpr int MON_VERSION_MAJOR = 0, MON_VERSION_MINOR = 0, MON_VERSION_PATCH = 18;
// Both the length of the mode table and the bound that -m is checked against, so a new mode needs
// this count, a table line and a case in run_mode if it is not a snapshot mode.
constexpr uint32_t MON_MODES = 10;
constexpr uint32_t INTERVAL_NO_WAIT = 40404; // back door: no wait, no clearing
// Milliseconds. The value given for the regulator wait is clamped to this range.
constexpr uint32_t WAIT_VR_MIN = 50, WAIT_VR_MAX = 3000;
// Accepted reset modes are 0 to 2; parse_option turns a higher number into 0.
constexpr uint32_t THM_RESET_MODES = 3;
// The over-temperature guard: a hotspot this high with the graphics clock
// still running this fast means the chip is about to trip (or did).
constexpr float FAULT_HOTSPOT_C = 200.0f, FAULT_GFXCLK_MHZ = 2000.0f;

// Codes for the long options without a letter. They start at 0x100, above every character code, so
// that none can be mistaken for a short option in parse_option. The three regulator codes must
// stay consecutive, since their distance from the first one is used as an array index.
enum : int {
    O_VR0 = 0x100,
    O_VR1,
    O_VR2,
    O_WAIT_VR,
    O_TRACE_FREQ,
    O_TRACE_MODE,
    O_TRACE_CLOCK,
    O_TRACE_HOT,
    O_TRACE_HBM,
    O_TRACE_KEEP_ALIVE,
    O_TRACE_TIMEOUT,
    O_GRAB_COUNT,
    O_REGISTER_IDX,
    O_THM_RESET,
    O_MASK,
    O_BOARD,
    O_CAC_WINDOW,
    O_TDP_WINDOW,
    O_CAC_SELECT,
    O_MINI_OUTPUT,
    O_DEBUG,
    O_SKIP_MEM,
    O_SHOW_NODE,
    O_NODE,
    O_HELP,
    O_PROMETHEUS,
    O_JSON,
};

// A colon marks a letter that needs a value. The h has no case of its own in parse_option and ends
// in the default branch with the basic help, while the long --help gives the full one.
const char short_options[] = "d:i:m:s:S:f:vE:h";
// With a null flag pointer getopt_long returns the last field, which parse_option switches on. The
// all-zero entry ends the table and must stay last.
const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"pcieenum", required_argument, nullptr, 'E'},
    {"interval", required_argument, nullptr, 'i'},
    {"mode", required_argument, nullptr, 'm'},
    {"sid", required_argument, nullptr, 'S'},
    {"csv", required_argument, nullptr, 's'},
    {"flush", required_argument, nullptr, 'f'},
    {"vr0-i2c-addr", required_argument, nullptr, O_VR0},
    {"vr1-i2c-addr", required_argument, nullptr, O_VR1},
    {"vr2-i2c-addr", required_argument, nullptr, O_VR2},
    {"wait-vr", required_argument, nullptr, O_WAIT_VR},
    {"trace-frequency", required_argument, nullptr, O_TRACE_FREQ},
    {"trace-mode", required_argument, nullptr, O_TRACE_MODE},
    {"trace-clock", required_argument, nullptr, O_TRACE_CLOCK},
    {"trace-hottemp", required_argument, nullptr, O_TRACE_HOT},
    {"trace-hbmtemp", required_argument, nullptr, O_TRACE_HBM},
    {"trace-keep-alive-file", required_argument, nullptr, O_TRACE_KEEP_ALIVE},
    {"trace-timeout", required_argument, nullptr, O_TRACE_TIMEOUT},
    {"grap-count", required_argument, nullptr, O_GRAB_COUNT},
    {"register-idx", required_argument, nullptr, O_REGISTER_IDX},
    {"thm-reset-mode", required_argument, nullptr, O_THM_RESET},
    {"monitor-mask", required_argument, nullptr, O_MASK},
    {"board_type", required_argument, nullptr, O_BOARD},
    {"cac-windows", required_argument, nullptr, O_CAC_WINDOW},
    {"tdp-windows", required_argument, nullptr, O_TDP_WINDOW},
    {"cac-select", required_argument, nullptr, O_CAC_SELECT},
    {"mini-output-file", no_argument, nullptr, O_MINI_OUTPUT},
    {"debug", no_argument, nullptr, O_DEBUG},
    {"skip-mem", optional_argument, nullptr, O_SKIP_MEM},
    {"show-node", no_argument, nullptr, O_SHOW_NODE},
    {"node", required_argument, nullptr, O_NODE},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, O_HELP},
    // Machine-readable copies of each snapshot (not in the help, which stays
    // as it was).
    {"prometheus", required_argument, nullptr, O_PROMETHEUS},
    {"json", required_argument, nullptr, O_JSON},
    {nullptr, 0, nullptr, 0},
};

} // namespace

CMD_EXPORT_OPTIONS(monitor, "monitor", long_options, short_options);

namespace {

// Everything the options set: the settings record and what the command
// keeps beside it.
struct monitor_args {
    // The device index and, when -E was given, the PCI address text to resolve into one.
    cmd_device dev;
    monitor_config cfg;
    trace_config trace;
    cac_config cac;
    uint32_t mode = 1; // without -m: the endless loop with display
    int register_idx = 1;
    int reset_mode = 0;
    // Set by --monitor-mask. It keeps run_pm_info from adding MON_MEM_ALL to a mask the user
    // chose.
    bool user_mask = false;
    // Eight slots because the regulator code takes eight. The options fill only the first three,
    // and a slot left at 0 keeps the catalogue's address.
    uint8_t overrides[8] = {};
    uint32_t wait_vr = 2000;
};

// ---- help -------------------------------------------------------------------

struct mode_line {
    const char *text;
    // Left out of the basic help only; -m accepts the mode all the same.
    bool hidden;
};
// Indexed by mode number, so the order of the lines is the numbering that -m uses.
const mode_line mode_lines[MON_MODES] = {
    {"display pm info", false},
    {"monitor pm info <time> mec seconds interval", false},
    {"display pm info (rdi loation mode)", false},
    {"monitor pm info <time> mec seconds interval (no display)", false},
    {"trace mode(temperature/frequency)", true},
    {"display gc cac info", true},
    {"monitor gc cac info", true},
    {"display soc cac info", true},
    {"monitor soc cac info", true},
    {"display pm info (vr temp display)", false},
};

// One option line of the help: the option padded to the description column.
void help_option(const char *option, const char *text)
{
    // Seven spaces and a field of 29 put the description at column 36. A longer option is not cut
    // but pushes its description to the right.
    printf("       %-29s%s\n", option, text);
}

// A continuation line under an option's description.
void help_more(const char *text)
{
    printf("                                      %s\n", text);
}

// Prints one line per listed bit with its default state. The regulator-plane bit instead gives one
// line per rail, all with the same bit value, and none when the board reports no rails.
void print_mask_bits(uint32_t board)
{
    for (const monitor_mask_bit &b : monitor_mask_bits()) {
        if (!b.text)
            continue;
        const char *dflt = b.enabled ? "(default: enable)" : "(default: disable)";
        if (b.bit != MON_VR_ON) {
            printf("               0x%lx: %s %s\n", (unsigned long)b.bit, b.text, dflt);
            continue;
        }
        // The regulator-plane bit turns on every rail of the board.
        uint32_t rails = get_board_plane_num(board);
        // Rails are named in pairs by plane and position: rail 5 is asked for as plane 2, position
        // 1. The bit's text serves as the format string here because it holds the %s for that
        // name.
        for (uint32_t i = 0; i < rails; i++) {
            printf("               0x%lx: ", (unsigned long)b.bit);
            printf(b.text, get_board_vr_plane_name(board, i / 2, i % 2));
            printf(" %s\n", dflt);
        }
    }
}

void print_usage(const char *name, uint32_t board, bool full)
{
    printf("%s usage: (Version %d.%d.%d(%s-%x),Develop)\n", name, MON_VERSION_MAJOR, MON_VERSION_MINOR,
           MON_VERSION_PATCH, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
    printf("    monitor: %s -d skep_id -c clock_id [-s log_name]\n", name);
    puts("    ARGS:");
    puts("       -d,--device");
    puts("       -E,--pcieenum (eg:07:00.0)");
    puts("       -i,--interval                : time interval in milliseconds");
    if (full)
        puts("                                    : backdoor 40404 means no interval");
    puts("\t   -m,--mode");
    // Hidden modes are skipped but keep their numbers, so the basic help goes from mode 3 straight
    // to mode 9.
    for (uint32_t m = 0; m < MON_MODES; m++)
        if (full || !mode_lines[m].hidden)
            printf("               %u: %s\n", m, mode_lines[m].text);
    if (full) {
        puts("       -S,--sid                     : skep sid num");
        puts("       -s,--csv                     : save to file(xxx.csv)");
    }
    puts("       --board_type                 : board type");
    print_board_usage_list();
    if (!full)
        return;
    help_option("--mini-output-file", ": minimize output file");
    help_option("--trace-timeout", ": trace timeout,multi of time interval, for trace mode");
    help_option("--trace-frequency", ": trace clock freqency");
    help_option("--trace-mode", ": trace clock mode");
    help_more("0: change ");
    help_more("1: blew");
    help_more("2: above");
    help_option("--trace-clock", ": trace clock select");
    for (uint32_t id = 0; id < MON_CLOCKS; id++)
        printf("               %d(%s)\n", (int)id, clock_id_to_name(id));
    help_option("--trace-hbmtemp", ": trace hbm temperature");
    help_option("--trace-hottemp", ": trace hotpot temperature");
    help_option("--trace-keep-alive-file", ": keep-alive-file in trace mode,");
    help_more("If the file does not exist, tracing will stop");
    help_option("--vr-type", ": vr type");
    help_option("--vr0-i2c-addr", ": vr 0 i2c address override (gfx/soc)");
    help_option("--vr1-i2c-addr", ": vr 1 i2c address override (mem svi can use))");
    help_option("--vr2-i2c-addr", ": vr 2 i2c address override (mem svi can not use))");
    help_option("--grap-count", ": grab count(default infinite)");
    help_option("--thm-reset-mode", ": reset_mode");
    printf("               %d: thermal range not reset(default)\n", 0);
    printf("               %d: thermal range reset each cycle\n", 1);
    printf("               %d: thremal range reset once\n", 2);
    help_option("--register-idx", ":   0, 0x50,0x54");
    help_more("1, 0x30,0x34(default)");
    help_option("--monitor-mask", ": display information bitmask");
    print_mask_bits(board);
    help_option("--cac-windows", ": cac accumulation window size(24bit)");
    help_option("--tdp-windows", ": mutiple of cac window(8bit) for gc cac");
    help_more(": uni-weight for rsmu cac");
    help_option("--cac-select", ": select cac");
    help_option("--wait-vr", ": wait vr ready time (seconds)");
    int blocks = rsmu_cac_count();
    // The number after the last block selects the combination: with 4 blocks, 0 to 3 are the
    // blocks and 4 is the combination.
    for (int b = 0; b < blocks; b++)
        printf("                %d: %s\n", b, rsmu_cac_name(b));
    printf("                %d: combination mode\n", blocks);
    help_option("--debug", ": debug mode (power telemtry is instantaneous value)");
    help_option("--show-node", ": show qzlink node infomation");
    help_option("--node", ": driver enumeration node id");
    puts("       -v,--version");
}

// The help needs the board to list its regulator rails: without a board
// type it opens the device (with the chosen register pair) to detect it.
int usage(const char *name, monitor_args &a, bool full)
{
    uint32_t board = a.cfg.board_type;
    int dev = a.dev.index;
    // A PCI address that resolves takes precedence over the index; one that does not leaves the
    // index in use.
    if (a.dev.pcie) {
        int d = smn_resolve_pcieenum(a.dev.pcie);
        if (d >= 0)
            dev = d;
    }
    // A failed open is no error here. The help is still printed, with whatever board type was
    // given or 0 when none was.
    bool opened = smn_open_idx(dev, a.register_idx) >= 0;
    if (board == 0 && opened)
        board = board_auto_detect(dev);
    print_usage(name, board, full);
    if (opened)
        smn_close(dev);
    // Printing the help counts as a failed command, also when the user asked for it.
    return -1;
}

// ---- options ----------------------------------------------------------------

bool automatic(const char *text, uint32_t *out)
{
    return parse_u32(text, 0, out);
}

// The two help results are remembered while the remaining options are read. The two DONE results
// end the command at once with 0 or -1, before a device is opened for a run.
enum parse_result { PARSE_RUN, PARSE_HELP, PARSE_FULL_HELP, PARSE_DONE_OK, PARSE_DONE_FAIL };

// Applies one option to the arguments. Text values are kept as pointers to the command line rather
// than copied, so argv has to outlive the run. Nothing here depends on the mode, which apply_mode
// handles once all options are known.
parse_result parse_option(int c, monitor_args &a)
{
    uint32_t v = 0;
    float f = 0;
    monitor_config &cfg = a.cfg;
    switch (c) {
    case 'd':
        return cmd_parse_device(optarg, &a.dev, 10) ? PARSE_RUN : PARSE_HELP;
    case 'E':
        a.dev.pcie = optarg;
        return PARSE_RUN;
    case 'i':
        return automatic(optarg, &cfg.interval) ? PARSE_RUN : PARSE_HELP;
    case 'm':
        if (!automatic(optarg, &a.mode))
            return PARSE_HELP;
        // A mode past the table is not refused but becomes mode 0, a single snapshot.
        if (a.mode >= MON_MODES)
            a.mode = 0;
        return PARSE_RUN;
    case 'S':
        cfg.sid = optarg;
        return PARSE_RUN;
    case 's':
        cfg.csv_file = optarg;
        return PARSE_RUN;
    case O_PROMETHEUS:
        cfg.prom_file = optarg;
        return PARSE_RUN;
    case O_JSON:
        cfg.json_file = optarg;
        return PARSE_RUN;
    case 'f':
        return automatic(optarg, &cfg.flush) ? PARSE_RUN : PARSE_HELP;
    case O_VR0:
    case O_VR1:
    case O_VR2:
        if (!parse_u32(optarg, 16, &v))
            return PARSE_HELP;
        // The option's distance from the first regulator code is the slot, so the third option
        // fills slot 2. Only the low byte is kept: 0x160 is stored as 0x60.
        a.overrides[c - O_VR0] = (uint8_t)(v & 0xFF);
        return PARSE_RUN;
    case O_WAIT_VR:
        if (!parse_u32(optarg, 16, &v))
            return PARSE_HELP;
        // Out-of-range waits are moved to the nearest limit instead of refused: a parsed 20
        // becomes 50 and a parsed 5000 becomes 3000.
        a.wait_vr = v < WAIT_VR_MIN ? WAIT_VR_MIN : v > WAIT_VR_MAX ? WAIT_VR_MAX : v;
        return PARSE_RUN;
    case O_TRACE_FREQ:
        if (!parse_float(optarg, &f) || f < 0)
            return PARSE_HELP;
        a.trace.flags |= TRACE_FREQ;
        a.trace.freq_threshold = f;
        return PARSE_RUN;
    case O_TRACE_MODE:
        if (!parse_u32(optarg, 10, &v))
            return PARSE_HELP;
        // The old direction bits are cleared first, so the last --trace-mode wins instead of
        // combining with an earlier one. Numbers other than 1 and 2 mean a change in either
        // direction.
        a.trace.flags &= ~(uint32_t)TRACE_MODE_MASK;
        a.trace.flags |= v == 1 ? TRACE_BELOW : v == 2 ? TRACE_ABOVE : TRACE_CHANGE;
        return PARSE_RUN;
    case O_TRACE_CLOCK: {
        int id = monitor_trace_clock_id(optarg);
        if (id < 0)
            return PARSE_HELP;
        a.trace.clock = (uint32_t)id;
        return PARSE_RUN;
    }
    case O_TRACE_HOT:
    case O_TRACE_HBM:
        if (!parse_float(optarg, &f))
            return PARSE_HELP;
        // Each limit sets its own flag, so both temperatures can be traced in one run.
        if (c == O_TRACE_HOT) {
            a.trace.flags |= TRACE_HOTSPOT;
            a.trace.hot_threshold = f;
        } else {
            a.trace.flags |= TRACE_HBM;
            a.trace.hbm_threshold = f;
        }
        return PARSE_RUN;
    case O_TRACE_KEEP_ALIVE:
        a.trace.keep_alive_file = optarg;
        return PARSE_RUN;
    case O_TRACE_TIMEOUT:
        return automatic(optarg, &a.trace.timeout) ? PARSE_RUN : PARSE_HELP;
    case O_GRAB_COUNT:
        if (!automatic(optarg, &cfg.grab_count))
            return PARSE_HELP;
        // In the settings 0 means no limit, so an explicit 0 is raised to 1; otherwise asking for
        // no grabs would start an endless run.
        if (cfg.grab_count == 0)
            cfg.grab_count = 1;
        printf("Grab %d times\n", (int)cfg.grab_count);
        return PARSE_RUN;
    case O_REGISTER_IDX: {
        int64_t idx = 0;
        if (!parse_i64(optarg, 10, &idx))
            return PARSE_HELP;
        // There are two register pairs: 0 picks the first, and every other number the second.
        a.register_idx = idx == 0 ? 0 : 1;
        return PARSE_RUN;
    }
    case O_THM_RESET:
        if (!automatic(optarg, &v))
            return PARSE_HELP;
        a.reset_mode = v < THM_RESET_MODES ? (int)v : 0;
        return PARSE_RUN;
    case O_MASK:
        if (!automatic(optarg, &cfg.monitor_mask))
            return PARSE_HELP;
        a.user_mask = true;
        return PARSE_RUN;
    case O_BOARD:
        if (!automatic(optarg, &v))
            return PARSE_HELP;
        cfg.board_type = repair_board_type(v);
        return PARSE_RUN;
    case O_CAC_WINDOW:
        return automatic(optarg, &a.cac.cac_window) ? PARSE_RUN : PARSE_HELP;
    case O_TDP_WINDOW:
        return automatic(optarg, &a.cac.tdp_window) ? PARSE_RUN : PARSE_HELP;
    case O_CAC_SELECT:
        // The selection is stored in one byte. A larger number is refused, since the cast would
        // turn 0x100 into block 0.
        if (!automatic(optarg, &v) || v > 0xFF)
            return PARSE_HELP;
        a.cac.cac_select = (uint8_t)v;
        return PARSE_RUN;
    case O_MINI_OUTPUT:
        // Mini output also turns the terminal display off.
        cfg.no_display = 1;
        cfg.mini_output = 1;
        return PARSE_RUN;
    case O_DEBUG:
        cfg.debug = 1;
        return PARSE_RUN;
    case O_SKIP_MEM:
        // The option may carry a value, but it is not looked at: its presence alone sets the flag.
        cfg.skip_mem = 1;
        return PARSE_RUN;
    case O_SHOW_NODE:
        cfg.show_node = 1;
        return PARSE_RUN;
    case O_NODE: {
        int64_t node = 0;
        // Read as 64 bits and checked against the int range first, so that the cast below cannot
        // change the number.
        if (!parse_i64(optarg, 10, &node) || node < 0 || node > INT32_MAX)
            return PARSE_HELP;
        int d = driver_node_to_get_vorn_id((int)node);
        if (d < 0) {
            puts("Please Check Driver Status");
            return PARSE_DONE_FAIL;
        }
        a.dev.index = d;
        // Drops an address from an earlier -E, which would otherwise take precedence over the
        // index just found.
        a.dev.pcie = nullptr;
        return PARSE_RUN;
    }
    case 'v':
        printf("Version %d.%d.%d(%s-%x), Develop\n", MON_VERSION_MAJOR, MON_VERSION_MINOR, MON_VERSION_PATCH,
               KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
        return PARSE_DONE_OK;
    case O_HELP:
        return PARSE_FULL_HELP;
    default: // -h, an option not in the table, a missing value
        return PARSE_HELP;
    }
}

// What a mode changes in the settings before the run.
void apply_mode(monitor_args &a)
{
    monitor_config &cfg = a.cfg;
    switch (a.mode) {
    case 0:
    case 5:
    case 7:
        cfg.interval = 0;
        break;
    case 2:
        cfg.interval = 0;
        // The raw-code bit is not in the default mask, so only a user's mask can hold it, and then
        // the floor plan is not added.
        if (!(cfg.monitor_mask & MON_RAW_CODES))
            cfg.monitor_mask |= MON_FLOOR_PLAN;
        break;
    case 3:
        cfg.no_display = 1;
        break;
    case 9:
        cfg.interval = 0;
        // Added to a user's mask as well. MON_VR_ON is also what makes monitor_pm_info hold pad 16
        // low and wait for the regulators.
        cfg.monitor_mask |= MON_VR_ON | MON_VR_TEMP;
        break;
    default:
        break;
    }
}

// ---- the cycle ----------------------------------------------------------------

void format_stamp(char *buf, size_t n, long ms)
{
    time_t sec = (time_t)(ms / 1000);
    struct tm tm;
    localtime_r(&sec, &tm);
    // The remainders bound each field's width so the stamp fits its buffer. Adding 1000 before the
    // last remainder keeps the milliseconds in 0 to 999 even for a negative time: -1 gives 999,
    // and 1500 gives second 1 and 500.
    snprintf(buf, n, "[%04d-%02d-%02d %02d:%02d:%02d.%03ld]", (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100,
             tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100, (ms % 1000 + 1000) % 1000);
}

void print_banner(long ms)
{
    time_t sec = (time_t)(ms / 1000);
    struct tm tm;
    localtime_r(&sec, &tm);
    char when[32];
    strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm);
    puts("=====================================================");
    printf("[%s] monitor v%d.%d.%d %s\n", when, MON_VERSION_MAJOR, MON_VERSION_MINOR, MON_VERSION_PATCH, "Develop");
}

void display_snapshot(const monitor_snapshot &s, uint32_t mask)
{
    display_clock_info(&s.clk, mask);
    display_clock_fsm_status(&s.clk, mask);
    display_temperature_info(&s.temp, mask);
    display_power_info(&s.pm, mask);
    display_vr_info(&s.vr, mask);
    // The first five displays take the mask and choose for themselves. These two readings are
    // taken only under their bits, so the same bits are tested before showing them.
    if (mask & MON_DTS)
        display_dts_info(&s.dts, mask);
    if (mask & MON_SENSOR)
        display_sensor_info(&s.temp);
}

// The wait after a cycle, shortened by what a cycle's own work costs; false
// when a stop was requested during it.
bool cycle_wait(uint32_t interval)
{
    // The interval must be at least 1, since at 0 the unsigned subtraction would wrap to an
    // enormous wait; snapshot_loop returns before waiting in that case. An interval of 1 ms waits
    // 160 us, 10 ms waits 9160 us, and 11 ms waits 10000 us.
    if (interval <= 10)
        return udelay_unless((uint64_t)interval * 1000 - 840, qz_stop_flag());
    return udelay_unless((uint64_t)(interval - 1) * 1000, qz_stop_flag());
}

// What the first signal of a deferred stop reports once the loop has
// stopped (outside the handler).
int report_stop(int signo)
{
    // Only SIGINT is named; every other signal prints as Other. The negated number becomes the
    // command's result, so SIGINT gives -2.
    printf("Received signal [%s]\n", signo == SIGINT ? "SIGINT" : "Other");
    fflush(stdout);
    return -signo;
}

// The snapshot cycles on open outputs: the readings' init, then one
// snapshot per interval. The signal number when a stop ended it, else 0 (the
// interval or grab count reached, or the over-temperature guard tripped).
int snapshot_loop(int dev, const monitor_config &cfg, const uint8_t overrides[8], int reset_mode, monitor_csv &csv,
                  monitor_outputs &outputs)
{
    const uint32_t mask = cfg.monitor_mask;
    const uint32_t board = cfg.board_type;
    // One snapshot serves the whole run, not one per cycle, so a value that a cycle does not read
    // carries over from the one before.
    auto snap = std::make_unique<monitor_snapshot>();
    monitor_snapshot &s = *snap;
    // Must come before the assignments and init calls below, whose results it would wipe out.
    memset(&s, 0, sizeof(s));
    s.dev = dev;
    // Borrowed, not copied: the caller's string has to live until the loop returns.
    s.sid = cfg.sid ? cfg.sid : "";

    clock_info_init(&s.clk);
    vr_info_init(dev, &s.vr, board, overrides, mask);
    pm_info_init(dev, &s.pm, board, cfg.skip_mem);
    if (mask & MON_DTS)
        dts_init(dev);
    if (mask & MON_SENSOR)
        sensor_init(dev, 2, 0x48);
    printf("BOARD [%s]\n", get_board_name(board));

    for (int seq = 0;; seq++) {
        // Signals are looked at only here and during the wait, never between readings, so a row is
        // either written whole or not started.
        if (int stop = qz_stop_requested())
            return stop;
        // Taken once, so that the banner on screen and the stamp in the log show the same moment.
        long now = timestamp();
        format_stamp(s.stamp, sizeof(s.stamp), now);
        s.seq = seq;
        if (!cfg.no_display)
            print_banner(now);

        // One view of the device per cycle: a register that several
        // readings share is read once, and the next cycle reads it afresh.
        smn_view view;
        grab_clock_info(dev, &s.clk, mask, &view);
        grab_temperature_info(dev, &s.temp, mask, reset_mode, &view);
        if (mask & MON_DTS)
            grab_dts_info(dev, &s.dts, mask);
        if (mask & MON_SENSOR)
            grap_sensor_info(dev, &s.temp);
        grab_pm_info(dev, &s.pm, mask, cfg.debug, &view);
        grab_mz_vr_info(dev, &s.vr, mask);

        if (!cfg.no_display)
            display_snapshot(s, mask);

        // Both limits have to be exceeded, so a hotspot of exactly 200 does not trip. The test
        // comes after the display and before the log: the snapshot that trips is shown, unless the
        // display is off, but never logged. Returning 0 lets the caller close everything as after
        // a normal end.
        if (s.temp.hotspot > FAULT_HOTSPOT_C && s.clk.trace[0] > FAULT_GFXCLK_MHZ) {
            puts("may be ctf was happend!!!");
            return 0;
        }

        save_csv_file(&csv, &s);
        monitor_outputs_write(&outputs, s, mask);

        // Tested before the grab count, so an interval of 0 ends the run after one snapshot
        // whatever the count says.
        if (cfg.interval == 0)
            return 0;
        // The cycle number starts at 0, so one more is the number of snapshots done: a count of 3
        // ends after cycle 2, without a last wait.
        if (cfg.grab_count && (uint32_t)seq + 1 >= cfg.grab_count)
            return 0;
        // Without a wait a stop is still noticed, at the top of the next cycle.
        if (cfg.interval != INTERVAL_NO_WAIT) {
            if (!cycle_wait(cfg.interval))
                return qz_stop_requested();
            if (!cfg.no_display && cfg.flush) {
                // The escape codes move the cursor home and clear the screen below it. Doing this
                // after the wait leaves the snapshot readable for the whole interval.
                fputs("\033[H\033[J\n", stdout);
                fflush(stdout);
            }
        }
    }
}

} // namespace

int monitor_pm_info(int dev, const monitor_config &cfg, const uint8_t overrides[8], int reset_mode, uint32_t wait_vr)
{
    const uint32_t board = cfg.board_type;
    // The files first: a name that cannot be created ends the run before
    // anything is written to the device (pad 16 included). The metrics
    // outputs before the log, since their checks leave nothing behind.
    monitor_outputs outputs;
    if (monitor_outputs_open(&outputs, cfg, dev) < 0)
        return -1;
    uint32_t rails = get_board_plane_num(board);
    monitor_csv csv;
    // The log chooses its columns by the working mask, while the readings go on using the plain
    // one. The rail count is capped at MON_RAILS, the length of the per-rail arrays.
    int ret = create_csv_file(&csv, cfg.csv_file, monitor_working_mask(cfg), get_mc_count(),
                              rails < MON_RAILS ? rails : MON_RAILS);
    if (ret < 0) {
        // The metrics outputs are already open at this point and need closing. The pad has not
        // been touched yet, so there is nothing to release.
        monitor_outputs_close(&outputs);
        return ret;
    }

    // Pad 16 low hands the regulators' bus to the host; they need a while to
    // come up, boards of families 3 and 4 longer than the others.
    bool gate = (cfg.monitor_mask & MON_VR_ON) != 0;
    // Holds 0 or the number of the signal that ended the run, from the regulator wait or from the
    // loop.
    int stop = 0;
    if (gate) {
        vr_gate_hold(dev);
        // The family is the low four bits of the board type. With a wait of 2000, board 0x13 is of
        // family 3 and waits 2000 ms, while board 0x11 waits 200 ms.
        uint32_t family = board & 0xF;
        uint32_t wait_ms = family == 3 || family == 4 ? wait_vr : wait_vr / 10;
        // A signal during this wait skips the loop but does not return: the files and the pad
        // still go through the closing steps below.
        if (!udelay_unless((uint64_t)wait_ms * 1000, qz_stop_flag()))
            stop = qz_stop_requested();
    }
    if (!stop)
        stop = snapshot_loop(dev, cfg, overrides, reset_mode, csv, outputs);
    // Whatever ended the run: the log synced and closed, pad 16 high again.
    fflush(stdout);
    ret = close_csv_file(&csv);
    if (monitor_outputs_close(&outputs) < 0)
        ret = -1;
    // After a stop the negated signal number replaces the result of closing the files, a failure
    // included.
    if (stop)
        ret = report_stop(stop);
    // Comes after the loop on every path that took the pad, and only on those.
    if (gate)
        vr_gate_release(dev);
    return ret;
}

namespace {

// A board type other than 0 is taken as given. When detection finds nothing either, the caller
// chooses between type 1 and passing the 0 on.
uint32_t detect_board(int dev, uint32_t board, bool zero_is_one)
{
    if (board != 0)
        return board;
    board = board_auto_detect(dev);
    return board == 0 && zero_is_one ? 1 : board;
}

// Modes 0 to 3 and 9: the snapshot cycle.
int run_pm_info(int dev, monitor_args &a)
{
    monitor_config &cfg = a.cfg;
    cfg.board_type = detect_board(dev, cfg.board_type, true);
    printf("userdefine_monitor_mask = %x\n", a.user_mask ? 1 : 0);
    // Turns the default 0xF7F into 0xFFF. In mode 9, which has already added its two bits, the
    // result is 0x81FFF.
    if (!a.user_mask)
        cfg.monitor_mask |= MON_MEM_ALL;
    printf("monitor.monitor_mask = %x\n", cfg.monitor_mask);
    const char *bus = print_open_pci_bus(dev);
    if (bus)
        printf("pcie_bus_id:[%s]\n", bus);
    fflush(stdout);
    return monitor_pm_info(dev, cfg, a.overrides, a.reset_mode, a.wait_vr);
}

int run_mode(int dev, monitor_args &a)
{
    switch (a.mode) {
    case 4:
        // The trace has its own settings record, but -i writes to the general one, so the interval
        // is carried over here.
        a.trace.interval = a.cfg.interval;
        return trace_pm_info(dev, a.trace);
    case 5:
    case 6:
        a.cfg.board_type = detect_board(dev, a.cfg.board_type, false);
        return monitor_gc_cac_info(dev, a.cfg, a.cac);
    case 7:
    case 8:
        a.cfg.board_type = detect_board(dev, a.cfg.board_type, true);
        return monitor_rsmu_cac_info(dev, a.cfg, a.cac);
    default:
        return run_pm_info(dev, a);
    }
}

} // namespace

int monitor_handler(int argc, char **argv)
{
    monitor_args a;
    // getopt keeps its position in globals, so an earlier scan in the same process would otherwise
    // make this one start in the wrong place. With opterr at 0 it prints no messages of its own; a
    // bad option leads to the help instead.
    optind = 1;
    opterr = 0;
    int c;
    // The help is printed after every option has been read, so that it
    // lists the rails of the board and device given anywhere on the line;
    // a refused value or -h anywhere gives the basic help.
    parse_result help = PARSE_RUN;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (parse_option(c, a)) {
        case PARSE_RUN:
            break;
        case PARSE_HELP:
            help = PARSE_HELP;
            break;
        case PARSE_FULL_HELP:
            // Only set when no other help is pending, so the basic help wins in whichever order
            // the two come.
            if (help == PARSE_RUN)
                help = PARSE_FULL_HELP;
            break;
        case PARSE_DONE_OK:
            return 0;
        case PARSE_DONE_FAIL:
            return -1;
        }
    }
    // Arguments that belong to no option are not ignored but answered with the basic help.
    if (optind < argc)
        help = PARSE_HELP;
    if (help != PARSE_RUN)
        return usage(argv[0], a, help == PARSE_FULL_HELP);
    apply_mode(a);

    if (cmd_resolve_device(&a.dev) < 0)
        return -1;
    int dev = a.dev.index;
    // Every path below this open runs through the single close at the end.
    if (smn_open_idx(dev, a.register_idx) < 0) {
        smu_printf(SMU_ERROR, 0, CMD_OPEN_REPORT, dev);
        return -1;
    }
    // From here a signal only asks the loops to stop; they clean up.
    qz_signal_defer();
    // Declared outside the block because the settings keep a pointer into its buffer, which must
    // stay valid until the mode has finished.
    std::string sid;
    if (!a.cfg.sid) {
        const char *s = read_sid(dev);
        sid = s ? s : "";
        a.cfg.sid = sid.c_str();
    }
    int ret = 0;
    // Showing the nodes takes the place of the chosen mode, and every failure of it is reported as
    // -1.
    if (a.cfg.show_node)
        ret = show_apt_node_info() < 0 ? -1 : 0;
    else
        ret = run_mode(dev, a);
    smn_close(dev);
    return ret;
}
