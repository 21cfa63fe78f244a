// PMBus regulator access on I2C bus 0: identification of the regulator
// families, rail (PAGE) selection, telemetry, the output-voltage setpoint,
// the over-voltage limit and the few family controls. Every access is an
// SMBus transaction; the caller borrows bus 0 from the firmware around them.
//
// The families differ only in data: one record per VR type in
// pmbus_families.cpp, walked by the functions here.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/pmbus_regs.h"

// How one reading is taken from the regulator and turned into a value.
enum pmbus_codec : uint8_t {
    PMB_ABSENT = 0,    // the family has no such reading (no bus traffic)
    PMB_LINEAR11,      // LINEAR11 word
    PMB_LINEAR16,      // word times 2^(output-mode exponent)
    PMB_SCALED,        // (raw & mask) * scale + offset
    PMB_MINUS75,       // (byte - 75) modulo 256, degrees C
    PMB_SIGN_MAG,      // bits 8:0 magnitude, bit 9 the sign
    PMB_S8,            // low byte as a signed 8-bit number
    PMB_VID_MP2855,    // VID code times the MP2855 step, or LINEAR16 when linear
    PMB_VID_MP2882,    // VID code times the MP2882 step of the output mode
};

// A follow-up register that scales a reading (read on its own page).
enum pmbus_aux : uint8_t {
    PMB_AUX_NONE = 0,
    PMB_AUX_ISCALE_T7,  // page 0, 0x78 bits 2:0: 1/32 .. 2, 0 gives 0
    PMB_AUX_ISCALE_T14, // page 2, 0x0B bits 2:0: as type 7, codes 0 and 6 give 1
    PMB_AUX_VSTEP_T14,  // page 0, 0x5E bit 11: 1/256 V steps instead of 5 mV
};

struct pmbus_reading {
    uint8_t cmd = 0;
    uint8_t len = 2;   // 1 or 2 bytes
    uint8_t pec = 1;
    uint8_t codec = PMB_ABSENT;
    uint16_t mask = 0xFFFF;
    float scale = 1.0f, offset = 0.0f;
    uint8_t aux = PMB_AUX_NONE;
};

// How the output mode is found (pmbus_read_vr_outmode).
enum pmbus_outmode_rule : uint8_t {
    PMB_OUTMODE_VOUT_MODE = 0, // VOUT_MODE on the current page
    PMB_OUTMODE_MP2855,        // page 0 VOUT_MODE, else 0xC1's VID step
    PMB_OUTMODE_MP2882,        // the given page's 0xB2
    PMB_OUTMODE_NONE,          // nothing to read, nothing stored
};

// How the output voltage is set (pmbus_set_voltage_out).
enum pmbus_set_rule : uint8_t {
    PMB_SET_LINEAR = 0, // VOUT_MODE exponent, LINEAR16 code to VOUT_COMMAND
    PMB_SET_MP2855,     // VID code in the step of 0xC1
    PMB_SET_STEP7,      // 5 mV (or 10 mV on page 2) code, written twice
    PMB_SET_STEP14,     // 200 V - 49
    PMB_SET_BYTES13,    // (V - 0.4) / 5 mV into 0x13 then 0x12
};

// Identification: a register read as a plain 8-byte read (count byte, then
// up to seven characters) and the bytes that name a family.
struct pmbus_id_rule {
    uint8_t cmd;
    uint8_t count; // the count byte the rule needs, 0 for any up to 8
    uint8_t n;     // bytes compared after the count byte
    const char *bytes;
    int type;
};

struct pmbus_family {
    int type;
    const char *display; // after "VORN(%d),I2C(0x%2x): ", nullptr for none
    uint8_t paged;       // has a PAGE command
    uint8_t max_page;
    uint8_t outmode;     // pmbus_outmode_rule
    uint8_t vout_mode_pec;
    pmbus_reading temp, vin, vout, iout, iin, pin, pout;
    uint8_t set;         // pmbus_set_rule
    uint16_t code_max;   // the largest setpoint code the family's field holds
};

// The family record of a VR type (0 and unlisted values get type 17's).
const pmbus_family &pmbus_family_of(int type);
// The identification rules in the order they are tried.
extern const pmbus_id_rule pmbus_id_rules[];
extern const int pmbus_id_rule_count;

// VID steps. MP2855: code 0 -> 6.25 mV, 1 -> 5 mV, 2 or 3 -> 2 mV.
// MP2882 (output-mode value m): m bits 1:0 = 1 -> 5 mV; else by bits 3:2:
// 2 -> 0.001952125 V, 3 -> 1/256 V, 0 or 1 -> 0.00626 V.
float mp2855_vrmode_to_vidstep(uint32_t code);
float mp2882_vr_mode_to_vidstep(uint32_t mode);
// The MP2855 output-mode value in VID mode: 0xFF000000 | VID step code.
constexpr uint32_t PMBUS_OUTMODE_VID = 0xFF000000u;

// Decoding a raw reading as its codec says (no follow-up registers);
// outmode is the rail's output-mode value for the VOUT codecs.
float pmbus_decode(const pmbus_reading &r, uint32_t raw, int outmode);

int pmbus_select_page(int dev, uint8_t addr, int page, int vr_type);
int pmbus_read_vr_type(int dev, uint8_t addr);
// 1 present, -19 absent, another negative value on other failures.
int pmbus_find_device(int dev, uint8_t addr);
int display_vr_type(int dev, uint8_t addr);
int pmbus_read_vr_outmode(int dev, uint8_t addr, int page, int vr_type, int *outmode);
float pmbus_read_tempreture(int dev, uint8_t addr, int vr_type);
float pmbus_read_voltage_in(int dev, uint8_t addr, int vr_type);
float pmbus_read_voltage_out(int dev, uint8_t addr, int outmode, int vr_type);
float pmbus_read_current_out(int dev, uint8_t addr, int vr_type, float gain, float offset);
float pmbus_read_current_in(int dev, uint8_t addr, int vr_type);
float pmbus_read_power_in(int dev, uint8_t addr, int vr_type);
float pmbus_read_power_out(int dev, uint8_t addr, int vr_type);
// The success value differs by family: 0 for type 3, 1 for type 13 (the
// byte write), 2 (the word write) for the others. -1 for a refused value
// (not finite, or outside the family's code field), nothing written.
int pmbus_set_voltage_out(int dev, uint8_t addr, int page, int vr_type, float volts);
// Types 7 and 14: the VOUT_COMMAND read's result (2); others 0, out untouched.
int pmbus_get_setting_voltage(int dev, uint8_t addr, int page, int vr_type, float *volts);
int pmbus_set_ovp(int dev, uint8_t addr, int page, int vr_type, float volts);
int mp2855_enable_svi_mode(int dev, uint8_t addr);
int mp2855_enable_pmbus_mode(int dev, uint8_t addr);
int mp2855_soft_enable(int dev, uint8_t addr, int enable);
int mp2882_set_rdroop2(int dev, uint8_t addr, int page, int droop);
