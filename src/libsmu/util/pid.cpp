/*
 * Computes a control output from a reading and a target. pid_init fills the caller's state and
 * picks the form, and pid_control calls that form, which filters the reading, scales the error and
 * adds base to the result. Errors, integral and filter values carry over from call to call, so
 * pid_init comes first and each loop needs a state of its own.
 */
#include "libsmu/util/pid.h"

#include "libsmu/util/debug.h"

// Falling samples rejected in a row before the next one is taken anyway.
static constexpr uint32_t kMaxRejects = 10;

struct pid_state *pid_init(struct pid_state *pid, int incremental, float (*filter)(struct pid_state *, float),
                           uintptr_t context, float kp, float ki, float kd, float alpha, float threshold,
                           float target, float limit_scaler)
{
    pid->kp = kp;
    pid->ki = ki;
    pid->kd = kd;
    pid->target = target;
    pid->alpha = alpha;
    pid->threshold = threshold;
    pid->context = context;
    pid->filter = filter;
    pid->error = pid->last_error = pid->prev_error = 0.0f;
    pid->integral = 0.0;
    pid->accepted = pid->filtered = 0.0f;
    pid->reject_count = 0;
    // Also catches a NaN scaler, which compares false both ways.
    pid->limit_scaler = limit_scaler >= 0.0f && limit_scaler <= 1.0f ? limit_scaler : 1.0f;
    pid->control = incremental ? pid_increment_control : pid_location_control;
    SMU_DEBUG(DBG_PID, "PID MODE INIT %s\n", incremental ? "INC" : "LOC");
    return pid;
}

float pid_control(struct pid_state *pid, float input, float base)
{
    return pid->control(pid, input, base);
}

// The filtered input and the scaled error, shared by both forms.
static float pid_error(struct pid_state *pid, float input, float *x)
{
    *x = pid->filter ? pid->filter(pid, input) : input;
    // The error is scaled before it is stored, so the integral and the error history hold scaled
    // values too. A scaler of 0 stops the integral from growing.
    pid->error = (pid->target - *x) * pid->limit_scaler;
    return pid->error;
}

float pid_location_control(struct pid_state *pid, float input, float base)
{
    float x;
    float e = pid_error(pid, input, &x);
    pid->integral += e;
    float out = (float)(pid->kp * e + (double)pid->ki * pid->integral + pid->kd * (e - pid->last_error));
    SMU_DEBUG(DBG_PID,
              "\n PID LOC e:%f:%f, kp:%f out:%f, current %f, target %f,base %f, limit_scaler = %f\n", e,
              pid->last_error, pid->kp, out, x, pid->target, base, pid->limit_scaler);
    pid->last_error = e;
    return out + base;
}

float pid_increment_control(struct pid_state *pid, float input, float base)
{
    float x;
    float e = pid_error(pid, input, &x);
    // This is a change, not a full output: it accumulates only if the caller passes the previous
    // result as base. With kp 2, ki 1, kd 0.5 and errors 5, 3, 2 (newest first) it is 4 + 5 + 0.5
    // = 9.5.
    float out = pid->kp * (e - pid->last_error) + pid->ki * e +
                pid->kd * (pid->prev_error - 2.0f * pid->last_error + e);
    SMU_DEBUG(DBG_PID,
              "\n PID INC e:%f:%f:%f, kp:%f out:%f, current %f, target %f,base %f, limit_scaler = %f\n", e,
              pid->last_error, pid->prev_error, pid->kp, out, x, pid->target, base, pid->limit_scaler);
    // The older error moves first; the other order would lose e(k-2).
    pid->prev_error = pid->last_error;
    pid->last_error = e;
    return out + base;
}

float grabber_filter(struct pid_state *pid, float sample)
{
    // With filtered 50 and threshold 5, a sample of 45 is taken and 44 is rejected. The count is
    // tested before it grows, so eleven drops in a row are rejected and the twelfth is taken.
    if (pid->filtered - sample <= pid->threshold || pid->reject_count > kMaxRejects) {
        pid->accepted = sample;
        pid->reject_count = 0;
    } else {
        pid->reject_count++;
    }
    // After a rejection the output still moves towards the last accepted sample.
    pid->filtered = (float)(pid->alpha * pid->accepted + (1.0 - pid->alpha) * (double)pid->filtered);
    return pid->filtered;
}
