// The fan command's closed-loop demonstration: a PID controller steers the
// manual duty so that a chip temperature settles at a target, behind
// protective limits, with an optional CSV log of every step; a signal ends
// the loop.
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "fan.h"
#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/misc/fan.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/pid.h"
#include "libsmu/util/signal.h"
#include "libsmu/util/syncfile.h"
#include "smn/smn.h"

// Hardware trip at target + 25 C, Tmax at target + 5 C: both must fit.
static constexpr int TRACE_TRIP_MARGIN = 25, TRACE_TMAX_MARGIN = 5;
static constexpr int TRACE_TARGET_MAX = THM_TRIP_MAX_C - TRACE_TRIP_MARGIN;

static volatile sig_atomic_t trace_signal;

// The log's path, and whether a write to it has failed (then reported once,
// and the demonstration stopped).
static const char *trace_log_path;
static bool trace_log_failed;

// The signal only ends the loop; the loop reports it and cleans up.
static int trace_on_signal(int signo)
{
    trace_signal = signo;
    return 0;
}

static int trace_catch_signals(void)
{
    static struct qz_signal node = {{nullptr, nullptr}, trace_on_signal};
    return register_qz_signal(&node);
}

int fan_trace_target(const struct fan_paras *p)
{
    float t = p->trace_temp;
    if (!(t >= 0.0f && t < (float)(TRACE_TARGET_MAX + 1))) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:Trace temperature %.0f out of range [0, %d]: the hardware trip at target + %d C must "
                   "stay within %d C\n",
                   t, TRACE_TARGET_MAX, TRACE_TRIP_MARGIN, THM_TRIP_MAX_C);
        return -1;
    }
    return (int)t;
}

static void trace_log_error(void)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:writing the trace log %s failed: %s\n", trace_log_path, strerror(errno));
    trace_log_failed = true;
}

// Writes and flushes text to the log; the first failure is reported with
// its reason.
static int trace_log_put(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static int trace_log_put(FILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    if (n < 0 || fflush(f) != 0) {
        trace_log_error();
        return -1;
    }
    return 0;
}

static FILE *trace_log_create(const char *path)
{
    FILE *f = fopen(path, "we");
    if (!f) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:cannot create trace log %s: %s\n", path, strerror(errno));
        return nullptr;
    }
    trace_log_path = path;
    trace_log_failed = false;
    // The header is written at once: a log that cannot take it stops the
    // command before the device is touched.
    if (trace_log_put(f, "time_ms, time_s, temperature, fan_setting, fan_current, chip_filter\n") < 0) {
        fclose(f);
        return nullptr;
    }
    return f;
}

int fan_trace_prepare(const struct fan_paras *p, FILE **log)
{
    *log = nullptr;
    if (p->log_path[0] && !(*log = trace_log_create(p->log_path)))
        return -1;
    // From here a signal lets the set-up finish and ends the loop.
    trace_signal = 0;
    if (trace_catch_signals() < 0) {
        if (*log)
            fclose(*log);
        *log = nullptr;
        return -1;
    }
    return 0;
}

int fan_trace_log_close(FILE *f)
{
    if (trace_log_failed) {
        fclose(f); // the failure is reported already
        return -1;
    }
    int r = fclose_synced(f);
    if (r < 0)
        trace_log_error();
    return r;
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

int fan_trace_thermal_demo(const struct fan_paras *p, FILE *log)
{
    int dev = p->vorn_id;
    int target = fan_trace_target(p);
    struct pid_state pid;
    pid_init(&pid, p->pid_mode, grabber_filter, 0, p->kp, p->ki, p->kd, p->filter_coef, p->filter_err,
             p->trace_temp, 1.0f / (p->trace_temp - p->init_temp));

    struct fan_paras manual = *p;
    manual.duty = 50;
    if (fan_static_mode_setup(&manual) < 0)
        return -1;
    float s = 0.5f, prev = 0.5f;
    if (fan_trace_thermal_hw_configure(dev, target) < 0) {
        smu_printf(SMU_ERROR, 0, "Fan trace thermal protection setup error\n");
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
        if (log && trace_log_put(log, "%ld, %ld, %f, %f, %f, %f\n", elapsed_ms, elapsed_ms / 1000, t, s, prev,
                                 pid.filtered) < 0) {
            r = -1;
            break;
        }
        r = set_pwm_static_mode_duty(dev, (int)(100.0f * s));
        printf("[%ld], setting %f, current %f\n", log ? elapsed_ms : timestamp(), s, t);
        fflush(stdout);
        if (r < 0) {
            smu_printf(SMU_ERROR, 0, "Fan Manual mode setup error\n");
            break;
        }
        trace_wait(p->period);
        prev = s;
    }
    if (r < 0)
        return -1;
    if (trace_signal) {
        printf("Received signal [%s]\n", trace_signal == SIGINT ? "SIGINT" : "Other");
        // Like every long-running command, a signal ends it with -signo.
        return -trace_signal;
    }
    printf("temperature(%f) is too high, May Be CTF Happen!!!\n", t);
    if (log && trace_log_put(log, "temperature(%f) is too high, May Be CTF Happen!!!\n", t) < 0)
        return -1;
    return 0;
}

int fan_trace_check(const struct fan_paras *p, struct fan_found *found)
{
    int dev = p->vorn_id;
    int target = fan_trace_target(p);
    if (target < 0)
        return -1;
    // A trip at or below the present hotspot latches the critical fault at
    // once (on a board, an emergency shutdown).
    float hot = 0.0f;
    get_hotpot_temperature_info(dev, &hot, nullptr, nullptr, nullptr, 0);
    int trip = target + TRACE_TRIP_MARGIN;
    if (!((float)trip > hot)) {
        smu_printf(SMU_ERROR, 0,
                   "[ERROR]:[VORN %d] Trace temperature %d C would put the hardware trip at %d C, not above the "
                   "present hotspot %.0f C; nothing changed\n",
                   dev, target, trip, hot);
        return -1;
    }
    found->firmware_fan_control = false;
    if (pmfw_is_full_function(dev)) {
        uint64_t features = 0;
        if (smu_get_enabled_feature(dev, &features) < 0)
            return -1;
        found->firmware_fan_control = (features & PM_FEATURE_FAN_CONTROL) != 0;
    }
    return 0;
}

int fan_trace_give_back(const struct fan_paras *p, const struct fan_found *found)
{
    if (!found->firmware_fan_control)
        return 0;
    return smu_enable_feature(p->vorn_id, 1, PM_FEATURE_FAN_CONTROL) < 0 ? -1 : 0;
}
