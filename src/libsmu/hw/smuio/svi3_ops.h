// The SVI3 voltage interface: 10-bit VID codecs, command packets, register
// access inside the regulators, telemetry enables, load line, setting and
// reading a plane's voltage, plane power on request and from auto-telemetry,
// and the interface start-up. Planes are 0..2; every operation refuses
// another plane with -1 (a negative float for the readings) and touches no
// register.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/svi.h"
#include "libsmu/hw/smuio/svi3_regs.h"

const char *svi3_get_plane_name(int plane);
extern const svi_vid_ops svi3_vid_ops;
// VID -> volts: 0 for VID 0, else (vid - 1) * 5 mV + 0.25 V.
float svi3_vid2voltage(uint32_t vid);
// Volts -> VID (grid voltages exact, others truncated): 0 below 0.25 V; -1
// for a negative or non-finite voltage or one above the largest VID (511).
int svi3_voltage2vid(double volts);
float svi3_TelmetryVout2Voltage(uint32_t code);
// Amperes per current code of a scale code: 2^(s-1) * 31.25 mA.
float svi3_current_scale(uint32_t scale);

// Packet values before bit reversal; 0 for an argument that does not fit.
uint32_t svi3_packet_select_rail(uint32_t rail);
uint32_t svi3_packet_write_reg(uint32_t reg, uint32_t value);
uint32_t svi3_packet_read_reg(uint32_t reg);
uint32_t svi3_packet_set_vid(uint32_t rail, uint32_t vid);

int svi3_waitInterfaceIdle(int dev);
int svi3_send_cmd_packet(int dev, uint32_t value, uint32_t bits);
int svi3_WriteRegOffsetValue(int dev, int plane, uint32_t reg, uint32_t value);
int svi3_ReadRegOffsetValue(int dev, int plane, uint32_t reg);
int svi3_GetAvailableTelemtry(int dev, int plane);
int svi3_SetTelemtryEnable(int dev, int plane, uint32_t mask);
int svi3_SetLoadline(int dev, int plane, uint32_t value);
int svi3_set_vid(int dev, int plane, uint32_t vid);
int svi3_change_vid(int dev, int plane, uint32_t vid);
// Present VID (bits 9:0 of the plane's VID register), or a negative error.
int svi3_get_plane_vid(int dev, int plane);
float svi3_get_plane_voltage(int dev, int plane);
int svi3_set_plane_voltage(int dev, int plane, float volts);
int svi3_get_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                         float *board, int direct);
// With a snapshot's view the firmware checks and the auto-telemetry sample
// count, which every plane looks at, are read once for the snapshot.
int svi3_get_autotel_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                                 float *board, int direct, smn_view *view = nullptr);
// Chip power, loss and board power from current and voltage with the
// plane's calibration (single precision); nothing for a plane out of range.
void svi3_plane_power_from(int plane, float current, float voltage, const svi_power_out &out);
int svi3_plane_initial(int plane, float gain, float offset, float k, float eta);
int svi3_InterfaceInitial(int dev);
