// The fan command: puts the fan into one of its hardware modes, shows its
// state, hands it to or takes it from the firmware, and runs a closed-loop
// demonstration in which a PID controller steers the duty so that a chip
// temperature settles at a target.
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <initializer_list>
#include <unistd.h>

#include "commands.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/misc/fan.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/logfile.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/pid.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"


enum fan_cmd_mode {
    FAN_CMD_FUSE = 0,
    FAN_CMD_MANUAL = 1,
    FAN_CMD_THERMAL_CRUISE = 2,
    FAN_CMD_SPEED_CRUISE = 5,
    FAN_CMD_TRACE_THERMAL = 6,
    FAN_CMD_FIRMWARE = 7,
};

struct fan_paras {
    int vorn_id;
    int fan_mode;
    int fan_freq;
    int duty;
    int rpm;
    int slew_rate;
    int fan_count;
    int tach_in_max;
    int hystersis;
    int ramp_switch;
    int ramp_value;
    int min_width;
    int tmin;
    int tmax;
    int slope;
    int tmin_hystersis;
    int spin_up_time;
    int spin_up_duty;
    int print;
    int time;
    int debug;
    int trace_thm;
    int pid_mode;
    float trace_temp;
    float init_temp;
    float min_duty;
    float kp, ki, kd;
    float filter_coef;
    float filter_err;
    int period;
    char log_path[4096];
    int mode_given; // -m was given (its value may be any number)
};

// Temperature sources of the demonstration.
enum trace_source { TRACE_MEAN = 0, TRACE_HOTPOT = 1, TRACE_EDGE = 2, TRACE_HOT_MEAN = 3 };

static const char short_options[] = "d:m:f:T:D:p::u::hv";

// Long-only options.
enum {
    OPT_SPR_DUTY = 256,
    OPT_SR_RPM,
    OPT_SR_SLEW,
    OPT_SR_FAN_COUNT,
    OPT_SR_TACH_IN_MAX,
    OPT_DTF_RAMP_EN,
    OPT_DFT_RAMP,
    OPT_DTF_HYSTER,
    OPT_DTF_FMIN,
    OPT_DTF_M,
    OPT_DTF_TMIN,
    OPT_DTF_TMAX,
    OPT_DTF_TMIN_HYSTER,
    OPT_TT_TRACE_THM,
    OPT_TT_TRACE_TEMP,
    OPT_TT_INIT_TEMP,
    OPT_TT_P,
    OPT_TT_I,
    OPT_TT_D,
    OPT_TT_FILTER_ERR,
    OPT_TT_PID_MODE,
    OPT_TT_FILTER_COEF,
    OPT_TT_LOG,
    OPT_TT_PERIOD,
    OPT_TT_MIN_DUTY,
    OPT_DEBUG,
};

static const struct option long_options[] = {
    {"vorn_id", required_argument, nullptr, 'd'},
    {"mode", required_argument, nullptr, 'm'},
    {"pwm-frequency", required_argument, nullptr, 'f'},
    {"spin_up_time", required_argument, nullptr, 'T'},
    {"spin_up_duty", required_argument, nullptr, 'D'},
    {"spr-duty", required_argument, nullptr, OPT_SPR_DUTY},
    {"sr-rpm", required_argument, nullptr, OPT_SR_RPM},
    {"sr-slew", required_argument, nullptr, OPT_SR_SLEW},
    {"sr-fan-count", required_argument, nullptr, OPT_SR_FAN_COUNT},
    {"sr-tach-in-max", required_argument, nullptr, OPT_SR_TACH_IN_MAX},
    {"dtf-ramp-en", required_argument, nullptr, OPT_DTF_RAMP_EN},
    {"dft-ramp", required_argument, nullptr, OPT_DFT_RAMP},
    {"dtf-hyster", required_argument, nullptr, OPT_DTF_HYSTER},
    {"dtf-fmin", required_argument, nullptr, OPT_DTF_FMIN},
    {"dtf-m", required_argument, nullptr, OPT_DTF_M},
    {"dtf-tmin", required_argument, nullptr, OPT_DTF_TMIN},
    {"dtf-tmax", required_argument, nullptr, OPT_DTF_TMAX},
    {"dtf-tmin-hyster", required_argument, nullptr, OPT_DTF_TMIN_HYSTER},
    {"tt-trace-thm", required_argument, nullptr, OPT_TT_TRACE_THM},
    {"tt-trace-temp", required_argument, nullptr, OPT_TT_TRACE_TEMP},
    {"tt-init-temp", required_argument, nullptr, OPT_TT_INIT_TEMP},
    {"tt-p", required_argument, nullptr, OPT_TT_P},
    {"tt-i", required_argument, nullptr, OPT_TT_I},
    {"tt-d", required_argument, nullptr, OPT_TT_D},
    {"tt-filter-err", required_argument, nullptr, OPT_TT_FILTER_ERR},
    {"tt-pid-mode", required_argument, nullptr, OPT_TT_PID_MODE},
    {"tt-filter-coef", required_argument, nullptr, OPT_TT_FILTER_COEF},
    {"tt-log", required_argument, nullptr, OPT_TT_LOG},
    {"tt-period", required_argument, nullptr, OPT_TT_PERIOD},
    {"tt-min-duty", required_argument, nullptr, OPT_TT_MIN_DUTY},
    {"print", optional_argument, nullptr, 'p'},
    {"time", optional_argument, nullptr, 'u'},
    {"debug", optional_argument, nullptr, OPT_DEBUG},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

static void usage(const char *prog)
{
    printf("\nDESCRIPTION\n");
    printf("\t   This Fan Control Tool provides four ways to control the fan,include:\n"
           "\t   1. Fuse mode.\n"
           "\t      It is the default mode after power on, In this mode, only the frequency can be changed\n"
           "\t      The default frequency is 25kHz, but, changing the frequency is not recommended\n"
           "\t      The duty cycle(30%%) is fixed in fuse\n"
           "\t   2. Manual mode\n"
           "\t      Duty cycle and frequency can be configured in this mode,\n"
           "\t      it is a Open-loop system Compared with Speed Cruise Mod\n"
           "\t      changing the frequency is not recommended, The duty cycle is between 0 and 100\n"
           "\t   3. Thermal Cruise Mode\n"
           "\t      In this mode, the pwm is based on a linear function which is duty = (M*(T-Tmin) / 16 + Fmin)\n"
           "\t      the points below Tmin and above Tmax are a specific case\n"
           "\t      Tmin result in a duty cycle of Fmin and Tmax result in a duty cycle of Fmax\n"
           "\t   4. Speed Cruise Mode\n"
           "\t      In this mode, the fan drive output is adjusted to a static RPM value using\n"
           "\t      the tachometer input from a 4-wire fan to form a closed-loop system\n");
    printf("USAGE\n");
    printf("\t   %s [OPTIONS] [PARAS]\n", prog);
    printf("OPTIONS\n");
    printf("\t   opt   opt_long         brief\n");
    printf("\t   -d  \t--vorn_id          Vorn id\n"
           "\t   -m  \t--mode            Fan mode\n"
           "\t                           0: Static PWM Fuse mode(SPR)\n"
           "\t                           1: Static PWM Register Mode(SPR)\n"
           "\t                           2: Dynamic Transfer Function Mode(DTF)\n"
           "\t                           5: Static RPM mode(SR)\n"
           "\t                           6: Trace Thermal Demo(TT)\n"
           "\t                           7: PMFW mode\n"
           "\t   -f  \t--pwm-frequency   PWM Frequency(unit: KHZ)\n"
           "\t   -p  \t--print           display fan information\n"
           "\t   -u  \t--time            display time interval\n"
           "\t   -T  \t--spin-up-time    spin up time index [0,7]\n"
           "\t                           0: 200ms\n"
           "\t                           1: 1s\n"
           "\t                           2: 2s\n"
           "\t                           3: 4s\n"
           "\t                           4: 0s\n"
           "\t                           5: 1ms\n"
           "\t                           6: 500ms\n"
           "\t                           7: 1.5s\n"
           "\t   -D  \t--spin-up-duty    spin up duty cycle [0,255]\n"
           "\t     \t--spr-duty        PWM Duty range [0,100] <Static PWM Register Mode>\n"
           "\t     \t--sr-rpm          Specify the RPM(Revolutions Per Minute) of fan <Static RPM Mode>\n"
           "\t     \t--sr-fan-count    Specify the number of fan [0,7] <Static RPM Mode>\n"
           "\t     \t--sr-slew         Specify amount to adjust RPM [1, 127] <Static RPM Mode>\n"
           "\t     \t--sr-tach-in-max  Specify max limit of tach in, exceeding this value\n"
           "\t     \t                  is considered as the fan stopping [1,255] <Static RPM Mode>\n"
           "\t         --dtf-ramp-en     PWM ramp enable [0,1] <Dynamic Transfer Function Mode>\n"
           "\t         --dtf-ramp        PWM ramp duty [1,255] <Dynamic Transfer Function Mode>\n"
           "\t         --dtf-hyster      PWM ramp hysteresis threshold [1,15]<Dynamic Transfer Function Mode>\n"
           "\t         --dtf-fmin        Fmin Duty [1,255] <Dynamic Transfer Function Mode>\n"
           "\t         --dtf-m           M, the linear slope of value [1,255]<Dynamic Transfer Function Mode>\n"
           "\t         --dtf-tmin        Tmin [1,255]<Dynamic Transfer Function Mode>\n"
           "\t         --dtf-tmax        Tmax [1,255]<Dynamic Transfer Function Mode>\n"
           "\t         --dtf-tmin-hyster Tmin hysteresis threshold [0,7]<Dynamic Transfer Function Mode>\n"
           "\t         --tt-trace-thm    Trace Thermal Select [0,3]<Trace Thermal Demo>\n"
           "\t                           0: mean\n"
           "\t                           1: hotpot\n"
           "\t                           2: edge\n"
           "\t                           3: 70%% mean\n"
           "\t         --tt-trace-temp   Trace Tempreture <Trace Thermal Demo>\n"
           "\t         --tt-init-temp    Trace Tempreture <Trace Thermal Demo>\n"
           "\t         --tt-p            P of PID (float)<Trace Thermal Demo>\n"
           "\t         --tt-i            I of PID (float)<Trace Thermal Demo>\n"
           "\t         --tt-d            D of PID (float)<Trace Thermal Demo>\n"
           "\t         --tt-pid-mode     PID Mode (float)<Trace Thermal Demo>\n"
           "\t                           0 - Location PID (default)\n"
           "\t                           1 - Increment PID\n"
           "\t         --tt-min-duty     Min Duty [0.01 - 1.0] (float) <Trace Thermal Demo>\n"
           "\t         --tt-filter-coef  Sample Filter of PID [0.1 - 1.0] a(float)<Trace Thermal Demo>\n"
           "\t         --tt-filter-err   Discard out-of-range samples (eg: 5(degree centigrade)) (float)<Trace Thermal Demo>\n"
           "\t         --tt-log          trace log\n"
           "\t         --tt-period       trace period (ms, default 10)\n"
           "\t         --debug           software debug\n"
           "\t   -h  \t--help            usage help\n\n"
           "\t   -v  \t--version         version\n\n");
}

static void default_paras(struct fan_paras *p)
{
    memset(p, 0, sizeof(*p));
    p->fan_mode = -1;
    p->duty = 50;
    p->trace_thm = TRACE_HOTPOT;
    p->trace_temp = 85.0f;
    p->init_temp = 50.0f;
    p->min_duty = 0.1f;
    p->kp = 1.0f;
    p->filter_coef = 1.0f;
    p->filter_err = 5.0f;
    p->period = 10;
}

static bool parse_int(const char *text, int *out)
{
    int64_t v;
    if (!parse_i64(text, 10, &v) || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

// A masked field: the low bits, with 0 taken as 1 where the option says so.
static int low_bits(int v, int bits, bool zero_is_one)
{
    int r = (int)((unsigned)v & ((1u << bits) - 1));
    return r == 0 && zero_is_one ? 1 : r;
}

static bool mode_known(int mode)
{
    return mode == FAN_CMD_FUSE || mode == FAN_CMD_MANUAL || mode == FAN_CMD_THERMAL_CRUISE ||
           mode == FAN_CMD_SPEED_CRUISE || mode == FAN_CMD_TRACE_THERMAL || mode == FAN_CMD_FIRMWARE;
}

// The integer options: where each value goes and how it is taken.
struct int_option {
    int id;
    int fan_paras::*field;
    int bits;         // 0: the value as given
    bool zero_is_one; // for masked values
};

static const int_option int_options[] = {
    {'T', &fan_paras::spin_up_time, 3, false},
    {'D', &fan_paras::spin_up_duty, 8, false},
    {OPT_SR_RPM, &fan_paras::rpm, 0, false},
    {OPT_SR_SLEW, &fan_paras::slew_rate, 7, true},
    {OPT_SR_FAN_COUNT, &fan_paras::fan_count, 3, false},
    {OPT_SR_TACH_IN_MAX, &fan_paras::tach_in_max, 8, false},
    {OPT_DTF_RAMP_EN, &fan_paras::ramp_switch, 1, false},
    {OPT_DFT_RAMP, &fan_paras::ramp_value, 8, true},
    {OPT_DTF_HYSTER, &fan_paras::hystersis, 4, true},
    {OPT_DTF_FMIN, &fan_paras::min_width, 8, true},
    {OPT_DTF_M, &fan_paras::slope, 8, true},
    {OPT_DTF_TMIN, &fan_paras::tmin, 8, true},
    {OPT_DTF_TMAX, &fan_paras::tmax, 8, true},
    {OPT_DTF_TMIN_HYSTER, &fan_paras::tmin_hystersis, 3, false},
    {OPT_TT_PID_MODE, &fan_paras::pid_mode, 1, false},
};

struct float_option {
    int id;
    float fan_paras::*field;
};

static const float_option float_options[] = {
    {OPT_TT_INIT_TEMP, &fan_paras::init_temp}, {OPT_TT_P, &fan_paras::kp},
    {OPT_TT_I, &fan_paras::ki},                {OPT_TT_D, &fan_paras::kd},
    {OPT_TT_FILTER_ERR, &fan_paras::filter_err}, {OPT_TT_FILTER_COEF, &fan_paras::filter_coef},
    {OPT_TT_MIN_DUTY, &fan_paras::min_duty},
};

// An optional argument may also be given as the next word ("-p 3").
static const char *optional_value(int argc, char **argv)
{
    if (optarg)
        return optarg;
    if (optind < argc && argv[optind][0] != '-') {
        int64_t v;
        if (parse_i64(argv[optind], 10, &v))
            return argv[optind++];
    }
    return nullptr;
}

// The option's value into the record; -1 for a value that is not a number.
static int take_option(struct fan_paras *p, int c, int argc, char **argv)
{
    for (const auto &o : int_options) {
        if (o.id != c)
            continue;
        int v;
        if (!parse_int(optarg, &v))
            return -1;
        p->*o.field = o.bits ? low_bits(v, o.bits, o.zero_is_one) : v;
        return 0;
    }
    for (const auto &o : float_options) {
        if (o.id != c)
            continue;
        float v;
        if (!parse_float(optarg, &v))
            return -1;
        p->*o.field = v;
        if (c == OPT_TT_FILTER_COEF && (v < 0.0f || v > 1.0f))
            p->filter_coef = 1.0f;
        if (c == OPT_TT_MIN_DUTY)
            p->min_duty = v > 1.0f ? 1.0f : v < 0.01f ? 0.01f : v;
        return 0;
    }
    int v = 0;
    const char *opt = nullptr;
    switch (c) {
    case 'p':
    case 'u':
    case OPT_DEBUG:
        opt = optional_value(argc, argv);
        if (opt && !parse_int(opt, &v))
            return -1;
        if (c == 'p')
            p->print = opt ? v : 1;
        else if (c == 'u')
            p->time = v;
        else
            p->debug = v;
        return 0;
    case OPT_TT_LOG:
        if (strlen(optarg) >= sizeof(p->log_path))
            return -1;
        strcpy(p->log_path, optarg);
        return 0;
    default:
        break;
    }
    if (!parse_int(optarg, &v))
        return -1;
    switch (c) {
    case 'd':
        p->vorn_id = v;
        if (v < 0 || v > 8)
            printf("Vorn id exceed 0 - %d scope, default vorn id is 0\n", 8);
        break;
    case 'm':
        p->fan_mode = v;
        p->mode_given = 1;
        if (!mode_known(v))
            printf("Fan mode id not in [0, 1, 2, 5, 6, 7], default is 0\n");
        break;
    case 'f':
        p->fan_freq = v;
        if (!fan_pwm_freq_valid(v))
            printf("Fan frequency not among [21, 28], default is 25Khz\n");
        break;
    case OPT_SPR_DUTY:
        p->duty = v;
        if (v < 1 || v > 100)
            printf("Fan duty cycle not among [1, 100], defaultis 30\n");
        break;
    case OPT_TT_TRACE_THM:
        p->trace_thm = v < 0 || v > 3 ? TRACE_HOTPOT : v;
        break;
    case OPT_TT_TRACE_TEMP:
        p->trace_temp = (float)v;
        break;
    case OPT_TT_PERIOD:
        p->period = v < 10 ? 10 : v;
        break;
    default:
        return -1;
    }
    return 0;
}

// getopt_long also takes an unambiguous prefix of a long option; here only
// whole names are options (so "--dtf-ramp" is not taken for "--dtf-ramp-en").
static bool whole_long_name(int longindex, char **argv)
{
    if (longindex < 0)
        return true;
    const char *tok = optarg && argv[optind - 1] == optarg ? argv[optind - 2] : argv[optind - 1];
    const char *name = long_options[longindex].name;
    size_t n = strlen(name);
    return strncmp(tok, "--", 2) == 0 && strncmp(tok + 2, name, n) == 0 && (tok[2 + n] == '\0' || tok[2 + n] == '=');
}

// 0, 1 after help or version (the command then ends), -1 on a bad option.
static int parse_command_line_paras(int argc, char **argv, struct fan_paras *p, int *result)
{
    default_paras(p);
    optind = 1;
    opterr = 0;
    if (argc < 2) {
        printf("error para!!!\n");
        usage(argv[0]);
        return -1;
    }
    int c, longindex = -1;
    while ((c = getopt_long(argc, argv, short_options, long_options, &longindex)) != -1) {
        bool whole = whole_long_name(longindex, argv);
        longindex = -1;
        if (!whole)
            c = '?';
        if (c == 'h') {
            usage(argv[0]);
            *result = -1;
            return 1;
        }
        if (c == 'v') {
            print_cmd_version(0, 2, 0);
            *result = 0;
            return 1;
        }
        if (c == '?' || take_option(p, c, argc, argv) < 0) {
            printf("error para!!!\n");
            usage(argv[0]);
            return -1;
        }
    }
    return 0;
}

static void dump_command_line_paras(const struct fan_paras *p)
{
    printf("vorn_id:         %d\n", p->vorn_id);
    printf("fan_mode:       %d\n", p->fan_mode);
    printf("fan_freq:       %d\n", p->fan_freq);
    printf("duty: \t        %d\n", p->duty);
    printf("rpm:            %d\n", p->rpm);
    printf("slew_rate:      %d\n", p->slew_rate);
    printf("hystersis:      %d\n", p->hystersis);
    printf("ramp_switch:    %d\n", p->ramp_switch);
    printf("ramp_value:     %d\n", p->ramp_value);
    printf("min_width:      %d\n", p->min_width);
    printf("tmin:           %d\n", p->tmin);
    printf("tmax:           %d\n", p->tmax);
    printf("slope:          %d\n", p->slope);
    printf("tmin_hystersis: %d\n", p->tmin_hystersis);
    printf("spin_up_time:   %d\n", p->spin_up_time);
    printf("spin_up_duty:   %d\n", p->spin_up_duty);
    printf("print:          %d\n", p->print);
    printf("time:           %d\n", p->time);
    printf("debug:          %d\n", p->debug);
    printf("%.*s\n", 59, "-----------------------------------------------------------");
}

static const char *mode_name(int mode)
{
    switch (mode) {
    case FAN_MODE_FUSE:
        return "Fuse mode";
    case FAN_MODE_MANUAL:
        return "Manual mode";
    case FAN_MODE_THERMAL_CRUISE:
        return "Thermal Cruise Mode";
    case FAN_MODE_SPEED_CRUISE:
        return "Speed Cruise Mode";
    default:
        return nullptr;
    }
}

static void fan_public_info_display(int dev)
{
    printf("Fan frequency:                   %dKHZ\n", get_fan_pwm_freq(dev));
    printf("Fan pluse width:                 %d\n", get_fdo_pwm_pluse_width(dev));
    printf("Fan duty cycle: \t         %d%%\n", get_fdo_pwm_duty_cycle(dev));
    printf("Fan RPM:                         %d(Revolutions Per minute)\n", get_tach_rpm(dev));
    printf("Fan spin up time:                %dms\n", get_fan_spin_up_time(dev));
    printf("Fan spin_up_duty:                %d%%\n", get_fan_spin_up_duty(dev));
}

static void fan_info_display(int dev)
{
    int mode = get_fan_pwm_mode(dev);
    const char *name = mode_name(mode);
    if (name)
        printf("Fan mode:                    \t %s\n", name);
    else
        printf("detect error fan mode id\n");
    fan_public_info_display(dev);
    if (mode == FAN_MODE_THERMAL_CRUISE) {
        struct pwm_para pp = {};
        get_dynamic_mode_info(dev, &pp);
        printf("Tmin: \t\t\t\t %dC\nTmax: \t\t\t         %dC\nFmin: \t\t\t\t %d\nFmax: \t\t\t\t %d\nSlope: \t\t\t\t "
               "%d\npwm hystersis:\t\t\t %d\nTmin hystersis:\t\t\t %d\nramp_enable:\t\t\t %d\nramp_value:\t\t\t %d\n",
               pp.tmin, pp.tmax, pp.fmin, pp.fmax, pp.slope, pp.pwm_hyst, pp.tmin_hyst, pp.ramp_en, pp.ramp_value);
    } else if (mode == FAN_MODE_SPEED_CRUISE) {
        printf("Fan slew rate(1/256 * 40ns):     %d\n", get_pwm_static_rpm_resp_rate(dev));
        printf("Fan target set period: %d\n", get_static_rpm_target_period(dev));
    }
    printf("%.*s\n", 60, "------------------------------------------------------------");
}

// Setters that change the mode return 0 or -1 and print their error line.
static int setup_result(int r, const char *error_line)
{
    if (r < 0)
        printf("%s\n", error_line);
    return r < 0 ? -1 : 0;
}

static int fan_freq_setup(const struct fan_paras *p)
{
    return p->fan_freq ? set_fan_pwm_freq(p->vorn_id, p->fan_freq) : 0;
}

static int fan_fuse_mode_setup(const struct fan_paras *p)
{
    int r = fan_freq_setup(p);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_FUSE);
    return setup_result(r, "Fan fuse mode setup error");
}

static int fan_static_mode_setup(const struct fan_paras *p)
{
    int r = -1;
    if (p->fan_mode == FAN_CMD_MANUAL || p->fan_mode == FAN_CMD_TRACE_THERMAL) {
        r = fan_freq_setup(p);
        if (r == 0 && p->duty)
            r = set_pwm_static_mode_duty(p->vorn_id, p->duty);
        if (r == 0)
            r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_MANUAL);
    }
    return setup_result(r, "Fan Manual mode setup error");
}

static struct pwm_para transfer_function(const struct fan_paras *p)
{
    struct pwm_para pp = {};
    pp.tmin = (uint32_t)p->tmin;
    pp.tmax = (uint32_t)p->tmax;
    pp.fmin = (uint32_t)p->min_width;
    pp.slope = (uint32_t)p->slope;
    pp.pwm_hyst = (uint32_t)p->hystersis;
    pp.tmin_hyst = (uint32_t)p->tmin_hystersis;
    pp.ramp_en = (uint32_t)p->ramp_switch;
    pp.ramp_value = (uint32_t)p->ramp_value;
    return pp;
}

static int fan_dynamic_mode_setup(const struct fan_paras *p)
{
    struct pwm_para pp = transfer_function(p);
    int r = fan_freq_setup(p);
    if (r == 0)
        r = set_dynamic_pwm_para(p->vorn_id, &pp);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_THERMAL_CRUISE);
    return setup_result(r, "Fan Thermal Cruise Mode setup error");
}

static int fan_static_rpm_mode_setup(const struct fan_paras *p)
{
    int r = 0;
    if (p->rpm)
        r = set_static_target_rpm(p->vorn_id, p->rpm);
    if (r == 0 && p->slew_rate)
        r = set_pwm_static_rpm_resp_rate(p->vorn_id, p->slew_rate);
    if (r == 0)
        r = set_fan_pwm_mode(p->vorn_id, FAN_MODE_SPEED_CRUISE);
    return setup_result(r, "Fan Speed Cruise Mode setup error");
}

// ---- the trace-thermal demonstration ----

// Hardware trip at target + 25 C, Tmax at target + 5 C: both must fit.
static constexpr int TRACE_TRIP_MARGIN = 25, TRACE_TMAX_MARGIN = 5;
static constexpr int TRACE_TARGET_MAX = THM_TRIP_MAX_C - TRACE_TRIP_MARGIN;

static volatile sig_atomic_t trace_signal;

static void trace_on_signal(int signo)
{
    trace_signal = signo;
}

static void trace_catch_signals(void)
{
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    act.sa_handler = trace_on_signal;
    sigemptyset(&act.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGTERM})
        sigaction(s, &act, nullptr);
}

// Whole-degree target of the demonstration, or -1 when it is out of range.
static int trace_target(const struct fan_paras *p)
{
    float t = p->trace_temp;
    if (!(t >= 0.0f && t < (float)(TRACE_TARGET_MAX + 1))) {
        printf("[ERROR]:Trace temperature %.0f out of range [0, %d]: the hardware trip at target + %d C must stay "
               "within %d C\n",
               t, TRACE_TARGET_MAX, TRACE_TRIP_MARGIN, THM_TRIP_MAX_C);
        return -1;
    }
    return (int)t;
}

static FILE *trace_log_create(const char *path)
{
    FILE *f = fopen(path, "we");
    if (!f) {
        printf("[ERROR]:cannot create trace log %s: %s\n", path, strerror(errno));
        return nullptr;
    }
    fprintf(f, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n");
    return f;
}

static int trace_log_close(FILE *f)
{
    return log_close_synced(f, "the trace log");
}

static int fan_trace_thermal_hw_configure(int dev, int target)
{
    uint32_t status = 0;
    smn_read(dev, R_MP1_FW_STATUS, &status);
    if (FIELD_EX32(status, MP1_FW_STATUS, ALIVE)) {
        struct smu_msg msg = {};
        msg.msg_id = MSG_SET_THOTSPOT_LIMIT;
        msg.args[0] = (uint32_t)(target + TRACE_TMAX_MARGIN);
        // A refusal is reported by the mailbox; the hardware limits below still hold.
        send_msg((uint32_t)dev, SMU_MSG_TOOL, &msg);
    }
    struct pwm_para pp = {};
    pp.tmax = (uint32_t)(target + TRACE_TMAX_MARGIN);
    if (set_dynamic_pwm_para(dev, &pp) < 0)
        return -1;
    return set_thm_hw_trip(dev, (uint8_t)(target + TRACE_TRIP_MARGIN));
}

// The mean of the diodes that give a reading, those at least floor C.
static float rdi_mean(int dev, float floor)
{
    float mean = 0.0f;
    get_rdi_mean_temp(dev, floor, &mean);
    return mean;
}

static float trace_temperature(int dev, int source)
{
    float hot = 0.0f;
    switch (source) {
    case TRACE_MEAN:
        return rdi_mean(dev, -1000.0f);
    case TRACE_EDGE:
        return get_rdi_temp(dev, 0, nullptr);
    case TRACE_HOT_MEAN:
        get_hotpot_temperature_info(dev, &hot, nullptr, nullptr, nullptr, 1);
        return rdi_mean(dev, 0.7f * hot);
    default:
        get_hotpot_temperature_info(dev, &hot, nullptr, nullptr, nullptr, 1);
        return hot;
    }
}

// Sleeps ms in slices so that a signal ends the wait soon.
static void trace_wait(int ms)
{
    udelay_unless((uint64_t)ms * 1000, &trace_signal);
}

static int fan_trace_thermal_demo(const struct fan_paras *p, FILE *log)
{
    int dev = p->vorn_id;
    int target = trace_target(p);
    struct pid_state pid;
    pid_init(&pid, p->pid_mode, grabber_filter, 0, p->kp, p->ki, p->kd, p->filter_coef, p->filter_err,
             p->trace_temp, 1.0f / (p->trace_temp - p->init_temp));

    struct fan_paras manual = *p;
    manual.duty = 50;
    if (fan_static_mode_setup(&manual) < 0)
        return -1;
    float s = 0.5f, prev = 0.5f;
    if (fan_trace_thermal_hw_configure(dev, target) < 0) {
        printf("Fan trace thermal protection setup error\n");
        return -1;
    }
    int r = 0;
    float t = 0.0f;
    uint64_t start_us = 0;
    bool first = true;
    while (!trace_signal) {
        t = trace_temperature(dev, p->trace_thm);
        if (t >= 255.0f)
            break;
        if (p->pid_mode == 0)
            s = 1.0f - pid_control(&pid, t, 0.0f);
        else if (t >= p->init_temp)
            s = s - pid_control(&pid, t, 0.0f);
        else
            s = s - 0.1f;
        // Also replaces a NaN, which fails both comparisons.
        if (!(s >= p->min_duty))
            s = p->min_duty;
        if (s > 1.0f)
            s = 1.0f;

        uint64_t now_us = monotonic_us();
        if (first)
            start_us = now_us;
        first = false;
        long elapsed_ms = (long)((now_us - start_us) / 1000);
        if (log) {
            fprintf(log, "%ld, %ld, %f, %f, %f, %f\n", elapsed_ms, elapsed_ms / 1000, t, s, prev, pid.filtered);
            fflush(log);
        }
        r = set_pwm_static_mode_duty(dev, (int)(100.0f * s));
        printf("[%ld], setting %f, current %f\n", log ? elapsed_ms : timestamp(), s, t);
        fflush(stdout);
        if (r < 0) {
            printf("Fan Manual mode setup error\n");
            break;
        }
        trace_wait(p->period);
        prev = s;
    }
    if (trace_signal) {
        printf("Received signal [%s]\n", trace_signal == SIGINT ? "SIGINT" : "Other");
    } else if (r == 0) {
        printf("temperature(%f) is too high, May Be CTF Happen!!!\n", t);
        if (log)
            fprintf(log, "temperature(%f) is too high, May Be CTF Happen!!!\n", t);
    }
    return r;
}

// ---- the command ----

static int debug_action(const struct fan_paras *p)
{
    if (p->debug <= 134)
        return sw_sim_temp(p->vorn_id, (uint8_t)((unsigned)p->debug & 0xFF));
    if (p->debug == 135)
        return rsmu_soft_reset_thm(p->vorn_id);
    if (p->debug == 136)
        dump_command_line_paras(p);
    return 0;
}

static void show(int dev, int times, int wait_us)
{
    for (int i = 0; i < times; i++) {
        fan_info_display(dev);
        if (wait_us > 0 && i + 1 < times)
            udelay((uint64_t)wait_us);
    }
}

// Everything a setup would refuse, refused before the first access. Without
// a mode the present one is not known yet, so every setup's values count.
static int check_paras(const struct fan_paras *p)
{
    bool any = !p->mode_given;
    int mode = p->fan_mode;
    bool freq_bad = p->fan_freq && !fan_pwm_freq_valid(p->fan_freq);
    const char *line = nullptr;
    if (freq_bad && (any || mode == FAN_CMD_FUSE))
        line = "Fan fuse mode setup error";
    else if ((freq_bad || !fan_percent_valid(p->duty)) &&
             (any || mode == FAN_CMD_MANUAL || mode == FAN_CMD_TRACE_THERMAL))
        line = "Fan Manual mode setup error";
    else if (freq_bad && mode == FAN_CMD_THERMAL_CRUISE)
        line = "Fan Thermal Cruise Mode setup error";
    else if (p->rpm < 0 && (any || mode == FAN_CMD_SPEED_CRUISE))
        line = "Fan Speed Cruise Mode setup error";
    else if (p->spin_up_duty && !fan_percent_valid(p->spin_up_duty))
        line = "set spin up duty error";
    if (line) {
        printf("%s\n", line);
        return -1;
    }
    if (p->mode_given && mode == FAN_CMD_TRACE_THERMAL && trace_target(p) < 0)
        return -1;
    return 0;
}

// The firmware keeps the fan in mode 7 and gives it up in every other mode.
static int firmware_hand_over(const struct fan_paras *p)
{
    if (p->fan_mode == FAN_CMD_FIRMWARE)
        return smu_enable_feature(p->vorn_id, 1, PM_FEATURE_FAN_CONTROL) < 0 ? -1 : 0;
    if (!pmfw_is_full_function(p->vorn_id))
        return 0;
    return smu_enable_feature(p->vorn_id, 0, PM_FEATURE_FAN_CONTROL) < 0 ? -1 : 0;
}

static int spin_up_setup(const struct fan_paras *p)
{
    int r = 0;
    if (p->spin_up_time && set_fan_spin_up_time(p->vorn_id, p->spin_up_time) < 0) {
        printf("set spin up time error\n");
        r = -1;
    }
    if (p->spin_up_duty && set_fan_spin_up_duty(p->vorn_id, p->spin_up_duty) < 0) {
        printf("set spin up duty error\n");
        r = -1;
    }
    return r;
}

static int fan_run(struct fan_paras *p, FILE *log)
{
    int dev = p->vorn_id;
    if (p->debug && debug_action(p) < 0)
        printf("[ERROR]:[VORN %d] debug action %d failed\n", dev, p->debug);
    if (p->print && !p->mode_given) {
        show(dev, p->print, p->time);
        return 0;
    }
    if (firmware_hand_over(p) < 0)
        return -1;
    if (!p->mode_given)
        p->fan_mode = get_fan_pwm_mode(dev);
    int mode = p->fan_mode;
    int r = spin_up_setup(p);
    int m;
    switch (mode) {
    case FAN_CMD_FUSE:
        m = fan_fuse_mode_setup(p);
        break;
    case FAN_CMD_MANUAL:
        m = fan_static_mode_setup(p);
        break;
    case FAN_CMD_THERMAL_CRUISE:
        m = fan_dynamic_mode_setup(p);
        break;
    case FAN_CMD_SPEED_CRUISE:
        m = fan_static_rpm_mode_setup(p);
        break;
    case FAN_CMD_TRACE_THERMAL:
        // Only when asked for: a present hardware mode of 6 names no mode.
        m = p->mode_given ? fan_trace_thermal_demo(p, log) : 0;
        break;
    default:
        m = mode < 0 ? -1 : 0; // firmware control, the other hardware codes, or an unreadable mode
        break;
    }
    if (m < 0)
        r = -1;
    if (p->print)
        show(dev, p->print, 0);
    return r;
}

int fan_handler(int argc, char **argv)
{
    struct fan_paras p;
    int result = 0;
    int pr = parse_command_line_paras(argc, argv, &p, &result);
    if (pr != 0)
        return pr > 0 ? result : -1;
    if (p.mode_given && !mode_known(p.fan_mode))
        return -1;
    bool show_only = p.print && !p.mode_given;
    if (!show_only && check_paras(&p) < 0)
        return -1;
    FILE *log = nullptr;
    if (p.mode_given && p.fan_mode == FAN_CMD_TRACE_THERMAL) {
        if (p.log_path[0] && !(log = trace_log_create(p.log_path)))
            return -1;
        // From here a signal lets the set-up finish and ends the loop.
        trace_signal = 0;
        trace_catch_signals();
    }
    int r;
    if (smn_open(p.vorn_id) < 0) {
        printf("[ERROR]:[VORN %d] cannot open the device\n", p.vorn_id);
        r = -1;
    } else {
        r = fan_run(&p, log);
        smn_close(p.vorn_id);
    }
    if (log && trace_log_close(log) < 0)
        r = -1;
    return r;
}
