// The tool command: one numbered function of the firmware request catalogue
// (DPM limits and forced modes, voltages, fan, features, power and thermal
// limits, clock stretcher, voltage modes, statistics).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "cmd_options.h"
#include "cmd_prelude.h"
#include "commands.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/parse.h"
#include "libsmu/util/version.h"
#include "smn/smn.h"

// Doubles as the length of functions[] and as the mark for "no -f given", so the test f <
// TOOL_FUNCTIONS proves both that a function was chosen and that it can index the array. Raise it
// together with each record added at the end; the mark then moves along by itself.
constexpr uint32_t TOOL_FUNCTIONS = 33; // 0..32; 33 means none chosen

// The option values of all functions, gathered by tool_handler and handed read-only to the one
// function that runs. A function also sees fields the user never gave, so each default must be a
// harmless or meaningful request: min_freq 0 and max_freq 0xFFFF leave the range open, freq 0,
// limit 0 and pwm 0 ask for a restore or a release, as the help texts describe.
struct tool_args {
    uint32_t clk = 0, min_freq = 0, max_freq = 0xFFFF, freq = 0, freq_step = 10, interval = 0;
    uint32_t int_id = 0, int_msg = 0, type = 0, plane_id = 0, pwm = 0, limit = 0, vid = 0;
    // Stays 0 when the option is absent, which fn_force_voltage turns into a release of the plane.
    float voltage = 0.0f;
    int enable = -1; // -1 unset, else 0 or 1
    // Needs 64 bits, so it cannot be a target of num_options, whose member pointers are uint32_t;
    // parse_special fills it.
    uint64_t pm_feature = 0;
    // STRETCHER_NO_CHANGE also tells fn_stretcher whether any of the three was given.
    uint32_t amount = STRETCHER_NO_CHANGE, threshold = STRETCHER_NO_CHANGE, amount_pcc = STRETCHER_NO_CHANGE;
    // With od_mode 1 and vmode 3 as defaults, function 23 without options asks for an override to
    // voltage mode 3, not for a restore; a restore needs --voltage_od_mode 0.
    uint32_t od_mode = 1, vmode = 3, curve = 0, elb_ro = 0, mode = 0, index = 0, elb_od_temp = 0;
    bool ctf = false;
    int64_t level = 0;
    // Starting at PPT_PARAM_UNCHANGED lets function 32 change one parameter, for example --alpha
    // 200, and leave both PID values as they are.
    uint32_t alpha = PPT_PARAM_UNCHANGED, pid_p = PPT_PARAM_UNCHANGED, pid_d = PPT_PARAM_UNCHANGED;
};

// Ids of the options that have no letter. They start at 0x100, above any character getopt_long
// returns for a short option or an error ('?'). tool_handler accepts the span from O_PPCLK to
// O_AMOUNT_PCC, so a new id belongs before O_AMOUNT_PCC, or that test must be changed too.
enum opt_id {
    O_PPCLK = 0x100, O_MIN_FREQ, O_MAX_FREQ, O_FREQ, O_FREQ_STEP, O_INTERVAL, O_INT_ID, O_INT_MSG, O_TYPE,
    O_PLANE, O_VOLTAGE, O_ENABLE, O_PWM, O_PM_FEATURE, O_LIMIT, O_VID, O_AMOUNT, O_THRESHOLD, O_OD_MODE,
    O_VMODE, O_CURVE, O_ELB_RO, O_MODE, O_INDEX, O_CTF, O_ELB_OD_TEMP, O_LEVEL, O_ALPHA, O_PID_P, O_PID_D,
    O_AMOUNT_PCC,
};

// A colon after a letter means it takes an argument. 'i' is scanned with its argument but has no
// case in tool_handler, so it ends in the usage text.
static const char short_options[] = "d:i:f:E:vh";
// With a null flag pointer in each row, getopt_long returns the last column: a letter shared with
// the short form, or an opt_id. An exact name wins over a longer one, so --freq is not confused
// with --freq_step, nor --amount with --amount_pcc. The all-zero row ends the list both for
// getopt_long and for option_name.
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
CMD_EXPORT_OPTIONS(tool, "tool", long_options, short_options);

// How a numeric option treats a value above its largest.
enum range_rule : uint8_t {
    R_REFUSE, // does not fit its field: an error, nothing is sent
    R_IGNORE, // a selector outside its list: the option is ignored
    R_CLAMP,  // limiter parameters: above the largest (and not "unchanged") becomes the largest
};

// One plain numeric option: which tool_args member receives it and how large it may be. max must
// fit 32 bits, because parse_num_option narrows the checked value to uint32_t when it stores it.
struct num_option {
    int id;
    uint32_t tool_args::*dst;
    uint64_t max;
    range_rule rule;
};

// An option listed here needs no code of its own; one that is signed, fractional or 64 bits wide
// goes to parse_special. These limits follow the width of the field or the size of the list and
// hold for all functions; narrower limits of a single function belong in its record's range. The
// largest elb_od_temp is taken from its mask shifted down 8 bits, so it follows the mask if that
// changes.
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

// Finds the row for an option id, both while parsing and when option_value reads the field back.
static const num_option *find_num_option(int id)
{
    for (const auto &n : num_options)
        if (n.id == id)
            return &n;
    // Not an error: tool_handler takes null as the sign to use parse_special.
    return nullptr;
}

// Maps an id back to the name the user typed, so error lines and the option table cannot drift
// apart; O_OD_MODE, for instance, gives "voltage_od_mode".
static const char *option_name(int id)
{
    // Walks to the row with the null name, so that row must stay last.
    for (const struct option *o = long_options; o->name; o++)
        if (o->val == id)
            return o->name;
    return "?";
}

// Numeric options are numbers in C notation (0x hexadecimal, leading 0
// octal) with nothing after them.
static bool parse_num_option(const num_option &o, const char *text, tool_args *a)
{
    uint64_t v;
    // The refusing options leave both the syntax and the limit to parse_option_u64. The other two
    // rules parse first and look at the limit afterwards, since a large value is no error for
    // them; text that is not a number still is.
    if (o.rule == R_REFUSE) {
        if (!parse_option_u64(option_name(o.id), text, o.max, &v))
            return false;
    } else if (!parse_u64(text, 0, &v)) {
        return option_error(option_name(o.id), text, "a number from 0 to 4294967295");
    } else if (v > o.max) {
        // The field keeps what it had, which is the default or the value of an earlier use of the
        // same option. --voltage_mode 9 alone therefore leaves vmode at 3.
        if (o.rule == R_IGNORE)
            return true;
        // The "unchanged" value lies above the largest, so it has to be let through before
        // clamping or it would turn into a real setting. --alpha 1500 is stored as 1000, while
        // PPT_PARAM_UNCHANGED is stored as it is.
        v = v == PPT_PARAM_UNCHANGED ? v : o.max; // R_CLAMP
    }
    // The cast loses nothing: v is at most o.max here, or is the "unchanged" value.
    a->*o.dst = (uint32_t)v;
    return true;
}

// Parses the options whose values do not fit the plain unsigned scheme of num_options. On bad text
// it prints an error naming the option and returns false, and tool_handler then stops before a
// device is opened.
static bool parse_special(int id, const char *text, tool_args *a)
{
    const char *name = option_name(id);
    int64_t s;
    switch (id) {
    case O_VOLTAGE:
        // A negative voltage would fall to "unforce" (below 0.00001 V) and
        // release the plane instead of forcing it.
        if (!parse_float(text, &a->voltage) || a->voltage < 0.0f)
            return option_error(name, text, "a voltage in volts, 0 or more");
        return true;
    case O_PM_FEATURE:
        // option_error runs just when the parse fails; any 64-bit value is accepted, including 0.
        return parse_u64(text, 0, &a->pm_feature) || option_error(name, text, "a 64-bit feature mask");
    case O_ENABLE:
        // -1 is the help text's "no change", as if the option were not given.
        if (!parse_i64(text, 0, &s) || s < -1 || s > 0xFFFFFFFFll)
            return option_error(name, text, "1 (on), 0 (off) or -1 (no change)");
        // Anything but 0 and -1 counts as on, so --enable 2 stores 1. After this the field holds
        // one of -1, 0 and 1, which the functions test with >= 0 or != 0.
        a->enable = s == -1 ? -1 : s != 0;
        return true;
    case O_VID:
        // Two's complement in eight bits: -128..127, or 128..255 for the negative ones.
        if (!parse_i64(text, 0, &s) || s < -128 || s > 255)
            return option_error(name, text, "a VID offset from -128 to 255 (two's complement byte)");
        // Both spellings of a negative offset end as the same byte: -1 and 255 both store 0xFF,
        // and fn_offset_vid turns that back into -1.
        a->vid = (uint32_t)(s & 0xFF);
        return true;
    case O_LEVEL:
        // Keeps the value within int, because fn_overclock casts it to one. Negative levels pass
        // here and are refused later by the range in function 30's record.
        if (!parse_i64(text, 0, &s) || s < INT32_MIN || s > INT32_MAX)
            return option_error(name, text, "an overclock level");
        a->level = s;
        return true;
    }
    // Reached by an id that has neither a row in num_options nor a case above. The command then
    // ends with -1 and prints nothing, so a new option needs one or the other.
    return false;
}

// Runs steps in order and stops at the first failure.
#define STEP(call)               \
    do {                         \
        if ((ret = (call)) < 0)  \
            return ret;          \
    } while (0)

// Undoes what functions 3, 4, 5 and 7 may have left on one clock: the forced frequency, the sweep
// and the random mode are switched off first, then the hard limits are opened to the full 0 to
// 0xFFFF. A failure part-way leaves the later steps undone. It acts on the clock of --ppclk_id
// alone, clock 0 by default.
static int fn_restore_dpm(int dev, const tool_args &a)
{
    // STEP assigns to a local named ret and returns from the enclosing function, so each function
    // that uses it must declare one.
    int ret;
    STEP(smu_force_dpm_frequency(dev, a.clk, 0, 0, 0));
    STEP(smu_sweep_frequency_mode(dev, a.clk, 0, 0, 0));
    STEP(smu_random_frequency_mode(dev, a.clk, 0, 0));
    STEP(smu_set_hard_min(dev, a.clk, 0));
    STEP(smu_set_hard_max(dev, a.clk, 0xFFFF));
    return ret;
}

// The limits are set before the mode is switched on, so the random frequencies start inside the
// requested range. Without --interval the mode is switched off, yet the hard limits are still
// sent, as 0 and 0xFFFF unless given.
static int fn_random(int dev, const tool_args &a)
{
    int ret;
    STEP(smu_set_hard_min(dev, a.clk, a.min_freq));
    STEP(smu_set_hard_max(dev, a.clk, a.max_freq));
    STEP(smu_random_frequency_mode(dev, a.clk, a.interval != 0, a.interval));
    return ret;
}

// Same order as fn_random, range first and mode second, with the step width as an additional
// parameter. An interval of 0 switches the sweep off.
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
    // For an upper limit a frequency of 0 would pin the clock to the bottom, so 0 is read as "no
    // limit" and sent as 0xFFFF. The lower limits use a.freq directly, since 0 is already the open
    // end there.
    uint32_t up = a.freq ? a.freq : 0xFFFF;
    switch (a.type) {
    case 2:
        return smu_set_hard_max(dev, a.clk, up);
    case 3:
        return smu_set_hard_min(dev, a.clk, a.freq);
    case 1:
        return smu_set_soft_min(dev, a.clk, a.freq);
    // Type 0, the default, and any number above 3 set the soft upper limit.
    default:
        return smu_set_soft_max(dev, a.clk, up);
    }
}

// Reads the mask of enabled features back from the firmware and lets display_pm_feature_usage
// break it down; nothing is changed.
static int fn_show_features(int dev, const tool_args &)
{
    uint64_t mask = 0;
    if (smu_get_enabled_feature(dev, &mask) < 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "[RESULT]:VORN[%d] pm feature is 0x%xll\n", dev, (uint32_t)mask);
    display_pm_feature_usage(mask);
    return 0;
}

// Puts the features back to what the power-play table asks for, in two requests: first everything
// the table does not name is switched off, then what it names is switched on.
static int fn_restore_features(int dev, const tool_args &)
{
    // This read has to succeed before pptable_cache[dev] is used below; going on after a failure
    // would derive the feature set from a table that was not read.
    int ret = smu_read_pptable(dev, nullptr, 1);
    if (ret < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] Restore PPT Limit Failed(%x)\n", dev, (unsigned)ret);
        return -1;
    }
    // A 32-bit field widened to 64 bits, so the upper half of f is zero and the upper half of ~f
    // is all ones. With f = 0x5 the first request disables every bit except 0 and 2, bits 32 to 63
    // included, and the second enables bits 0 and 2.
    uint64_t f = regfields::le32(pptable_cache[dev], PPTABLE_FEATURES_TO_RUN);
    STEP(smu_enable_feature(dev, 0, ~f));
    return smu_enable_feature(dev, 1, f);
}

// Handles two independent requests, switching and configuring. --enable alone does just the first,
// a strength or threshold alone just the second, and both together run in that order.
static int fn_stretcher(int dev, const tool_args &a)
{
    // Always replaced before the return: when enable is unset the second block runs, otherwise the
    // first one does.
    int ret = -1;
    if (a.enable >= 0) {
        if ((ret = smu_clock_stretcher_enable(dev, a.enable)) < 0)
            return -1;
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] clock stretcher %s success\n", dev,
                   a.enable ? "enable" : "disable");
    }
    // The last condition makes a call without options useful: it sends three "no change" values
    // and prints the settings found in the word that comes back. With --enable 1 and nothing else
    // this block is skipped.
    if (a.amount != STRETCHER_NO_CHANGE || a.amount_pcc != STRETCHER_NO_CHANGE || a.threshold != STRETCHER_NO_CHANGE ||
        a.enable < 0) {
        int64_t w = smu_clock_stretcher_config(dev, a.amount, a.amount_pcc, a.threshold);
        if (w < 0)
            return -1;
        // Printed from the returned word and not from the arguments, so a field left at "no
        // change" shows its actual setting.
        uint32_t f[3];
        stretcher_fields((uint32_t)w, f);
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] clock stretcher configure amount %d, amount_pcc %d, threshold %d\n",
                   dev, (int)f[0], (int)f[1], (int)f[2]);
        // Replaces the result of the enable step, so the configuration word is what the caller
        // gets whenever this block has run.
        ret = (int)w;
    }
    return ret;
}

// Three stages, each a condition for the next: check the curve word, write the ELB RO register if
// the word asks for the override, then send the word.
static int fn_f2v(int dev, const tool_args &a)
{
    // A curve word that cannot be sent leaves the ELB RO register alone too.
    if (f2v_curve_check(dev, a.curve, a.elb_od_temp) < 0)
        return -1;
    // The register is written before the curve word that refers to it, so the override value is
    // already in place when the firmware acts on the word. If the write fails, the word is not
    // sent. Without this bit --elb_ro has no effect, and with it the default of 0 is refused.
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

static int fn_cks(int dev, const tool_args &)
{
    // The counters are reported, so a firmware that cannot give them is a
    // failure here, not "no time-outs".
    int64_t w = smu_read_cks_timeout_info(dev);
    if (w < 0)
        return -1;
    // Two counters share the word: DLL time-outs above bit 16, DDT time-outs in the low 16 bits.
    // 0x00030002 prints 3 and 2.
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU CKS DLL Timeout %d times & DDT Timeout %d times\n", dev,
               (int)(w >> 16), (int)(w & 0xFFFF));
    return (int)w;
}

// Queries one statistic chosen by mode and index. Mode has already been held to 0..6 by the range
// in the record, while index is passed on as parsed.
static int fn_statistics(int dev, const tool_args &a)
{
    int value = 0;
    if (smu_get_power_statistics(dev, a.mode, a.index, &value) < 0)
        return -1;
    // Mode 2 resets the statistics and has no value to show.
    if (a.mode != 2) {
        // The two low-power counters, modes 5 and 6, take the last branch. Mode 3 with a value of
        // 71 ends the line with "71Degree".
        const char *unit = a.mode == 0 ? "A" : a.mode == 1 ? "W" : a.mode == 3 ? "Degree" : a.mode == 4 ? "MHZ" : "counts";
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU Power Statistics[%d-%d] %d%s\n", dev, (int)a.mode,
                   (int)a.index, value, unit);
    }
    return 0;
}

// Reports one of two limits of the same sensor: the CTF one with --ctf, otherwise the wall limit.
// The limit itself is also the return value.
static int fn_temperature_limit(int dev, const tool_args &a)
{
    int64_t limit = smu_get_temperature_limit(dev, a.type, a.ctf);
    if (limit < 0)
        return -1;
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU %s Temperature %s Limit is %d Degree\n", dev,
               get_temp_type_name(a.type), a.ctf ? "CTF" : "Wall", (int)limit);
    return (int)limit;
}

static int fn_voltage_mode(int dev, const tool_args &)
{
    // Indexed by the mode number the firmware returns, in the same order as the --voltage_mode
    // list of function 23, so the two must be changed together. Each text serves as the printf
    // format and must keep exactly one %d for the device.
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
    // Guards the array. A mode of 7 or more prints no line but is still returned as a success.
    if (m < 7)
        smu_printf(SMU_RESULT, 0, modes[m], dev);
    return (int)m;
}

// Level 0, the default, closes overclocking. The printed level is the one smu_enable_overclock
// returned, which need not be read as an echo of the argument.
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
    // The result carries the test frequency when the mode is entered, so it is printed in that
    // case alone. The lines below appear after the request has succeeded, never before.
    int64_t w = smu_enter_vmin_test_mode(dev, enter);
    if (w < 0)
        return -1;
    printf("[VORN %d] %s Vmin Test Mode\n", dev, enter ? "Enter" : "Exit");
    if (enter)
        printf("[VORN %d] Vmin Test Frequency is %d MHZ\n", dev, (int)w);
    return (int)w;
}

static int fn_test(int dev, const tool_args &)
{
    return smu_test_message(dev);
}

static int fn_version(int dev, const tool_args &)
{
    int64_t v = smu_get_version(dev);
    if (v < 0)
        return -1;
    // The version is packed with the major number above bit 16 and one byte each for the other
    // two: 0x00500C03 prints as 80.12.3. The packed word is returned, so a success is normally not
    // 0.
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] SMU Version %d.%d.%d\n", dev, (int)(v >> 16), (int)(v >> 8 & 0xFF),
               (int)(v & 0xFF));
    return (int)v;
}

// A frequency of 0 is sent as "do not force", which makes the same function both set and release.
// The force is one of the states fn_restore_dpm clears.
static int fn_force_dpm(int dev, const tool_args &a)
{
    return smu_force_dpm_frequency(dev, a.clk, a.freq != 0, a.freq, 1);
}

// Both values default to 0, so function 6 without options still sends interrupt 0 with message 0.
// The option limits keep the id within 8 bits and the message within 16.
static int fn_host_interrupt(int dev, const tool_args &a)
{
    return smu_send_host_interrupt(dev, a.int_id, a.int_msg);
}

static int fn_force_voltage(int dev, const tool_args &a)
{
    // The voltage counts as given from 0.00001 V up; anything smaller releases the plane. A
    // tolerance replaces a test against exactly 0, so 0.85 forces and 0.000001 does not.
    return smu_force_voltage(dev, a.plane_id & 0xFF, a.voltage >= 0.00001f, a.voltage);
}

// A duty of 0 releases the fan, so 0 cannot be forced as a duty; the lowest value that forces is
// 1.
static int fn_fan(int dev, const tool_args &a)
{
    return smu_force_fan_pwm(dev, a.pwm != 0, a.pwm);
}

// Unlike function 5 it has no release, so its record demands --freq and a.freq is never 0 here.
static int fn_force_frequency(int dev, const tool_args &a)
{
    return smu_force_frequency(dev, a.clk, a.freq);
}

// The mask names the features to switch on by bit, numbered as in the detailed help: 0x5 stands
// for bits 0 and 2. Without --pm_feature the mask is 0 and names none.
static int fn_enable_features(int dev, const tool_args &a)
{
    return smu_enable_feature(dev, 1, a.pm_feature);
}

static int fn_disable_features(int dev, const tool_args &a)
{
    return smu_enable_feature(dev, 0, a.pm_feature);
}

// The mode is reduced to a flag, 0 for the track limit and 1 for the moment limit; the record's
// range refuses other numbers before they could all turn into 1.
static int fn_ppt(int dev, const tool_args &a)
{
    return smu_set_ppt_limit(dev, a.mode != 0, a.limit);
}

static int fn_gfx_tdc(int dev, const tool_args &a)
{
    return smu_set_gfx_tdc_limit(dev, a.limit);
}

static int fn_thotspot(int dev, const tool_args &a)
{
    return smu_set_thotpot_limit(dev, a.limit);
}

static int fn_thbm(int dev, const tool_args &a)
{
    return smu_set_thbm_limit(dev, a.limit);
}

static int fn_soc_tdc(int dev, const tool_args &a)
{
    return smu_set_soc_tdc_limit(dev, a.limit);
}

// Undoes the byte form made by parse_special: the stored 0xFF becomes -1, and --vid 200 is applied
// as -56. Going through uint8_t before int8_t restores the sign that the unsigned field lost.
static int fn_offset_vid(int dev, const tool_args &a)
{
    return smu_set_offset_vid(dev, a.plane_id, (int8_t)(uint8_t)a.vid);
}

// The record's needs entry stops a call with enable at -1, so 0 or 1 arrives here.
static int fn_spread_spectrum(int dev, const tool_args &a)
{
    return smu_spread_spectrum_enable(dev, a.enable);
}

// Both selectors were either in their lists or left at their defaults, so no further check is
// made. The voltage mode matters for od_mode 1, where it names the mode to override with.
static int fn_set_voltage_mode(int dev, const tool_args &a)
{
    return smu_set_voltage_mode(dev, 0, a.vmode, a.od_mode);
}

static int fn_ppt_strategy(int dev, const tool_args &a)
{
    return smu_change_ppt_pm_strategy(dev, a.mode);
}

// All three parameters are sent in one call. Those not given carry PPT_PARAM_UNCHANGED, while an
// explicit 0 asks for the power-on value, so the two must not be mixed up.
static int fn_ppt_parameters(int dev, const tool_args &a)
{
    return smu_set_ppt_limit_paramter(dev, a.mode != 0, a.alpha, a.pid_p, a.pid_d);
}

// ---- one record per function ----

// Help lines of the functions' options, each printed as a line of its own.
static const char *const help_3[] = {
    "               --interval: frequency change interval (ms), default 0 means disable random mode",
    "               --min_freq: frequency change low limit, default no change",
    "               --max_freq: frequency change high limit, default no change",
    nullptr};
// The list stops at its nullptr entry, which function_help relies on; a list without it would be
// read past its end.
static const char *const help_4[] = {
    "               --interval: frequency change interval (ms), default 0 means disable sweep mode",
    "               --freq_step: frequency change step (mhz), default 10mhz",
    "               --min_freq: frequency change low limit, default no change",
    "               --max_freq: frequency change high limit, default no change",
    nullptr};
static const char *const help_5[] = {
    "               --freq: dpm freq(mhz), default 0 means unforce frequency",
    nullptr};
static const char *const help_6[] = {
    "               --int_id  : interrupt id, default 0",
    "               --int_msg : interrupt message, default 0",
    nullptr};
static const char *const help_7[] = {
    "               --type : limit type",
    "                         0 : software frequency uplimit, default dpm uplimit",
    "                         1 : software frequency downlimit, default dpm downlimit",
    "                         2 : hardware frequency uplimit, default dpm uplimit",
    "                         3 : hardware frequency downlimit, default dpm downlimit",
    "               --freq: limit freq(mhz), default 0 means default dpm limit",
    nullptr};
static const char *const help_8[] = {
    "               --plane_id: specify plane_id",
    "               --voltage:  voltage v, default 0 means unforce voltage",
    nullptr};
static const char *const help_9[] = {
    "               --pmw: specify pmw, default 0 means unforce",
    nullptr};
static const char *const help_10[] = {
    "               --freq: freq(mhz), default 0 no means",
    nullptr};
// Shared by functions 11 and 12, which differ just in the direction; the bit names are added by
// function_help because both records set features.
static const char *const help_11[] = {
    "               --pm_feature: specify pm feature bitmask",
    nullptr};
static const char *const help_15[] = {
    "               --mode: ",
    "                        0  :  ppt(track) limit",
    "                        1  :  ppm(moment) limit",
    "               --limit: pptlimit unit W, default 0 means restore ppt limit in pptable",
    nullptr};
// Shared by functions 16 and 19, so the wording has to suit both current limits.
static const char *const help_16[] = {
    "               --limit: tdclimit unit A, default 0 means restore tdc limit in pptable",
    nullptr};
// Shared by functions 17 and 18, the chip and the memory temperature limits.
static const char *const help_17[] = {
    "               --limit: temperature limit unit degree, default 0 means restore temperature limit in pptable",
    nullptr};
static const char *const help_20[] = {
    "               --plane_id: specify plane_id",
    "               --vid: 0.00625mv one step, default 0 means no offset",
    nullptr};
static const char *const help_21[] = {
    "               --enable: ",
    "                        0  :  disable",
    "                        1  :  enable",
    "                        unset :  no change (default)",
    "               --amount: set clock stretch, see below, same as amount_pcc",
    "               --amount_pcc: set clock stretch",
    "                        0  :  no stretch",
    "                        1  :  4.76%",
    "                        2  :  6.67%",
    "                        3  :  9.09%",
    "                        4  :  12.5%",
    "                        5  :  16.67%",
    "                        0xF  :  no change (default)",
    "               --threshold: set droop detect threshold",
    "                        0  :  always detect",
    "                        1  :  2.5%",
    "                        2  :  5.0%",
    "                        3  :  7.5%",
    "                        4  :  10.0%",
    "                        5  :  12.5%",
    "                        6  :  15.0%",
    "                        7  :  17.5%",
    "                        0xF  :  no change (default)",
    nullptr};
// The default listed here is what the record of function 22 turns away, since a request for no
// change has nothing to send.
static const char *const help_22[] = {
    "               --enable: ",
    "                        -1 :  no change (default)",
    "                        0  :  disable",
    "                        1  :  enable",
    nullptr};
static const char *const help_23[] = {
    "               --voltage_od_mode: voltage_override_mode",
    "                        0  :  restore voltage mode in pptable",
    "                        1  :  override voltage mode (default)",
    "                        2  :  voltage use min of all voltage mode",
    "                        3  :  voltage use max of all voltage mode",
    "               --voltage_mode: voltage mode when --voltage_od_mode 1",
    "                        0  :  avfs mode",
    "                        1  :  avfs&ss mode",
    "                        2  :  ss mode",
    "                        3  :  elb (elb model) mode",
    "                        4  :  elb (power model) mode",
    "                        5  :  elb (elb model) & ss mode",
    "                        6  :  elb (power model) & ss mode",
    nullptr};
static const char *const help_24[] = {
    "               --curve_feature: f2v curve debug feature bitmask",
    "                       0x80000000 : restore default setting accord to pptable",
    "                       0x00000001 : add avfs droop margin",
    "                       0x00000002 : add elb&avfs temperature margin",
    "                       0x00000004 : reduce avfs loadline margin",
    "                       0x00000008 : add avfs guardband",
    "                       0x00000010 : override elb ro (use with --elb_ro)",
    "                       0x00000020 : enable high efficiency ss curve",
    "                       0x00000040 : add elb&avfs aging margin",
    "                       0x00000080 : add avfs socket margin",
    "                --elb_ro: elb override ro",
    "                --elb_od_temp: elb (power model) override Tproc temperature",
    nullptr};
static const char *const help_26[] = {
    "                --mode: statitsics mode, statitisic power info from last reset",
    "                        0  :  get peak current",
    "                        1  :  get peak power",
    "                        2  :  reset(statitisic from last reset)",
    "                        3  :  get hotpot",
    "                        4  :  get frequency",
    "                        5  :  get mem per channel enter low power mode counts",
    "                        6  :  get mem enter low power mode counts",
    "                --index: statitsics mode index",
    "                    [mode 0 & mode 1]",
    "                        0  :  power plane 0",
    "                        1  :  power plane 1",
    "                        2  :  power plane 2",
    "                        3  :  power plane 3",
    "                    [mode 1]",
    "                        11  :  card power",
    "                        12  :  chip power",
    "                        13  :  chip peak power",
    "                    [mode 3]",
    "                        0  :  chip hotpot",
    "                        1  :  memory hotpot",
    "                    [mode 4]",
    "                        0  :  min frequency",
    "                        1  :  max frequency",
    "                        2  :  average frequency",
    "                    [mode 5]",
    "                        0-14:  mem ch0-15 enter lowpower counts",
    "                    [mode 6]",
    "                        0:  max of mem ch enter lowpower counts",
    "                        1:  min of mem ch enter lowpower counts",
    "                        2:  average of mem ch enter lowpower counts",
    nullptr};
static const char *const help_27[] = {
    "                --mode: change power limit mode",
    "                        0  :  Restore Power Tracking Mode According To PPTable",
    "                        1  :  Peakage Power Tracking Mode",
    "                        2  :  Product Power Tracking Mode",
    nullptr};
static const char *const help_28[] = {
    "               --ctf  : select ctf limit (select wall limit on no set)",
    "               --type : temp type",
    "                         0 : chip edge temperature(default)",
    "                         1 : chip average temperature",
    "                         2 : chip hotpot temperature",
    "                         3 : memory hotpot temperature",
    nullptr};
static const char *const help_30[] = {
    "               --level : over clock level",
    "                         0   : close over clock",
    "                         1-n : over clock level",
    nullptr};
static const char *const help_31[] = {
    "               --enable: ",
    "                        0  :  exit Vmin Test Mode",
    "                        1  :  enter Vmin Test Mode",
    nullptr};
// The 0xFFFF and 1 to 1000 in these lines go with the clamping rows of num_options; a change to
// those limits has to be made in both places.
static const char *const help_32[] = {
    "               --mode: ",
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

// A value an option may take for one function (what its help lists), when
// that is narrower than what the option's field holds.
struct option_range {
    // An id of 0 marks an unused slot. No option has that id, because letters and opt_id values
    // are all above it.
    int id = 0; // 0: none
    int64_t lo = 0, hi = 0;
};

// All that the command knows about one function: its help, its limits and the code to run. The
// records use designated initialisers, which C++ requires in declaration order, so moving a member
// here means reordering the records.
struct tool_function {
    const char *name;                  // line of the general help
    const char *header;                // header of the detailed help
    const char *mode = nullptr;        // functions 2 to 5: the mode named in the header
    bool clocks = false;               // the detailed help lists the clock ids first
    bool features = false;             // ... and the feature bits after its lines
    const char *const *help = nullptr; // the option lines of the detailed help
    // function_accepts knows how to recognise an absent option for O_FREQ and O_ENABLE alone. Any
    // other id placed here counts as given, so a new one needs its own test there.
    int needs = 0;                     // an option without which nothing is sent, or 0
    // Room for two limits per function; slots that a record leaves out keep id 0 and are skipped.
    option_range range[2] = {};
    // Must be set in each record: an omitted one is a null pointer, and tool_handler calls it
    // without a check. A negative result means failure, and some functions return the value they
    // read.
    int (*run)(int dev, const tool_args &a);
};

// The position in this array is the number the user gives with -f, so records may be added at the
// end but not inserted or reordered without renumbering the command. Help, checks and execution
// all read from here.
static const tool_function functions[] = {
    {.name = "smu firmware message test", .header = "smu firmware message test", .run = fn_test},
    {.name = "smu firmware version", .header = "smu firmware version", .run = fn_version},
    {.name = "dpm mode", .header = "restore product dpm frequency mode", .mode = "dpm mode", .clocks = true,
     .run = fn_restore_dpm},
    {.name = "random frequency mode", .header = "enable random frequency mode", .mode = "random frequency mode",
     .clocks = true, .help = help_3, .run = fn_random},
    {.name = "sweep frequency mode", .header = "enable sweep frequency mode", .mode = "sweep frequency mode",
     .clocks = true, .help = help_4, .run = fn_sweep},
    {.name = "force frequency under dpm limit", .header = "force frequency in dpm range",
     .mode = "force dpm frequency", .clocks = true, .help = help_5, .run = fn_force_dpm},
    {.name = "smu send host interrupt", .header = "smu send host interrupt", .help = help_6,
     .run = fn_host_interrupt},
    {.name = "set hard&soft limit", .header = "set hard&soft limit", .clocks = true, .help = help_7,
     .run = fn_limit},
    {.name = "force voltage", .header = "force voltage", .help = help_8, .run = fn_force_voltage},
    // The PWM is the fan's 8-bit duty count.
    {.name = "force fan dpm", .header = "force fan dpm", .help = help_9, .range = {{O_PWM, 0, 255}},
     .run = fn_fan},
    {.name = "force frequency", .header = "force frequency", .clocks = true, .help = help_10, .needs = O_FREQ,
     .run = fn_force_frequency},
    {.name = "enable pm feature", .header = "enable pm feature", .features = true, .help = help_11,
     .run = fn_enable_features},
    {.name = "disable pm feature", .header = "disable pm feature", .features = true, .help = help_11,
     .run = fn_disable_features},
    {.name = "display current pm feature", .header = "display current pm feature", .run = fn_show_features},
    {.name = "restore pm feature in pptable", .header = "restore pm feature in pptable",
     .run = fn_restore_features},
    {.name = "set ppt limit", .header = "set ppt limit", .help = help_15, .range = {{O_MODE, 0, 1}},
     .run = fn_ppt},
    {.name = "set gfx tdc limit", .header = "set gfx tdc limit", .help = help_16, .run = fn_gfx_tdc},
    {.name = "set chip hotpot limit", .header = "set chip hotpot limit", .help = help_17, .run = fn_thotspot},
    {.name = "set mem hotpot limit", .header = "set mem hotpot limit", .help = help_17, .run = fn_thbm},
    {.name = "set soc tdc limit", .header = "set soc tdc limit", .help = help_16, .run = fn_soc_tdc},
    {.name = "set offset vid", .header = "set offset vid", .help = help_20, .run = fn_offset_vid},
    {.name = "enable clock tretcher", .header = "enable clock stretcher", .help = help_21, .run = fn_stretcher},
    {.name = "enable spread spectrum", .header = "enable spread spectrum", .help = help_22, .needs = O_ENABLE,
     .run = fn_spread_spectrum},
    {.name = "set voltage mode", .header = "set voltage mode", .help = help_23, .run = fn_set_voltage_mode},
    {.name = "set f2v curve feature", .header = "set f2v curve feature", .help = help_24, .run = fn_f2v},
    {.name = "display cks timeout info", .header = "display cks timeout info", .run = fn_cks},
    {.name = "display power statistics info", .header = "display power statistics info", .help = help_26,
     .range = {{O_MODE, 0, 6}}, .run = fn_statistics},
    {.name = "change ppt pm strategy", .header = "change ppt pm strategy", .help = help_27,
     .range = {{O_MODE, 0, 2}}, .run = fn_ppt_strategy},
    {.name = "display temperature limit", .header = "display temperature limit", .help = help_28,
     .run = fn_temperature_limit},
    {.name = "get current voltage mode", .header = "display current voltage mode", .run = fn_voltage_mode},
    {.name = "enable overclock", .header = "enable overclock mode", .help = help_30,
     .range = {{O_LEVEL, 0, INT32_MAX}}, .run = fn_overclock},
    {.name = "enter vmin test mode", .header = "enter vmin test mode", .help = help_31, .run = fn_vmin},
    {.name = "set ppt limit paramter", .header = "set ppt limit paramter", .help = help_32,
     .range = {{O_MODE, 0, 1}}, .run = fn_ppt_parameters},
};
// Catches a forgotten or extra record, but not two that have changed places.
static_assert(sizeof(functions) / sizeof(functions[0]) == TOOL_FUNCTIONS, "one record per function 0 to 32");

// ---- help ----

static void function_help(uint32_t f)
{
    // No bounds check here: usage calls this after testing f against TOOL_FUNCTIONS.
    const tool_function &t = functions[f];
    if (t.mode)
        printf("        [func %d, %s]: %s\n", f, t.mode, t.header);
    else
        printf("        [func %d] %s\n", f, t.header);
    if (t.clocks) {
        printf("               --ppclk_id: specify ppclk id\n");
        // Clock 0 stands outside the loop because it is the default and is marked so; the loop
        // then starts at 1.
        printf("                         %d : specify %s (default)\n", 0, ppclk_id_to_name(0));
        for (uint32_t c = 1; c < PPCLK_COUNT; c++)
            printf("                         %d : specify %s\n", c, ppclk_id_to_name(c));
    }
    // The first test covers functions without option lines, whose help is null, and the second
    // ends the list.
    for (const char *const *l = t.help; l && *l; l++)
        printf("%s\n", *l);
    if (t.features)
        for (uint32_t b = 0; b < PM_FEATURE_COUNT; b++)
            printf("                         bit %d : %s\n", b, pm_feature_names[b]);
}

// Prints the detailed help of function f, or the list of all functions when f is TOOL_FUNCTIONS,
// the mark for none chosen.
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
        printf("        %d: %s\n", i, functions[i].name);
    printf("    -v,--version\n");
    printf("    -h,--help\n");
}

// ---- checks before anything is sent ----

static int64_t option_value(int id, const tool_args &a)
{
    // level is a signed 64-bit field outside num_options, so it is read directly and keeps its
    // sign for the comparison with 0.
    if (id == O_LEVEL)
        return a.level;
    const num_option *o = find_num_option(id);
    // The unsigned fields are widened, so --mode 4294967295 is compared as that number and not as
    // -1. An option without a row, such as O_ENABLE, reads as 0 here, so a range on it would not
    // test the real value.
    return o ? a.*o->dst : 0;
}

// The function's own limits on its options, and the option it cannot do
// without. An error line and false when the request must not be sent.
static bool function_accepts(int dev, uint32_t f, const tool_args &a)
{
    // Runs after all options are parsed, because the order on the command line is free: --mode may
    // come before -f, and its limits depend on the function.
    const tool_function &t = functions[f];
    // A --freq of 0 asks for nothing, an --enable of -1 for no change.
    bool given = t.needs == O_FREQ ? a.freq != 0 : t.needs == O_ENABLE ? a.enable >= 0 : true;
    if (!given) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] function %d needs --%s, nothing sent\n", dev, f,
                   option_name(t.needs));
        return false;
    }
    // Defaults are tested like given values, so a range must include its option's default or the
    // function would refuse to run without it.
    for (const option_range &r : t.range) {
        int64_t v = option_value(r.id, a);
        // For function 27 the range is 0 to 2, so --mode 2 passes and --mode 3 is refused.
        if (r.id && (v < r.lo || v > r.hi)) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] function %d takes --%s from %lld to %lld, not %lld; nothing sent\n",
                       dev, f, option_name(r.id), (long long)r.lo, (long long)r.hi, (long long)v);
            return false;
        }
    }
    return true;
}

// Works in stages: parse all options into a, insist on a function, open the device, check the
// function's own limits, run it, close the device. Errors in the first two stages end the command
// before a device is opened.
int tool_handler(int argc, char **argv)
{
    cmd_device dev;
    uint32_t function = TOOL_FUNCTIONS;
    tool_args a;

    // getopt keeps its position in a global, so the scan is restarted here in case another one ran
    // earlier in the same process.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        uint64_t f;
        switch (c) {
        case 'd':
            if (!cmd_parse_device(optarg, &dev, 10))
                return -1;
            continue;
        case 'E':
            dev.pcie = optarg;
            continue;
        case 'f':
            if (!parse_u64(optarg, 0, &f)) {
                smu_printf(SMU_ERROR, 0, "[ERROR]:function \"%s\" is not a number\n", optarg);
                return -1;
            }
            // A number past the table selects function 0, the message test, so the index stays
            // valid: -f 40 behaves like -f 0. Text that is not a number is refused above.
            function = f < TOOL_FUNCTIONS ? (uint32_t)f : 0;
            continue;
        case O_CTF:
            a.ctf = true;
            continue;
        case 'v':
            // Acts as soon as it is met: options after it are not looked at and no device is
            // opened.
            printf("Version %d.%d.%d(%s-%x), Develop\n", 0, 12, 0, KESTREL_BUILD_STRING, KESTREL_BUILD_NUMBER);
            return 0;
        case 'h':
            // Uses the function known so far, so "-f 3 -h" shows the help of function 3 and "-h -f
            // 3" the general list.
            usage(argv[0], function);
            return -1;
        }
        // From here on c is an opt_id, so optarg is set: O_CTF, the one long-only option without
        // an argument, was handled above.
        if (c < O_PPCLK || c > O_AMOUNT_PCC) { // '-i' and anything unrecognised
            usage(argv[0], function);
            return -1;
        }
        const num_option *o = find_num_option(c);
        // The row decides which parser is used. Values are stored as they come, so a repeated
        // option overrides its earlier use.
        if (o ? !parse_num_option(*o, optarg, &a) : !parse_special(c, optarg, &a))
            return -1;
    }

    // Must come before functions[function] is used, because the mark is one past the end of the
    // array.
    if (function == TOOL_FUNCTIONS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:%s: no function chosen (-f), nothing sent; see %s -h\n", argv[0], argv[0]);
        return -1;
    }
    int d = cmd_open_device(&dev, CMD_OPEN_REPORT);
    if (d < 0)
        return -1;
    // A refusal gives -1 without returning, so the device opened above is closed on this path as
    // well.
    int ret = function_accepts(d, function, a) ? functions[function].run(d, a) : -1;
    cmd_close_device(d);
    // Not a plain 0 or -1: version, limit and counter functions pass their value up, so callers
    // should test for a negative result.
    return ret;
}
