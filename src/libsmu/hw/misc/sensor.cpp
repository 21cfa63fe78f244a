/*
 * Sets up and reads two kinds of board temperature sensor over SMBus, chosen by a type number. The
 * two dispatchers at the end pick the chip's own set-up or read function, which goes through the
 * small transfer helpers at the top. Set-up identifies the chip, checks its fault status, writes
 * the trims and reads them back. A temperature read fetches the raw register bytes and hands them
 * to a decoder that has no side effects. Nothing is remembered between calls, so a read does not
 * check that set-up was done.
 */
#include "libsmu/hw/misc/sensor.h"

#include <initializer_list>

#include "libsmu/hw/smuio/smbus.h"
#include "libsmu/util/debug.h"
#include "regfields.h"

namespace {

constexpr int NO_PEC = 0;

// One transfer of n bytes; buf keeps its value unless the read succeeded.
int rd(int dev, uint8_t addr, uint8_t reg, uint8_t *buf, uint32_t n)
{
    // n must be 1 or 2, because the bytes pass through this two-byte buffer. Callers preset their
    // own variables to zero, so after a failed read they go on with zeros and the negative result.
    uint8_t tmp[2] = {0, 0};
    int r = smbus_read(dev, addr, reg, tmp, n, NO_PEC);
    if (r >= 0)
        for (uint32_t i = 0; i < n; i++)
            buf[i] = tmp[i];
    return r;
}

int wr(int dev, uint8_t addr, uint8_t reg, const uint8_t *data, uint32_t n)
{
    return smbus_write(dev, addr, reg, data, n, NO_PEC);
}

// The two bytes of a CT7424 register as the messages print them: in host
// memory order.
uint32_t raw(const uint8_t b[2])
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8;
}

} // namespace

float lm95234_celsius(uint8_t high, uint8_t low, bool format13)
{
    // The bytes are joined with the unused low bits dropped, then sign-extended. High 0x19 and low
    // 0x80 give 816 steps of 0.03125 in the 13-bit format and 204 steps of 0.125 in the 11-bit
    // one, both 25.5 degrees. High 0xFF and low 0 give -1.
    if (format13)
        return (float)regfields::sext32((uint32_t)high << 5 | (uint32_t)(low >> 3), 13) * 0.03125f;
    return (float)regfields::sext32((uint32_t)high << 3 | (uint32_t)(low >> 5), 11) * 0.125f;
}

float ct7424_celsius(uint8_t b0, uint8_t b1)
{
    // One count is 0.0625 degrees, so the first byte counts in steps of 2: 0x0C, 0x80 gives 384 +
    // 16 = 400 counts, or 25 degrees.
    return (float)regfields::sext32((uint32_t)b0 << 5 | (uint32_t)(b1 >> 3), 13) * 0.0625f;
}

int lm95234_init(int dev, uint8_t addr)
{
    // Results are collected by OR: one negative result keeps the sign bit set to the end, while
    // successes leave a non-negative value.
    int status = 0;
    uint8_t man = 0, rev = 0;
    status |= rd(dev, addr, LM95234_MANUFACTURER_ID, &man, 1);
    status |= rd(dev, addr, LM95234_REVISION_ID, &rev, 1);
    // The two fields overlap in this number: manufacturer 0x01 and revision 0x79 print as 0x79.
    // The check below therefore compares the bytes separately.
    smu_printf(SMU_RESULT, 0, "SENSOR TYPE is 0x%x\n", (uint32_t)man << 4 | rev);
    if (man != LM95234_MANUFACTURER || rev != LM95234_REVISION) {
        smu_printf(SMU_RESULT, 0, "SENSOR TYPE is not LM95234\n");
        return -1;
    }
    uint8_t st = 0;
    status |= rd(dev, addr, LM95234_STATUS_1, &st, 1);
    // A reported fault does not stop the set-up. Status becomes -1, which later ORs cannot change,
    // and the registers are still written.
    if (st) {
        smu_printf(SMU_RESULT, 0, "LM95234_STATUS_1(0x%x): 0x%x\n", LM95234_STATUS_1, st);
        status = -1;
    }
    static const struct {
        uint8_t reg, value;
        const char *name;
    } setup[] = {
        {LM95234_DIODE_MODEL_SELECT, LM95234_DIODE_MODEL, "LM95234_DIODE_MODEL_SELECT"},
        {LM95234_REMOTE_TEMP_1_OFFSET, LM95234_REMOTE_OFFSET, "LM95234_REMOTE_TEMP_1_OFFSET"},
        {LM95234_REMOTE_TEMP_2_OFFSET, LM95234_REMOTE_OFFSET, "LM95234_REMOTE_TEMP_2_OFFSET"},
    };
    for (const auto &s : setup)
        status |= wr(dev, addr, s.reg, &s.value, 1);
    bool mismatch = false;
    // Read back only after all the writes. None of the expected values is zero, so a failed read
    // also counts as a mismatch.
    for (const auto &s : setup) {
        uint8_t v = 0;
        status |= rd(dev, addr, s.reg, &v, 1);
        if (v != s.value) {
            smu_printf(SMU_RESULT, 0, "%s(0x%x): 0x%x\n", s.name, s.reg, v);
            mismatch = true;
        }
    }
    return mismatch ? -1 : status;
}

int lm95234_read_temperature(int dev, uint8_t addr, uint8_t channel, float *celsius)
{
    uint8_t cfg = 0, low = 0, high = 0;
    int r = rd(dev, addr, LM95234_CONFIG_FORMAT, &cfg, 1);
    // A channel outside 1 to 4 reads the local sensor, channel 0. Only channels 1 and 2 have a
    // format bit; the others are decoded as 11-bit.
    uint8_t c = channel >= 1 && channel < LM95234_CHANNELS ? channel : 0;
    bool format13 = (c == 1 && (cfg & LM95234_FORMAT_CH1)) || (c == 2 && (cfg & LM95234_FORMAT_CH2));
    int rl = rd(dev, addr, (uint8_t)(LM95234_TEMP_LOW + c), &low, 1);
    int rh = rd(dev, addr, (uint8_t)(LM95234_TEMP_HIGH + c), &high, 1);
    // All three reads are made before any result is looked at, and the earliest failure in this
    // order is returned.
    for (int x : {r, rl, rh})
        if (x < 0)
            return x;
    uint32_t v = format13 ? (uint32_t)high << 5 | (uint32_t)(low >> 3) : (uint32_t)high << 3 | (uint32_t)(low >> 5);
    SMU_DEBUG(DBG_SMBUS, "LM95234 loop %d temp register 0x%x\n", channel, v);
    *celsius = lm95234_celsius(high, low, format13);
    return 0;
}

int ct7424_init(int dev, uint8_t addr)
{
    int status = 0;
    uint8_t b[2] = {0, 0};
    status |= rd(dev, addr, CT7424_DEVICE_ID, b, 2);
    // The identifier is assembled high byte first, unlike the values printed through raw(): bytes
    // 0x74, 0x24 must give 0x7424.
    uint32_t id = (uint32_t)b[0] << 8 | b[1];
    smu_printf(SMU_RESULT, 0, "SENSOR TYPE is 0x%x\n", id);
    if (id != CT7424_ID) {
        smu_printf(SMU_RESULT, 0, "SENSOR TYPE is not CT7424\n");
        return -1;
    }
    b[0] = b[1] = 0;
    status |= rd(dev, addr, CT7424_RD_OPEN_STATUS, b, 2);
    if (b[0] & CT7424_OPEN_MASK) {
        smu_printf(SMU_RESULT, 0, "CT7424_RD_OPEN_STATUS(0x%x): 0x%x\n", CT7424_RD_OPEN_STATUS, raw(b));
        status = -1;
    }
    // The trims are written only while the lock register is open.
    status |= wr(dev, addr, CT7424_LOCK, CT7424_UNLOCK_CODE, 2);
    b[0] = b[1] = 0;
    status |= rd(dev, addr, CT7424_LOCK, b, 2);
    // A failed read leaves zeros, which equal the unlocked pattern, so that case is reported
    // through status and not by this message. The set-up carries on either way.
    if (b[0] != CT7424_UNLOCKED[0] || b[1] != CT7424_UNLOCKED[1]) {
        smu_printf(SMU_RESULT, 0, "CT7424_LOCK(0x%x): 0x%x, unlock failed\n", CT7424_LOCK, raw(b));
        status = -1;
    }
    struct Trim {
        uint8_t reg;
        const uint8_t *value;
        const char *name;
    };
    static const Trim trims[] = {
        {CT7424_RS_OFS[0], CT7424_OFS_VALUE, "CT7424_RS1_OFS"},
        {CT7424_RS_OFS[1], CT7424_OFS_VALUE, "CT7424_RS2_OFS"},
        {CT7424_RS_OFS[2], CT7424_OFS_VALUE, "CT7424_RS3_OFS"},
        {CT7424_RS_OFS[3], CT7424_OFS_VALUE, "CT7424_RS4_OFS"},
        {CT7424_RS_NFACTOR[0], CT7424_NFACTOR_VALUE, "CT7424_RS1_nFactor"},
        {CT7424_RS_NFACTOR[1], CT7424_NFACTOR_VALUE, "CT7424_RS2_nFactor"},
        {CT7424_RS_NFACTOR[2], CT7424_NFACTOR_VALUE, "CT7424_RS3_nFactor"},
        {CT7424_RS_NFACTOR[3], CT7424_NFACTOR_VALUE, "CT7424_RS4_nFactor"},
    };
    for (const Trim &t : trims)
        status |= wr(dev, addr, t.reg, t.value, 2);
    // The lock code is sent even when an earlier step failed, so the trims are not knowingly left
    // open.
    status |= wr(dev, addr, CT7424_LOCK, CT7424_LOCK_CODE, 2);
    b[0] = b[1] = 0;
    status |= rd(dev, addr, CT7424_LOCK, b, 2);
    if (b[0] != CT7424_LOCKED[0] || b[1] != CT7424_LOCKED[1]) {
        smu_printf(SMU_RESULT, 0, "CT7424_LOCK(0x%x): 0x%x, lock failed\n", CT7424_LOCK, raw(b));
        status = -1;
    }
    bool mismatch = false;
    // The trims are compared after locking, so this checks the values that stay in the chip. Each
    // mismatch is printed before -1 is returned.
    for (const Trim &t : trims) {
        b[0] = b[1] = 0;
        status |= rd(dev, addr, t.reg, b, 2);
        if (b[0] != t.value[0] || b[1] != t.value[1]) {
            smu_printf(SMU_RESULT, 0, "%s(0x%x): 0x%x\n", t.name, t.reg, raw(b));
            mismatch = true;
        }
    }
    return mismatch ? -1 : status;
}

int ct7424_read_temperature(int dev, uint8_t addr, uint8_t channel, float *celsius)
{
    uint8_t reg = channel >= 1 && channel < CT7424_CHANNELS ? channel : 0;
    uint8_t b[2] = {0, 0};
    int r = rd(dev, addr, reg, b, 2);
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SMBUS, "CT7424 loop %d temp register 0x%x:0x%x\n", channel,
              (uint32_t)b[0] << 5 | (uint32_t)(b[1] >> 3), raw(b));
    *celsius = ct7424_celsius(b[0], b[1]);
    return 0;
}

int sensor_init(int dev, int type, uint8_t addr)
{
    if (type == SENSOR_TYPE_LM95234)
        return lm95234_init(dev, addr);
    if (type == SENSOR_TYPE_CT7424)
        return ct7424_init(dev, addr);
    return 0;
}

// For an unknown type the result is 0 but *celsius is left untouched, so the caller should preset
// it.
int sensor_temperature_read(int dev, int type, uint8_t addr, uint8_t channel, float *celsius)
{
    if (type == SENSOR_TYPE_LM95234)
        return lm95234_read_temperature(dev, addr, channel, celsius);
    if (type == SENSOR_TYPE_CT7424)
        return ct7424_read_temperature(dev, addr, channel, celsius);
    return 0;
}
