// The regulator families as records of their differences. Everything a
// family shares with the PMBus standard (LINEAR11 telemetry on the standard
// commands with PEC, LINEAR16 output voltage, VOUT_MODE, PAGE on pages 0-2)
// is the default; a record names only what differs.
#include "libsmu/hw/smuio/pmbus.h"

namespace {

// Only the command and PEC flag vary. The length stays at the default two bytes, because a
// LINEAR11 value fills the whole word and needs no mask, scale or offset.
constexpr pmbus_reading lin11(uint8_t cmd, uint8_t pec = 1)
{
    pmbus_reading r;
    r.cmd = cmd;
    r.pec = pec;
    r.codec = PMB_LINEAR11;
    return r;
}

// The record's default length of two bytes and PEC stay in force. Registers that differ are passed
// on through byte_reg or no_pec.
constexpr pmbus_reading coded(uint8_t cmd, uint8_t codec, uint16_t mask = 0xFFFF, uint8_t aux = PMB_AUX_NONE)
{
    pmbus_reading r;
    r.cmd = cmd;
    r.codec = codec;
    r.mask = mask;
    r.aux = aux;
    return r;
}

// The mask is applied before scaling, so bits above the field can't leak into the value. With mask
// 0x3FF and scale 0.025, a raw 0x01E0 (480) reads as 12.0.
constexpr pmbus_reading scaled(uint8_t cmd, uint16_t mask, float scale, float offset = 0.0f,
                               uint8_t aux = PMB_AUX_NONE)
{
    pmbus_reading r = coded(cmd, PMB_SCALED, mask, aux);
    r.scale = scale;
    r.offset = offset;
    return r;
}

// A one-byte register without PEC (types 12 and 13).
constexpr pmbus_reading byte_reg(pmbus_reading r)
{
    r.len = 1;
    r.pec = 0;
    return r;
}

// Works on a copy, so a record can strip PEC from a reading that standard() filled in and keep its
// command and codec.
constexpr pmbus_reading no_pec(pmbus_reading r)
{
    r.pec = 0;
    return r;
}

// The default codec is PMB_ABSENT, so an empty record already means that the family lacks the
// reading.
constexpr pmbus_reading ABSENT{};

// Baseline that the other builders copy and then override. An unpaged family gets max_page 0
// whatever the argument says, so callers passing paged = 0 can leave the last parameter out.
constexpr pmbus_family standard(int type, const char *display, uint8_t paged = 1, uint8_t max_page = 2)
{
    pmbus_family f{};
    f.type = type;
    f.display = display;
    f.paged = paged;
    f.max_page = paged ? max_page : 0;
    f.outmode = PMB_OUTMODE_VOUT_MODE;
    f.vout_mode_pec = 1;
    f.temp = lin11(PMBUS_READ_TEMPERATURE_1);
    f.vin = lin11(PMBUS_READ_VIN);
    f.vout = coded(PMBUS_READ_VOUT, PMB_LINEAR16);
    f.iout = lin11(PMBUS_READ_IOUT);
    f.iin = lin11(PMBUS_READ_IIN);
    f.pin = lin11(PMBUS_READ_PIN);
    f.pout = lin11(PMBUS_READ_POUT);
    f.set = PMB_SET_LINEAR;
    f.code_max = 0xFFFF;
    return f;
}

// Families that report only temperature, voltages and output current.
constexpr pmbus_family vio_only(pmbus_family f)
{
    f.iin = f.pin = f.pout = ABSENT;
    return f;
}

// The 11-bit mask on the voltage reading matches code_max, so readback and setpoint cover the same
// code range, 0 to 2047.
constexpr pmbus_family mp2855()
{
    pmbus_family f = vio_only(standard(VR_TYPE_MP2855, "MPS2855", 1, 29));
    f.outmode = PMB_OUTMODE_MP2855;
    f.vout = coded(PMBUS_READ_VOUT, PMB_VID_MP2855, 0x7FF);
    f.set = PMB_SET_MP2855;
    f.code_max = 0x7FF;
    return f;
}

// Input current stays available here; only the two power readings are dropped.
constexpr pmbus_family pi3040()
{
    pmbus_family f = standard(VR_TYPE_PI3040, "Vicor PI3040", 1, 1);
    f.pin = f.pout = ABSENT;
    return f;
}

// Serves two VR types that differ in number alone. Only the readback uses VID codes: the setpoint
// keeps the LINEAR16 rule and the 16-bit code_max from standard().
constexpr pmbus_family mp2882(int type)
{
    pmbus_family f = vio_only(standard(type, "MPS2882", 1, 1));
    f.outmode = PMB_OUTMODE_MP2882;
    f.vout = coded(PMBUS_READ_VOUT, PMB_VID_MP2882, 0xFFF);
    return f;
}

constexpr pmbus_family mp2825()
{
    pmbus_family f = vio_only(standard(VR_TYPE_MP2825, "VR_MP2825"));
    f.outmode = PMB_OUTMODE_NONE;
    f.temp = coded(PMBUS_T7_TEMP, PMB_S8);
    f.vin = scaled(PMBUS_T7_VIN, 0x3FF, 0.03125f);
    f.vout = scaled(PMBUS_T7_VOUT, 0x3FF, 0.005f);
    // The scale of 1.0 leaves the raw count as it is, because the real factor comes from the
    // follow-up register.
    f.iout = scaled(PMBUS_T7_IOUT, 0x3FF, 1.0f, 0.0f, PMB_AUX_ISCALE_T7);
    f.set = PMB_SET_STEP7;
    f.code_max = 0x3FF;
    return f;
}

constexpr pmbus_family mpq8655()
{
    // The voltage reading has a fixed 1.25 mV step and ignores the output mode, so 800 reads as
    // 1.0 V. The VOUT_MODE rule is still kept from standard(), since the LINEAR setpoint needs the
    // exponent.
    pmbus_family f = vio_only(standard(VR_TYPE_MPQ8655, "VR_MPQ8655", 0));
    f.temp = coded(PMBUS_READ_TEMPERATURE_1, PMB_SIGN_MAG);
    f.vin = scaled(PMBUS_READ_VIN, 0x3FF, 0.025f);
    f.vout = scaled(PMBUS_READ_VOUT, 0x1FFF, 0.00125f);
    f.iout = scaled(PMBUS_READ_IOUT, 0x3FFF, 0.0625f);
    return f;
}

// Types 12 and 13: one-byte telemetry registers without PEC.
constexpr pmbus_family ism6636(int type, const char *display, float vout_lsb, float vout_base, uint8_t set)
{
    pmbus_family f = vio_only(standard(type, display, 0));
    f.outmode = PMB_OUTMODE_NONE;
    // A raw byte of 100 gives 25 degrees.
    f.temp = byte_reg(coded(PMBUS_T12_TEMP, PMB_MINUS75, 0xFF));
    f.vin = byte_reg(scaled(PMBUS_T12_VIN, 0xFF, 0.0625f));
    // Step and base come from the caller: 1.2 V is code 30 for type 12 (0.6 + 30 * 0.02) and code
    // 90 for type 13 (0.3 + 90 * 0.01).
    f.vout = byte_reg(scaled(PMBUS_T12_VOUT, 0xFF, vout_lsb, vout_base));
    // The offset makes the range signed: code 0 is -2.5 and code 255 is 7.7.
    f.iout = byte_reg(scaled(PMBUS_T12_IOUT, 0xFF, 0.04f, -2.5f));
    f.set = set;
    return f;
}

constexpr pmbus_family type14()
{
    pmbus_family f = vio_only(standard(VR_TYPE_14, nullptr));
    f.outmode = PMB_OUTMODE_NONE;
    f.temp = scaled(PMBUS_READ_TEMPERATURE_1, 0xFF, 1.0f);
    f.vin = scaled(PMBUS_READ_VIN, 0x3FF, 0.0625f);
    // The scale holds for the 5 mV step; the follow-up register can select 1/256 V instead.
    f.vout = scaled(PMBUS_READ_VOUT, 0x3FF, 0.005f, 0.0f, PMB_AUX_VSTEP_T14);
    f.iout = scaled(PMBUS_READ_IOUT, 0x7FF, 1.0f, 0.0f, PMB_AUX_ISCALE_T14);
    f.set = PMB_SET_STEP14;
    f.code_max = 0x3FF;
    return f;
}

constexpr pmbus_family type15()
{
    pmbus_family f = vio_only(standard(VR_TYPE_15, nullptr, 0));
    // This flag is separate from the PEC flags of the readings, so it has to be cleared as well
    // for a family that works without PEC.
    f.vout_mode_pec = 0;
    f.temp = no_pec(f.temp);
    f.vin = no_pec(f.vin);
    f.vout = no_pec(scaled(PMBUS_READ_VOUT, 0xFFFF, 1.0f / 1024));
    f.iout = no_pec(f.iout);
    return f;
}

constexpr pmbus_family type16()
{
    pmbus_family f = standard(VR_TYPE_16, nullptr, 0);
    f.outmode = PMB_OUTMODE_NONE;
    f.temp = no_pec(scaled(PMBUS_READ_TEMPERATURE_1, 0xFFFF, 0.01f));
    f.vin = no_pec(f.vin);
    // LINEAR11 carries its own exponent, so this voltage decodes without an output mode, in
    // keeping with PMB_OUTMODE_NONE above.
    f.vout = lin11(PMBUS_READ_VOUT, 0);
    f.iout = no_pec(f.iout);
    f.iin = no_pec(f.iin);
    f.pin = no_pec(f.pin);
    f.pout = ABSENT;
    return f;
}

// Index = VR type; entry 0 is unused (type 0 behaves like 17).
constexpr pmbus_family families[VR_TYPE_MAX + 1] = {
    standard(VR_TYPE_17, nullptr),
    standard(VR_TYPE_IR35217, "IR35217", 0),
    standard(VR_TYPE_XPDE132G5D, "XPDE132G5D", 1, 1),
    mp2855(),
    pi3040(),
    mp2882(VR_TYPE_MP2882),
    mp2882(VR_TYPE_MP2882_BOARD),
    mp2825(),
    standard(VR_TYPE_8, nullptr),
    standard(VR_TYPE_XPDE192C3B, "VR_XPDE192C3B", 1, 1),
    standard(VR_TYPE_XPDE19283B, "VR_XPDE19283B", 1, 1),
    mpq8655(),
    ism6636(VR_TYPE_ISM6636B, "VR_ISM6636B", 0.02f, 0.6f, PMB_SET_LINEAR),
    ism6636(VR_TYPE_ISM6636C, "VR_ISM6636C", 0.01f, 0.3f, PMB_SET_BYTES13),
    type14(),
    type15(),
    type16(),
    standard(VR_TYPE_17, nullptr),
    standard(VR_TYPE_UNKNOWN, nullptr),
};

} // namespace

// The type is used directly as an index, so the order of the table must follow the VR type
// numbers. The reference points into static storage and stays valid for the life of the program.
const pmbus_family &pmbus_family_of(int type)
{
    if (type < 1 || type > VR_TYPE_MAX)
        type = VR_TYPE_17;
    return families[type];
}

// The MFR_MODEL strings hold the model name backwards, while the PI3040 string reads forwards.
// Seven characters is the longest possible match, since the 8-byte read also carries the count
// byte. Types missing from this table, such as 7 or 11, can't be identified through it.
const pmbus_id_rule pmbus_id_rules[] = {
    {PMBUS_IC_DEVICE_ID, 1, 1, "\x5F", VR_TYPE_IR35217},
    {PMBUS_IC_DEVICE_ID, 1, 1, "\x7C", VR_TYPE_XPDE132G5D},
    {PMBUS_IC_DEVICE_ID, 1, 1, "\x8C", VR_TYPE_XPDE192C3B},
    {PMBUS_IC_DEVICE_ID, 0, 7, "PI3040C", VR_TYPE_PI3040},
    {PMBUS_MFR_MODEL, 0, 6, "2882PM", VR_TYPE_MP2882},
    {PMBUS_MFR_MODEL, 0, 6, "5582PM", VR_TYPE_MP2855},
    {PMBUS_MFR_ID, 2, 2, "\x46\x49", VR_TYPE_XPDE192C3B},
    {PMBUS_MFR_ID, 2, 2, "\x52\x49", VR_TYPE_XPDE132G5D},
};
// Kept beside the array because the header declares it without a bound, so other sources can't
// apply sizeof to it.
const int pmbus_id_rule_count = (int)(sizeof(pmbus_id_rules) / sizeof(pmbus_id_rules[0]));
