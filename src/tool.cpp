// The tool command: one numbered function of the firmware request catalogue
// (DPM limits and forced modes, voltages, fan, features, power and thermal
// limits, clock stretcher, voltage modes, statistics).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "commands.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

constexpr uint32_t TOOL_FUNCTIONS = 33; // 0..32; 33 means none chosen

struct tool_args {
    uint32_t clk = 0, min_freq = 0, max_freq = 0xFFFF, freq = 0, freq_step = 10, interval = 0;
    uint32_t int_id = 0, int_msg = 0, type = 0, plane_id = 0, pwm = 0, limit = 0, vid = 0;
    float voltage = 0.0f;
    int enable = -1; // -1 unset, else 0 or 1
    uint64_t pm_feature = 0;
    uint32_t amount = STRETCHER_NO_CHANGE, threshold = STRETCHER_NO_CHANGE, amount_pcc = STRETCHER_NO_CHANGE;
    uint32_t od_mode = 1, vmode = 3, curve = 0, elb_ro = 0, mode = 0, index = 0, elb_od_temp = 0;
    bool ctf = false;
    int64_t level = 0;
    uint32_t alpha = PPT_PARAM_UNCHANGED, pid_p = PPT_PARAM_UNCHANGED, pid_d = PPT_PARAM_UNCHANGED;
};

enum opt_id {
    O_PPCLK = 0x100, O_MIN_FREQ, O_MAX_FREQ, O_FREQ, O_FREQ_STEP, O_INTERVAL, O_INT_ID, O_INT_MSG, O_TYPE,
    O_PLANE, O_VOLTAGE, O_ENABLE, O_PWM, O_PM_FEATURE, O_LIMIT, O_VID, O_AMOUNT, O_THRESHOLD, O_OD_MODE,
    O_VMODE, O_CURVE, O_ELB_RO, O_MODE, O_INDEX, O_CTF, O_ELB_OD_TEMP, O_LEVEL, O_ALPHA, O_PID_P, O_PID_D,
    O_AMOUNT_PCC,
};

static const char short_options[] = "d:i:f:E:vh";
static const struct option long_options[] = {
    {"device", required_argument, nullptr, 'd'},
    {"pcieenum", required_argument, nullptr, 'E'},
    {"function", required_argument, nullptr, 'f'},
    {"ppclk_id", required_argument, nullptr, O_PPCLK},
    {"min_freq", required_argument, nullptr, O_MIN_FREQ},
    {"max_freq", required_argument, nullptr, O_MAX_FREQ},
    {"freq", required_argument, nullptr, O_FREQ},
    {"freq_step", required_argument, nullptr, O_FREQ_STEP},
    {"interval", required_argument, nullptr, O_INTERVAL},
    {"int_id", required_argument, nullptr, O_INT_ID},
    {"int_msg", required_argument, nullptr, O_INT_MSG},
    {"type", required_argument, nullptr, O_TYPE},
    {"plane_id", required_argument, nullptr, O_PLANE},
    {"voltage", required_argument, nullptr, O_VOLTAGE},
    {"enable", required_argument, nullptr, O_ENABLE},
    {"pwm", required_argument, nullptr, O_PWM},
    {"pm_feature", required_argument, nullptr, O_PM_FEATURE},
    {"limit", required_argument, nullptr, O_LIMIT},
    {"vid", required_argument, nullptr, O_VID},
    {"amount", required_argument, nullptr, O_AMOUNT},
    {"threshold", required_argument, nullptr, O_THRESHOLD},
    {"voltage_od_mode", required_argument, nullptr, O_OD_MODE},
    {"voltage_mode", required_argument, nullptr, O_VMODE},
    {"curve_feature", required_argument, nullptr, O_CURVE},
    {"elb_ro", required_argument, nullptr, O_ELB_RO},
    {"mode", required_argument, nullptr, O_MODE},
    {"index", required_argument, nullptr, O_INDEX},
    {"ctf", no_argument, nullptr, O_CTF},
    {"elb_od_temp", required_argument, nullptr, O_ELB_OD_TEMP},
    {"level", required_argument, nullptr, O_LEVEL},
    {"alpha", required_argument, nullptr, O_ALPHA},
    {"pid-p", required_argument, nullptr, O_PID_P},
    {"pid-d", required_argument, nullptr, O_PID_D},
    {"amount_pcc", required_argument, nullptr, O_AMOUNT_PCC},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// How a numeric option treats a value above its largest.
enum range_rule : uint8_t {
    R_REFUSE, // does not fit its field: an error, nothing is sent
    R_IGNORE, // a selector outside its list: the option is ignored
    R_CLAMP,  // limiter parameters: above the largest (and not "unchanged") becomes the largest
};

struct num_option {
    int id;
    uint32_t tool_args::*dst;
    uint64_t max;
    range_rule rule;
};

static const num_option num_options[] = {
    {O_PPCLK, &tool_args::clk, PPCLK_COUNT - 1, R_IGNORE},
    {O_MIN_FREQ, &tool_args::min_freq, 0xFFFF, R_REFUSE},
    {O_MAX_FREQ, &tool_args::max_freq, 0xFFFF, R_REFUSE},
    {O_FREQ, &tool_args::freq, 0xFFFF, R_REFUSE},
    {O_FREQ_STEP, &tool_args::freq_step, 0xFF, R_REFUSE},
    {O_INTERVAL, &tool_args::interval, 0xFFFF, R_REFUSE},
    {O_INT_ID, &tool_args::int_id, 0xFF, R_REFUSE},
    {O_INT_MSG, &tool_args::int_msg, 0xFFFF, R_REFUSE},
    {O_TYPE, &tool_args::type, 0xFFFFFFFF, R_REFUSE},
    {O_PLANE, &tool_args::plane_id, 0xFF, R_REFUSE},
    {O_PWM, &tool_args::pwm, 0xFFFFFFFF, R_REFUSE},
    {O_LIMIT, &tool_args::limit, 0xFFFF, R_REFUSE},
    {O_AMOUNT, &tool_args::amount, 0xF, R_REFUSE},
    {O_THRESHOLD, &tool_args::threshold, 0xF, R_REFUSE},
    {O_AMOUNT_PCC, &tool_args::amount_pcc, 0xF, R_REFUSE},
    {O_OD_MODE, &tool_args::od_mode, 3, R_IGNORE},
    {O_VMODE, &tool_args::vmode, 6, R_IGNORE},
    {O_CURVE, &tool_args::curve, 0xFFFFFFFF, R_REFUSE},
    {O_ELB_RO, &tool_args::elb_ro, 0xFF, R_REFUSE},
    {O_MODE, &tool_args::mode, 0xFFFFFFFF, R_REFUSE},
    {O_INDEX, &tool_args::index, 0xFF, R_REFUSE},
    {O_ELB_OD_TEMP, &tool_args::elb_od_temp, F2V_OD_TEMP_MASK >> 8, R_REFUSE},
    {O_ALPHA, &tool_args::alpha, 1000, R_CLAMP},
    {O_PID_P, &tool_args::pid_p, 1000, R_CLAMP},
    {O_PID_D, &tool_args::pid_d, 1000, R_CLAMP},
};

static const char *option_name(int id)
{
    for (const struct option *o = long_options; o->name; o++)
        if (o->val == id)
            return o->name;
    return "?";
}

static bool bad_value(int id, const char *text, const char *what)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:--%s \"%s\" must be %s\n", option_name(id), text, what);
    return false;
}

// Numeric options are numbers in C notation (0x hexadecimal, leading 0
// octal) with nothing after them.
static bool parse_num_option(const num_option &o, const char *text, tool_args *a)
{
    uint64_t v;
    if (!parse_u64(text, 0, &v)) {
        char what[96];
        snprintf(what, sizeof(what), "a number from 0 to %" PRIu64, (uint64_t)(o.rule == R_REFUSE ? o.max : 0xFFFFFFFFull));
        return bad_value(o.id, text, what);
    }
    if (v > o.max) {
        switch (o.rule) {
        case R_REFUSE: {
            char what[96];
            snprintf(what, sizeof(what), "a number from 0 to %" PRIu64 " (it does not fit its field)", o.max);
            return bad_value(o.id, text, what);
        }
        case R_IGNORE:
            return true;
        case R_CLAMP:
            v = v == PPT_PARAM_UNCHANGED ? v : o.max;
            break;
        }
    }
    a->*o.dst = (uint32_t)v;
    return true;
}

static bool parse_special(int id, const char *text, tool_args *a)
{
    int64_t s;
    switch (id) {
    case O_VOLTAGE:
        // A negative voltage would fall to "unforce" (below 0.00001 V) and
        // release the plane instead of forcing it.
        if (!parse_float(text, &a->voltage) || a->voltage < 0.0f)
            return bad_value(id, text, "a voltage in volts, 0 or more");
        return true;
    case O_PM_FEATURE:
        return parse_u64(text, 0, &a->pm_feature) || bad_value(id, text, "a 64-bit feature mask");
    case O_ENABLE:
        // -1 is the help text's "no change", as if the option were not given.
        if (!parse_i64(text, 0, &s) || s < -1 || s > 0xFFFFFFFFll)
            return bad_value(id, text, "1 (on), 0 (off) or -1 (no change)");
        a->enable = s == -1 ? -1 : s != 0;
        return true;
    case O_VID:
        // Two's complement in eight bits: -128..127, or 128..255 for the negative ones.
        if (!parse_i64(text, 0, &s) || s < -128 || s > 255)
            return bad_value(id, text, "a VID offset from -128 to 255 (two's complement byte)");
        a->vid = (uint32_t)(s & 0xFF);
        return true;
    case O_LEVEL:
        if (!parse_i64(text, 0, &s) || s < INT32_MIN || s > INT32_MAX)
            return bad_value(id, text, "an overclock level");
        a->level = s;
        return true;
    }
    return false;
}

// ---- help ----

static const char *const function_list[TOOL_FUNCTIONS] = {
    "smu firmware message test", "smu firmware version", "dpm mode", "random frequency mode",
    "sweep frequency mode", "force frequency under dpm limit", "smu send host interrupt", "set hard&soft limit",
    "force voltage", "force fan dpm", "force frequency", "enable pm feature", "disable pm feature",
    "display current pm feature", "restore pm feature in pptable", "set ppt limit", "set gfx tdc limit",
    "set chip hotpot limit", "set mem hotpot limit", "set soc tdc limit", "set offset vid",
    "enable clock tretcher", "enable spread spectrum", "set voltage mode", "set f2v curve feature",
    "display cks timeout info", "display power statistics info", "change ppt pm strategy",
    "display temperature limit", "get current voltage mode", "enable overclock", "enter vmin test mode",
    "set ppt limit paramter",
};

// Header texts of the detailed help; null for functions 2 to 5, whose
// headers name their mode.
static const char *const function_header[TOOL_FUNCTIONS] = {
    "smu firmware message test", "smu firmware version", nullptr, nullptr, nullptr, nullptr,
    "smu send host interrupt", "set hard&soft limit", "force voltage", "force fan dpm", "force frequency",
    "enable pm feature", "disable pm feature", "display current pm feature", "restore pm feature in pptable",
    "set ppt limit", "set gfx tdc limit", "set chip hotpot limit", "set mem hotpot limit", "set soc tdc limit",
    "set offset vid", "enable clock stretcher", "enable spread spectrum", "set voltage mode",
    "set f2v curve feature", "display cks timeout info", "display power statistics info",
    "change ppt pm strategy", "display temperature limit", "display current voltage mode",
    "enable overclock mode", "enter vmin test mode", "set ppt limit paramter",
};

static const char *const dpm_mode_header[4] = {
    "        [func %d, dpm mode]: restore product dpm frequency mode\n",
    "        [func %d, random frequency mode]: enable random frequency mode\n",
    "        [func %d, sweep frequency mode]: enable sweep frequency mode\n",
    "        [func %d, force dpm frequency]: force frequency in dpm range\n",
};

static void lines(const char *const *l)
{
    for (; *l; l++)
        printf("%s\n", *l);
}

// Lines that are formats of one number, numbered from first.
static void numbered(const char *const *l, int first)
{
    for (int n = first; *l; l++, n++)
        printf(*l, n);
}

static void help_min_max(void)
{
    printf("               --min_freq: frequency change low limit, default no change\n");
    printf("               --max_freq: frequency change high limit, default no change\n");
}

static void function_help(uint32_t f)
{
    if (f >= 2 && f <= 5)
        printf(dpm_mode_header[f - 2], f);
    else
        printf("        [func %d] %s\n", f, function_header[f]);
    if (f == 2 || f == 3 || f == 4 || f == 5 || f == 7 || f == 10) {
        printf("               --ppclk_id: specify ppclk id\n");
        printf("                         %d : specify %s (default)\n", 0, ppclk_id_to_name(0));
        for (uint32_t c = 1; c < PPCLK_COUNT; c++)
            printf("                         %d : specify %s\n", c, ppclk_id_to_name(c));
    }
    static const char *const enable_lines[] = {"               --enable: ", nullptr};
    switch (f) {
    case 3:
        printf("               --interval: frequency change interval (ms), default 0 means disable random mode\n");
        help_min_max();
        break;
    case 4:
        printf("               --interval: frequency change interval (ms), default 0 means disable sweep mode\n");
        printf("               --freq_step: frequency change step (mhz), default 10mhz\n");
        help_min_max();
        break;
    case 5:
        printf("               --freq: dpm freq(mhz), default 0 means unforce frequency\n");
        break;
    case 6:
        printf("               --int_id  : interrupt id, default 0\n");
        printf("               --int_msg : interrupt message, default 0\n");
        break;
    case 7: {
        static const char *const types[] = {
            "                         %d : software frequency uplimit, default dpm uplimit\n",
            "                         %d : software frequency downlimit, default dpm downlimit\n",
            "                         %d : hardware frequency uplimit, default dpm uplimit\n",
            "                         %d : hardware frequency downlimit, default dpm downlimit\n", nullptr};
        printf("               --type : limit type\n");
        numbered(types, 0);
        printf("               --freq: limit freq(mhz), default 0 means default dpm limit\n");
        break;
    }
    case 8:
        printf("               --plane_id: specify plane_id\n");
        printf("               --voltage:  voltage v, default 0 means unforce voltage\n");
        break;
    case 9:
        printf("               --pmw: specify pmw, default 0 means unforce\n");
        break;
    case 10:
        printf("               --freq: freq(mhz), default 0 no means\n");
        break;
    case 11:
    case 12:
        printf("               --pm_feature: specify pm feature bitmask\n");
        for (uint32_t b = 0; b < PM_FEATURE_COUNT; b++)
            printf("                         bit %d : %s\n", b, pm_feature_names[b]);
        break;
    case 15: {
        static const char *const l[] = {"               --mode: ", "                        0  :  ppt(track) limit",
                                        "                        1  :  ppm(moment) limit",
                                        "               --limit: pptlimit unit W, default 0 means restore ppt limit in pptable",
                                        nullptr};
        lines(l);
        break;
    }
    case 16:
    case 19:
        printf("               --limit: tdclimit unit A, default 0 means restore tdc limit in pptable\n");
        break;
    case 17:
    case 18:
        printf("               --limit: temperature limit unit degree, default 0 means restore temperature limit in "
               "pptable\n");
        break;
    case 20:
        printf("               --plane_id: specify plane_id\n");
        printf("               --vid: 0.00625mv one step, default 0 means no offset\n");
        break;
    case 21: {
        static const char *const l[] = {"                        0  :  disable",
                                        "                        1  :  enable",
                                        "                        unset :  no change (default)",
                                        "               --amount: set clock stretch, see below, same as amount_pcc",
                                        "               --amount_pcc: set clock stretch",
                                        "                        0  :  no stretch",
                                        nullptr};
        lines(enable_lines);
        lines(l);
        static const char *const pct[] = {"4.76", "6.67", "9.09", "12.5", "16.67"};
        for (int i = 0; i < 5; i++)
            printf("                        %d  :  %s%%\n", i + 1, pct[i]);
        printf("                        0xF  :  no change (default)\n");
        printf("               --threshold: set droop detect threshold\n");
        printf("                        0  :  always detect\n");
        static const char *const thr[] = {"2.5", "5.0", "7.5", "10.0", "12.5", "15.0", "17.5"};
        for (int i = 0; i < 7; i++)
            printf("                        %d  :  %s%%\n", i + 1, thr[i]);
        printf("                        0xF  :  no change (default)\n");
        break;
    }
    case 22: {
        static const char *const l[] = {"                        -1 :  no change (default)",
                                        "                        0  :  disable", "                        1  :  enable",
                                        nullptr};
        lines(enable_lines);
        lines(l);
        break;
    }
    case 23: {
        static const char *const od[] = {"                        %d  :  restore voltage mode in pptable\n",
                                         "                        %d  :  override voltage mode (default)\n",
                                         "                        %d  :  voltage use min of all voltage mode\n",
                                         "                        %d  :  voltage use max of all voltage mode\n",
                                         nullptr};
        static const char *const vm[] = {"                        %d  :  avfs mode\n",
                                         "                        %d  :  avfs&ss mode\n",
                                         "                        %d  :  ss mode\n",
                                         "                        %d  :  elb (elb model) mode\n",
                                         "                        %d  :  elb (power model) mode\n",
                                         "                        %d  :  elb (elb model) & ss mode\n",
                                         "                        %d  :  elb (power model) & ss mode\n",
                                         nullptr};
        printf("               --voltage_od_mode: voltage_override_mode\n");
        numbered(od, 0);
        printf("               --voltage_mode: voltage mode when --voltage_od_mode 1\n");
        numbered(vm, 0);
        break;
    }
    case 24: {
        static const char *const bits[] = {"add avfs droop margin",        "add elb&avfs temperature margin",
                                           "reduce avfs loadline margin",  "add avfs guardband",
                                           "override elb ro (use with --elb_ro)", "enable high efficiency ss curve",
                                           "add elb&avfs aging margin",    "add avfs socket margin"};
        printf("               --curve_feature: f2v curve debug feature bitmask\n");
        printf("                       0x%08x : restore default setting accord to pptable\n", F2V_RESTORE_DEFAULT);
        for (int i = 0; i < 8; i++)
            printf("                       0x%08x : %s\n", 1u << i, bits[i]);
        printf("                --elb_ro: elb override ro\n");
        printf("                --elb_od_temp: elb (power model) override Tproc temperature\n");
        break;
    }
    case 26: {
        static const char *const modes[] = {"                        %d  :  get peak current\n",
                                            "                        %d  :  get peak power\n",
                                            "                        %d  :  reset(statitisic from last reset)\n",
                                            "                        %d  :  get hotpot\n",
                                            "                        %d  :  get frequency\n",
                                            "                        %d  :  get mem per channel enter low power mode counts\n",
                                            "                        %d  :  get mem enter low power mode counts\n",
                                            nullptr};
        static const char *const planes[] = {"                        %d  :  power plane 0\n",
                                             "                        %d  :  power plane 1\n",
                                             "                        %d  :  power plane 2\n",
                                             "                        %d  :  power plane 3\n", nullptr};
        static const char *const powers[] = {"                        %d  :  card power\n",
                                             "                        %d  :  chip power\n",
                                             "                        %d  :  chip peak power\n", nullptr};
        static const char *const hot[] = {"                        %d  :  chip hotpot\n",
                                          "                        %d  :  memory hotpot\n", nullptr};
        static const char *const freq[] = {"                        %d  :  min frequency\n",
                                           "                        %d  :  max frequency\n",
                                           "                        %d  :  average frequency\n", nullptr};
        static const char *const mem[] = {"                        %d:  max of mem ch enter lowpower counts\n",
                                          "                        %d:  min of mem ch enter lowpower counts\n",
                                          "                        %d:  average of mem ch enter lowpower counts\n",
                                          nullptr};
        printf("                --mode: statitsics mode, statitisic power info from last reset\n");
        numbered(modes, 0);
        printf("                --index: statitsics mode index\n");
        printf("                    [mode %d & mode %d]\n", 0, 1);
        numbered(planes, 0);
        printf("                    [mode %d]\n", 1);
        numbered(powers, 11);
        printf("                    [mode %d]\n", 3);
        numbered(hot, 0);
        printf("                    [mode %d]\n", 4);
        numbered(freq, 0);
        printf("                    [mode %d]\n", 5);
        printf("                        %d-%d:  mem ch0-15 enter lowpower counts\n", 0, 14);
        printf("                    [mode %d]\n", 6);
        numbered(mem, 0);
        break;
    }
    case 27: {
        static const char *const l[] = {"                        %d  :  Restore Power Tracking Mode According To PPTable\n",
                                        "                        %d  :  Peakage Power Tracking Mode\n",
                                        "                        %d  :  Product Power Tracking Mode\n", nullptr};
        printf("                --mode: change power limit mode\n");
        numbered(l, 0);
        break;
    }
    case 28: {
        static const char *const l[] = {"                         %d : chip edge temperature(default)\n",
                                        "                         %d : chip average temperature\n",
                                        "                         %d : chip hotpot temperature\n",
                                        "                         %d : memory hotpot temperature\n", nullptr};
        printf("               --ctf  : select ctf limit (select wall limit on no set)\n");
        printf("               --type : temp type\n");
        numbered(l, 0);
        break;
    }
    case 30: {
        static const char *const l[] = {"               --level : over clock level",
                                        "                         0   : close over clock",
                                        "                         1-n : over clock level", nullptr};
        lines(l);
        break;
    }
    case 31: {
        static const char *const l[] = {"                        0  :  exit Vmin Test Mode",
                                        "                        1  :  enter Vmin Test Mode", nullptr};
        lines(enable_lines);
        lines(l);
        break;
    }
    case 32: {
        static const char *const l[] = {"               --mode: ",
                                        "                        0  :  ppt(track) limit (default)",
                                        "                        1  :  ppm(moment) limit",
                                        "               --alpha: 0      : restore power-on alpha value",
                                        "                        1-1000 : alpha = 1/X (ms)",
                                        "                        0xFFFF : unchange alpha (default)",
                                        "               --pid-p: 0      : restore power-on P value",
                                        "                        1-1000 : P = X/10.0",
                                        "                        0xFFFF : unchange P (default)",
                                        "               --pid-d: 0      : restore power-on D value",
                                        "                        1-1000 : D = X/10.0",
                                        "                        0xFFFF : unchange D (default)",
                                        nullptr};
        lines(l);
        break;
    }
    }
}

static void usage(const char *name, uint32_t f)
{
    printf("%s usage:\n tool: [-d devid] [-f func] ....\n", name);
    if (f < TOOL_FUNCTIONS) {
        function_help(f);
        return;
    }
    printf("    -d,--device\n");
    printf("    -E,--pcieenum (eg:07:00.0)\n");
    printf("    -f,--function\n");
    for (uint32_t i = 0; i < TOOL_FUNCTIONS; i++)
        printf("        %d: %s\n", i, function_list[i]);
    printf("    -v,--version\n");
    printf("    -h,--help\n");
}

// ---- the functions ----

// Runs steps in order and stops at the first failure.
#define STEP(call)               \
    do {                         \
        if ((ret = (call)) < 0)  \
            return ret;          \
    } while (0)

static int fn_restore_dpm(int dev, const tool_args &a)
{
    int ret;
    STEP(smu_force_dpm_frequency(dev, a.clk, 0, 0, 0));
    STEP(smu_sweep_frequency_mode(dev, a.clk, 0, 0, 0));
    STEP(smu_random_frequency_mode(dev, a.clk, 0, 0));
    STEP(smu_set_hard_min(dev, a.clk, 0));
    STEP(smu_set_hard_max(dev, a.clk, 0xFFFF));
    return ret;
}

static int fn_random(int dev, const tool_args &a)
{
    int ret;
    STEP(smu_set_hard_min(dev, a.clk, a.min_freq));
    STEP(smu_set_hard_max(dev, a.clk, a.max_freq));
    STEP(smu_random_frequency_mode(dev, a.clk, a.interval != 0, a.interval));
    return ret;
}

static int fn_sweep(int dev, const tool_args &a)
{
    int ret;
    STEP(smu_set_hard_min(dev, a.clk, a.min_freq));
    STEP(smu_set_hard_max(dev, a.clk, a.max_freq));
    STEP(smu_sweep_frequency_mode(dev, a.clk, a.interval != 0, a.interval, a.freq_step));
    return ret;
}

static int fn_limit(int dev, const tool_args &a)
{
    uint32_t up = a.freq ? a.freq : 0xFFFF;
    switch (a.type) {
    case 2:
        return smu_set_hard_max(dev, a.clk, up);
    case 3:
        return smu_set_hard_min(dev, a.clk, a.freq);
    case 1:
        return smu_set_soft_min(dev, a.clk, a.freq);
    default:
        return smu_set_soft_max(dev, a.clk, up);
    }
}

static int needs(int dev, bool given, const char *option, uint32_t f)
{
    if (!given)
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] function %d needs %s, nothing sent\n", dev, f, option);
    return given ? 0 : -1;
}

static int fn_show_features(int dev)
{
    uint64_t mask = 0;
    if (smu_get_enabled_feature(dev, &mask) < 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "[RESULT]:VORN[%d] pm feature is 0x%xll\n", dev, (uint32_t)mask);
    display_pm_feature_usage(mask);
    return 0;
}

static int fn_restore_features(int dev)
{
    int ret = smu_read_pptable(dev, nullptr, 1);
    if (ret < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] Restore PPT Limit Failed(%x)\n", dev, (unsigned)ret);
        return -1;
    }
    uint64_t f = table_u32(pptable_cache[dev], PPTABLE_FEATURES_TO_RUN);
    STEP(smu_enable_feature(dev, 0, ~f));
    return smu_enable_feature(dev, 1, f);
}

static int fn_stretcher(int dev, const tool_args &a)
{
    int ret = -1;
    if (a.enable >= 0) {
        if ((ret = smu_clock_stretcher_enable(dev, a.enable)) < 0)
            return -1;
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] clock stretcher %s success\n", dev,
                   a.enable ? "enable" : "disable");
    }
    if (a.amount != STRETCHER_NO_CHANGE || a.amount_pcc != STRETCHER_NO_CHANGE || a.threshold != STRETCHER_NO_CHANGE ||
        a.enable < 0) {
        int64_t w = smu_clock_stretcher_config(dev, a.amount, a.amount_pcc, a.threshold);
        if (w < 0)
            return -1;
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] clock stretcher configure amount %d, amount_pcc %d, threshold %d\n",
                   dev, (int)(w & 0xF), (int)(w >> 4 & 0xF), (int)(w >> 8 & 0xF));
        ret = (int)w;
    }
    return ret;
}

static int fn_f2v(int dev, const tool_args &a)
{
    // A curve word that cannot be sent leaves the ELB RO register alone too.
    if (f2v_curve_check(dev, a.curve, a.elb_od_temp) < 0)
        return -1;
    if (a.curve & F2V_OVERRIDE_ELB_RO) {
        if (a.elb_ro == 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] elb override ro must not be zero\n", dev);
            return -1;
        }
        if (smn_write(dev, R_ELB_RO_OVERRIDE, a.elb_ro) < 0)
            return -1;
    }
    return smu_set_f2v_curve_feature(dev, a.curve, a.elb_od_temp);
}

static int fn_cks(int dev)
{
    int64_t w = smu_get_cks_timeout_info(dev);
    if (w < 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU CKS DLL Timeout %d times & DDT Timeout %d times\n", dev,
               (int)(w >> 16), (int)(w & 0xFFFF));
    return (int)w;
}

static int fn_statistics(int dev, const tool_args &a)
{
    int value = 0;
    if (smu_get_power_statistics(dev, a.mode, a.index, &value) < 0)
        return -1;
    if (a.mode != 2) {
        const char *unit = a.mode == 0 ? "A" : a.mode == 1 ? "W" : a.mode == 3 ? "Degree" : a.mode == 4 ? "MHZ" : "counts";
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU Power Statistics[%d-%d] %d%s\n", dev, (int)a.mode,
                   (int)a.index, value, unit);
    }
    return 0;
}

static int fn_temperature_limit(int dev, const tool_args &a)
{
    int64_t limit = smu_get_temperature_limit(dev, a.type, a.ctf);
    if (limit < 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU %s Temperature %s Limit is %d Degree\n", dev,
               get_temp_type_name(a.type), a.ctf ? "CTF" : "Wall", (int)limit);
    return (int)limit;
}

static int fn_voltage_mode(int dev)
{
    static const char *const modes[] = {
        "[RESULT]:[VORN %d] SMU Voltage Mode is AVFS Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is AVFS & SS Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is SS Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is ELB (ELB MODEL) Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is ELB (ELB POWER) Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is ELB && SS Mode\n",
        "[RESULT]:[VORN %d] SMU Voltage Mode is ELB (ELB POWER) & SS Mode\n",
    };
    int64_t m = smu_get_voltage_mode(dev);
    if (m < 0)
        return -1;
    if (m < 7)
        smu_printf(SMU_RESULT, 0, modes[m], dev);
    return (int)m;
}

static int fn_overclock(int dev, const tool_args &a)
{
    int64_t level = smu_enable_overclock(dev, (int)a.level);
    if (level < 0)
        return -1;
    printf("[VORN %d] Enable OverClock Level %d\n", dev, (int)level);
    return 0;
}

static int fn_vmin(int dev, const tool_args &a)
{
    int enter = a.enable != 0; // unset counts as on
    int64_t w = smu_enter_vmin_test_mode(dev, enter);
    if (w < 0)
        return -1;
    printf("[VORN %d] %s Vmin Test Mode\n", dev, enter ? "Enter" : "Exit");
    if (enter)
        printf("[VORN %d] Vmin Test Frequency is %d MHZ\n", dev, (int)w);
    return (int)w;
}

static int run_function(int dev, uint32_t f, const tool_args &a)
{
    switch (f) {
    case 0:
        return smu_test_message(dev);
    case 1: {
        int64_t v = smu_get_version(dev);
        if (v < 0)
            return -1;
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU Version %d.%d.%d\n", dev, (int)(v >> 16),
                   (int)(v >> 8 & 0xFF), (int)(v & 0xFF));
        return (int)v;
    }
    case 2:
        return fn_restore_dpm(dev, a);
    case 3:
        return fn_random(dev, a);
    case 4:
        return fn_sweep(dev, a);
    case 5:
        return smu_force_dpm_frequency(dev, a.clk, a.freq != 0, a.freq, 1);
    case 6:
        return smu_send_host_interrupt(dev, a.int_id, a.int_msg);
    case 7:
        return fn_limit(dev, a);
    case 8:
        return smu_force_voltage(dev, a.plane_id & 0xFF, a.voltage >= 0.00001f, a.voltage);
    case 9:
        return smu_force_fan_pwm(dev, a.pwm != 0, a.pwm);
    case 10:
        return needs(dev, a.freq != 0, "--freq", f) < 0 ? -1 : smu_force_frequency(dev, a.clk, a.freq);
    case 11:
    case 12:
        return smu_enable_feature(dev, f == 11, a.pm_feature);
    case 13:
        return fn_show_features(dev);
    case 14:
        return fn_restore_features(dev);
    case 15:
        return smu_set_ppt_limit(dev, a.mode != 0, a.limit);
    case 16:
        return smu_set_gfx_tdc_limit(dev, a.limit);
    case 17:
        return smu_set_thotpot_limit(dev, a.limit);
    case 18:
        return smu_set_thbm_limit(dev, a.limit);
    case 19:
        return smu_set_soc_tdc_limit(dev, a.limit);
    case 20:
        return smu_set_offset_vid(dev, a.plane_id, (int8_t)(uint8_t)a.vid);
    case 21:
        return fn_stretcher(dev, a);
    case 22:
        return needs(dev, a.enable >= 0, "--enable", f) < 0 ? -1 : smu_spread_spectrum_enable(dev, a.enable);
    case 23:
        return smu_set_voltage_mode(dev, 0, a.vmode, a.od_mode);
    case 24:
        return fn_f2v(dev, a);
    case 25:
        return fn_cks(dev);
    case 26:
        return fn_statistics(dev, a);
    case 27:
        return smu_change_ppt_pm_strategy(dev, a.mode);
    case 28:
        return fn_temperature_limit(dev, a);
    case 29:
        return fn_voltage_mode(dev);
    case 30:
        return fn_overclock(dev, a);
    case 31:
        return fn_vmin(dev, a);
    case 32:
        return smu_set_ppt_limit_paramter(dev, a.mode != 0, a.alpha, a.pid_p, a.pid_d);
    }
    return -1;
}

int tool_handler(int argc, char **argv)
{
    int device = 0;
    uint32_t function = TOOL_FUNCTIONS;
    const char *pcie = nullptr;
    tool_args a;

    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        uint64_t f;
        switch (c) {
        case 'd':
            if (!parse_device_index(optarg, 10, &device))
                return -1;
            continue;
        case 'E':
            pcie = optarg;
            continue;
        case 'f':
            if (!parse_u64(optarg, 0, &f)) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:function \"%s\" is not a number\n", optarg);
                return -1;
            }
            function = f < TOOL_FUNCTIONS ? (uint32_t)f : 0;
            continue;
        case O_CTF:
            a.ctf = true;
            continue;
        case 'v':
            printf("Version %d.%d.%d(%s-%x), Develop\n", 0, 12, 0, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
            return 0;
        case 'h':
            usage(argv[0], function);
            return -1;
        }
        if (c < O_PPCLK) { // '-i' and anything unrecognised
            usage(argv[0], function);
            return -1;
        }
        const num_option *o = nullptr;
        for (const auto &n : num_options)
            if (n.id == c)
                o = &n;
        if (o ? !parse_num_option(*o, optarg, &a) : !parse_special(c, optarg, &a))
            return -1;
    }

    if (function == TOOL_FUNCTIONS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:%s: no function chosen (-f), nothing sent; see %s -h\n", argv[0], argv[0]);
        return -1;
    }
    if (pcie && (device = smn_resolve_pcieenum(pcie)) < 0)
        return -1;
    if (smn_open(device) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] cannot open the device\n", device);
        return -1;
    }
    int ret = run_function(device, function, a);
    smn_close(device);
    return ret;
}
