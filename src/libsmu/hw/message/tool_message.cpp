#include "libsmu/hw/message/tool_message.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

void display_pm_feature(uint64_t features, uint64_t select)
{
    for (uint32_t bit = 0; bit < PM_FEATURE_COUNT; bit++)
        if (select >> bit & 1)
            printf("[%s] %s\n", pm_feature_names[bit], features >> bit & 1 ? "Enable" : "Disable");
}

void display_pm_feature_usage(uint64_t features)
{
    display_pm_feature(features, (1ull << PM_FEATURE_COUNT) - 1);
}

// ---- the request table ----

enum req_gate : uint8_t {
    GATE_NONE,        // only the mailbox's own check
    GATE_ALIVE,       // any firmware, warn when none
    GATE_FULL,        // the full firmware, warn otherwise
    GATE_FULL_SILENT, // the full firmware, say nothing otherwise
};

// Where a parameter goes in the argument word.
struct req_field {
    uint8_t shift, width;
};

// The success line: the text at the row's level with this word after it,
// or printed by the request's own function when it reports what came back.
enum ok_report : uint8_t { OK_SUCCESS, OK_SUCEESS, OK_BY_CALLER };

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

constexpr uint16_t NO_RESTORE = 0xFFFF;

struct smu_request {
    req self;
    uint32_t id;
    uint8_t type;
    req_gate gate;
    uint32_t fixed;        // bits always set in the argument word
    req_field field[3];    // the parameters in call order; width 0 ends the list
    const char *text;      // printf format: "[VORN n] " + text + " Failed(code)" or " Success"
    uint8_t ok_level;      // level of the success line
    ok_report ok;
    const char *ok_text;   // the success line's text when it differs (same arguments), or null
    uint16_t restore;      // pptable offset of the default a value of 0 restores, or NO_RESTORE
    const char *restore_text;
};

#define F(s, w) req_field{(uint8_t)(s), (uint8_t)(w)}
static constexpr req_field CLK = F(16, 8), MHZ = F(0, 16), NONE = F(0, 0);
static constexpr uint8_t VB = SMU_VERBOSE, IN = SMU_INFO;

static constexpr smu_request requests[REQ_COUNT] = {
    {REQ_TEST, MSG_TEST, SMU_MSG_TOOL, GATE_ALIVE, 0, {F(0, 32)}, "SMU Test Message Send", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_VERSION, MSG_GET_VERSION, SMU_MSG_TOOL, GATE_ALIVE, 0, {NONE}, "SMU Get Vserion Message Send", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_HOST_INTERRUPT, MSG_HOST_INTERRUPT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 8), F(16, 16)}, "SMU Send Host Interrupt (%x:%x)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_I2C_REQUEST, MSG_I2C_REQUEST, SMU_MSG_TOOL, GATE_FULL_SILENT, 0, {NONE}, "I2C(%d) Request Access Permission", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_I2C_RELEASE, MSG_I2C_RELEASE, SMU_MSG_TOOL, GATE_FULL_SILENT, 0, {NONE}, "I2C(%d) Release Access Permission", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_FORCE_DPM, MSG_FORCE_DPM_FREQ, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ, F(24, 1)}, "Force %s Frequency %d mhz (%s mode)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_UNFORCE_DPM, MSG_UNFORCE_DPM_FREQ, SMU_MSG_TOOL, GATE_FULL, 0, {CLK}, "Unforce %s Frequency", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_RANDOM_ON, MSG_RANDOM_FREQ_ON, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, F(0, 16)}, "Set %s Random Frequency Mode (interval %d ms)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_RANDOM_OFF, MSG_RANDOM_FREQ_OFF, SMU_MSG_TOOL, GATE_FULL, 0, {CLK}, "Clear %s Random Frequency Mode", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SWEEP_ON, MSG_SWEEP_FREQ_ON, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, F(0, 16), F(24, 8)}, "Set %s Sweep Frequency Mode (step %d mhz, interval %d ms)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SWEEP_OFF, MSG_SWEEP_FREQ_OFF, SMU_MSG_TOOL, GATE_FULL, 0, {CLK}, "Clear %s Sweep Frequency Mode", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SOFT_MIN, MSG_SET_SOFT_MIN, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ}, "Set %s SoftMin Frequency %d mhz", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SOFT_MAX, MSG_SET_SOFT_MAX, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ}, "Set %s SoftMax Frequency %d mhz", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_HARD_MIN, MSG_SET_HARD_MIN, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ}, "Set %s HardMin Frequency %d mhz", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_HARD_MAX, MSG_SET_HARD_MAX, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ}, "Set %s HardMax Frequency %d mhz", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_FORCE_FREQ, MSG_FORCE_FREQ, SMU_MSG_TOOL, GATE_FULL, 0, {CLK, MHZ}, "Force %s Frequency %d mhz", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_FORCE_VOLTAGE, MSG_FORCE_VOLTAGE, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 8), F(8, 8)}, "Force plane%d Voltage %f V", VB, OK_SUCEESS, nullptr, NO_RESTORE, nullptr},
    {REQ_UNFORCE_VOLTAGE, MSG_UNFORCE_VOLTAGE, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 8)}, "Force plane%d Voltage %f V", VB, OK_SUCEESS, nullptr, NO_RESTORE, nullptr},
    {REQ_FORCE_FAN, MSG_FORCE_FAN_PWM, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "Force Fan PWM %d", VB, OK_SUCEESS, nullptr, NO_RESTORE, nullptr},
    {REQ_UNFORCE_FAN, MSG_UNFORCE_FAN_PWM, SMU_MSG_TOOL, GATE_FULL, 0, {NONE}, "Force Fan PWM %d", VB, OK_SUCEESS, nullptr, NO_RESTORE, nullptr},
    {REQ_GET_FEATURES, MSG_GET_ENABLED_FEATURES, SMU_MSG_TOOL, GATE_FULL, 0, {NONE}, "Get PM Feature", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_ENABLE_FEATURES, MSG_ENABLE_FEATURES, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "%s PM Feature %x", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_DISABLE_FEATURES, MSG_DISABLE_FEATURES, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "%s PM Feature %x", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_PPT_LIMIT, MSG_SET_PPT_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 16)}, "Set PP%s Limit to %dW", IN, OK_SUCCESS, nullptr, PPTABLE_SOCKET_POWER_TRACK_LIMIT, "Restore PPT Limit"},
    {REQ_PPM_LIMIT, MSG_SET_PPT_LIMIT, SMU_MSG_TOOL, GATE_FULL, PPT_LIMIT_PPM, {F(0, 16)}, "Set PP%s Limit to %dW", IN, OK_SUCCESS, nullptr, PPTABLE_SOCKET_POWER_MOMENT_LIMIT, "Restore PPT Limit"},
    {REQ_PPT_ALPHA, MSG_SET_PPT_LIMIT, SMU_MSG_TOOL, GATE_FULL, PPT_PARAM_ALPHA, {F(0, 16), F(28, 1)}, "Set PP%s Limit Alpha to %f", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_PPT_P, MSG_SET_PPT_LIMIT, SMU_MSG_TOOL, GATE_FULL, PPT_PARAM_P, {F(0, 16), F(28, 1)}, "Set PP%s Limit P to %f", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_PPT_D, MSG_SET_PPT_LIMIT, SMU_MSG_TOOL, GATE_FULL, PPT_PARAM_D, {F(0, 16), F(28, 1)}, "Set PP%s Limit D to %f", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_GFX_TDC, MSG_SET_GFX_TDC_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 16)}, "Set GFX TDC Limit to %dA", IN, OK_SUCCESS, nullptr, PPTABLE_TDC_LIMIT_GFX, "Restore GFX TDC Limit"},
    {REQ_THOTSPOT, MSG_SET_THOTSPOT_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 16)}, "Set Chip Hotpot Limit to %d Degree", IN, OK_SUCCESS, "Set Chip Hotpot to %d Degree", PPTABLE_THOTSPOT_LIMIT, "Restore Chip Hotpot Limit"},
    {REQ_THBM, MSG_SET_THBM_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 16)}, "Set Memory Hotpot Limit to %d Degree", IN, OK_SUCCESS, "Set Memory Hotpot to %d Degree", PPTABLE_THBM_LIMIT, "Restore Memory Hotpot Limit"},
    {REQ_SOC_TDC, MSG_SET_SOC_TDC_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 16)}, "Set SOC TDC Limit to %dA", VB, OK_SUCCESS, nullptr, PPTABLE_TDC_LIMIT_SOC, "Restore SOC TDC Limit"},
    {REQ_OFFSET_VID, MSG_SET_OFFSET_VID, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 8), F(8, 8)}, "Set Plane %d Offset VID %d", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SPIBUS_REQUEST, MSG_SPIBUS, SMU_MSG_TOOL, GATE_FULL_SILENT, 0, {NONE}, "SPIBUS Request Access Permission", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SPIBUS_RELEASE, MSG_SPIBUS, SMU_MSG_TOOL, GATE_FULL_SILENT, 1, {NONE}, "SPIBUS Release Access Permission", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_STRETCHER_ON, MSG_CLOCK_STRETCHER_ON, SMU_MSG_TOOL, GATE_FULL, 0, {NONE}, "SMU ClockStretcher %s", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_STRETCHER_OFF, MSG_CLOCK_STRETCHER_OFF, SMU_MSG_TOOL, GATE_FULL, 0, {NONE}, "SMU ClockStretcher %s", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_STRETCHER_CONFIG, MSG_CLOCK_STRETCHER_CONFIG, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 4), F(4, 4), F(8, 4)}, "SMU ClockStretcher config (amount %d, amount_pcc %d, threshold %d)", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_MONITOR, MSG_MONITOR_ENABLE, SMU_MSG_TOOL, GATE_NONE, 0, {F(0, 1)}, "SMU Monitor %s", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SPREAD_SPECTRUM, MSG_SPREAD_SPECTRUM, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 1)}, "SMU SpreadSpectrum %s", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_F2V, MSG_F2V_CURVE_FEATURE, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "SMU Set F2V Curve Feature %x", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_SET_VOLTAGE_MODE, MSG_SET_VOLTAGE_MODE, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 8), F(8, 8), F(16, 8)}, "SMU SetVoltageMode %d(%d)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_MSR, MSG_MSR_ACCESS, SMU_MSG_TEST2, GATE_NONE, 0, {F(0, 32)}, "SMU %s Msr Access(%dms timeout)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_GDDR, MSG_GDDR_LOW_POWER, SMU_MSG_TEST2, GATE_NONE, 0, {F(0, 1), F(8, 24)}, "SMU %s GDDR Enter Low Power(%dms timeout)", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_CKS, MSG_CKS_TIMEOUT_INFO, SMU_MSG_TOOL, GATE_FULL_SILENT, 0, {NONE}, "SMU Get CKS Timeout Info Message Send", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_TEMP_LIMIT, MSG_GET_TEMPERATURE_LIMIT, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 1), F(16, 16)}, "SMU Get Temperature Limit Message Send", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_POWER_STATISTICS, MSG_POWER_STATISTICS, SMU_MSG_TOOL, GATE_FULL, POWER_STATISTICS_MARKER, {F(8, 4), F(0, 8)}, "SMU Get Power Statistics Message Send", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_OVERCLOCK, MSG_ENABLE_OVERCLOCK, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "SMU Enable OverClock (%d)", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_PPT_STRATEGY, MSG_PPT_PM_STRATEGY, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 32)}, "SMU Change PPT PM Strategy %s Mode", VB, OK_SUCCESS, nullptr, NO_RESTORE, nullptr},
    {REQ_GET_VOLTAGE_MODE, MSG_GET_VOLTAGE_MODE, SMU_MSG_TOOL, GATE_FULL, 0, {NONE}, "SMU GetVoltageMode", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
    {REQ_VMIN, MSG_VMIN_TEST_MODE, SMU_MSG_TOOL, GATE_FULL, 0, {F(0, 1)}, "SMU %s Vmin Test Mode", VB, OK_BY_CALLER, nullptr, NO_RESTORE, nullptr},
};
#undef F

static constexpr bool table_in_order()
{
    for (int i = 0; i < REQ_COUNT; i++)
        if (requests[i].self != i || requests[i].text == nullptr)
            return false;
    return true;
}
static_assert(table_in_order(), "request rows must follow enum req");

static const char *const level_prefix[] = {"[CRITICAL]:", "[ERROR]:",   "[WARNNING]:", "[RESULT]:",
                                           "[INFO]:",     "[VERBOSE]:", "[DEBUG]:"};

// Outcome of one exchange besides 0 (accepted) and -1 (refused or failed).
constexpr int GATE_CLOSED = -2;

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

static uint32_t field_mask(req_field f)
{
    return f.width >= 32 ? 0xFFFFFFFFu : (1u << f.width) - 1;
}

// One request: refuse parameters that do not fit their fields (nothing is
// sent), check the gate (unless the caller did), send, and print the outcome
// with the row's text formatted from the arguments after result. Returns 0,
// -1, or GATE_CLOSED.
static int exchange_v(int dev, req r, const uint32_t *params, uint32_t *result, bool gated, va_list ap)
{
    const smu_request &q = requests[r];
    char text[160], ok_text[160];
    if (q.ok_text) {
        va_list again;
        va_copy(again, ap);
        vsnprintf(ok_text, sizeof(ok_text), q.ok_text, again);
        va_end(again);
    }
    vsnprintf(text, sizeof(text), q.text, ap);

    uint32_t arg = q.fixed;
    for (int i = 0; i < 3 && q.field[i].width; i++) {
        uint32_t m = field_mask(q.field[i]);
        if (params[i] > m) {
            smu_printf(SMU_ERROR, 0,
                       "[ERROR]:[VORN %d] %s refused: %u does not fit its %u-bit field, nothing sent\n", dev, text,
                       params[i], q.field[i].width);
            return -1;
        }
        arg |= params[i] << q.field[i].shift;
    }
    if (!gated && !gate_open(dev, q.gate))
        return GATE_CLOSED;

    struct smu_msg m = {};
    m.msg_id = q.id;
    m.args[0] = arg;
    uint32_t code = send_msg((uint32_t)dev, q.type, &m);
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

static int exchange(int dev, req r, const uint32_t *params, uint32_t *result, ...)
{
    va_list ap;
    va_start(ap, result);
    int ret = exchange_v(dev, r, params, result, false, ap);
    va_end(ap);
    return ret;
}

// The same, after the caller checked the gate itself.
static int exchange_gated(int dev, req r, const uint32_t *params, uint32_t *result, ...)
{
    va_list ap;
    va_start(ap, result);
    int ret = exchange_v(dev, r, params, result, true, ap);
    va_end(ap);
    return ret;
}

// Public result of a status request: a closed gate is a failure except for
// the silent gates, whose callers take it as granted.
static int status(req r, int ret)
{
    if (ret == GATE_CLOSED)
        return requests[r].gate == GATE_FULL_SILENT ? 0 : -1;
    return ret;
}

// ---- the requests ----

int smu_test_message(int dev)
{
    srandom((unsigned)time(NULL));
    uint32_t r = (uint32_t)rand();
    uint32_t p[1] = {r - 1}, got = 0;
    int ret = exchange(dev, REQ_TEST, p, &got);
    if (ret < 0)
        return -1;
    if (got != r) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] SMU Test Message Check Failed(%x:%x)\n", dev, got, r - 1);
        return -1;
    }
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Test Message Check Success\n", dev);
    return 0;
}

int64_t smu_get_version(int dev)
{
    uint32_t v = 0;
    if (exchange(dev, REQ_VERSION, nullptr, &v) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Version %d.%d.%d\n", dev, (int)(v >> 16), (int)(v >> 8 & 0xFF),
               (int)(v & 0xFF));
    return v;
}

int smu_send_host_interrupt(int dev, uint32_t id, uint32_t msg)
{
    uint32_t p[2] = {id, msg};
    return status(REQ_HOST_INTERRUPT, exchange(dev, REQ_HOST_INTERRUPT, p, nullptr, id, msg));
}

int smu_i2c_request(int dev, int bus)
{
    return status(REQ_I2C_REQUEST, exchange(dev, REQ_I2C_REQUEST, nullptr, nullptr, bus));
}

int smu_i2c_release(int dev, int bus)
{
    int ret = exchange(dev, REQ_I2C_RELEASE, nullptr, nullptr, bus);
    if (ret == 0)
        mdelay(2); // the firmware takes the bus back before it is used again
    return status(REQ_I2C_RELEASE, ret);
}

int smu_force_dpm_frequency(int dev, uint32_t clk, int force, uint32_t mhz, int discrete)
{
    if (!force) {
        uint32_t p[1] = {clk};
        return status(REQ_UNFORCE_DPM, exchange(dev, REQ_UNFORCE_DPM, p, nullptr, clk_name(clk)));
    }
    uint32_t p[3] = {clk, mhz, discrete != 0};
    return status(REQ_FORCE_DPM, exchange(dev, REQ_FORCE_DPM, p, nullptr, clk_name(clk), (int)mhz,
                                          discrete ? "discreate" : "continue"));
}

int smu_random_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms)
{
    if (!on) {
        uint32_t p[1] = {clk};
        return status(REQ_RANDOM_OFF, exchange(dev, REQ_RANDOM_OFF, p, nullptr, clk_name(clk)));
    }
    uint32_t p[2] = {clk, interval_ms};
    return status(REQ_RANDOM_ON, exchange(dev, REQ_RANDOM_ON, p, nullptr, clk_name(clk), (int)interval_ms));
}

int smu_sweep_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms, uint32_t step_mhz)
{
    if (!on) {
        uint32_t p[1] = {clk};
        return status(REQ_SWEEP_OFF, exchange(dev, REQ_SWEEP_OFF, p, nullptr, clk_name(clk)));
    }
    uint32_t p[3] = {clk, interval_ms, step_mhz};
    return status(REQ_SWEEP_ON,
                  exchange(dev, REQ_SWEEP_ON, p, nullptr, clk_name(clk), (int)step_mhz, (int)interval_ms));
}

// The five clock limits: (clk << 16) OR mhz.
static int clock_request(int dev, req r, uint32_t clk, uint32_t mhz)
{
    uint32_t p[2] = {clk, mhz};
    return status(r, exchange(dev, r, p, nullptr, clk_name(clk), (int)mhz));
}

int smu_set_soft_min(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request(dev, REQ_SOFT_MIN, clk, mhz);
}

int smu_set_soft_max(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request(dev, REQ_SOFT_MAX, clk, mhz);
}

int smu_set_hard_min(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request(dev, REQ_HARD_MIN, clk, mhz);
}

int smu_set_hard_max(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request(dev, REQ_HARD_MAX, clk, mhz);
}

int smu_force_frequency(int dev, uint32_t clk, uint32_t mhz)
{
    return clock_request(dev, REQ_FORCE_FREQ, clk, mhz);
}

int smu_force_voltage(int dev, uint32_t plane, int force, float volts)
{
    if (!force) {
        uint32_t p[1] = {plane};
        return status(REQ_UNFORCE_VOLTAGE, exchange(dev, REQ_UNFORCE_VOLTAGE, p, nullptr, (int)plane, (double)volts));
    }
    int vid = fv2vid(volts);
    if (vid < 0) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] Force plane%d Voltage %f V refused: no VID code for it (0 to 1.55 V), "
                   "nothing sent\n",
                   dev, (int)plane, (double)volts);
        return -1;
    }
    uint32_t p[2] = {plane, (uint32_t)vid};
    return status(REQ_FORCE_VOLTAGE, exchange(dev, REQ_FORCE_VOLTAGE, p, nullptr, (int)plane, (double)volts));
}

int smu_force_fan_pwm(int dev, int force, uint32_t pwm)
{
    if (!force)
        return status(REQ_UNFORCE_FAN, exchange(dev, REQ_UNFORCE_FAN, nullptr, nullptr, (int)pwm));
    uint32_t p[1] = {pwm};
    return status(REQ_FORCE_FAN, exchange(dev, REQ_FORCE_FAN, p, nullptr, (int)pwm));
}

static int get_enabled_feature(int dev, uint64_t *features, bool gated)
{
    uint32_t word = 0;
    *features = 0;
    int ret = gated ? exchange_gated(dev, REQ_GET_FEATURES, nullptr, &word) : exchange(dev, REQ_GET_FEATURES, nullptr, &word);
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

int smu_enable_feature(int dev, int enable, uint64_t mask)
{
    if (!gate_open(dev, GATE_FULL))
        return -1;
    uint32_t low = (uint32_t)mask;
    if (low) {
        req r = enable ? REQ_ENABLE_FEATURES : REQ_DISABLE_FEATURES;
        uint32_t p[1] = {low};
        if (exchange_gated(dev, r, p, nullptr, enable ? "Enable" : "Disable", low) < 0)
            return -1;
    }
    uint64_t features = 0;
    // A failed query has printed its error; states never read are not shown.
    if (get_enabled_feature(dev, &features, true) < 0)
        return -1;
    int ret = 0;
    if (enable && (features & mask) != mask) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PM Feature Enable Failed (%x:%x)\n", dev, low, (uint32_t)features);
        ret = -1;
    } else if (!enable && (features & mask) != 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PM Feature Disable Failed (%x:%x)\n", dev, low, (uint32_t)features);
        ret = -1;
    }
    display_pm_feature(features, mask);
    return ret;
}

// A limit whose value 0 restores the product default from the pptable.
static int limit_request(int dev, req r, uint32_t value, const char *pp = nullptr)
{
    const smu_request &q = requests[r];
    if (value > 0xFFFF) {
        uint32_t p[1] = {value}; // refused with its report, nothing sent
        return pp ? exchange(dev, r, p, nullptr, pp, (int)value) : exchange(dev, r, p, nullptr, (int)value);
    }
    if (!gate_open(dev, q.gate))
        return -1;
    if (value == 0) {
        int rd = smu_read_pptable(dev, nullptr, 1);
        if (rd < 0) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] %s Failed(%x)\n", dev, q.restore_text, (unsigned)rd);
            return -1;
        }
        value = table_u16(pptable_cache[dev], q.restore);
    }
    uint32_t p[1] = {value};
    return pp ? exchange_gated(dev, r, p, nullptr, pp, (int)value) : exchange_gated(dev, r, p, nullptr, (int)value);
}

int smu_set_ppt_limit(int dev, int ppm, uint32_t watts)
{
    return limit_request(dev, ppm ? REQ_PPM_LIMIT : REQ_PPT_LIMIT, watts, ppm ? "M" : "T");
}

int smu_set_gfx_tdc_limit(int dev, uint32_t amps)
{
    return limit_request(dev, REQ_GFX_TDC, amps);
}

int smu_set_thotpot_limit(int dev, uint32_t degrees)
{
    return limit_request(dev, REQ_THOTSPOT, degrees);
}

int smu_set_thbm_limit(int dev, uint32_t degrees)
{
    return limit_request(dev, REQ_THBM, degrees);
}

int smu_set_soc_tdc_limit(int dev, uint32_t amps)
{
    return limit_request(dev, REQ_SOC_TDC, amps);
}

int smu_set_ppt_limit_paramter(int dev, int ppm, uint32_t alpha, uint32_t p, uint32_t d)
{
    static const struct {
        req r;
        const char *name;
        float scale; // the user's value in the parameter's unit
    } params[3] = {{REQ_PPT_ALPHA, "Alpha", 1000.0f}, {REQ_PPT_P, "P", 10.0f}, {REQ_PPT_D, "D", 10.0f}};
    const uint32_t value[3] = {alpha, p, d};
    const char *pp = ppm ? "M" : "T";
    if (!gate_open(dev, GATE_FULL))
        return -1;
    for (int i = 0; i < 3; i++) {
        if (value[i] == PPT_PARAM_UNCHANGED)
            continue;
        uint32_t word = 0, args[2] = {value[i], ppm != 0};
        if (exchange_gated(dev, params[i].r, args, &word, pp, (double)((float)value[i] / params[i].scale)) < 0)
            return -1;
        float now;
        memcpy(&now, &word, sizeof(now));
        smu_printf(SMU_RESULT, 0, "[RESULT]:[VORN %d] Set PP%s Limit %s to %f Success\n", dev, pp, params[i].name,
                   (double)now);
    }
    return 0;
}

int smu_set_offset_vid(int dev, uint32_t plane, int8_t offset)
{
    uint32_t p[2] = {plane, (uint32_t)(uint8_t)offset};
    return status(REQ_OFFSET_VID, exchange(dev, REQ_OFFSET_VID, p, nullptr, (int)plane, (int)(uint8_t)offset));
}

int smu_spibus_request(int dev)
{
    return status(REQ_SPIBUS_REQUEST, exchange(dev, REQ_SPIBUS_REQUEST, nullptr, nullptr));
}

int smu_spibus_release(int dev)
{
    return status(REQ_SPIBUS_RELEASE, exchange(dev, REQ_SPIBUS_RELEASE, nullptr, nullptr));
}

int smu_clock_stretcher_enable(int dev, int on)
{
    req r = on ? REQ_STRETCHER_ON : REQ_STRETCHER_OFF;
    return status(r, exchange(dev, r, nullptr, nullptr, on ? "enable" : "disable"));
}

int64_t smu_clock_stretcher_config(int dev, uint32_t amount, uint32_t amount_pcc, uint32_t threshold)
{
    uint32_t p[3] = {amount, amount_pcc, threshold}, word = 0;
    if (exchange(dev, REQ_STRETCHER_CONFIG, p, &word, (int)amount, (int)amount_pcc, (int)threshold) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0,
               "[VERBOSE]:[VORN %d] SMU ClockStretcher config (amount %d, amount_pcc %d, threshold %d) Success\n", dev,
               (int)(word & 0xF), (int)(word >> 4 & 0xF), (int)(word >> 8 & 0xF));
    return word;
}

int smu_monitor_enable(int dev, int on)
{
    uint32_t p[1] = {on != 0};
    return status(REQ_MONITOR, exchange(dev, REQ_MONITOR, p, nullptr, on ? "Enable" : "Disable"));
}

int smu_spread_spectrum_enable(int dev, int on)
{
    uint32_t p[1] = {on != 0};
    return status(REQ_SPREAD_SPECTRUM, exchange(dev, REQ_SPREAD_SPECTRUM, p, nullptr, on ? "enable" : "disable"));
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
    uint32_t word = features | od_temp << 8;
    uint32_t p[1] = {word};
    return status(REQ_F2V, exchange(dev, REQ_F2V, p, nullptr, word));
}

int smu_set_voltage_mode(int dev, uint32_t a, uint32_t mode, uint32_t od_mode)
{
    uint32_t p[3] = {mode, a, od_mode};
    return status(REQ_SET_VOLTAGE_MODE, exchange(dev, REQ_SET_VOLTAGE_MODE, p, nullptr, (int)mode, (int)od_mode));
}

int smu_request_msr_access(int dev, uint32_t timeout_ms)
{
    uint32_t p[1] = {timeout_ms};
    return status(REQ_MSR, exchange(dev, REQ_MSR, p, nullptr, timeout_ms ? "Request" : "Release", (int)timeout_ms));
}

int smu_stop_gddr_enter_low_power(int dev, int stop, uint32_t timeout_ms)
{
    uint32_t p[2] = {stop != 0, timeout_ms};
    return status(REQ_GDDR, exchange(dev, REQ_GDDR, p, nullptr, stop ? "Stop" : "Start", (int)timeout_ms));
}

int64_t smu_get_cks_timeout_info(int dev)
{
    uint32_t word = 0;
    int ret = exchange(dev, REQ_CKS, nullptr, &word);
    if (ret == GATE_CLOSED)
        return 0;
    if (ret < 0)
        return -1;
    if (word)
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU CKS DLL Timeout %d times & DDT Timeout %d times\n", dev,
                   (int)(word >> 16), (int)(word & 0xFFFF));
    else
        smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Has no timeout occurred for the CKS DLL&DDT lock\n", dev);
    return word;
}

int64_t smu_get_temperature_limit(int dev, uint32_t type, int ctf)
{
    if (!gate_open(dev, GATE_FULL))
        return -1;
    if (type >= TEMP_TYPE_COUNT) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] SMU Get Temperature Limit Argument Fault, Temp Type %d out of range\n", dev,
                   (int)type);
        return -1;
    }
    uint32_t p[2] = {ctf == 0, type}, limit = 0;
    if (exchange_gated(dev, REQ_TEMP_LIMIT, p, &limit) < 0)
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

int smu_get_power_statistics(int dev, uint32_t kind, uint32_t index, int *value)
{
    uint32_t p[2] = {kind, index}, word = 0;
    int ret = exchange(dev, REQ_POWER_STATISTICS, p, &word);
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
    uint32_t p[1] = {level < 0 ? 0u : (uint32_t)level}, word = 0;
    if (exchange(dev, REQ_OVERCLOCK, p, &word, level) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU Enable OverClock(%d) Success\n", dev, (int)word);
    return word;
}

int smu_change_ppt_pm_strategy(int dev, uint32_t mode)
{
    uint32_t p[1] = {mode};
    const char *name = mode == 2 ? "Card Power" : mode == 1 ? "Chip Power" : "pptable";
    return status(REQ_PPT_STRATEGY, exchange(dev, REQ_PPT_STRATEGY, p, nullptr, name));
}

int64_t smu_get_voltage_mode(int dev)
{
    uint32_t word = 0;
    if (exchange(dev, REQ_GET_VOLTAGE_MODE, nullptr, &word) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU GetVoltageMode %d Success\n", dev, (int)word);
    return word;
}

int64_t smu_enter_vmin_test_mode(int dev, int enter)
{
    uint32_t p[1] = {enter != 0}, word = 0;
    const char *what = enter ? "Enter" : "Exit";
    if (exchange(dev, REQ_VMIN, p, &word, what) < 0)
        return -1;
    smu_printf(SMU_VERBOSE, 0, "[VERBOSE]:[VORN %d] SMU %s Vmin Test Mode Success(%x)\n", dev, what, word);
    return word;
}
