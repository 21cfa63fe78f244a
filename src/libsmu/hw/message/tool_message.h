// The catalogue of firmware requests on the tool mailbox: each request checks
// that the firmware runs, packs its parameters into the argument word, sends
// the message and reports the outcome.
//
// Status requests return 0 on success and -1 on failure (a gate that fails, a
// parameter that does not fit its field, a failed send). Requests that read a
// word back return it (0 to 0xFFFFFFFF) as int64_t, or -1. The bus grants
// (I2C, SPI) and the CKS counters return 0 when the full firmware is not
// running: their callers take that as granted, or as no time-outs.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/svi.h" // fv2vid: the force-voltage request takes SVI2 VIDs
#include "regfields.h"

// The ELB ring-oscillator value the F2V curve uses when its feature bit
// F2V_OVERRIDE_ELB_RO is set.
REG32(ELB_RO_OVERRIDE, 0x16C50)

// Firmware message ids (tool mailbox unless noted).
enum smu_tool_msg : uint32_t {
    MSG_TEST = 1,
    MSG_GET_VERSION = 2,
    MSG_I2C_REQUEST = 11,
    MSG_I2C_RELEASE = 12,
    MSG_FORCE_DPM_FREQ = 15,
    MSG_UNFORCE_DPM_FREQ = 16,
    MSG_RANDOM_FREQ_ON = 17,
    MSG_RANDOM_FREQ_OFF = 18,
    MSG_SWEEP_FREQ_ON = 19,
    MSG_SWEEP_FREQ_OFF = 20,
    MSG_HOST_INTERRUPT = 24,
    MSG_SET_SOFT_MIN = 26,
    MSG_SET_SOFT_MAX = 27,
    MSG_SET_HARD_MIN = 28,
    MSG_SET_HARD_MAX = 29,
    MSG_FORCE_VOLTAGE = 30,
    MSG_UNFORCE_VOLTAGE = 31,
    MSG_FORCE_FAN_PWM = 32,
    MSG_UNFORCE_FAN_PWM = 33,
    MSG_FORCE_FREQ = 39,
    MSG_ENABLE_FEATURES = 46,
    MSG_DISABLE_FEATURES = 48,
    MSG_GET_ENABLED_FEATURES = 50,
    MSG_SET_PPT_LIMIT = 56,
    MSG_SET_GFX_TDC_LIMIT = 57,
    MSG_SET_THOTSPOT_LIMIT = 59,
    MSG_SET_THBM_LIMIT = 60,
    MSG_SET_SOC_TDC_LIMIT = 68,
    MSG_SET_OFFSET_VID = 79,
    MSG_SPIBUS = 80,
    MSG_CLOCK_STRETCHER_ON = 86,
    MSG_CLOCK_STRETCHER_OFF = 87,
    MSG_CLOCK_STRETCHER_CONFIG = 88,
    MSG_MONITOR_ENABLE = 89,
    MSG_SPREAD_SPECTRUM = 92,
    MSG_F2V_CURVE_FEATURE = 93,
    MSG_SET_VOLTAGE_MODE = 96,
    MSG_MSR_ACCESS = 97,        // type 3
    MSG_GDDR_LOW_POWER = 98,    // type 3
    MSG_CKS_TIMEOUT_INFO = 99,
    MSG_GET_TEMPERATURE_LIMIT = 100,
    MSG_POWER_STATISTICS = 101,
    MSG_ENABLE_OVERCLOCK = 102,
    MSG_PPT_PM_STRATEGY = 103,
    MSG_GET_VOLTAGE_MODE = 108,
    MSG_VMIN_TEST_MODE = 112,
};

// Argument word layouts the firmware decodes.
constexpr uint32_t PPT_LIMIT_PPM = 0x10000000;          // message 56: the PPM limiter, not PPT
constexpr uint32_t PPT_PARAM_ALPHA = 0x20000000;        // message 56 limiter parameter selectors
constexpr uint32_t PPT_PARAM_P = 0x40000000;
constexpr uint32_t PPT_PARAM_D = 0x60000000;
constexpr uint32_t PPT_PARAM_SELECT_MASK = 0x60000000;
constexpr uint32_t PPT_PARAM_UNCHANGED = 0xFFFF;        // leave that parameter as it is
constexpr uint32_t POWER_STATISTICS_MARKER = 0x1001B000; // message 101
constexpr uint32_t STRETCHER_NO_CHANGE = 0xF;          // message 88, per field
constexpr uint32_t F2V_RESTORE_DEFAULT = 0x80000000;    // message 93
constexpr uint32_t F2V_OVERRIDE_ELB_RO = 0x10;
constexpr uint32_t F2V_OD_TEMP_MASK = 0x7F00;

// Clock ids of the limit and forcing requests.
enum smu_ppclk : uint32_t { PPCLK_GFXCLK = 0, PPCLK_SOCCLK = 1, PPCLK_UCLK = 2, PPCLK_FCLK = 3, PPCLK_COUNT = 4 };
constexpr uint32_t TEMP_TYPE_COUNT = 10;
constexpr uint32_t PM_FEATURE_COUNT = 31; // named feature bits 0..30
constexpr uint64_t PM_FEATURE_FAN_CONTROL = 1ull << 14;

// Clock name, or null for an id without one.
const char *ppclk_id_to_name(uint32_t clk);
const char *get_temp_type_name(uint32_t type);
extern const char *const pm_feature_names[PM_FEATURE_COUNT];
// One "[name] Enable|Disable" line per named bit set in select.
void display_pm_feature(uint64_t features, uint64_t select);
void display_pm_feature_usage(uint64_t features);


int smu_test_message(int dev);
int64_t smu_get_version(int dev);
int smu_send_host_interrupt(int dev, uint32_t id, uint32_t msg);
int smu_i2c_request(int dev, int bus);
int smu_i2c_release(int dev, int bus);
int smu_force_dpm_frequency(int dev, uint32_t clk, int force, uint32_t mhz, int discrete);
int smu_random_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms);
int smu_sweep_frequency_mode(int dev, uint32_t clk, int on, uint32_t interval_ms, uint32_t step_mhz);
int smu_set_soft_min(int dev, uint32_t clk, uint32_t mhz);
int smu_set_soft_max(int dev, uint32_t clk, uint32_t mhz);
int smu_set_hard_min(int dev, uint32_t clk, uint32_t mhz);
int smu_set_hard_max(int dev, uint32_t clk, uint32_t mhz);
int smu_force_frequency(int dev, uint32_t clk, uint32_t mhz);
int smu_force_voltage(int dev, uint32_t plane, int force, float volts);
int smu_force_fan_pwm(int dev, int force, uint32_t pwm);
int smu_get_enabled_feature(int dev, uint64_t *features);
int smu_enable_feature(int dev, int enable, uint64_t mask);
int smu_set_ppt_limit(int dev, int ppm, uint32_t watts);
int smu_set_ppt_limit_paramter(int dev, int ppm, uint32_t alpha, uint32_t p, uint32_t d);
int smu_set_gfx_tdc_limit(int dev, uint32_t amps);
int smu_set_thotpot_limit(int dev, uint32_t degrees);
int smu_set_thbm_limit(int dev, uint32_t degrees);
int smu_set_soc_tdc_limit(int dev, uint32_t amps);
int smu_set_offset_vid(int dev, uint32_t plane, int8_t offset);
int smu_spibus_request(int dev);
int smu_spibus_release(int dev);
int smu_clock_stretcher_enable(int dev, int on);
int64_t smu_clock_stretcher_config(int dev, uint32_t amount, uint32_t amount_pcc, uint32_t threshold);
// The amount, amount_pcc and threshold fields of a clock stretcher
// configuration word.
void stretcher_fields(uint32_t word, uint32_t out[3]);
int smu_monitor_enable(int dev, int on);
int smu_spread_spectrum_enable(int dev, int on);
// 0 when the F2V curve word can carry the features and the override
// temperature; otherwise prints the refusal and returns -1.
int f2v_curve_check(int dev, uint32_t features, uint32_t od_temp);
int smu_set_f2v_curve_feature(int dev, uint32_t features, uint32_t od_temp);
int smu_set_voltage_mode(int dev, uint32_t a, uint32_t mode, uint32_t od_mode);
int smu_request_msr_access(int dev, uint32_t timeout_ms);
int smu_stop_gddr_enter_low_power(int dev, int stop, uint32_t timeout_ms);
int64_t smu_get_cks_timeout_info(int dev);
// The same for a caller that reports the counters: without the full firmware
// it warns that the firmware is not running and returns -1.
int64_t smu_read_cks_timeout_info(int dev);
int64_t smu_get_temperature_limit(int dev, uint32_t type, int ctf);
int smu_get_power_statistics(int dev, uint32_t kind, uint32_t index, int *value);
int64_t smu_enable_overclock(int dev, int level);
int smu_change_ppt_pm_strategy(int dev, uint32_t mode);
int64_t smu_get_voltage_mode(int dev);
int64_t smu_enter_vmin_test_mode(int dev, int enter);
