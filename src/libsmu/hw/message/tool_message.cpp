/*
 * Sends the tool's requests to the firmware and reports their outcome. Each request is a row of a
 * compile-time table holding its message id, mailbox, gate, argument fields and report text. A
 * public function gathers the parameters and calls exchange for its row, which packs and checks
 * the argument word, tests the gate, goes through send_msg and prints the result. A closed gate
 * comes back as GATE_CLOSED, which status or the calling function turns into the public result.
 * Row order and printf arguments are checked while compiling, so enum value, row and function must
 * agree.
 */
#include "libsmu/hw/message/tool_message.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_table.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"

static const char *const ppclk_names[PPCLK_COUNT] = {"gfxclk", "socclk", "uclk", "fclk"};

const char *ppclk_id_to_name(uint32_t clk)
{
    return clk < PPCLK_COUNT ? ppclk_names[clk] : nullptr;
}

// A clock id without a name still needs a printable word in the reports.
static const char *clk_name(uint32_t clk)
{
    const char *n = ppclk_id_to_name(clk);
    return n ? n : "unknown";
}

const char *get_temp_type_name(uint32_t type)
{
    static const char *const names[TEMP_TYPE_COUNT] = {
        "chip edge", "chip average", "chip hotpot", "mem hotpot", "vr gfx",
        "vr soc",    "vr mem0",      "vr_mem1",     "liquid",     "plx",
    };
    return type < TEMP_TYPE_COUNT ? names[type] : "unkown";
}

// The index is the feature's bit number in the enabled-feature word, so gfxclk dpm, the second
// entry, is bit 1. Entries may not be reordered without changing what the printouts claim.
const char *const pm_feature_names[PM_FEATURE_COUNT] = {
    "smu period status prefercher",
    "gfxclk dpm",
    "uclk dpm",
    "socclk dpm",
    "mp0clk dpm",
    "link dpm",
    "fclk dpm",
    "ppt(package/proudct power tracking) wall",
    "tdc(thermal design current) wall",
    "thermal wall",
    "vr0hot protect",
    "vr1hot protect",
    "firmware trigger ctf(critcal temerature fault)",
    "board led display",
    "fan control by firmware",
    "cu dpm",
    "edc(electrical design current) wall",
    "gfx off feature",
    "cg",
    "gfxclk deep sleep",
    "socclk deep sleep",
    "lclk deep sleep",
    "fclk deep sleep",
    "mp1clk deep sleep",
    "mp0clk deep sleep",
    "ulv (ultra-low-voltage) mode",
    "gc sram read margin adjust",
    "xgmi dpm",
    "memory ecc dpm",
    "sbrmi mailbox",
    "firmware thermal notify to driver",
};

// Prints only the bits chosen by select. With features 0x6 and select 0x3, bit 0 is reported as
// Disable and bit 1 as Enable, while bit 2 is on but not shown.
void display_pm_feature(uint64_t features, uint64_t select)
{
    for (uint32_t bit = 0; bit < PM_FEATURE_COUNT; bit++)
        if (select >> bit & 1)
            printf("[%s] %s\n", pm_feature_names[bit], features >> bit & 1 ? "Enable" : "Disable");
}

void display_pm_feature_usage(uint64_t features)
{
    display_pm_feature(features, regfields::low_mask64(PM_FEATURE_COUNT));
}

// ---- the request table ----

enum req_gate : uint8_t {
    GATE_NONE,        // only the mailbox's own check
    GATE_ALIVE,       // any firmware, warn when none
    GATE_FULL,        // the full firmware, warn otherwise
    GATE_FULL_SILENT, // the full firmware, say nothing otherwise
};

// The success line: the text at the row's level with this word after it,
// or printed by the request's own function when it reports what came back.
enum ok_report : uint8_t { OK_SUCCESS, OK_SUCEESS, OK_BY_CALLER };

// Each value is the index of its row in requests, so the order here and there must be the same;
// REQ_COUNT has to stay last because it sizes the table.
enum req : uint8_t {
    REQ_TEST,
    REQ_VERSION,
    REQ_HOST_INTERRUPT,
    REQ_I2C_REQUEST,
    REQ_I2C_RELEASE,
    REQ_FORCE_DPM,
    REQ_UNFORCE_DPM,
    REQ_RANDOM_ON,
    REQ_RANDOM_OFF,
    REQ_SWEEP_ON,
    REQ_SWEEP_OFF,
    REQ_SOFT_MIN,
    REQ_SOFT_MAX,
    REQ_HARD_MIN,
    REQ_HARD_MAX,
    REQ_FORCE_FREQ,
    REQ_FORCE_VOLTAGE,
    REQ_UNFORCE_VOLTAGE,
    REQ_FORCE_FAN,
    REQ_UNFORCE_FAN,
    REQ_GET_FEATURES,
    REQ_ENABLE_FEATURES,
    REQ_DISABLE_FEATURES,
    REQ_PPT_LIMIT,
    REQ_PPM_LIMIT,
    REQ_PPT_ALPHA,
    REQ_PPT_P,
    REQ_PPT_D,
    REQ_GFX_TDC,
    REQ_THOTSPOT,
    REQ_THBM,
    REQ_SOC_TDC,
    REQ_OFFSET_VID,
    REQ_SPIBUS_REQUEST,
    REQ_SPIBUS_RELEASE,
    REQ_STRETCHER_ON,
    REQ_STRETCHER_OFF,
    REQ_STRETCHER_CONFIG,
    REQ_MONITOR,
    REQ_SPREAD_SPECTRUM,
    REQ_F2V,
    REQ_SET_VOLTAGE_MODE,
    REQ_MSR,
    REQ_GDDR,
    REQ_CKS,
    REQ_TEMP_LIMIT,
    REQ_POWER_STATISTICS,
    REQ_OVERCLOCK,
    REQ_PPT_STRATEGY,
    REQ_GET_VOLTAGE_MODE,
    REQ_VMIN,
    REQ_COUNT
};

// Lies far beyond the 1376 bytes of the pptable, so it cannot collide with a real offset.
constexpr uint16_t NO_RESTORE = 0xFFFF;

// One request of the catalogue. Fields left out of a row take these values:
// the tool mailbox, the full-firmware gate, nothing fixed in the word, a
// verbose " Success" line.
struct smu_request {
    req self;
    uint32_t id;
    uint8_t type = SMU_MSG_TOOL;
    req_gate gate = GATE_FULL;
    // Lets several requests share one message id: the SPIBUS release is the SPIBUS request with
    // bit 0 fixed to 1, and the PPM limit is the PPT limit with PPT_LIMIT_PPM added.
    uint32_t fixed = 0;               // bits always set in the argument word
    regfields::Field field[3] = {};   // the parameters in call order; length 0 ends the list
    const char *text;                 // printf format: "[VORN n] " + text + " Failed(code)" or " Success"
    uint8_t ok_level = SMU_VERBOSE;   // level of the success line
    ok_report ok = OK_SUCCESS;
    const char *ok_text = nullptr;    // the success line's text when it differs (same arguments), or null
    uint16_t restore = NO_RESTORE;    // pptable offset of the default a value of 0 restores, or NO_RESTORE
    const char *restore_text = nullptr;
};

// A parameter field of the argument word (the word is no register: reg 0).
constexpr regfields::Field F(unsigned shift, unsigned length)
{
    return regfields::Field{0, (uint8_t)shift, (uint8_t)length};
}
// CLK is bits 16 to 23 and MHZ bits 0 to 15, so clock 2 at 800 MHz makes the word 0x00020320.
static constexpr regfields::Field CLK = F(16, 8), MHZ = F(0, 16), ARG32 = F(0, 32);
static constexpr uint8_t IN = SMU_INFO;

// A row's fields are filled from the params array in order, while its text takes the print
// arguments in their own order; the two need not match. REQ_SWEEP_ON packs clock, interval and
// step but prints step before interval, and the unforce rows for voltage and fan print a value
// that is not packed.
static constexpr smu_request requests[REQ_COUNT] = {
    {.self = REQ_TEST, .id = MSG_TEST, .gate = GATE_ALIVE, .field = {ARG32}, .text = "SMU Test Message Send",
     .ok = OK_BY_CALLER},
    {.self = REQ_VERSION, .id = MSG_GET_VERSION, .gate = GATE_ALIVE, .text = "SMU Get Vserion Message Send",
     .ok = OK_BY_CALLER},
    {.self = REQ_HOST_INTERRUPT, .id = MSG_HOST_INTERRUPT, .field = {F(0, 8), F(16, 16)},
     .text = "SMU Send Host Interrupt (%x:%x)"},
    {.self = REQ_I2C_REQUEST, .id = MSG_I2C_REQUEST, .gate = GATE_FULL_SILENT,
     .text = "I2C(%d) Request Access Permission"},
    {.self = REQ_I2C_RELEASE, .id = MSG_I2C_RELEASE, .gate = GATE_FULL_SILENT,
     .text = "I2C(%d) Release Access Permission"},
    {.self = REQ_FORCE_DPM, .id = MSG_FORCE_DPM_FREQ, .field = {CLK, MHZ, F(24, 1)},
     .text = "Force %s Frequency %d mhz (%s mode)"},
    {.self = REQ_UNFORCE_DPM, .id = MSG_UNFORCE_DPM_FREQ, .field = {CLK}, .text = "Unforce %s Frequency"},
    {.self = REQ_RANDOM_ON, .id = MSG_RANDOM_FREQ_ON, .field = {CLK, F(0, 16)},
     .text = "Set %s Random Frequency Mode (interval %d ms)"},
    {.self = REQ_RANDOM_OFF, .id = MSG_RANDOM_FREQ_OFF, .field = {CLK},
     .text = "Clear %s Random Frequency Mode"},
    {.self = REQ_SWEEP_ON, .id = MSG_SWEEP_FREQ_ON, .field = {CLK, F(0, 16), F(24, 8)},
     .text = "Set %s Sweep Frequency Mode (step %d mhz, interval %d ms)"},
    {.self = REQ_SWEEP_OFF, .id = MSG_SWEEP_FREQ_OFF, .field = {CLK}, .text = "Clear %s Sweep Frequency Mode"},
    {.self = REQ_SOFT_MIN, .id = MSG_SET_SOFT_MIN, .field = {CLK, MHZ},
     .text = "Set %s SoftMin Frequency %d mhz"},
    {.self = REQ_SOFT_MAX, .id = MSG_SET_SOFT_MAX, .field = {CLK, MHZ},
     .text = "Set %s SoftMax Frequency %d mhz"},
    {.self = REQ_HARD_MIN, .id = MSG_SET_HARD_MIN, .field = {CLK, MHZ},
     .text = "Set %s HardMin Frequency %d mhz"},
    {.self = REQ_HARD_MAX, .id = MSG_SET_HARD_MAX, .field = {CLK, MHZ},
     .text = "Set %s HardMax Frequency %d mhz"},
    {.self = REQ_FORCE_FREQ, .id = MSG_FORCE_FREQ, .field = {CLK, MHZ}, .text = "Force %s Frequency %d mhz"},
    {.self = REQ_FORCE_VOLTAGE, .id = MSG_FORCE_VOLTAGE, .field = {F(0, 8), F(8, 8)},
     .text = "Force plane%d Voltage %f V", .ok = OK_SUCEESS},
    {.self = REQ_UNFORCE_VOLTAGE, .id = MSG_UNFORCE_VOLTAGE, .field = {F(0, 8)},
     .text = "Force plane%d Voltage %f V", .ok = OK_SUCEESS},
    {.self = REQ_FORCE_FAN, .id = MSG_FORCE_FAN_PWM, .field = {ARG32}, .text = "Force Fan PWM %d",
     .ok = OK_SUCEESS},
    {.self = REQ_UNFORCE_FAN, .id = MSG_UNFORCE_FAN_PWM, .text = "Force Fan PWM %d", .ok = OK_SUCEESS},
    {.self = REQ_GET_FEATURES, .id = MSG_GET_ENABLED_FEATURES, .text = "Get PM Feature", .ok = OK_BY_CALLER},
    {.self = REQ_ENABLE_FEATURES, .id = MSG_ENABLE_FEATURES, .field = {ARG32}, .text = "%s PM Feature %x"},
    {.self = REQ_DISABLE_FEATURES, .id = MSG_DISABLE_FEATURES, .field = {ARG32}, .text = "%s PM Feature %x"},
    {.self = REQ_PPT_LIMIT, .id = MSG_SET_PPT_LIMIT, .field = {F(0, 16)}, .text = "Set PP%s Limit to %dW",
     .ok_level = IN, .restore = PPTABLE_SOCKET_POWER_TRACK_LIMIT, .restore_text = "Restore PPT Limit"},
    {.self = REQ_PPM_LIMIT, .id = MSG_SET_PPT_LIMIT, .fixed = PPT_LIMIT_PPM, .field = {F(0, 16)},
     .text = "Set PP%s Limit to %dW", .ok_level = IN, .restore = PPTABLE_SOCKET_POWER_MOMENT_LIMIT,
     .restore_text = "Restore PPT Limit"},
    {.self = REQ_PPT_ALPHA, .id = MSG_SET_PPT_LIMIT, .fixed = PPT_PARAM_ALPHA, .field = {F(0, 16), F(28, 1)},
     .text = "Set PP%s Limit Alpha to %f", .ok = OK_BY_CALLER},
    {.self = REQ_PPT_P, .id = MSG_SET_PPT_LIMIT, .fixed = PPT_PARAM_P, .field = {F(0, 16), F(28, 1)},
     .text = "Set PP%s Limit P to %f", .ok = OK_BY_CALLER},
    {.self = REQ_PPT_D, .id = MSG_SET_PPT_LIMIT, .fixed = PPT_PARAM_D, .field = {F(0, 16), F(28, 1)},
     .text = "Set PP%s Limit D to %f", .ok = OK_BY_CALLER},
    {.self = REQ_GFX_TDC, .id = MSG_SET_GFX_TDC_LIMIT, .field = {F(0, 16)}, .text = "Set GFX TDC Limit to %dA",
     .ok_level = IN, .restore = PPTABLE_TDC_LIMIT_GFX, .restore_text = "Restore GFX TDC Limit"},
    {.self = REQ_THOTSPOT, .id = MSG_SET_THOTSPOT_LIMIT, .field = {F(0, 16)},
     .text = "Set Chip Hotpot Limit to %d Degree", .ok_level = IN, .ok_text = "Set Chip Hotpot to %d Degree",
     .restore = PPTABLE_THOTSPOT_LIMIT, .restore_text = "Restore Chip Hotpot Limit"},
    {.self = REQ_THBM, .id = MSG_SET_THBM_LIMIT, .field = {F(0, 16)},
     .text = "Set Memory Hotpot Limit to %d Degree", .ok_level = IN,
     .ok_text = "Set Memory Hotpot to %d Degree", .restore = PPTABLE_THBM_LIMIT,
     .restore_text = "Restore Memory Hotpot Limit"},
    {.self = REQ_SOC_TDC, .id = MSG_SET_SOC_TDC_LIMIT, .field = {F(0, 16)}, .text = "Set SOC TDC Limit to %dA",
     .restore = PPTABLE_TDC_LIMIT_SOC, .restore_text = "Restore SOC TDC Limit"},
    {.self = REQ_OFFSET_VID, .id = MSG_SET_OFFSET_VID, .field = {F(0, 8), F(8, 8)},
     .text = "Set Plane %d Offset VID %d"},
    {.self = REQ_SPIBUS_REQUEST, .id = MSG_SPIBUS, .gate = GATE_FULL_SILENT,
     .text = "SPIBUS Request Access Permission"},
    {.self = REQ_SPIBUS_RELEASE, .id = MSG_SPIBUS, .gate = GATE_FULL_SILENT, .fixed = 1,
     .text = "SPIBUS Release Access Permission"},
    {.self = REQ_STRETCHER_ON, .id = MSG_CLOCK_STRETCHER_ON, .text = "SMU ClockStretcher %s"},
    {.self = REQ_STRETCHER_OFF, .id = MSG_CLOCK_STRETCHER_OFF, .text = "SMU ClockStretcher %s"},
    {.self = REQ_STRETCHER_CONFIG, .id = MSG_CLOCK_STRETCHER_CONFIG, .field = {F(0, 4), F(4, 4), F(8, 4)},
     .text = "SMU ClockStretcher config (amount %d, amount_pcc %d, threshold %d)", .ok = OK_BY_CALLER},
    {.self = REQ_MONITOR, .id = MSG_MONITOR_ENABLE, .gate = GATE_NONE, .field = {F(0, 1)},
     .text = "SMU Monitor %s"},
    {.self = REQ_SPREAD_SPECTRUM, .id = MSG_SPREAD_SPECTRUM, .field = {F(0, 1)},
     .text = "SMU SpreadSpectrum %s"},
    {.self = REQ_F2V, .id = MSG_F2V_CURVE_FEATURE, .field = {ARG32}, .text = "SMU Set F2V Curve Feature %x"},
    {.self = REQ_SET_VOLTAGE_MODE, .id = MSG_SET_VOLTAGE_MODE, .field = {F(0, 8), F(8, 8), F(16, 8)},
     .text = "SMU SetVoltageMode %d(%d)"},
    {.self = REQ_MSR, .id = MSG_MSR_ACCESS, .type = SMU_MSG_TEST2, .gate = GATE_NONE, .field = {ARG32},
     .text = "SMU %s Msr Access(%dms timeout)"},
    {.self = REQ_GDDR, .id = MSG_GDDR_LOW_POWER, .type = SMU_MSG_TEST2, .gate = GATE_NONE,
     .field = {F(0, 1), F(8, 24)}, .text = "SMU %s GDDR Enter Low Power(%dms timeout)"},
    {.self = REQ_CKS, .id = MSG_CKS_TIMEOUT_INFO, .gate = GATE_FULL_SILENT,
     .text = "SMU Get CKS Timeout Info Message Send", .ok = OK_BY_CALLER},
    {.self = REQ_TEMP_LIMIT, .id = MSG_GET_TEMPERATURE_LIMIT, .field = {F(0, 1), F(16, 16)},
     .text = "SMU Get Temperature Limit Message Send", .ok = OK_BY_CALLER},
    {.self = REQ_POWER_STATISTICS, .id = MSG_POWER_STATISTICS, .fixed = POWER_STATISTICS_MARKER,
     .field = {F(8, 4), F(0, 8)}, .text = "SMU Get Power Statistics Message Send", .ok = OK_BY_CALLER},
    {.self = REQ_OVERCLOCK, .id = MSG_ENABLE_OVERCLOCK, .field = {ARG32}, .text = "SMU Enable OverClock (%d)",
     .ok = OK_BY_CALLER},
    {.self = REQ_PPT_STRATEGY, .id = MSG_PPT_PM_STRATEGY, .field = {ARG32},
     .text = "SMU Change PPT PM Strategy %s Mode"},
    {.self = REQ_GET_VOLTAGE_MODE, .id = MSG_GET_VOLTAGE_MODE, .text = "SMU GetVoltageMode",
     .ok = OK_BY_CALLER},
    {.self = REQ_VMIN, .id = MSG_VMIN_TEST_MODE, .field = {F(0, 1)}, .text = "SMU %s Vmin Test Mode",
     .ok = OK_BY_CALLER},
};

// A row left out at the end would be zero-filled, giving self the value of REQ_TEST and a null
// text, so missing rows are caught as well as swapped ones.
static constexpr bool table_in_order()
{
    for (int i = 0; i < REQ_COUNT; i++)
        if (requests[i].self != i || requests[i].text == nullptr)
            return false;
    return true;
}
static_assert(table_in_order(), "request rows must follow enum req");

// Indexed by a row's ok_level, so the order has to follow the numeric values of the SMU_ print
// levels.
static const char *const level_prefix[] = {"[CRITICAL]:", "[ERROR]:",   "[WARNNING]:", "[RESULT]:",
                                           "[INFO]:",     "[VERBOSE]:", "[DEBUG]:"};

// Outcome of one exchange besides 0 (accepted) and -1 (refused or failed).
constexpr int GATE_CLOSED = -2;

// Says whether the firmware state allows a request. GATE_ALIVE accepts states 1 and 3, GATE_FULL
// and GATE_FULL_SILENT only state 1. Passing a gate does not replace the check in send_msg, which
// tests again for live firmware even for GATE_NONE rows.
static bool gate_open(int dev, req_gate g)
{
    switch (g) {
    case GATE_NONE:
        return true;
    case GATE_ALIVE:
        if (pmfw_is_alive(dev))
            return true;
        break;
    case GATE_FULL:
    case GATE_FULL_SILENT:
        if (pmfw_is_full_function(dev))
            return true;
        break;
    }
    if (g != GATE_FULL_SILENT)
        smu_printf(SMU_WARN, 0, "[WARNNING]:[VORN %d] SMU Firmware Not Running\n", dev);
    return false;
}

// ---- the formats, checked against the arguments at compile time ----

// What a printf argument is, as far as the row texts use them.
enum fmt_arg : char { FA_INT = 'i', FA_STR = 's', FA_DBL = 'f', FA_BAD = '?' };
template <class T> constexpr fmt_arg fmt_arg_of()
{
    // A plain float gets FA_BAD although printf would promote it, because the type is looked at
    // before promotion; callers therefore cast to double. String literals arrive as const char *
    // since the arguments are passed by value.
    if constexpr (std::is_same_v<T, int> || std::is_same_v<T, unsigned>)
        return FA_INT;
    else if constexpr (std::is_same_v<T, const char *> || std::is_same_v<T, char *>)
        return FA_STR;
    else if constexpr (std::is_same_v<T, double>)
        return FA_DBL;
    else
        return FA_BAD;
}

// True when the conversions of fmt take exactly the arguments `args` (a
// string of fmt_arg letters) in order: %d %i %u %x take an int or unsigned,
// %s a string, %f a double.
constexpr bool format_takes(const char *fmt, const char *args)
{
    // Walks the format once and uses up one letter of args per conversion, so "%s Frequency %d
    // mhz" takes "si" and nothing else.
    for (const char *p = fmt; *p; p++) {
        if (*p != '%')
            continue;
        if (*++p == '%')
            continue;
        // Skips flags, width and precision, so %5.2f counts as %f. Length modifiers are not
        // skipped, so %lld ends up as FA_BAD and is rejected.
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '.' || (*p >= '0' && *p <= '9'))
            p++;
        char want = *p == 's' ? FA_STR : *p == 'f' ? FA_DBL
                  : (*p == 'd' || *p == 'i' || *p == 'u' || *p == 'x' || *p == 'X') ? FA_INT : FA_BAD;
        // When args has run out, *args is the terminator and differs from any wanted letter, so a
        // missing argument fails here; a surplus one fails at the final return.
        if (want == FA_BAD || *args != want)
            return false;
        args++;
    }
    return *args == '\0';
}

// Builds the letter string for a list of types at compile time: const char * and int give "si",
// and no types give just the terminator.
template <class... A> struct fmt_args {
    static constexpr char text[] = {fmt_arg_of<A>()..., '\0'};
};

// Does request R's text (and its success text) take the arguments A?
template <req R, class... A> constexpr bool row_takes()
{
    return format_takes(requests[R].text, fmt_args<A...>::text) &&
           (!requests[R].ok_text || format_takes(requests[R].ok_text, fmt_args<A...>::text));
}

// A format whose arguments were checked by row_takes.
template <class... A> static void format_row(char *buf, size_t size, const char *fmt, A... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    snprintf(buf, size, fmt, args...);
#pragma GCC diagnostic pop
}

// One request: refuse parameters that do not fit their fields (nothing is
// sent), check the gate (unless the caller did), send, and print the outcome
// with the row's text formatted from args. Returns 0, -1, or GATE_CLOSED.
template <req R, class... A>
static int exchange_checked(int dev, const uint32_t *params, uint32_t *result, bool gated, A... args)
{
    // Stops the build when a call's arguments do not fit the row, which is what allows format_row
    // to silence the format warnings.
    static_assert(row_takes<R, A...>(), "the row's text does not take these arguments");
    constexpr const smu_request &q = requests[R];
    char text[160], ok_text[160];
    // Formatted before any check so that a refusal can name the request too.
    format_row(text, sizeof(text), q.text, args...);
    if (q.ok_text)
        format_row(ok_text, sizeof(ok_text), q.ok_text, args...);

    uint32_t arg = q.fixed;
    // A row without fields does not touch params, so such calls pass nullptr. For a forced DPM
    // frequency with clock 2, 800 MHz and discrete 1 the loop adds 0x20000, 0x320 and 0x1000000,
    // giving 0x01020320.
    for (int i = 0; i < 3 && q.field[i].length; i++) {
        if (!regfields::field_set(q.field[i], &arg, params[i])) {
            smu_printf(SMU_ERROR, 0,
                       "[ERROR]:[VORN %d] %s refused: %u does not fit its %u-bit field, nothing sent\n", dev, text,
                       params[i], (unsigned)q.field[i].length);
            return -1;
        }
    }
    // The gate comes after the field checks, so a parameter that does not fit is refused even when
    // no firmware runs.
    if (!gated && !gate_open(dev, q.gate))
        return GATE_CLOSED;

    // Zeroed, so the timeout is 0 and send_msg waits its default of 5 seconds; the argument count
    // of 0 still sends args[0].
    struct smu_msg m = {};
    m.msg_id = q.id;
    m.args[0] = arg;
    uint32_t code = send_msg((uint32_t)dev, q.type, &m);
    // Anything but OK ends here, including the 0 that send_msg returns without firmware and the
    // host's own timeout code.
    if (code != SMU_RESP_OK) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] %s Failed(%x)\n", dev, text, code);
        return -1;
    }
    if (result)
        *result = m.resps[0];
    if (q.ok != OK_BY_CALLER)
        smu_printf(q.ok_level, 0, "%s[VORN %d] %s %s\n", level_prefix[q.ok_level], dev, q.ok_text ? ok_text : text,
                   q.ok == OK_SUCEESS ? "Suceess" : "Success");
    return 0;
}

template <req R, class... A> static int exchange(int dev, const uint32_t *params, uint32_t *result, A... args)
{
    return exchange_checked<R>(dev, params, result, false, args...);
}

// The same, after the caller checked the gate itself.
template <req R, class... A> static int exchange_gated(int dev, const uint32_t *params, uint32_t *result, A... args)
{
    return exchange_checked<R>(dev, params, result, true, args...);
}

// Public result of a status request: a closed gate is a failure except for
// the silent gates, whose callers take it as granted.
static int status(req r, int ret)
{
    // Through this an I2C or SPIBUS request returns 0 when the full firmware is not running,
    // although nothing was sent.
    if (ret == GATE_CLOSED)
        return requests[r].gate == GATE_FULL_SILENT ? 0 : -1;
    return ret;
}

// ---- the requests ----

int smu_test_message(int dev)
{
    srandom((unsigned)time(NULL));
    uint32_t r = (uint32_t)rand();
    // The firmware is expected to answer with the argument plus one. Unsigned arithmetic wraps, so
    // r = 0 sends 0xFFFFFFFF and still expects 0.
    uint32_t p[1] = {r - 1}, got = 0;
    int ret = exchange<REQ_TEST>(dev, p, &got);
    if (ret < 0)
        return -1;
    if (got != r) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] SMU Test Message Check Failed(%x:%x)\n", dev, got, r - 1);
        return -1;
    }
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Test Message Check Success\n", dev);
    return 0;
}

// Returns the raw version word, widened to 64 bits so that a word with its top bit set cannot be
// taken for the -1 of a failure. 0x00362D01 is printed as 54.45.1.
int64_t smu_get_version(int dev)
{
    uint32_t v = 0;
    if (exchange<REQ_VERSION>(dev, nullptr, &v) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Version %d.%d.%d\n", dev, (int)(v >> 16), (int)(v >> 8 & 0xFF),
               (int)(v & 0xFF));
    return v;
}

int smu_send_host_interrupt(int dev, uint32_t id, uint32_t msg)
{
    uint32_t p[2] = {id, msg};
    return status(REQ_HOST_INTERRUPT, exchange<REQ_HOST_INTERRUPT>(dev, p, nullptr, id, msg));
}

// The bus number appears only in the report; the row has no fields, so the word sent is the same
// for every bus.
int smu_i2c_request(int dev, int bus)
{
    return status(REQ_I2C_REQUEST, exchange<REQ_I2C_REQUEST>(dev, nullptr, nullptr, bus));
}

int smu_i2c_release(int dev, int bus)
{
    int ret = exchange<REQ_I2C_RELEASE>(dev, nullptr, nullptr, bus);
    if (ret == 0)
        mdelay(2); // the firmware takes the bus back before it is used again
    return status(REQ_I2C_RELEASE, ret);
}

// With force 0 only the clock is sent, and mhz and discrete are ignored. Otherwise discrete is
// reduced to 0 or 1 because its field is a single bit, where a value such as 2 would be refused.
int smu_force_dpm_frequency(int dev, uint32_t clk, int force, uint32_t mhz, int discrete)
{
    if (!force) {
        uint32_t p[1] = {clk};
        return status(REQ_UNFORCE_DPM, exchange<REQ_UNFORCE_DPM>(dev, p, nullptr, clk_name(clk)));
    }
    uint32_t p[3] = {clk, mhz, discrete != 0};
    return status(REQ_FORCE_DPM, exchange<REQ_FORCE_DPM>(dev, p, nullptr, clk_name(clk), (int)mhz,
                                          discrete ? "discreate" : "continue"));
}

int smu_random_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms)
{
    if (!on) {
        uint32_t p[1] = {clk};
        return status(REQ_RANDOM_OFF, exchange<REQ_RANDOM_OFF>(dev, p, nullptr, clk_name(clk)));
    }
    uint32_t p[2] = {clk, interval_ms};
    return status(REQ_RANDOM_ON, exchange<REQ_RANDOM_ON>(dev, p, nullptr, clk_name(clk), (int)interval_ms));
}

// Unlike the interval with its 16 bits, the step has 8, so more than 255 MHz is refused. Clock 1,
// 100 ms and 25 MHz make 0x19010064.
int smu_sweep_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms, uint32_t step_mhz)
{
    if (!on) {
        uint32_t p[1] = {clk};
        return status(REQ_SWEEP_OFF, exchange<REQ_SWEEP_OFF>(dev, p, nullptr, clk_name(clk)));
    }
    uint32_t p[3] = {clk, interval_ms, step_mhz};
    return status(REQ_SWEEP_ON,
                  exchange<REQ_SWEEP_ON>(dev, p, nullptr, clk_name(clk), (int)step_mhz, (int)interval_ms));
}

// The five clock limits: (clk << 16) OR mhz.
template <req R> static int clock_request(int dev, uint32_t clk, uint32_t mhz)
{
    // The field widths limit clk to 255 and mhz to 65535; a clock without a name is not refused
    // here, only reported as unknown.
    uint32_t p[2] = {clk, mhz};
    return status(R, exchange<R>(dev, p, nullptr, clk_name(clk), (int)mhz));
}

int smu_set_soft_min(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request<REQ_SOFT_MIN>(dev, clk, mhz);
}

int smu_set_soft_max(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request<REQ_SOFT_MAX>(dev, clk, mhz);
}

int smu_set_hard_min(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request<REQ_HARD_MIN>(dev, clk, mhz);
}

int smu_set_hard_max(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request<REQ_HARD_MAX>(dev, clk, mhz);
}

int smu_force_frequency(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request<REQ_FORCE_FREQ>(dev, clk, mhz);
}

// Sends the VID code that fv2vid finds for the voltage, in bits 8 to 15 above the plane. On
// release only the plane is sent, and volts serves the report alone.
int smu_force_voltage(int dev, uint32_t plane, int force, float volts)
{
    if (!force) {
        uint32_t p[1] = {plane};
        return status(REQ_UNFORCE_VOLTAGE, exchange<REQ_UNFORCE_VOLTAGE>(dev, p, nullptr, (int)plane, (double)volts));
    }
    int vid = fv2vid(volts);
    // Caught before the cast below, which would turn a negative result into a huge unsigned
    // number.
    if (vid < 0) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] Force plane%d Voltage %f V refused: no VID code for it (0 to 1.55 V), "
                   "nothing sent\n",
                   dev, (int)plane, (double)volts);
        return -1;
    }
    uint32_t p[2] = {plane, (uint32_t)vid};
    return status(REQ_FORCE_VOLTAGE, exchange<REQ_FORCE_VOLTAGE>(dev, p, nullptr, (int)plane, (double)volts));
}

int smu_force_fan_pwm(int dev, int force, uint32_t pwm)
{
    if (!force)
        return status(REQ_UNFORCE_FAN, exchange<REQ_UNFORCE_FAN>(dev, nullptr, nullptr, (int)pwm));
    uint32_t p[1] = {pwm};
    return status(REQ_FORCE_FAN, exchange<REQ_FORCE_FAN>(dev, p, nullptr, (int)pwm));
}

// Reads the enabled features into the low 32 bits of *features; the high half stays 0 because the
// reply is one word. *features is 0 after a failure. gated tells that the caller has already
// tested the gate, which avoids a second test and a second warning.
static int get_enabled_feature(int dev, uint64_t *features, bool gated)
{
    uint32_t word = 0;
    *features = 0;
    int ret = gated ? exchange_gated<REQ_GET_FEATURES>(dev, nullptr, &word) : exchange<REQ_GET_FEATURES>(dev, nullptr, &word);
    if (ret < 0)
        return -1;
    *features = word;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] Get PM Feature %llx Success\n", dev,
               (unsigned long long)*features);
    return 0;
}

int smu_get_enabled_feature(int dev, uint64_t *features)
{
    return get_enabled_feature(dev, features, false);
}

// Changes the features in mask, then reads the state back and judges by that rather than by the
// accepted message. Only the low 32 bits of mask are sent. The gate is tested once here, so both
// exchanges below use the gated form.
int smu_enable_feature(int dev, int enable, uint64_t mask)
{
    if (!gate_open(dev, GATE_FULL))
        return -1;
    uint32_t low = (uint32_t)mask;
    if (low) {
        uint32_t p[1] = {low};
        int sent = enable ? exchange_gated<REQ_ENABLE_FEATURES>(dev, p, nullptr, "Enable", low)
                          : exchange_gated<REQ_DISABLE_FEATURES>(dev, p, nullptr, "Disable", low);
        if (sent < 0)
            return -1;
    }
    uint64_t features = 0;
    // A failed query has printed its error; states never read are not shown.
    if (get_enabled_feature(dev, &features, true) < 0)
        return -1;
    // A mask with no bit in the low word sent nothing: the query's status
    // is the result, there is nothing to compare.
    if (low == 0)
        return 0;
    int ret = 0;
    // Enabling needs every bit of mask set: mask 0x6 with 0x2 read back fails. Disabling needs
    // them all clear, so a single one left over fails.
    if (enable && (features & mask) != mask) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PM Feature Enable Failed (%x:%x)\n", dev, low, (uint32_t)features);
        ret = -1;
    } else if (!enable && (features & mask) != 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PM Feature Disable Failed (%x:%x)\n", dev, low, (uint32_t)features);
        ret = -1;
    }
    // Runs after a failed comparison too, so the printout shows which of the asked features did
    // not follow.
    display_pm_feature(features, mask);
    return ret;
}

// A limit whose value 0 restores the product default from the pptable. The
// limiter name ("T" or "M") leads the arguments of the PPT rows.
template <req R, class... Pre> static int limit_request(int dev, uint32_t value, Pre... pre)
{
    constexpr const smu_request &q = requests[R];
    // Tested first, and handed to exchange instead of the gated form, so that the field check does
    // the refusing with its usual report.
    if (value > 0xFFFF) {
        uint32_t p[1] = {value}; // refused with its report, nothing sent
        return exchange<R>(dev, p, nullptr, pre..., (int)value);
    }
    // The gate is tested before the pptable is read, so nothing is read while the full firmware is
    // not running.
    if (!gate_open(dev, q.gate))
        return -1;
    // Replaces 0 by the default from the pptable, which is then sent like any explicit value. For
    // the GFX TDC limit the offset is 32; bytes 2C 01 there are 0x012C, so 300 A is sent and
    // reported.
    if (value == 0) {
        int rd = smu_read_pptable(dev, nullptr, 1);
        if (rd < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] %s Failed(%x)\n", dev, q.restore_text, (unsigned)rd);
            return -1;
        }
        value = regfields::le16(pptable_cache[dev], q.restore);
    }
    uint32_t p[1] = {value};
    return exchange_gated<R>(dev, p, nullptr, pre..., (int)value);
}

int smu_set_ppt_limit(int dev, int ppm, uint32_t watts)
{
    return ppm ? limit_request<REQ_PPM_LIMIT>(dev, watts, "M") : limit_request<REQ_PPT_LIMIT>(dev, watts, "T");
}

int smu_set_gfx_tdc_limit(int dev, uint32_t amps)
{
    return limit_request<REQ_GFX_TDC>(dev, amps);
}

int smu_set_thotpot_limit(int dev, uint32_t degrees)
{
    return limit_request<REQ_THOTSPOT>(dev, degrees);
}

int smu_set_thbm_limit(int dev, uint32_t degrees)
{
    return limit_request<REQ_THBM>(dev, degrees);
}

int smu_set_soc_tdc_limit(int dev, uint32_t amps)
{
    return limit_request<REQ_SOC_TDC>(dev, amps);
}

// One limiter parameter; 1 when it was left unchanged or set, -1 on failure.
template <req R> static int ppt_param(int dev, int ppm, uint32_t value, const char *name, float scale)
{
    // Unchanged counts as success, so the caller goes on to the next parameter.
    if (value == PPT_PARAM_UNCHANGED)
        return 0;
    const char *pp = ppm ? "M" : "T";
    uint32_t word = 0, args[2] = {value, ppm != 0};
    // The raw value is what gets sent; the division is for the report, where an alpha of 5 shows
    // as 0.005 and a P of 25 as 2.5.
    if (exchange_gated<R>(dev, args, &word, pp, (double)((float)value / scale)) < 0)
        return -1;
    float now;
    // The reply is the bit pattern of a float, not a number to convert: 0x3F800000 is 1.0. Copying
    // the bytes avoids the aliasing problem of a pointer cast.
    memcpy(&now, &word, sizeof(now));
    smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] Set PP%s Limit %s to %f Success\n", dev, pp, name, (double)now);
    return 0;
}

// Sets the three parameters one message at a time, in the order alpha, P, D. The first failure
// stops the rest, and those already accepted are not undone.
int smu_set_ppt_limit_paramter(int dev, int ppm, uint32_t alpha, uint32_t p, uint32_t d)
{
    if (!gate_open(dev, GATE_FULL))
        return -1;
    // The user's values in the parameters' units: alpha = 1/X ms, P and D = X/10.
    if (ppt_param<REQ_PPT_ALPHA>(dev, ppm, alpha, "Alpha", 1000.0f) < 0 ||
        ppt_param<REQ_PPT_P>(dev, ppm, p, "P", 10.0f) < 0 || ppt_param<REQ_PPT_D>(dev, ppm, d, "D", 10.0f) < 0)
        return -1;
    return 0;
}

int smu_set_offset_vid(int dev, uint32_t plane, int8_t offset)
{
    // Going through uint8_t keeps a negative offset within its 8-bit field: -1 becomes 255, which
    // is also what the report shows. A direct cast to 32 bits would give 0xFFFFFFFF and be
    // refused.
    uint32_t p[2] = {plane, (uint32_t)(uint8_t)offset};
    return status(REQ_OFFSET_VID, exchange<REQ_OFFSET_VID>(dev, p, nullptr, (int)plane, (int)(uint8_t)offset));
}

int smu_spibus_request(int dev)
{
    return status(REQ_SPIBUS_REQUEST, exchange<REQ_SPIBUS_REQUEST>(dev, nullptr, nullptr));
}

int smu_spibus_release(int dev)
{
    return status(REQ_SPIBUS_RELEASE, exchange<REQ_SPIBUS_RELEASE>(dev, nullptr, nullptr));
}

int smu_clock_stretcher_enable(int dev, int on)
{
    return on ? status(REQ_STRETCHER_ON, exchange<REQ_STRETCHER_ON>(dev, nullptr, nullptr, "enable"))
              : status(REQ_STRETCHER_OFF, exchange<REQ_STRETCHER_OFF>(dev, nullptr, nullptr, "disable"));
}

// Splits a word by the same row fields that packed it, so packing and unpacking cannot drift
// apart: 0x321 gives 1, 2 and 3.
void stretcher_fields(uint32_t word, uint32_t out[3])
{
    for (int i = 0; i < 3; i++)
        out[i] = requests[REQ_STRETCHER_CONFIG].field[i].get(word);
}

// Each value must fit 4 bits, 0 to 15. The success line shows the three values decoded from the
// firmware's reply rather than those asked for, and the reply word is returned.
int64_t smu_clock_stretcher_config(int dev, uint32_t amount, uint32_t amount_pcc, uint32_t threshold)
{
    uint32_t p[3] = {amount, amount_pcc, threshold}, word = 0;
    if (exchange<REQ_STRETCHER_CONFIG>(dev, p, &word, (int)amount, (int)amount_pcc, (int)threshold) < 0)
        return -1;
    uint32_t f[3];
    stretcher_fields(word, f);
    smu_printf(SMU_VERBOSE, 0,
               "[VERBOSE]:[VORN %d] SMU ClockStretcher config (amount %d, amount_pcc %d, threshold %d) Success\n", dev,
               (int)f[0], (int)f[1], (int)f[2]);
    return word;
}

int smu_monitor_enable(int dev, int on)
{
    uint32_t p[1] = {on != 0};
    return status(REQ_MONITOR, exchange<REQ_MONITOR>(dev, p, nullptr, on ? "Enable" : "Disable"));
}

int smu_spread_spectrum_enable(int dev, int on)
{
    uint32_t p[1] = {on != 0};
    return status(REQ_SPREAD_SPECTRUM, exchange<REQ_SPREAD_SPECTRUM>(dev, p, nullptr, on ? "enable" : "disable"));
}

int f2v_curve_check(int dev, uint32_t features, uint32_t od_temp)
{
    // Bits 8..14 carry the temperature: a feature bit there would be lost.
    if ((features & F2V_OD_TEMP_MASK) || od_temp > (F2V_OD_TEMP_MASK >> 8)) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] SMU Set F2V Curve Feature %x refused: features use bits 8 to 14 or the "
                   "temperature %u is above 127, nothing sent\n",
                   dev, features, od_temp);
        return -1;
    }
    return 0;
}

int smu_set_f2v_curve_feature(int dev, uint32_t features, uint32_t od_temp)
{
    if (f2v_curve_check(dev, features, od_temp) < 0)
        return -1;
    // Features 0x3 with a temperature of 100, which is 0x64, make 0x6403.
    uint32_t word = features | od_temp << 8;
    uint32_t p[1] = {word};
    return status(REQ_F2V, exchange<REQ_F2V>(dev, p, nullptr, word));
}

// The packing order differs from the parameter order: mode takes bits 0 to 7, a bits 8 to 15 and
// od_mode bits 16 to 23. mode 1, a 2 and od_mode 3 make 0x00030201; a is left out of the report.
int smu_set_voltage_mode(int dev, uint32_t a, uint32_t mode, uint32_t od_mode)
{
    uint32_t p[3] = {mode, a, od_mode};
    return status(REQ_SET_VOLTAGE_MODE, exchange<REQ_SET_VOLTAGE_MODE>(dev, p, nullptr, (int)mode, (int)od_mode));
}

// A timeout of 0 is reported as a release, any other as a request; the word sent is the timeout
// itself. It travels through the SMU_MSG_TEST2 mailbox, not the tool's.
int smu_request_msr_access(int dev, uint32_t timeout_ms)
{
    uint32_t p[1] = {timeout_ms};
    return status(REQ_MSR, exchange<REQ_MSR>(dev, p, nullptr, timeout_ms ? "Request" : "Release", (int)timeout_ms));
}

int smu_stop_gddr_enter_low_power(int dev, int stop, uint32_t timeout_ms)
{
    // The timeout starts at bit 8 and has 24 bits, so it may reach 16777215 ms. Stop with 500 ms
    // makes 0x0001F401.
    uint32_t p[2] = {stop != 0, timeout_ms};
    return status(REQ_GDDR, exchange<REQ_GDDR>(dev, p, nullptr, stop ? "Stop" : "Start", (int)timeout_ms));
}

// Asks for two timeout counters packed in one word: 0x00020005 is 2 for the DLL and 5 for the DDT.
// The row's gate is silent, so closed_is_failure decides here whether a closed gate gives 0 or a
// warning and -1. Without it, a result of 0 can also mean that nothing was asked.
static int64_t cks_timeout_info(int dev, bool closed_is_failure)
{
    uint32_t word = 0;
    int ret = exchange<REQ_CKS>(dev, nullptr, &word);
    if (ret == GATE_CLOSED) {
        if (!closed_is_failure)
            return 0;
        smu_printf(SMU_WARN, 0, "[WARNNING]:[VORN %d] SMU Firmware Not Running\n", dev);
        return -1;
    }
    if (ret < 0)
        return -1;
    if (word)
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU CKS DLL Timeout %d times & DDT Timeout %d times\n", dev,
                   (int)(word >> 16), (int)(word & 0xFFFF));
    else
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Has no timeout occurred for the CKS DLL&DDT lock\n", dev);
    return word;
}

int64_t smu_get_cks_timeout_info(int dev)
{
    return cks_timeout_info(dev, false);
}

int64_t smu_read_cks_timeout_info(int dev)
{
    return cks_timeout_info(dev, true);
}

int64_t smu_get_temperature_limit(int dev, uint32_t type, int ctf)
{
    if (!gate_open(dev, GATE_FULL))
        return -1;
    // The 16-bit field would let such types through, so the range is tested by hand.
    if (type >= TEMP_TYPE_COUNT) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] SMU Get Temperature Limit Argument Fault, Temp Type %d out of range\n", dev,
                   (int)type);
        return -1;
    }
    // Bit 0 is the inverse of ctf: it is set when the CTF limit is not wanted. Type 2 without CTF
    // makes 0x00020001.
    uint32_t p[2] = {ctf == 0, type}, limit = 0;
    if (exchange_gated<REQ_TEMP_LIMIT>(dev, p, &limit) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Get %s Temperature %s Limit is %d Degree Success\n", dev,
               get_temp_type_name(type), ctf ? "CTF" : "", (int)limit);
    return limit;
}

static const char *power_statistics_unit(uint32_t kind)
{
    static const char *const units[] = {"A", "W", "", "Degree", "MHZ", "", ""};
    return kind < sizeof(units) / sizeof(units[0]) ? units[kind] : "";
}

// kind goes to bits 8 to 11 and index to bits 0 to 7 on top of the fixed marker bits, so kind 1
// with index 3 adds 0x103. The reply is taken as signed, and value may be null when only the
// report is wanted.
int smu_get_power_statistics(int dev, uint32_t kind, uint32_t index, int *value)
{
    uint32_t p[2] = {kind, index}, word = 0;
    int ret = exchange<REQ_POWER_STATISTICS>(dev, p, &word);
    if (ret < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Power Statistics[%d-%d] %d%s Success\n", dev, (int)kind,
               (int)index, (int)word, power_statistics_unit(kind));
    if (value)
        *value = (int)word;
    return 0;
}

int64_t smu_enable_overclock(int dev, int level)
{
    // A negative level is sent as 0, but a failure report still shows the level given.
    uint32_t p[1] = {level < 0 ? 0u : (uint32_t)level}, word = 0;
    if (exchange<REQ_OVERCLOCK>(dev, p, &word, level) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Enable OverClock(%d) Success\n", dev, (int)word);
    return word;
}

int smu_change_ppt_pm_strategy(int dev, uint32_t mode)
{
    uint32_t p[1] = {mode};
    // Only the label depends on these values: a mode other than 1 or 2 is sent as it is and
    // reported as pptable.
    const char *name = mode == 2 ? "Card Power" : mode == 1 ? "Chip Power" : "pptable";
    return status(REQ_PPT_STRATEGY, exchange<REQ_PPT_STRATEGY>(dev, p, nullptr, name));
}

int64_t smu_get_voltage_mode(int dev)
{
    uint32_t word = 0;
    if (exchange<REQ_GET_VOLTAGE_MODE>(dev, nullptr, &word) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU GetVoltageMode %d Success\n", dev, (int)word);
    return word;
}

int64_t smu_enter_vmin_test_mode(int dev, int enter)
{
    uint32_t p[1] = {enter != 0}, word = 0;
    const char *what = enter ? "Enter" : "Exit";
    if (exchange<REQ_VMIN>(dev, p, &word, what) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU %s Vmin Test Mode Success(%x)\n", dev, what, word);
    return word;
}
