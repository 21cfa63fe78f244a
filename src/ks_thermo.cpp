// The thermo command: steers the thermal test handler's forcing head on a
// test site. Sets its temperature and waits until it is stable, reads its
// set point or temperature, holds the chip at a target with the PID
// controller (the chip's diodes are the feedback, the head's set point the
// actuator), or cycles the head between hot and cold set points.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <getopt.h>
#include <unistd.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "ks_thermo.h"
#include "ks_thermo_client.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/syncfile.h"
#include "libsmu/util/pid.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

// The chip under the head is always device 0.
static constexpr int CHIP_DEV = 0;

// The defaults make a bare "thermo" print the handler temperature of site 2. Site and partner must
// stay a pair as thermo_partner() gives it, because the trace loop sends its set point to both.
struct thermo_paras {
    int site = 2;
    int partner = 1;
    int port = 0; // 0: not set
    float kp = 0.0f, ki = 0.0f, kd = 0.0f;
    float target = 25.0f;
    int function = 2;
    int pid_mode = 0;
    int trace_mode = THERMO_TRACE_HOTPOT;
    float filter_coeff = 1.0f;
    float filter_error = 200.0f;
    int wait_stable = 0;
    const char *log_file = nullptr;
    // Distance kept below the target, not an absolute bound: target 25 with limit 15 caps the set
    // point at 10.
    float limit = 15.0f;
};

static struct pid_state pid;
// Opened by trace_chip_temperature() and closed by thermo_handler(), so the trace may return early
// without closing it.
static FILE *log_file_stream;
static int log_fd = -1;

// The letters must agree with the values in long_options, since parse_options() switches on the
// letter for both forms. A colon marks an option that takes an argument; -v has no long form.
static const char short_options[] = "a:p:s:P:I:D:t:l:f:m:T:c:e:w:L:vh";
static const struct option long_options[] = {
    {"handler_address", required_argument, nullptr, 'a'},
    {"handler_port", required_argument, nullptr, 'p'},
    {"site_num", required_argument, nullptr, 's'},
    {"proportion", required_argument, nullptr, 'P'},
    {"integral", required_argument, nullptr, 'I'},
    {"differential", required_argument, nullptr, 'D'},
    {"temperature", required_argument, nullptr, 't'},
    {"log_file", required_argument, nullptr, 'l'},
    {"function", required_argument, nullptr, 'f'},
    {"pid_mode", required_argument, nullptr, 'm'},
    {"trace_mode", required_argument, nullptr, 'T'},
    {"filter_coeff", required_argument, nullptr, 'c'},
    {"filter_error", required_argument, nullptr, 'e'},
    {"wait_stable", required_argument, nullptr, 'w'},
    {"limit", required_argument, nullptr, 'L'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};
CMD_EXPORT_OPTIONS(thermo, "thermo", long_options, short_options);

static void usage(const char *prog)
{
    printf("%s: thermostatics equiment monitor(Version %d.%d.%d(%s-%x))\n", prog, 0, 0, 0, KESTREL_BUILD_STRING,
           KESTREL_BUILD_NUMBER);
    printf("Usage:\n");
    printf("\t -a,--handler_address=        : ATC handler server ip(default: %s)\n", KESTREL_HANDLER_ADDR);
    printf("\t -p,--handler_port=           : ATC handler server port(5001~5012)\n");
    printf("\t -s,--site_num=               : Test Site No(1~24)\n");
    printf("\t -P,--proportion=             : PID proportion(float)\n");
    printf("\t -I,--integral=               : PID integral(float)\n");
    printf("\t -D,--proportion=             : PID differential coeff(float)\n");
    printf("\t -f,--function=               : 0 - set handler temperature\n");
    printf("\t                              : 1 - read handler set\n");
    printf("\t                              : 2 - read handler temperature\n");
    printf("\t                              : 3 - trace chip temperature with pid algo\n");
    printf("\t                              : 4 - cycle test function\n");
    printf("\t -t,--temperature=            : Target Temperature(float, default 25.0)\n");
    printf("\t -m,--pid_mode=               : PID Mode\n");
    printf("\t                              : 0 - location (default)\n");
    printf("\t                              : 1 - increment\n");
    printf("\t -T,--trace_mode=             : trace mode\n");
    printf("\t                              : 0 - mean\n");
    printf("\t                              : 1 - hotpot(default)\n");
    printf("\t                              : 2 - edge\n");
    printf("\t                              : 3 - 70%% mean\n");
    printf("\t -c,--filter_coeff=           : Sample filter (0.1-1.0(default))\n");
    printf("\t -e,--filter_error=           : Discard out-of-range samples (eg: 5(degree centigrade))\n");
    printf("\t -w,--wait_stable=            : Wait Stable after set handler temperature(eg: 10-wait stable in 10 "
           "100ms )\n");
    printf("\t -l,--log_file=               : log file name(Save Trace log)\n");
    printf("\t -L,--limit=                  : target limit(temperature default 15)\n");
    printf("\t -h,--help                    : This Message\n");
    printf("\n\n");
}

// ---- pieces shared with the tests ----

float get_chip_sensor_themperature(int mode)
{
    float hot = 0.0f, mean = 0.0f;
    if (mode == THERMO_TRACE_HOTPOT || mode == THERMO_TRACE_HOT_MEAN)
        get_hotpot_temperature_info(CHIP_DEV, nullptr, nullptr, &hot, nullptr, 1);
    switch (mode) {
    case THERMO_TRACE_MEAN:
        if (get_rdi_mean_temp(CHIP_DEV, -1000.0f, &mean) > 0)
            return mean;
        // No diode gives a reading: the hotspot errs on the hot side.
        get_hotpot_temperature_info(CHIP_DEV, nullptr, nullptr, &hot, nullptr, 1);
        return hot;
    case THERMO_TRACE_EDGE:
        return get_rdi_temp(CHIP_DEV, 0, nullptr);
    // The hotspot sets the threshold passed to the mean: at 80 degrees it is 56. If that call
    // gives no positive result, the hotspot itself is returned.
    case THERMO_TRACE_HOT_MEAN:
        return get_rdi_mean_temp(CHIP_DEV, 0.7f * hot, &mean) > 0 ? mean : hot;
    default:
        return hot;
    }
}

// Works in three stages: a limit that depends on which side of the target the chip is, then the
// cap at target - limit, then the floor. The floor comes last, so it wins when the cap lies below
// THERMO_SET_MIN.
float thermo_limit_setpoint(float o, float c, float h, float s, float target, float limit)
{
    // A controller output that is no number keeps the last set point.
    if (!std::isfinite(o))
        o = s;
    // Chip too hot: a request above h + 0.1 is pulled back to h. Otherwise, more than 5 degrees
    // over the target, a request below s - 1 is raised to s - 1. With target 25, c 31, h 10 and s
    // 8, an o of 2 becomes 7.
    if (c > target) {
        if (o > h + 0.1f)
            o = h;
        else if (c > target + 5.0f && o < s - 1.0f)
            o = s - 1.0f;
    } else {
        // Chip at or below the target: the lower bound from the head's reading is tested first and
        // wins over the one-degree step. Before the cap below, h 12 and s 8 turn an o of 5 into
        // 11; h 10 and s 8 turn 14 into 9.
        if (o < h - 1.0f)
            o = h - 1.0f;
        else if (o > s + 1.0f)
            o = s + 1.0f;
    }
    if (o > target - limit)
        o = target - limit;
    // Written as a negated test so that a NaN left in o, for example taken over from s, becomes
    // the floor too.
    if (!(o >= THERMO_SET_MIN))
        o = THERMO_SET_MIN;
    return o;
}

// Counts readings in a row that lie within 5 degrees of the target and 0.5 of the reference. The
// reference is the reading that began the run, not the previous one, so a slow drift restarts the
// count too. For target 25 and a fresh state, readings 24.0, 24.2 and 24.6 give the counts 0, 1
// and 0, with 24.6 as the new reference.
void thermo_stable_step(struct thermo_stable *st, float target, float t)
{
    // An implausible reading neither extends the run nor ends it.
    if (!(fabsf(t) < THERMO_PLAUSIBLE_C)) // also a NaN
        return;
    if (fabsf(target - t) >= 5.0f || fabsf(t - st->reference) >= 0.5f) {
        st->count = 0;
        st->reference = t;
    } else {
        st->count++;
    }
}

std::string thermo_cycle_file_name(const char *prefix, int cycle, float hot, float cold)
{
    // The first call measures, the second writes n + 1 bytes, the last of them onto the string's
    // own terminator. Prefix "run", cycle 3, hot 26 and cold -20 give "run-3-26to-20.csv";
    // fractions are cut towards zero.
    int n = snprintf(nullptr, 0, "%s-%d-%dto%d.csv", prefix, cycle, (int)hot, (int)cold);
    std::string name((size_t)n, '\0');
    snprintf(name.data(), (size_t)n + 1, "%s-%d-%dto%d.csv", prefix, cycle, (int)hot, (int)cold);
    return name;
}

// ---- waits, reads and files ----

// Waits ms on the delay clock; false when a signal ended the wait.
static bool thermo_wait_ms(uint32_t ms)
{
    return udelay_unless((uint64_t)ms * 1000, &thermo_stop_signal);
}

// Repeats a read until it gives a value of magnitude at most bound; false
// when a signal ended it.
static bool read_plausible(int (*read)(int, float *), int site, float bound, float *out)
{
    while (!thermo_stop_signal) {
        float t = THERMO_NO_READING;
        if (read(site, &t) == 0 && fabsf(t) <= bound) {
            *out = t;
            return true;
        }
    }
    return false;
}

static void on_signal(int signo)
{
    thermo_stop_signal = signo;
}

// saved_actions[i] belongs to caught_signals[i]. The size of that array and the bounds of both
// loops are written as 4, so adding a signal means changing those too.
static const int caught_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
static struct sigaction saved_actions[4];

// A signal only sets the flag; every wait ends on it and the command's own
// flow closes the log and the socket. SIGPIPE is ignored.
static void catch_signals(void)
{
    struct sigaction act;
    // The zeroed sa_flags leave SA_RESTART out, so a system call broken off by a signal can return
    // EINTR and its caller gets to see the flag.
    memset(&act, 0, sizeof(act));
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < 4; i++) {
        act.sa_handler = caught_signals[i] == SIGPIPE ? SIG_IGN : on_signal;
        sigaction(caught_signals[i], &act, &saved_actions[i]);
    }
}

// Must follow catch_signals(), which fills saved_actions; before that, the zeroed entries would
// replace the actions in force.
static void release_signals(void)
{
    for (size_t i = 0; i < 4; i++)
        sigaction(caught_signals[i], &saved_actions[i], nullptr);
}

// Flushes, syncs and closes a file the command wrote; -1 when any of it failed.
static int close_synced(FILE *f, const char *name)
{
    int r = fclose_synced(f);
    if (r < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:writing %s failed: %s\n", name, strerror(errno));
    return r;
}

// Writes one row and flushes it; false (with the reason printed) when the
// file does not take it.
static bool put_row(FILE *f, const char *name, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static bool put_row(FILE *f, const char *name, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    // A full disk may show up only when the buffer is flushed, so both results count. Flushing row
    // by row also keeps the earlier rows if the process dies.
    if (n < 0 || fflush(f) != 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:writing %s failed: %s\n", name, strerror(errno));
        return false;
    }
    return true;
}

static FILE *create_file(const char *path)
{
    FILE *f = fopen(path, "we");
    if (!f)
        smu_printf(SMU_ERROR, 0, "[ERROR]:cannot create %s: %s\n", path, strerror(errno));
    return f;
}

static bool open_chip(void)
{
    cmd_device dev;
    dev.index = CHIP_DEV;
    return cmd_open_device(&dev, CMD_OPEN_REPORT) >= 0;
}

// ---- the functions ----

static int set_and_wait(const struct thermo_paras &p)
{
    printf("write setpoint %f, wait_stable = %d\n", p.target, p.wait_stable);
    // Returns 0 once both the site and its partner have confirmed. Refusals are retried inside, so
    // a negative result means that trying again is no use or that a signal came; thermo_handler()
    // reports the signal.
    if (set_handler_setting_temperature_block(p.site, p.target) < 0) {
        if (!thermo_stop_signal)
            smu_printf(SMU_ERROR, 0, "[ERROR]:the handler did not take the set point\n");
        return -1;
    }
    printf("set ok\n");
    struct thermo_stable st;
    // The reference starts at 100, so a first reading of 25 just replaces it: -w 10 then takes
    // eleven or more readings and at least 1.1 s of waits. With 0 no reading is made. The
    // partner's head is not read.
    while (st.count < p.wait_stable) {
        float t = THERMO_NO_READING;
        get_handler_sensor_temperature(p.site, &t);
        thermo_stable_step(&st, p.target, t);
        if (!thermo_wait_ms(100))
            return -1;
    }
    return 0;
}

// title is printed as plain text, but result is a printf format that must take exactly one
// floating-point value. The bound of 200 is wider than that of the control loops, so a reading of
// 150 is shown here though they would reject it.
static int read_once(int (*read)(int, float *), int site, const char *title, const char *result)
{
    printf("%s\n", title);
    float t;
    if (!read_plausible(read, site, 200.0f, &t))
        return -1;
    printf(result, t);
    return 0;
}

// A pass reads the head, then the chip, turns both into a limited set point, logs it and sends it
// to the site and its partner. Early returns leave the log open for thermo_handler(). The result
// is -1 when the log or the device cannot be used; a stop by signal or by a critical temperature
// is not an error in itself.
static int trace_chip_temperature(const struct thermo_paras &p)
{
    printf("set Temperature %f (p:i:d %f:%f:%f, coeff %f err %f)\n", p.target, p.kp, p.ki, p.kd, p.filter_coeff,
           p.filter_error);
    pid_init(&pid, p.pid_mode, grabber_filter, 0, p.kp, p.ki, p.kd, p.filter_coeff, p.filter_error, p.target, 1.0f);
    // The log and the device first: nothing is steered when either is missing.
    if (p.log_file) {
        if (!(log_file_stream = create_file(p.log_file)))
            return -1;
        log_fd = fileno(log_file_stream);
        if (!put_row(log_file_stream, p.log_file, "time_ms, time_s, setting, chip, handler, chip_filter, error_count\n"))
            return -1;
    }
    if (!open_chip())
        return -1;
    int r = 0;
    float s = 0.0f, h = 0.0f, c = 0.0f;
    bool ctf = false;
    // Both values must be real before the first pass: s is what the one-degree steps count from,
    // and h is kept when a later reading fails.
    if (read_plausible(get_handler_setting_temperature, p.site, THERMO_PLAUSIBLE_C, &s) &&
        read_plausible(get_handler_sensor_temperature, p.site, THERMO_PLAUSIBLE_C, &h)) {
        int errors = 0;
        uint64_t start_us = 0;
        bool first = true;
        while (!thermo_stop_signal) {
            float t = THERMO_NO_READING;
            // A bad reading keeps the last good h; errors counts the bad ones in a row and goes
            // into the log.
            if (get_handler_sensor_temperature(p.site, &t) == 0 && fabsf(t) <= THERMO_PLAUSIBLE_C) {
                h = t;
                errors = 0;
            } else {
                errors++;
            }
            // The read above may have been ended by a signal, so leave before working out a set
            // point from it.
            if (thermo_stop_signal)
                break;
            c = get_chip_sensor_themperature(p.trace_mode);
            // Tested before the controller runs, so a critical chip gets no further set point from
            // this loop.
            if (c >= THERMO_CTF_C) {
                ctf = true;
                break;
            }
            // The limits see the raw chip temperature c, while the log row also shows
            // pid.filtered. s is the set point of the previous pass, which makes the step limit
            // work from pass to pass.
            float o = thermo_limit_setpoint(pid_control(&pid, c, h), c, h, s, p.target, p.limit);
            uint64_t now_us = monotonic_us();
            if (first)
                start_us = now_us;
            first = false;
            long ms = (long)((now_us - start_us) / 1000);
            // A row the log does not take ends the loop before the head moves.
            if (log_file_stream && !put_row(log_file_stream, p.log_file, "%ld, %ld, %f, %f, %f, %f, %d\n", ms,
                                            ms / 1000, o, c, h, pid.filtered, errors)) {
                r = -1;
                break;
            }
            // The results are not looked at, as the next pass sends a fresh set point anyway. s
            // takes the requested value, confirmed or not.
            set_hanlder_setting_temperature(p.site, o);
            set_hanlder_setting_temperature(p.partner, o);
            s = o;
            thermo_wait_ms(950);
        }
    }
    cmd_close_device(CHIP_DEV);
    if (ctf) {
        if (log_file_stream && !put_row(log_file_stream, p.log_file, "[%ld], CTF trigger, current %f\n", timestamp(), c))
            r = -1;
        printf("CTF Trigger\n");
    }
    return r;
}

struct thermo_cycle_io thermo_cycle_io_ops = {set_handler_setting_temperature_block, get_handler_sensor_temperature,
                                               get_chip_sensor_themperature};

// One cycle: hot for the first half of the steps, then cold. 0 when it ran
// through, -1 on a critical chip temperature, -2 when it could not run.
static int run_cycle(int site, const char *prefix, int cycle)
{
    static const float hot_points[] = {1.0f, 26.0f};
    static const float cold_points[] = {0.0f, -20.0f, -35.0f};
    float hot = hot_points[rand() % 2];
    float cold = cold_points[rand() % 3];
    std::string name = thermo_cycle_file_name(prefix, cycle, hot, cold);
    printf("file_name %s\n", name.c_str());
    // The file before the head moves: a cycle that cannot be logged is not run.
    FILE *f = create_file(name.c_str());
    if (!f)
        return -2;
    // Stays -2 if the first set fails or a signal cuts the 120 s soak short.
    int r = -2;
    if (thermo_cycle_io_ops.set_block(site, hot) == 0 && thermo_wait_ms(120 * 1000)) {
        float setpoint = hot;
        uint64_t start_us = 0;
        r = 0;
        for (int step = 0; step < THERMO_CYCLE_STEPS && r == 0; step++) {
            // With 1001 steps this holds at step 501: steps 0 to 500 run hot, 501 to 1000 cold.
            // There is no soak after this change, so the rows that follow show the head on its way
            // down.
            if (THERMO_CYCLE_STEPS - step == 500) {
                setpoint = cold;
                if (thermo_cycle_io_ops.set_block(site, cold) < 0) {
                    r = -2;
                    break;
                }
            }
            uint64_t now_us = monotonic_us();
            if (step == 0)
                start_us = now_us;
            float h = 0.0f;
            if (!read_plausible(thermo_cycle_io_ops.read_handler, site, THERMO_PLAUSIBLE_C, &h)) {
                r = -2;
                break;
            }
            float c = thermo_cycle_io_ops.read_chip(THERMO_TRACE_HOTPOT);
            if (c >= THERMO_CTF_C) {
                put_row(f, name.c_str(), "[%ld], CTF trigger\n", timestamp());
                printf("CTF Trigger\n");
                r = -1;
                break;
            }
            // The wait is made only after the row was written. A failure of either sets r, which
            // ends the loop through its condition. The columns are whole seconds, set point, chip
            // and handler.
            if (!put_row(f, name.c_str(), "%ld, %f, %f, %f\n", (long)((now_us - start_us) / 1000000), setpoint, c, h) ||
                !thermo_wait_ms(1000))
                r = -2;
        }
    }
    // The file is closed on each way out of the loop. A failed close replaces a 0 but keeps an
    // earlier -1 or -2.
    if (close_synced(f, name.c_str()) < 0 && r == 0)
        r = -2;
    return r;
}

int test_handler(int site, const char *prefix)
{
    srand((unsigned)(timestamp() / 1000));
    for (int cycle = 1; cycle <= THERMO_CYCLES; cycle++) {
        int r = run_cycle(site, prefix, cycle);
        if (r < 0)
            return r;
    }
    return THERMO_CYCLES;
}

static int cycle_test(const struct thermo_paras &p)
{
    if (!p.log_file) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:the cycle test needs a file name prefix (-l)\n");
        return -1;
    }
    if (!open_chip())
        return -1;
    int r = test_handler(p.site, p.log_file);
    cmd_close_device(CHIP_DEV);
    // A critical chip temperature (-1) counts as a valid end of the test and gives 0; -2 is the
    // failure.
    return r == -2 ? -1 : 0;
}

// ---- options ----

static bool parse_int(const char *text, int *out)
{
    int64_t v;
    if (!parse_i64(text, 10, &v) || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

// A choice among 0..max; anything else is the default.
static int choice(const char *text, int max, int dflt)
{
    int v;
    return parse_int(text, &v) && v >= 0 && v <= max ? v : dflt;
}

static bool take_real(int c, const char *text, float *out)
{
    if (parse_float(text, out))
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:-%c takes a finite number: %s\n", c, text);
    return false;
}

// 0 to run, 1 when the command ends with *status (help, version, refusals).
static int parse_options(int argc, char **argv, struct thermo_paras *p, int *status)
{
    bool site_given = false;
    // 0 instead of 1 makes glibc's getopt start over completely, which a second call in the same
    // process needs.
    optind = 0;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        int v;
        switch (c) {
        case 'a':
            if (thermo_set_address(optarg) < 0) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:handler address must be a dotted IPv4 address: %s\n", optarg);
                *status = -1;
                return 1;
            }
            break;
        case 'p':
            if (!parse_int(optarg, &v) || v < THERMO_PORT_FIRST || v > THERMO_PORT_LAST) {
                printf("server port must be 5001 ~ 5012\n");
                *status = -1;
                return 1;
            }
            p->port = v;
            break;
        case 's': {
            struct thermo_site ts;
            int64_t s;
            // Only the last two digits count: 121 becomes 21, which the lookup turns into site 22
            // with partner 21. The modulo is done in 64 bits, so the cast to long cannot cut the
            // value.
            if (!parse_i64(optarg, 10, &s) || thermo_site_lookup((long)(s % 100), &ts) < 0) {
                printf("site_num must be 1 ~ %d\n", THERMO_SITE_MAX);
                *status = -1;
                return 1;
            }
            p->site = ts.site;
            p->partner = ts.partner;
            site_given = true;
            server_port = (uint16_t)ts.port;
            break;
        }
        case 'P':
        case 'I':
        case 'D': {
            float *k = c == 'P' ? &p->kp : c == 'I' ? &p->ki : &p->kd;
            if (!take_real(c, optarg, k)) {
                *status = -1;
                return 1;
            }
            printf(c == 'P' ? "kp = %f\n" : c == 'I' ? "ki = %f\n" : "kd = %f\n", *k);
            break;
        }
        case 't':
            if (!take_real(c, optarg, &p->target)) {
                *status = -1;
                return 1;
            }
            // -t 150 becomes 100. The same number is the head's set point in function 0 and the
            // chip's target in function 3.
            p->target = p->target < THERMO_SET_MIN ? THERMO_SET_MIN : p->target > 100.0f ? 100.0f : p->target;
            break;
        case 'l':
            p->log_file = optarg;
            break;
        case 'f':
            p->function = choice(optarg, 4, 2);
            break;
        case 'm':
            p->pid_mode = choice(optarg, 1, 0);
            break;
        case 'T':
            p->trace_mode = choice(optarg, 3, THERMO_TRACE_HOTPOT);
            break;
        case 'c':
            if (!take_real(c, optarg, &p->filter_coeff)) {
                *status = -1;
                return 1;
            }
            // Both bounds are excluded, but 1.0 comes back as the default, so "-c 5" and "-c 1"
            // both end as 1.0.
            if (!(p->filter_coeff > 0.01f) || !(p->filter_coeff < 1.0f))
                p->filter_coeff = 1.0f;
            break;
        case 'e':
            if (!take_real(c, optarg, &p->filter_error)) {
                *status = -1;
                return 1;
            }
            if (!(p->filter_error > 0.1f) || p->filter_error > 99.9f)
                p->filter_error = 200.0f;
            break;
        case 'w':
            if (!parse_int(optarg, &v)) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:-w takes a count: %s\n", optarg);
                *status = -1;
                return 1;
            }
            p->wait_stable = v < 0 ? 0 : v;
            break;
        case 'L':
            if (!take_real(c, optarg, &p->limit)) {
                *status = -1;
                return 1;
            }
            break;
        case 'v':
            print_cmd_version(0, 0, 0);
            *status = 0;
            return 1;
        default:
            usage(argv[0]);
            *status = 1;
            return 1;
        }
    }
    // An explicit port wins over the one of the site.
    if (p->port)
        server_port = (uint16_t)p->port;
    else if (!site_given)
        server_port = THERMO_PORT_DEFAULT;
    return 0;
}

static int run_function(const struct thermo_paras &p)
{
    switch (p.function) {
    case 0:
        return set_and_wait(p);
    case 1:
        return read_once(get_handler_setting_temperature, p.site, "read setpoint", "setting point tempereture %3.2f\n");
    case 3:
        return trace_chip_temperature(p);
    case 4:
        return cycle_test(p);
    default:
        return read_once(get_handler_sensor_temperature, p.site, "read Tempereture", "Header tempereture %3.2f\n");
    }
}

int thermo_handler(int argc, char **argv)
{
    // Must come before parse_options(), which writes the address and port that this call resets.
    // It also clears a stop flag left by an earlier run.
    thermo_client_reset();
    struct thermo_paras p;
    int status = 0;
    if (parse_options(argc, argv, &p, &status))
        return status;

    // Installed before connecting, so that Ctrl-C can end the back-off. The returns above need no
    // release_signals().
    catch_signals();
    smu_printf(SMU_INFO, 0, "[INFO]:server address %s:%d\n", server_ip_addr, server_port);
    // Only -1, meaning no socket, ends the command here. A positive errno value goes on, because
    // send_message() reconnects by itself.
    if (connect_to_server(server_ip_addr, server_port) == -1) {
        release_signals();
        return -1;
    }
    int r = thermo_stop_signal ? 0 : run_function(p);
    fflush(stdout);
    // A stop by signal counts as success, whatever the function returned. The log is closed after
    // this, so a log that cannot be saved still gives -1.
    if (thermo_stop_signal) {
        printf("Received signal [%s]\n", thermo_stop_signal == SIGINT ? "SIGINT" : "Other");
        r = 0;
    }
    if (log_file_stream && close_synced(log_file_stream, "the log") < 0)
        r = -1;
    log_file_stream = nullptr;
    log_fd = -1;
    if (g_socket_id >= 0)
        close(g_socket_id);
    g_socket_id = -1;
    fflush(stdout);
    // Comes last, so that another signal during the closing still only sets the flag.
    release_signals();
    return r;
}
