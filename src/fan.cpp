// The fan command: puts the fan into one of its hardware modes, shows its
// state, hands it to or takes it from the firmware, and runs a closed-loop
// demonstration in which a PID controller steers the duty so that a chip
// temperature settles at a target. This file holds the options, the
// display and the command's sequence; fan-setup.cpp the mode set-ups,
// fan-trace.cpp the demonstration.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "fan.h"
#include "libsmu/hw/misc/fan.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "regfields.h"

// Parses the command line into one fan_paras record and carries it out: a debug action, a display,
// or a mode set-up. fan_handler parses, refuses bad values and prepares the trace log before it
// opens the device; fan_run then does the debug action, the display or the firmware hand-over, and
// the set-up, in that order. Two tables decide where integer and real options are stored and how
// they are masked or clamped. The parsing helpers share getopt's globals optarg and optind, and
// optional_value also advances optind. mode_given in the record decides between showing only,
// setting the mode asked for, and setting up the hardware's present mode again.
static const char short_options[] = "d:m:f:T:D:p::u::hv";

// Long-only options.
enum {
    // Starts above the range of a char, so a long-only code cannot collide with an option letter.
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

// An entry with a letter returns the same code as its short form, so take_option handles both
// alike. A new option needs its entry here and a place in one of the value tables or in
// take_option's switches.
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
CMD_EXPORT_OPTIONS(fan, "fan", long_options, short_options);

static void usage(const char *prog)
{
    printf("\nDESCRIPTION\n");
    // These texts are printf formats, so a percent sign has to be written twice: 30%% prints as
    // 30%.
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

// Clears the record, then sets the defaults that are not 0. The set-ups read 0 in the frequency,
// rpm, slew rate and spin-up fields as "not given", so the memset is part of their contract; it
// also leaves log_path empty, which means no trace log.
static void default_paras(struct fan_paras *p)
{
    memset(p, 0, sizeof(*p));
    // No mode yet: fan_run puts the hardware's present mode here when -m is missing.
    p->fan_mode = -1;
    // Manual mode without --spr-duty therefore writes 50 percent.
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

// Takes a decimal number that fits an int and leaves *out alone otherwise. The detour through 64
// bits lets 3000000000 be refused by the INT_MAX test instead of being cut to a negative int.
static bool parse_int(const char *text, int *out)
{
    int64_t v;
    if (!parse_i64(text, 10, &v) || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

// The codes have gaps, so each is named: 3 and 4 are unknown although they lie between 0 and 7.
// take_option only warns about an unknown mode; fan_handler ends the command on it.
bool fan_mode_known(int mode)
{
    return mode == FAN_CMD_FUSE || mode == FAN_CMD_MANUAL || mode == FAN_CMD_THERMAL_CRUISE ||
           mode == FAN_CMD_SPEED_CRUISE || mode == FAN_CMD_TRACE_THERMAL || mode == FAN_CMD_FIRMWARE;
}

static bool vorn_in_scope(int v)
{
    return v >= 0 && v <= 8;
}
static bool duty_in_range(int v)
{
    return v >= 1 && v <= 100;
}

// The low bits of a value: the field of a word that is not a register.
static constexpr regfields::Field low_bits(unsigned n)
{
    // For example, low_bits(3) keeps the values 0 to 7.
    return regfields::Field{0, 0, (uint8_t)n};
}
static constexpr regfields::Field AS_GIVEN = {0, 0, 0};

// The integer options: where each value goes and how it is taken. A value
// that fails `valid` prints the warning and is kept (the set-up refuses it).
struct int_option {
    // The code getopt_long returns, a letter or an OPT_ value; take_option searches by it.
    int id;
    // A pointer to member, so that one loop can store into any int of the record.
    int fan_paras::*field;
    regfields::Field bits; // length 0: the value as given
    bool zero_is_one;      // for masked values
    // Asked about the number as typed, before any masking; null means no check, and the warning is
    // then null too.
    bool (*valid)(int);
    const char *warning;
};

// The search stops at the first match, so an id belongs here once. An option that needs other
// treatment stays out of both tables and is handled by the switches in take_option.
static const int_option int_options[] = {
    {'d', &fan_paras::vorn_id, AS_GIVEN, false, vorn_in_scope, "Vorn id exceed 0 - 8 scope, default vorn id is 0"},
    {'f', &fan_paras::fan_freq, AS_GIVEN, false, fan_pwm_freq_valid, "Fan frequency not among [21, 28], default is 25Khz"},
    {OPT_SPR_DUTY, &fan_paras::duty, AS_GIVEN, false, duty_in_range, "Fan duty cycle not among [1, 100], defaultis 30"},
    {'T', &fan_paras::spin_up_time, low_bits(3), false, nullptr, nullptr},
    {'D', &fan_paras::spin_up_duty, low_bits(8), false, nullptr, nullptr},
    {OPT_SR_RPM, &fan_paras::rpm, AS_GIVEN, false, nullptr, nullptr},
    {OPT_SR_SLEW, &fan_paras::slew_rate, low_bits(7), true, nullptr, nullptr},
    {OPT_SR_FAN_COUNT, &fan_paras::fan_count, low_bits(3), false, nullptr, nullptr},
    {OPT_SR_TACH_IN_MAX, &fan_paras::tach_in_max, low_bits(8), false, nullptr, nullptr},
    {OPT_DTF_RAMP_EN, &fan_paras::ramp_switch, low_bits(1), false, nullptr, nullptr},
    {OPT_DFT_RAMP, &fan_paras::ramp_value, low_bits(8), true, nullptr, nullptr},
    {OPT_DTF_HYSTER, &fan_paras::hystersis, low_bits(4), true, nullptr, nullptr},
    {OPT_DTF_FMIN, &fan_paras::min_width, low_bits(8), true, nullptr, nullptr},
    {OPT_DTF_M, &fan_paras::slope, low_bits(8), true, nullptr, nullptr},
    {OPT_DTF_TMIN, &fan_paras::tmin, low_bits(8), true, nullptr, nullptr},
    {OPT_DTF_TMAX, &fan_paras::tmax, low_bits(8), true, nullptr, nullptr},
    {OPT_DTF_TMIN_HYSTER, &fan_paras::tmin_hystersis, low_bits(3), false, nullptr, nullptr},
    {OPT_TT_PID_MODE, &fan_paras::pid_mode, low_bits(1), false, nullptr, nullptr},
};

// Masking wraps a value that is too large instead of refusing it: --dtf-hyster 18 keeps four bits
// and gives 2, while 16 gives 0, which zero_is_one raises to 1. A negative number wraps as well,
// so -1 in four bits becomes 15.
static int int_value(const int_option &o, int v)
{
    if (o.bits.length == 0)
        return v;
    int r = (int)regfields::field_get(o.bits, (uint32_t)v);
    return r == 0 && o.zero_is_one ? 1 : r;
}

// The real options: a value outside [lo, hi] is clamped, or replaced by
// `otherwise` when that is given.
struct float_option {
    int id;
    float fan_paras::*field;
    float lo, hi;
    bool replace;
    // Read only when replace is true; in the other rows it is a filler.
    float otherwise;
};

// As both bounds it makes the range test in float_value hold for every number, so the option has
// no limit.
static constexpr float ANY = __builtin_inff();

static const float_option float_options[] = {
    {OPT_TT_INIT_TEMP, &fan_paras::init_temp, -ANY, ANY, false, 0.0f},
    {OPT_TT_P, &fan_paras::kp, -ANY, ANY, false, 0.0f},
    {OPT_TT_I, &fan_paras::ki, -ANY, ANY, false, 0.0f},
    {OPT_TT_D, &fan_paras::kd, -ANY, ANY, false, 0.0f},
    {OPT_TT_FILTER_ERR, &fan_paras::filter_err, -ANY, ANY, false, 0.0f},
    {OPT_TT_FILTER_COEF, &fan_paras::filter_coef, 0.0f, 1.0f, true, 1.0f},
    {OPT_TT_MIN_DUTY, &fan_paras::min_duty, 0.01f, 1.0f, false, 0.0f},
};

static float float_value(const float_option &o, float v)
{
    if (v >= o.lo && v <= o.hi)
        return v;
    if (o.replace)
        return o.otherwise;
    return v < o.lo ? o.lo : o.hi;
}

// An optional argument may also be given as the next word ("-p 3").
static const char *optional_value(int argc, char **argv)
{
    // getopt_long sets optarg for an optional argument only when it is attached, as in "-p3" or
    // "--print=3".
    if (optarg)
        return optarg;
    // A word that begins with '-' is left to getopt as the next option, so a negative value has to
    // be attached.
    if (optind < argc && argv[optind][0] != '-') {
        int64_t v;
        // Only a number is consumed, and advancing optind keeps getopt from meeting it again. Any
        // other word stays where it is, and the option counts as given without a value.
        if (parse_i64(argv[optind], 10, &v))
            return argv[optind++];
    }
    return nullptr;
}

// The option's value into the record; -1 for a value that is not a number.
static int take_option(struct fan_paras *p, int c, int argc, char **argv)
{
    int v = 0;
    for (const auto &o : int_options) {
        if (o.id != c)
            continue;
        if (!parse_int(optarg, &v))
            return -1;
        p->*o.field = int_value(o, v);
        if (o.valid && !o.valid(v))
            smu_printf(SMU_WARN, 0, "%s\n", o.warning);
        return 0;
    }
    for (const auto &o : float_options) {
        if (o.id != c)
            continue;
        float f;
        if (!parse_float(optarg, &f))
            return -1;
        p->*o.field = float_value(o, f);
        return 0;
    }
    const char *opt = nullptr;
    switch (c) {
    case 'p':
    case 'u':
    case OPT_DEBUG:
        // This may move optind past a separate value, so whole_long_name has to look at the
        // option's word before take_option runs.
        opt = optional_value(argc, argv);
        if (opt && !parse_int(opt, &v))
            return -1;
        // Without a value -p means one display, while -u and --debug store the 0 that v began
        // with: no wait, and no debug action.
        if (c == 'p')
            p->print = opt ? v : 1;
        else if (c == 'u')
            p->time = v;
        else
            p->debug = v;
        return 0;
    case OPT_TT_LOG:
        // The >= leaves room for the terminating zero, which the strcpy below relies on. A path
        // that is too long is a bad option; it is not cut.
        if (strlen(optarg) >= sizeof(p->log_path))
            return -1;
        strcpy(p->log_path, optarg);
        return 0;
    default:
        break;
    }
    // What remains is read as an integer, --tt-trace-temp included, which becomes a float only
    // when it is stored.
    if (!parse_int(optarg, &v))
        return -1;
    switch (c) {
    case 'm':
        p->fan_mode = v;
        // Set for an unknown mode too, so that fan_handler can tell a wrong mode from a missing
        // one and end the command.
        p->mode_given = 1;
        if (!fan_mode_known(v))
            smu_printf(SMU_WARN, 0, "Fan mode id not in [0, 1, 2, 5, 6, 7], default is 0\n");
        break;
    case OPT_TT_TRACE_THM:
        // A source outside 0 to 3 falls back to the same one default_paras sets.
        p->trace_thm = v < 0 || v > 3 ? TRACE_HOTPOT : v;
        break;
    case OPT_TT_TRACE_TEMP:
        p->trace_temp = (float)v;
        break;
    case OPT_TT_PERIOD:
        // Zero, negative and short periods become 10 ms, so the trace loop does not run without a
        // pause between its steps.
        p->period = v < 10 ? 10 : v;
        break;
    default:
        // Reached by a code that has an option entry but no handling; the parser then prints the
        // usage and fails.
        return -1;
    }
    return 0;
}

// getopt_long also takes an unambiguous prefix of a long option; here only
// whole names are options (so "--dtf-ramp" is not taken for "--dtf-ramp-en").
static bool whole_long_name(int longindex, char **argv)
{
    // getopt_long sets the index only for a long option, so -1 stands for a short one, which has
    // no name to compare.
    if (longindex < 0)
        return true;
    // Finds the word that holds the option. With "--dtf-m 5" optind is already past the value, so
    // the option is two words back; with "--dtf-m=5" optarg points inside the word itself, which
    // is one back.
    const char *tok = optarg && argv[optind - 1] == optarg ? argv[optind - 2] : argv[optind - 1];
    const char *name = long_options[longindex].name;
    size_t n = strlen(name);
    // The compare runs over the full name from the table, so a shortened word differs where it
    // ends. The character after the name must close the word or begin its value.
    return strncmp(tok, "--", 2) == 0 && strncmp(tok + 2, name, n) == 0 && (tok[2 + n] == '\0' || tok[2 + n] == '=');
}

// 0, 1 after help or version (the command then ends), -1 on a bad option.
static int parse_command_line_paras(int argc, char **argv, struct fan_paras *p, int *result)
{
    default_paras(p);
    // getopt keeps its position in this global, so it is set back in case something in the process
    // has parsed options before.
    optind = 1;
    // Silences getopt's own messages; a bad option is reported by the lines below instead.
    opterr = 0;
    if (argc < 2) {
        printf("error para!!!\n");
        usage(argv[0]);
        return -1;
    }
    int c, longindex = -1;
    while ((c = getopt_long(argc, argv, short_options, long_options, &longindex)) != -1) {
        // Has to come before take_option, which may advance optind; argv[optind - 1] would then no
        // longer lead to the option's word.
        bool whole = whole_long_name(longindex, argv);
        // Cleared for the next round, or a short option that follows would be compared with this
        // long name.
        longindex = -1;
        // A shortened name gets the code getopt returns for an unknown option, so both end the
        // same way.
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
        // getopt also returns '?' when a required value is missing, so that case ends here too.
        if (c == '?' || take_option(p, c, argc, argv) < 0) {
            printf("error para!!!\n");
            usage(argv[0]);
            return -1;
        }
    }
    // Words left over after the options are not looked at.
    return 0;
}

// Prints the values as stored, after defaults and masking, so they can differ from what was typed.
// The trace demonstration's settings are not among them. Within the command it is reached by
// --debug 136.
void dump_command_line_paras(const struct fan_paras *p)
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

// Expects the hardware's FAN_MODE_ code, not the command's FAN_CMD_ one. Null stands for any other
// code, including a negative one, and the caller prints its own text for it.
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

// Holds the lines common to all modes; fan_info_display adds those that apply to one mode only.
static void fan_public_info_display(int dev)
{
    printf("Fan frequency:                   %dKHZ\n", get_fan_pwm_freq(dev));
    printf("Fan pluse width:                 %d\n", get_fdo_pwm_pluse_width(dev));
    printf("Fan duty cycle: \t         %d%%\n", get_fdo_pwm_duty_cycle(dev));
    printf("Fan RPM:                         %d(Revolutions Per minute)\n", get_tach_rpm(dev));
    printf("Fan spin up time:                %dms\n", get_fan_spin_up_time(dev));
    printf("Fan spin_up_duty:                %d%%\n", get_fan_spin_up_duty(dev));
}

// Reads the mode once and uses it for both the name and the choice of extra lines, so the two
// agree even if the mode changes while the state is being printed.
void fan_info_display(int dev)
{
    int mode = get_fan_pwm_mode(dev);
    const char *name = mode_name(mode);
    printf("Fan mode:                    \t %s\n", name ? name : "detect error fan mode id");
    fan_public_info_display(dev);
    if (mode == FAN_MODE_THERMAL_CRUISE) {
        // Zeroed so that a field the getter leaves alone prints as 0.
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

// ---- the command ----

static int debug_action(const struct fan_paras *p)
{
    // Passes the low eight bits on, so 60 goes through as 60 and -1 as 255. Zero does not get
    // here, because fan_run takes it for no debug action.
    if (p->debug <= 134)
        return sw_sim_temp(p->vorn_id, (uint8_t)((unsigned)p->debug & 0xFF));
    if (p->debug == 135)
        return rsmu_soft_reset_thm(p->vorn_id);
    if (p->debug == 136)
        dump_command_line_paras(p);
    // Numbers above 136 do nothing and count as success.
    return 0;
}

static void show(int dev, int times, int wait_us)
{
    for (int i = 0; i < times; i++) {
        fan_info_display(dev);
        // The wait falls between displays and not after the last: "-p 3 -u 1000" waits twice, 1000
        // microseconds each time. A count of zero or less shows nothing.
        if (wait_us > 0 && i + 1 < times)
            udelay((uint64_t)wait_us);
    }
}

// Spin-up and the mode's set-up: 0, -1, or -signo when a signal ended the
// demonstration.
static int fan_mode_setup(struct fan_paras *p, FILE *log)
{
    int mode = p->fan_mode;
    // A spin-up failure does not stop the mode's set-up; it is kept in r and decides the result
    // only if the set-up succeeds.
    int r = fan_spin_up_setup(p);
    int m;
    // Without -m this is the FAN_MODE_ code fan_run read from the hardware, while the cases are
    // FAN_CMD_ codes. The switch relies on both sets using the same number for the same mode, so
    // neither can be renumbered alone.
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
    // The set-up's own result goes first, so a -signo reaches the caller unchanged even when the
    // spin-up failed as well.
    return m < 0 ? m : r;
}

static int fan_run(struct fan_paras *p, FILE *log)
{
    int dev = p->vorn_id;
    // A failed debug action is only reported; the rest of the command still runs.
    if (p->debug && debug_action(p) < 0)
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] debug action %d failed\n", dev, p->debug);
    // Display only: the hand-over and the set-ups are skipped, so options such as -f or -T have no
    // effect next to a -p without -m. The interval from -u is used only here.
    if (p->print && !p->mode_given) {
        show(dev, p->print, p->time);
        return 0;
    }
    bool trace = p->mode_given && p->fan_mode == FAN_CMD_TRACE_THERMAL;
    struct fan_found found = {};
    // Must run before the hand-over. It notes in found whether the firmware controls the fan now,
    // and the hand-over switches that control off, so a later look would no longer tell what to
    // restore.
    if (trace && fan_trace_check(p, &found) < 0)
        return -1;
    if (fan_firmware_hand_over(p) < 0) {
        // Even after a failed hand-over a trace asks for the firmware control it found, so that
        // the command does not end with it switched off.
        if (trace)
            fan_trace_give_back(p, &found);
        return -1;
    }
    // The present mode is set up again with the new values, so -f alone changes the frequency and
    // keeps a fuse, manual or thermal cruise mode. In manual mode the duty is written too, 50
    // unless --spr-duty was given. The hand-over above still saw -1 and so took the fan from the
    // firmware.
    if (!p->mode_given)
        p->fan_mode = get_fan_pwm_mode(dev);
    int r = fan_mode_setup(p, log);
    // The demonstration hands the fan back on every exit.
    if (trace && fan_trace_give_back(p, &found) < 0 && r == 0)
        r = -1;
    // Comes after the give-back, so a trace shows the state it leaves behind. It runs after a
    // failed set-up too, and without waits between the displays.
    if (p->print)
        show(dev, p->print, 0);
    // May be -signo from a trace; a failed give-back sets -1 only over a 0 and does not hide an
    // earlier result.
    return r;
}

// Returns 0, -1, or -signo when a signal ended the demonstration. Bad options, refused values and
// a log that cannot be created end the command before the device is opened.
int fan_handler(int argc, char **argv)
{
    struct fan_paras p;
    int result = 0;
    int pr = parse_command_line_paras(argc, argv, &p, &result);
    if (pr != 0)
        return pr > 0 ? result : -1;
    if (p.mode_given && !fan_mode_known(p.fan_mode))
        return -1;
    // A mere display does not use the set-up values, so they are not checked for it.
    bool show_only = p.print && !p.mode_given;
    if (!show_only && fan_check_paras(&p) < 0)
        return -1;
    FILE *log = nullptr;
    // Once this succeeds there is no early return below: a log that was opened has to reach its
    // close, even if the device cannot be opened.
    if (p.mode_given && p.fan_mode == FAN_CMD_TRACE_THERMAL && fan_trace_prepare(&p, &log) < 0)
        return -1;
    // -d keeps a value out of scope (with its warning), so the open reports it.
    cmd_device dev;
    dev.index = p.vorn_id;
    int r = -1;
    // If the open fails, r keeps its -1 and control goes straight on to closing the log.
    if (cmd_open_device(&dev, CMD_OPEN_REPORT) >= 0) {
        r = fan_run(&p, log);
        cmd_close_device(dev.index);
    }
    // The close also syncs the file, so a log that could not be stored fails the command, and its
    // -1 replaces even a -signo.
    if (log && fan_trace_log_close(log) < 0)
        r = -1;
    return r;
}
