// The SVI2 voltage interface: VID codecs, setting a plane's voltage through
// the two masters, the present VID, telemetry into current, voltage and
// estimated board power, the regulators' load-line trim and offset, the boot
// VID straps and the interface start-up. Planes are 0..3; every operation
// refuses another plane with -1 (a negative float for the readings) and
// touches no register.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/svi_cal.h"
#include "libsmu/hw/smuio/svi_regs.h"
#include "smn/smn_view.h"

// VID -> volts: 1.55 - vid * 6.25 mV (VID 0xFF is the off code).
float fvid2v(uint32_t vid);
// Volts -> VID (grid voltages exact, others truncated towards the lower
// voltage); -1 for a voltage with no 8-bit code (above 1.55 V, below the off
// code) or not finite.
int fv2vid(float volts);

// The plane's name; "unkown" for a plane out of range.
const char *svi_get_plane_name(int plane);

// The largest VID step per command (255: one command).
constexpr uint32_t SVI2_MAX_VID_STEP = 255;
// The next VID on the way from cur to target, at most step codes away.
uint32_t svi_vid_step(uint32_t cur, uint32_t target, uint32_t step);

int wait_idle(int dev, int plane);
// 0, or -1 when the master stayed busy (the restart is then not written).
int svi_tfn_restart(int dev, int plane);
int set_vid(int dev, int plane, uint32_t vid);
int change_vid(int dev, int plane, uint32_t vid);
int svi_set_plane_voltage(int dev, int plane, float volts);
// Present VID (0..255), or a negative read error.
int svi_get_plane_vid(int dev, int plane);
float svi_get_plane_volatge(int dev, int plane);

float siv_covert_telemtry_current(int plane, uint32_t code);
float svi_covert_telemtry_voltage(int plane, uint32_t code);
float GetEstimateBoardPower(int plane, float power);

// Plane-power results; a null pointer skips that value.
struct svi_power_out {
    float *current, *power, *voltage, *loss, *board;
};
// Chip power, loss and board power from one plane's current and voltage with
// its calibration (single precision); nothing for a plane out of range.
void svi_plane_power_from(int plane, float current, float voltage, const svi_power_out &out);
// With a snapshot's view the firmware checks of the planes (status,
// telemetry revision, owner) are read once for all planes.
int svi_get_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                        float *board, int direct, smn_view *view = nullptr);

// trim 0..7 (8: leave), offset 0..3 (4: leave); codes are masked to their
// fields. 0, or -1 for a plane out of range or a failed access.
int svi_set_plane_loadline_trim(int dev, int plane, uint32_t trim, uint32_t offset);
// Boot VID of SVI bus 0 or 1 from the straps, or a negative read error.
int get_svi_bootvid(int dev, int bus);
// Install a plane's calibration (see svi_cal.h); 0 or -1.
int svi_plane_initial(int plane, float slope, float offset, uint32_t vr_type, float card_resistance, float a,
                      float b, float c);
// 0, or a negative error (nothing more is written after a failed access).
int svi_initial(int dev);

// true for a plane below planes; false with a message naming the bus.
bool svi_plane_ok(const char *bus, int plane, int planes);

// The interfaces' bounded waits: up to SVI_POLLS reads of reg, 1 ms apart,
// until (value & mask) == want. WAIT_THEN_CHECK sleeps after every read and
// then tests the value read; CHECK_THEN_WAIT stops at once on a match.
// 0 when matched, 1 when the polls ran out, or a negative read error; the
// last value read in *last.
constexpr int SVI_POLLS = 1000;
enum svi_poll_order { SVI_POLL_WAIT_THEN_CHECK, SVI_POLL_CHECK_THEN_WAIT };
int svi_poll(int dev, uint32_t reg, uint32_t mask, uint32_t want, svi_poll_order order, uint32_t *last);

// What differs between the two interfaces when a plane's VID is stepped or
// its voltage set; the procedure is the same for both.
struct svi_vid_ops {
    const char *bus; // "SVI2", "SVI3"
    int planes;
    uint32_t max_vid, max_step;
    const char *(*name)(int plane);
    int (*to_vid)(float volts); // -1 when the voltage has no code
    int (*wait_idle)(int dev, int plane);
    int (*get_vid)(int dev, int plane);
    int (*set_vid)(int dev, int plane, uint32_t vid);
};
extern const svi_vid_ops svi2_vid_ops;
// false, with a message, for a VID above what the interface's commands carry.
bool svi_vid_ok(int plane, uint32_t vid, const svi_vid_ops &ops);
// From one reading of the present VID, steps of at most max_step towards the
// target (never above max_vid); 0 when the VID read back is the target, else
// the first error, or -1 with a message when the regulator did not follow.
// Without confirm the VID is not read back (0 once the steps were taken):
// for a caller that waits for the interface and reads it back itself.
int svi_step_vid(int dev, int plane, uint32_t vid, const svi_vid_ops &ops, bool confirm = true);
// The voltage's VID, idle, stepping, idle, and the VID read back.
int svi_set_voltage(int dev, int plane, float volts, const svi_vid_ops &ops);
// Delivers the plane-power results to the pointers that are not null.
void svi_put_power(const svi_power_out &out, float current, float power, float voltage, float loss, float board);

// Whether the firmware's copy of the telemetry may be read instead of the
// interface: the full firmware runs and the host does not own telemetry;
// for SVI2 also a firmware revision that keeps the copy.
bool svi_fw_telemetry_ok(int dev, bool svi2, smn_view *view = nullptr);
