/*
 * Identifies voltage regulators on SMBus, reads their telemetry and writes their setpoints, with a
 * per-family table choosing registers, codings and limits. A reading passes from read_telemetry
 * through pmbus_decode and, for some families, a follow-up register in apply_aux; output voltage
 * also needs the outmode that pmbus_read_vr_outmode obtained. The page selected in the chip is
 * state shared by all these calls. The telemetry readers use whichever page is current, and a
 * follow-up register can leave the chip on a different one, so callers must select the page again
 * before the next paged reading. Setpoints that do not fit their field are refused rather than
 * clamped.
 */
#include "libsmu/hw/smuio/pmbus.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/smbus.h"
#include "libsmu/util/debug.h"

namespace {

// Diagnostics silenced for a probe, the previous state restored on every path.
struct Quiet {
    // The initialiser silences output as the object is built, so a Quiet declared first in a
    // function covers everything after it.
    int old = smu_pr_quiet_mode_enable(1);
    ~Quiet() { smu_pr_quiet_mode_enable(old); }
};

// A word or byte register; the read's result (the length) or its failure.
int read_reg(int dev, uint8_t addr, uint8_t cmd, uint8_t len, int pec, uint32_t *value)
{
    // The buffer holds two bytes, so len must be 1 or 2.
    uint8_t b[2] = {};
    int r = smbus_read(dev, addr, cmd, b, len, pec);
    if (r < 0)
        return r;
    // A transfer of any other length counts as failed and leaves *value untouched.
    if (r != len)
        return -1;
    *value = len == 1 ? b[0] : regfields::le16(b);
    return r;
}

int read_word(int dev, uint8_t addr, uint8_t cmd, uint32_t *value)
{
    return read_reg(dev, addr, cmd, 2, 1, value);
}

int write_word(int dev, uint8_t addr, uint8_t cmd, uint32_t value)
{
    // The low byte goes first: 0x1234 is sent as 0x34, 0x12.
    const uint8_t b[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    return smbus_write(dev, addr, cmd, b, 2, 1);
}

int write_byte(int dev, uint8_t addr, uint8_t cmd, uint8_t value)
{
    return smbus_write(dev, addr, cmd, &value, 1, 1);
}

// The multiplier of a current scale code (bits 2:0): 1/32 .. 2 for codes 1
// to 7; code 0 gives zero_code.
float current_scale(uint32_t code, float zero_code)
{
    // Entry 0 is a placeholder that is not returned, because code 0 takes zero_code. A register
    // word of 0x000B has code 3 and gives 1/8.
    static const float mult[8] = {0.0f, 1.0f / 32, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f, 2.0f};
    code &= 7;
    return code == 0 ? zero_code : mult[code];
}

// The follow-up register of a reading, on its own page; the value scaled
// (or re-read in the step the register selects), or the failure value when
// the register cannot be read: a guessed scale could be wrong many times over.
bool apply_aux(int dev, uint8_t addr, const pmbus_reading &rd, uint32_t raw, float *v)
{
    uint32_t w;
    switch (rd.aux) {
    case PMB_AUX_ISCALE_T7:
        // The result is rebuilt from the raw bits, replacing what pmbus_decode produced. A masked
        // reading of 200 with code 4 becomes 50; code 0 gives 0.
        if (pmbus_select_page(dev, addr, 0, VR_TYPE_MP2825) || read_word(dev, addr, PMBUS_T7_ISCALE, &w) < 0)
            return false;
        *v = (float)(raw & rd.mask) * current_scale(w, 0.0f);
        return true;
    case PMB_AUX_ISCALE_T14: {
        if (pmbus_select_page(dev, addr, 2, VR_TYPE_14) || read_word(dev, addr, PMBUS_T14_ISCALE, &w) < 0)
            return false;
        // Here code 0 means unscaled, unlike type 7: a masked reading of 100 stays 100 for codes 0
        // and 6, and becomes 50 for code 5.
        float s = (w & 7) == 6 ? 1.0f : current_scale(w, 1.0f);
        *v = (float)(raw & rd.mask) * s;
        return true;
    }
    // Bit 11 selects steps of 1/256 V, otherwise 5 mV: a masked reading of 256 is 1.0 V or 1.28 V.
    case PMB_AUX_VSTEP_T14:
        if (pmbus_select_page(dev, addr, 0, VR_TYPE_14) || read_word(dev, addr, PMBUS_T14_VSTEP, &w) < 0)
            return false;
        *v = (w & (1u << 11)) ? (float)(raw & rd.mask) / 256.0f : (float)(raw & rd.mask) * 0.005f;
        return true;
    default:
        return true;
    }
}

// One telemetry reading of a family; fail on any transfer error and, with
// no bus traffic, when the family has no such reading.
float read_telemetry(int dev, uint8_t addr, const pmbus_reading &rd, int outmode, float fail)
{
    if (rd.codec == PMB_ABSENT)
        return fail;
    uint32_t raw;
    if (read_reg(dev, addr, rd.cmd, rd.len, rd.pec, &raw) < 0)
        return fail;
    float v = pmbus_decode(rd, raw, outmode);
    // This must come after the raw read, since it may move the chip to another page.
    if (!apply_aux(dev, addr, rd, raw, &v))
        return fail;
    return v;
}

// The VOUT_MODE exponent of the current page; -1 for a failed read, 1 for a
// mode byte that is not linear (nothing stored), 0 with the exponent stored.
int read_vout_mode(int dev, uint8_t addr, int pec, int *exponent)
{
    uint32_t mode;
    if (read_reg(dev, addr, PMBUS_VOUT_MODE, 1, pec, &mode) != 1)
        return -1;
    if (!pmbus_vout_mode_linear((uint8_t)mode, exponent)) {
        SMU_DEBUG(DBG_SMBUS, "VOUT_MODE 0x%x is not linear\n", mode);
        return 1;
    }
    return 0;
}

// The type 7 output-voltage step of a page: 10 mV on page 2 when 0x7C bit 1
// is set, else 5 mV. 0, or the 0x7C read's error.
int step7(int dev, uint8_t addr, int page, double *step)
{
    *step = 0.005;
    if (page != 2)
        return 0;
    // The register is read on the page the caller has already selected, which is page 2 here.
    uint32_t w;
    int r = read_word(dev, addr, PMBUS_T7_VSTEP, &w);
    if (r < 0)
        return r;
    if (w & 2)
        *step = 0.01;
    return 0;
}

// A setpoint code that fits the family's field, or false: nothing is
// written for a value that is not finite, negative or too large.
bool code_fits(double code, uint32_t max, uint32_t *out)
{
    // The checks precede the cast because converting a NaN or out-of-range double to an integer is
    // undefined. Callers truncate first, so max itself still fits.
    if (!std::isfinite(code) || code < 0 || code > (double)max)
        return false;
    *out = (uint32_t)code;
    return true;
}

int refuse(int dev, uint8_t addr, float volts)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] I2C(0x%x): %f V does not fit the regulator's setpoint\n", dev, addr,
               volts);
    return -1;
}

} // namespace

float mp2855_vrmode_to_vidstep(uint32_t code)
{
    // Codes 2 and 3 share the 2 mV step, and bits above 1:0 are ignored.
    switch (code & 3) {
    case 0:
        return 0.00625f;
    case 1:
        return 0.005f;
    default:
        return 0.002f;
    }
}

float mp2882_vr_mode_to_vidstep(uint32_t mode)
{
    // The mode packs two fields as pmbus_read_vr_outmode builds it, and the low pair wins when it
    // is 1. Mode 9 gives 5 mV although its upper pair is 2; mode 12 gives 3.90625 mV.
    if ((mode & 3) == 1)
        return 0.005f;
    switch ((mode >> 2) & 3) {
    case 2:
        return 0.001952125f;
    case 3:
        return 0.00390625f;
    default:
        return 0.00626f;
    }
}

float pmbus_decode(const pmbus_reading &r, uint32_t raw, int outmode)
{
    switch (r.codec) {
    case PMB_LINEAR11: {
        float v = pmbus_linear11((uint16_t)raw);
        SMU_DEBUG(DBG_SMBUS, "data %x, ex %d, y %d r:%f\n", raw, pmbus_linear11_exponent((uint16_t)raw),
                  pmbus_linear11_mantissa((uint16_t)raw), v);
        return v;
    }
    case PMB_LINEAR16:
        return pmbus_linear16((uint16_t)raw, outmode);
    case PMB_SCALED:
        return (float)(raw & r.mask) * r.scale + r.offset;
    case PMB_MINUS75:
        // The subtraction is kept to eight bits, so a raw value of 100 gives 25 and anything above
        // the low byte has no effect.
        return (float)(uint8_t)(raw - 75);
    case PMB_SIGN_MAG:
        // Bit 9 is the sign and bits 8:0 the magnitude: 0x205 gives -5.
        return (raw & 0x200) ? -(float)(raw & 0x1FF) : (float)(raw & 0x1FF);
    case PMB_S8:
        // Two's complement in the low byte: 0xFB gives -5.
        return (float)(int8_t)(uint8_t)raw;
    case PMB_VID_MP2855:
        // Here outmode is either a linear exponent or the VID tag with a step code in its low two
        // bits. With step code 1 a masked reading of 160 is 0.8 V.
        if (((uint32_t)outmode & ~3u) == PMBUS_OUTMODE_VID)
            return (float)(raw & r.mask) * mp2855_vrmode_to_vidstep((uint32_t)outmode & 3);
        return pmbus_linear16((uint16_t)raw, outmode);
    case PMB_VID_MP2882:
        return (float)(raw & r.mask) * mp2882_vr_mode_to_vidstep((uint32_t)outmode);
    default:
        return -1.0f;
    }
}

int pmbus_select_page(int dev, uint8_t addr, int page, int vr_type)
{
    const pmbus_family &f = pmbus_family_of(vr_type);
    // A family without pages succeeds with no bus traffic, and the page argument is not checked.
    if (!f.paged)
        return 0;
    if (page < 0 || page > f.max_page)
        return -1;
    // An unknown type means the caller is still probing, when a failure is expected, so
    // diagnostics are silenced for the attempt.
    bool probe = f.type == VR_TYPE_UNKNOWN;
    int old = probe ? smu_pr_quiet_mode_enable(1) : 0;
    int r = -1;
    uint32_t back;
    // Success needs the register to read back the page just written; an acknowledged write alone
    // is not enough.
    if (write_byte(dev, addr, PMBUS_PAGE, (uint8_t)page) == 1 && read_reg(dev, addr, PMBUS_PAGE, 1, 1, &back) == 1) {
        if (!probe)
            SMU_DEBUG(DBG_SMBUS, "switch page %d success\n", page);
        r = back == (uint32_t)page ? 0 : -1;
    }
    if (probe)
        smu_pr_quiet_mode_enable(old);
    return r;
}

int pmbus_read_vr_type(int dev, uint8_t addr)
{
    Quiet q;
    // The result is ignored on purpose, because a part without a PAGE register can still be
    // identified below.
    pmbus_select_page(dev, addr, 0, VR_TYPE_UNKNOWN);
    // The rules are grouped by register: each register is read once.
    for (int i = 0; i < pmbus_id_rule_count;) {
        uint8_t cmd = pmbus_id_rules[i].cmd;
        uint8_t b[8];
        // Without PEC, all eight bytes must arrive: the block count in b[0], then up to seven
        // identification bytes.
        bool ok = smbus_read(dev, addr, cmd, b, sizeof(b), 0) == (int)sizeof(b);
        // The index advances through the group even when the read failed, which is what moves the
        // outer loop on to the next register.
        for (; i < pmbus_id_rule_count && pmbus_id_rules[i].cmd == cmd; i++) {
            const pmbus_id_rule &r = pmbus_id_rules[i];
            // A rule with count 0 accepts any block count up to 8; otherwise the count must match
            // exactly.
            bool count_ok = r.count ? b[0] == r.count : b[0] <= 8;
            // The first matching rule wins, so table order matters. A rule's n must not exceed 7,
            // as the comparison starts at b + 1.
            if (ok && count_ok && memcmp(b + 1, r.bytes, r.n) == 0)
                return r.type;
        }
    }
    return VR_TYPE_UNKNOWN;
}

int pmbus_find_device(int dev, uint8_t addr)
{
    Quiet q;
    pmbus_select_page(dev, addr, 0, VR_TYPE_UNKNOWN);
    uint8_t page = 0;
    int r = smbus_read(dev, addr, PMBUS_PAGE, &page, 1, 1);
    // I2C_XFER_ENODEV ends the search, while any other error gets a second chance through
    // identification.
    if (r < 0 && r != I2C_XFER_ENODEV) {
        // No PAGE (or no PEC on it): a family without one still answers
        // its identification.
        int t = pmbus_read_vr_type(dev, addr);
        if (t == VR_TYPE_IR35217 || t == VR_TYPE_8) {
            r = 1;
            page = 0;
        }
    }
    // Page 0 was requested above, so a device answering with another page is not accepted as a
    // regulator. Success returns the byte count, 1.
    if (r == I2C_XFER_ENODEV || (r >= 0 && page != 0))
        return I2C_XFER_ENODEV;
    return r;
}

int display_vr_type(int dev, uint8_t addr)
{
    const pmbus_family &f = pmbus_family_of(pmbus_read_vr_type(dev, addr));
    if (!f.display) {
        printf("VORN(%d),I2C(0x%2x): Unkown\n", dev, addr);
        return -1;
    }
    printf("VORN(%d),I2C(0x%2x): %s\n", dev, addr, f.display);
    return 0;
}

int pmbus_read_vr_outmode(int dev, uint8_t addr, int page, int vr_type, int *outmode)
{
    // What is stored depends on the family: an exponent, a tagged VID step code or a packed field
    // pair. A result of 0 can also leave *outmode untouched, so callers should initialise it.
    if (!outmode)
        return -1;
    const pmbus_family &f = pmbus_family_of(vr_type);
    uint32_t w;
    int e;
    switch (f.outmode) {
    case PMB_OUTMODE_MP2855: {
        if (pmbus_select_page(dev, addr, 0, vr_type))
            return -1;
        int r = read_vout_mode(dev, addr, 0, &e);
        if (r < 0)
            return -1;
        // A linear mode byte takes precedence; the step code is read from the mode word only when
        // that byte is not linear.
        if (r == 0) {
            *outmode = e;
            return 0;
        }
        if (read_reg(dev, addr, PMBUS_MP2855_MODE, 2, 0, &w) < 0)
            return -1;
        *outmode = (int)(PMBUS_OUTMODE_VID | FIELD_EX32(w, MP2855_MODE, VID_STEP));
        return 0;
    }
    case PMB_OUTMODE_MP2882:
        // LO goes to bits 3:2 and HI to bits 1:0, the layout mp2882_vr_mode_to_vidstep unpacks: LO
        // = 2 with HI = 0 stores 8.
        if (pmbus_select_page(dev, addr, page, vr_type) || read_word(dev, addr, PMBUS_MP2882_VSTEP, &w) < 0)
            return -1;
        *outmode = (int)((FIELD_EX32(w, MP2882_VSTEP, LO) << 2) | FIELD_EX32(w, MP2882_VSTEP, HI));
        return 0;
    case PMB_OUTMODE_NONE:
        return 0;
    default: {
        // A mode byte that is not linear stores nothing.
        int r = read_vout_mode(dev, addr, f.vout_mode_pec, &e);
        if (r < 0)
            return -1;
        if (r == 0)
            *outmode = e;
        return 0;
    }
    }
}

float pmbus_read_tempreture(int dev, uint8_t addr, int vr_type)
{
    // Failure is -273 here because -1 is a possible temperature; the other readers use -1.
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).temp, 0, -273.0f);
}

float pmbus_read_voltage_in(int dev, uint8_t addr, int vr_type)
{
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).vin, 0, -1.0f);
}

float pmbus_read_voltage_out(int dev, uint8_t addr, int outmode, int vr_type)
{
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).vout, outmode, -1.0f);
}

float pmbus_read_current_out(int dev, uint8_t addr, int vr_type, float gain, float offset)
{
    const pmbus_reading &rd = pmbus_family_of(vr_type).iout;
    float v = read_telemetry(dev, addr, rd, 0, -1.0f);
    // Calibration applies to LINEAR11 readings alone, and the failure value passes through
    // unscaled. The offset is removed before the gain: 10 with offset 1 and gain 2 gives 18.
    if (rd.codec == PMB_LINEAR11 && v != -1.0f)
        v = (v - offset) * gain;
    return v;
}

float pmbus_read_current_in(int dev, uint8_t addr, int vr_type)
{
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).iin, 0, -1.0f);
}

float pmbus_read_power_in(int dev, uint8_t addr, int vr_type)
{
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).pin, 0, -1.0f);
}

float pmbus_read_power_out(int dev, uint8_t addr, int vr_type)
{
    return read_telemetry(dev, addr, pmbus_family_of(vr_type).pout, 0, -1.0f);
}

// The generic setpoint: the page's VOUT_MODE exponent and the LINEAR16 code.
static int set_linear(int dev, uint8_t addr, int page, int vr_type, float volts)
{
    // The page is selected first because the exponent read next belongs to the current page.
    if (pmbus_select_page(dev, addr, page, vr_type))
        return -1;
    int e;
    int r = read_vout_mode(dev, addr, 1, &e);
    if (r < 0)
        return -1;
    uint16_t code;
    if (r > 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] I2C(0x%x): VOUT_MODE is not linear, the setpoint is not written\n",
                   dev, addr);
        return -1;
    }
    if (!pmbus_to_linear16(volts, e, &code))
        return refuse(dev, addr, volts);
    return write_word(dev, addr, PMBUS_VOUT_COMMAND, code);
}

int pmbus_set_voltage_out(int dev, uint8_t addr, int page, int vr_type, float volts)
{
    const pmbus_family &f = pmbus_family_of(vr_type);
    // Refused before any bus traffic, so no page or register changes.
    if (!std::isfinite(volts) || volts < 0)
        return refuse(dev, addr, volts);
    uint32_t code, w;
    switch (f.set) {
    case PMB_SET_MP2855: {
        // If the mode word cannot be reached, the step is unknown, and the setpoint falls back to
        // the linear form.
        if (pmbus_select_page(dev, addr, 0, vr_type) || read_word(dev, addr, PMBUS_MP2855_MODE, &w) < 0)
            return set_linear(dev, addr, page, vr_type, volts);
        double step = mp2855_vrmode_to_vidstep(FIELD_EX32(w, MP2855_MODE, VID_STEP));
        // Adding half a step before truncating rounds to the nearest code: at 5 mV, 1.002 V gives
        // 200 and 1.003 V gives 201.
        if (!code_fits(std::trunc((step / 2 + volts) / step), f.code_max, &code))
            return refuse(dev, addr, volts);
        SMU_DEBUG(DBG_SMBUS, "data %d, step %f\n", code, step);
        // Reading the mode word left the chip on page 0, so the target page must be selected
        // before the write.
        if (pmbus_select_page(dev, addr, page, vr_type))
            return -1;
        int r = write_word(dev, addr, PMBUS_VOUT_COMMAND, code);
        // A complete word write returns 2, which becomes 0 here. Other branches pass the count
        // through, so callers should treat only negative results as failures.
        return r == 2 ? 0 : r;
    }
    case PMB_SET_STEP7: {
        if (pmbus_select_page(dev, addr, page, vr_type))
            return -1;
        double step;
        int r = step7(dev, addr, page, &step);
        if (r < 0)
            return r;
        // Taking off 0.1 mV makes an exact half step round down: with 5 mV steps, 1.0025 V gives
        // 200 and 1.003 V gives 201.
        float sum = (float)(step / 2) + volts - 0.0001f;
        if (!code_fits(std::trunc(sum / step), f.code_max, &code))
            return refuse(dev, addr, volts);
        // Written twice; the first failure is the result.
        int r1 = write_word(dev, addr, PMBUS_VOUT_COMMAND, code);
        int r2 = write_word(dev, addr, PMBUS_VOUT_COMMAND, code);
        return r1 < 0 ? r1 : r2;
    }
    case PMB_SET_STEP14:
        // Code 0 stands for 0.245 V in 5 mV steps, with the fraction dropped: 1.002 V gives 151,
        // which pmbus_get_setting_voltage turns back into 1.0 V.
        if (!code_fits(std::trunc(200.0f * volts - 49.0f), f.code_max, &code))
            return refuse(dev, addr, volts);
        if (pmbus_select_page(dev, addr, page, vr_type))
            return -1;
        return write_word(dev, addr, PMBUS_VOUT_COMMAND, code);
    case PMB_SET_BYTES13: {
        // Codes count 5 mV steps from 0.4 V, so 1.002 V gives 120. The code is split over two byte
        // registers, and a failed low byte stops the high one from being written.
        if (!code_fits(std::trunc((volts - 0.4) / 0.005), f.code_max, &code))
            return refuse(dev, addr, volts);
        int r = write_byte(dev, addr, PMBUS_T13_VCODE_LO, (uint8_t)code);
        if (r < 0)
            return r;
        return write_byte(dev, addr, PMBUS_T13_VCODE_HI, (uint8_t)(code >> 8));
    }
    default:
        return set_linear(dev, addr, page, vr_type, volts);
    }
}

int pmbus_get_setting_voltage(int dev, uint8_t addr, int page, int vr_type, float *volts)
{
    const pmbus_family &f = pmbus_family_of(vr_type);
    // Other families return 0 with *volts untouched, whereas a successful read returns 2, so 0
    // means no value was obtained.
    if (f.set != PMB_SET_STEP7 && f.set != PMB_SET_STEP14)
        return 0;
    double step = 0.005;
    if (f.set == PMB_SET_STEP7) {
        if (pmbus_select_page(dev, addr, page, vr_type))
            return -1;
        int r = step7(dev, addr, page, &step);
        if (r < 0)
            return r;
    }
    uint32_t w;
    int r = read_word(dev, addr, PMBUS_VOUT_COMMAND, &w);
    if (r < 0)
        return -1;
    SMU_DEBUG(DBG_SMBUS, "page %d read reg data:%x\n", page, w);
    // This inverts the setter's coding: word 200 at 5 mV is 1.0 V, and a type 14 code of 151 is
    // (151 + 49) / 200 = 1.0 V.
    float v = f.set == PMB_SET_STEP7 ? (float)(w * step) : (float)((w & 0x3FF) + 49) / 200.0f;
    if (volts)
        *volts = v;
    return r;
}

int pmbus_set_ovp(int dev, uint8_t addr, int page, int vr_type, float volts)
{
    // The limit is one byte of 10 mV: 2.55 V at most.
    uint32_t next;
    // Truncation keeps the limit from rounding up: 1.255 V gives 125, which is 1.25 V.
    if (!code_fits(std::trunc(100.0 * volts), 0xFF, &next))
        return refuse(dev, addr, volts);
    if (pmbus_select_page(dev, addr, page, vr_type))
        return -1;
    uint32_t w;
    int r = read_word(dev, addr, PMBUS_OVP_LIMIT, &w);
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SMBUS, "page %d original ovp limit:%f\n", page, (w & 0xFF) * 0.01);
    // Comparing just the limit byte avoids a needless write when the chip already holds the value.
    if ((w & 0xFF) == next) {
        SMU_DEBUG(DBG_SMBUS, "page %d original data %d equal setting data: %d\n", page, w & 0xFF, next);
        return 0;
    }
    r = write_word(dev, addr, PMBUS_OVP_LIMIT, next);
    if (r < 0)
        return r;
    // The read-back supplies the debug line; if it fails, the error is returned although the new
    // limit has been sent.
    r = read_word(dev, addr, PMBUS_OVP_LIMIT, &w);
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SMBUS, "page %d modified ovp limit:%f\n", page, (w & 0xFF) * 0.01);
    return 0;
}

// Read-modify-write of the MP2855 mode word on page 0.
static int mp2855_set_iface(int dev, uint8_t addr, uint32_t iface)
{
    uint32_t w;
    if (pmbus_select_page(dev, addr, 0, VR_TYPE_MP2855))
        return -1;
    int r = read_word(dev, addr, PMBUS_MP2855_MODE, &w);
    if (r < 0)
        return r;
    // Changing the IFACE field alone preserves VID_STEP, on which the setpoint calculation
    // depends.
    return write_word(dev, addr, PMBUS_MP2855_MODE, FIELD_DP32(w, MP2855_MODE, IFACE, iface));
}

int mp2855_enable_svi_mode(int dev, uint8_t addr)
{
    return mp2855_set_iface(dev, addr, 0);
}

int mp2855_enable_pmbus_mode(int dev, uint8_t addr)
{
    return mp2855_set_iface(dev, addr, 3); // bits 7:6
}

int mp2855_soft_enable(int dev, uint8_t addr, int enable)
{
    // Both rails are written; a rail whose write failed is the result, not
    // hidden behind the other rail's success.
    uint8_t op = enable ? PMBUS_OPERATION_ON : PMBUS_OPERATION_SOFT_OFF;
    int first_fail = 0, r = -1;
    for (int page = 0; page <= 1; page++) {
        // Continuing without the page would send OPERATION to the wrong rail, so this failure ends
        // the loop at once. By then page 0 may already have been switched.
        if (pmbus_select_page(dev, addr, page, VR_TYPE_MP2855))
            return -1;
        r = write_byte(dev, addr, PMBUS_OPERATION, op);
        if (r < 0 && first_fail == 0)
            first_fail = r;
    }
    return first_fail < 0 ? first_fail : r;
}

int mp2882_set_rdroop2(int dev, uint8_t addr, int page, int droop)
{
    uint32_t field;
    // The upper bound comes from the field's width, so a droop too large for RDROOP is refused
    // instead of spilling into neighbouring bits.
    if (droop < 0 || !code_fits(droop / MP2882_DROOP_UNIT, (1u << R_VOUT_DROOP_RDROOP_LENGTH) - 1, &field))
        return refuse(dev, addr, (float)droop);
    if (pmbus_select_page(dev, addr, page, VR_TYPE_MP2882))
        return -1;
    uint32_t w;
    int r = read_word(dev, addr, PMBUS_VOUT_DROOP, &w);
    if (r < 0)
        return r;
    // The old droop is returned in the argument's own unit, so a caller can pass it back to
    // restore it; negative results are errors.
    int previous = (int)FIELD_EX32(w, VOUT_DROOP, RDROOP) * MP2882_DROOP_UNIT;
    r = write_word(dev, addr, PMBUS_VOUT_DROOP, FIELD_DP32(w, VOUT_DROOP, RDROOP, field));
    return r < 0 ? r : previous;
}
