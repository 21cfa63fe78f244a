/*
 * Reads die temperatures over SMN and programs the critical-temperature trips. A remote diode's
 * status word carries a finished temperature code beside its raw code, while an external diode
 * gives only a raw code, which tdiode_temperature converts with calibration values from
 * get_tdiode_argument. Those values come from fuse words or from THM registers, as a bit in the
 * first fuse word selects. With thermal debugging on, a valid remote reading is also recomputed
 * from its raw code and logged. The hotspot path shares one process-wide flag among all devices to
 * limit range resets.
 */
#include "libsmu/hw/thermal/thermal.h"

#include <cstdio>
#include <cstdlib>

#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

using regfields::extract32;
using regfields::sext32;

// A programming error: stops the process whatever the build type.
#define THM_ASSERT(cond)                                                                                \
    do {                                                                                                \
        if (!(cond)) {                                                                                  \
            fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", KESTREL_SRC, __LINE__, __func__, #cond); \
            abort();                                                                                    \
        }                                                                                               \
    } while (0)

// Set once the first hotspot call of the process passed the range-reset step.
static int hotpot_range_reset_once;

// One code step is an eighth of a degree and code 0 stands for -49 C: code 592 gives 74 - 49 = 25
// C.
float rdi2temperature(uint32_t code)
{
    return (float)code * 0.125f - 49.0f;
}

int get_rdi_num(void)
{
    return TMON_RDI_NUM;
}

int get_ext_tdiode_num(void)
{
    return TMON_EXT_TDIODE_NUM;
}

static int rdi_tmon(int n)
{
    return n / TMON_RDI_PER_TMON;
}

static char rdi_side(int n, bool upper)
{
    bool right = (n >> 4) & 1;
    return upper ? (right ? 'R' : 'L') : (right ? 'r' : 'l');
}

static int rdi_pos(int n)
{
    return n & 0xF;
}

// Each monitor has 16 diodes a side, so bit 4 of the index picks the side and the low four bits
// the position. Index 52 is monitor 1, right side, position 4: "rdi1r4". The result is null when
// the allocation fails.
char *get_rdi_name(int index)
{
    if (index > TMON_RDI_NUM)
        index = TMON_RDI_NUM;
    if (index < 0)
        index = 0;
    char *s = (char *)malloc(16);
    if (s)
        snprintf(s, 16, "rdi%d%c%d", rdi_tmon(index), rdi_side(index, false), rdi_pos(index));
    return s;
}

float get_rdi_temp(int dev, int index, uint32_t *z)
{
    THM_ASSERT(index >= 0 && index < TMON_RDI_NUM);
    uint32_t v = 0;
    smn_read(dev, thm_rdi_status_reg(index), &v);
    if (!FIELD_EX32(v, THM_RDI_STATUS, VALID)) {
        if (z)
            *z = 0;
        return 0.0f;
    }
    uint32_t code = FIELD_EX32(v, THM_RDI_STATUS, Z);
    if (z)
        *z = code;
    debug_z(dev, index, code);
    return rdi2temperature(FIELD_EX32(v, THM_RDI_STATUS, TEMP));
}

float get_max_rdi_temp(int dev)
{
    // Starting from 0.0 means the result is never negative: it stays 0.0 when no diode is valid or
    // when all of them read below zero.
    float max = 0.0f;
    for (int i = 0; i < get_rdi_num(); i++) {
        float t = get_rdi_temp(dev, i, nullptr);
        if (t > max)
            max = t;
    }
    return max;
}

// Works in quarter degrees: a linear term in z, a quadratic correction around zt whose sign is k,
// and the fixed offsets. With at 1024, z 1000, bt 32, zt 744, k 1, ct 300 and the rest 0, the
// linear term is 500, the correction 32, and (500 - 32 - 300) / 4 = 42.0 C.
float tdiode_temperature(const struct tdiode_calib *c, uint32_t z, int32_t *t_bin)
{
    // Unsigned arithmetic lets a negative at wrap without undefined behaviour; bits 11 to 22 of
    // the product are then read as a signed 12-bit number.
    uint32_t lin = ((uint32_t)c->at * z) >> 11;
    int32_t l = sext32(lin, 12);
    // The difference wraps when z is below zt, but its square modulo 2^32 is the same as for the
    // signed difference.
    uint32_t d = z - (uint32_t)c->zt;
    int32_t q = (int32_t)((((uint32_t)c->bt * d * d) >> 16) & 0xFF);
    int32_t t4 = c->dt + l - c->k * q - c->ct - c->coffset;
    // The shift rounds down, not towards zero: -3 quarters give -1 here, while the returned value
    // is -0.75.
    if (t_bin)
        *t_bin = t4 >> 2;
    return (float)t4 / 4.0f;
}

// The trim of a diode from the THM registers: C3 for the first diode of each
// group and the external diodes, a packed trim register for the others.
static uint32_t thm_reg_dt(int dev, int n, uint32_t c3)
{
    uint32_t reg;
    if (n >= TMON_RDI_NUM || n % TMON_RDI_PER_TMON == 0)
        return FIELD_EX32(c3, THM_CAL_C3, DT);
    // Counting starts at n - 1 because diode 0 has its trim in C3. Diode 33 lands in word (33 - 1)
    // / 4 = 8; the place diode 32 would take is never read.
    if (n < 64)
        reg = R_THM_CAL_TRIM_G01 + (uint32_t)(n - 1) / 4;
    else
        reg = R_THM_CAL_TRIM_G2 + (uint32_t)(n - 65) / 4;
    uint32_t v = 0;
    smn_read(dev, reg, &v);
    // Within a word the trims are rotated: diode 1 sits at bit 7 * (2 % 4) = 14, diode 2 at 21,
    // diode 3 at 0 and diode 4 at 7.
    return extract32(v, THM_CAL_DT_BITS * (unsigned)((n + 1) % 4), THM_CAL_DT_BITS);
}

// Stores the fields as raw unsigned bits; get_tdiode_argument sign-extends them afterwards.
static void thm_reg_calib(int dev, int n, struct tdiode_calib *c)
{
    static const uint32_t c1[TMON_NUM] = {R_THM_CAL_C1_G01, R_THM_CAL_C1_G01, R_THM_CAL_C1_G2};
    static const uint32_t c2[TMON_NUM] = {R_THM_CAL_C2_G01, R_THM_CAL_C2_G01, R_THM_CAL_C2_G2};
    static const uint32_t c3[TMON_NUM] = {R_THM_CAL_C3_G0, R_THM_CAL_C3_G1, R_THM_CAL_C3_G2};
    int g = thm_cal_group(n);
    uint32_t v1 = 0, v2 = 0, v3 = 0;
    smn_read(dev, c1[g], &v1);
    smn_read(dev, c2[g], &v2);
    smn_read(dev, c3[g], &v3);
    c->zt = (int32_t)FIELD_EX32(v1, THM_CAL_C1, ZT);
    c->at = (int32_t)FIELD_EX32(v2, THM_CAL_C2, AT);
    c->bt = (int32_t)FIELD_EX32(v2, THM_CAL_C2, BT);
    c->ct = (int32_t)FIELD_EX32(v2, THM_CAL_C2, CT);
    c->k = (int32_t)FIELD_EX32(v2, THM_CAL_C2, K);
    c->coffset = (int32_t)FIELD_EX32(v3, THM_CAL_C3, COFFSET);
    c->dt = (int32_t)thm_reg_dt(dev, n, v3);
}

static void print_diode_tag(int n, char *buf, size_t len)
{
    if (n >= TMON_RDI_NUM)
        snprintf(buf, len, "extrdi%d", n - TMON_RDI_NUM);
    else
        snprintf(buf, len, "rdi%d%c%d", rdi_tmon(n), rdi_side(n, true), rdi_pos(n));
}

// The fuse word holding the start of a diode's trim slot, for the debug line.
struct fuse_dt_word {
    uint32_t reg, value;
};

// The trim of a diode from the packed fuse array: a 7-bit slot that may
// straddle two words (its low bits at the top of the first).
static uint32_t fuse_dt(int dev, int n, struct fuse_dt_word *first)
{
    // Diode 8 uses slot 8, so its trim starts at bit 4 + 7 * 8 = 60, which is bit 28 of the second
    // word: four bits come from that word and three from the next.
    regfields::Span at = regfields::span_of(THM_FUSE_DT_FIRST_BIT + THM_CAL_DT_BITS * (unsigned)thm_fuse_dt_slot(n),
                                            THM_CAL_DT_BITS);
    uint32_t reg = R_THM_FUSE_DT0 + (uint32_t)at.first;
    uint32_t w = 0, next = 0;
    smn_read(dev, reg, &w);
    *first = {reg, w};
    if (at.crosses())
        smn_read(dev, reg + 1, &next);
    return regfields::extract_across(w, next, at.shift, THM_CAL_DT_BITS);
}

static void fuse_calib(int dev, int n, uint32_t w0, struct tdiode_calib *c, struct fuse_dt_word *dt_word)
{
    int g = thm_cal_group(n);
    uint32_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    smn_read(dev, R_THM_FUSE_W1, &w1);
    if (g < 2) {
        smn_read(dev, R_THM_FUSE_W3, &w3);
        c->at = (int32_t)FIELD_EX32(w0, THM_FUSE_W0, AT);
        c->k = (int32_t)FIELD_EX32(w0, THM_FUSE_W0, K);
        // BT_LO is two bits wide, so the high part moves up by 2: low 3 and high 5 make 5 * 4 + 3
        // = 23. The split group 2 fields below are joined the same way, each shifted by the width
        // of its low part.
        c->bt = (int32_t)(FIELD_EX32(w0, THM_FUSE_W0, BT_LO) | FIELD_EX32(w1, THM_FUSE_W1, BT_HI) << 2);
        c->ct = (int32_t)FIELD_EX32(w1, THM_FUSE_W1, CT);
        c->zt = (int32_t)FIELD_EX32(w1, THM_FUSE_W1, ZT);
        c->coffset = (int32_t)(g == 0 ? FIELD_EX32(w3, THM_FUSE_W3, COFFSET0) : FIELD_EX32(w3, THM_FUSE_W3, COFFSET1));
    } else {
        smn_read(dev, R_THM_FUSE_W2, &w2);
        smn_read(dev, R_THM_FUSE_W3, &w3);
        smn_read(dev, R_THM_FUSE_W4, &w4);
        c->at = (int32_t)(FIELD_EX32(w1, THM_FUSE_W1, AT2_LO) | FIELD_EX32(w2, THM_FUSE_W2, AT2_HI) << 6);
        c->k = (int32_t)FIELD_EX32(w2, THM_FUSE_W2, K2);
        c->bt = (int32_t)FIELD_EX32(w2, THM_FUSE_W2, BT2);
        c->ct = (int32_t)FIELD_EX32(w2, THM_FUSE_W2, CT2);
        c->zt = (int32_t)(FIELD_EX32(w2, THM_FUSE_W2, ZT2_LO) | FIELD_EX32(w3, THM_FUSE_W3, ZT2_HI) << 8);
        c->coffset =
            (int32_t)(FIELD_EX32(w3, THM_FUSE_W3, COFFSET2_LO) | FIELD_EX32(w4, THM_FUSE_W4, COFFSET2_HI) << 7);
    }
    c->dt = (int32_t)fuse_dt(dev, n, dt_word);
}

// Every reader of a calibration goes through get_tdiode_argument, which
// prints the fuse word of the trim.
void get_tdiode_argument(int dev, int index, int32_t *at, int32_t *bt, int32_t *ct, int32_t *dt,
                         int32_t *coffset, int32_t *zt, int32_t *k)
{
    // An index outside 0..98 reads no register and hands back all zeros, k included.
    struct tdiode_calib c = {};
    if (index >= 0 && index < TMON_RDI_NUM + TMON_EXT_TDIODE_NUM) {
        uint32_t w0 = 0;
        smn_read(dev, R_THM_FUSE_W0, &w0);
        if (FIELD_EX32(w0, THM_FUSE_W0, FROM_FUSE)) {
            struct fuse_dt_word dt_word;
            fuse_calib(dev, index, w0, &c, &dt_word);
            char tag[32];
            print_diode_tag(index, tag, sizeof(tag));
            SMU_DEBUG(DBG_THERMAL, "[%s] %x:%x\n", tag, dt_word.reg << 2, dt_word.value);
        } else {
            thm_reg_calib(dev, index, &c);
        }
        // Fuse and register fields have the same widths, so one sign extension serves both
        // sources. bt, ct and zt stay unsigned.
        c.at = sext32((uint32_t)c.at, R_THM_CAL_C2_AT_LENGTH);
        c.dt = sext32((uint32_t)c.dt, THM_CAL_DT_BITS);
        c.coffset = sext32((uint32_t)c.coffset, R_THM_CAL_C3_COFFSET_LENGTH);
        // The single K bit becomes the sign of the quadratic term: 1 gives +1 and 0 gives -1.
        c.k = c.k ? 1 : -1;
    }
    *at = c.at;
    *bt = c.bt;
    *ct = c.ct;
    *dt = c.dt;
    *coffset = c.coffset;
    *zt = c.zt;
    *k = c.k;
}

static void read_calib(int dev, int n, struct tdiode_calib *c)
{
    get_tdiode_argument(dev, n, &c->at, &c->bt, &c->ct, &c->dt, &c->coffset, &c->zt, &c->k);
}

void debug_z(int dev, int index, uint32_t z)
{
    // Leaving early spares the calibration reads, which would otherwise be repeated for every
    // valid remote diode reading.
    if (!smu_pr_level_debug(DBG_THERMAL))
        return;
    struct tdiode_calib c;
    read_calib(dev, index, &c);
    int32_t t_bin;
    float t = tdiode_temperature(&c, z, &t_bin);
    char tag[32];
    print_diode_tag(index, tag, sizeof(tag));
    SMU_DEBUG(DBG_THERMAL,
              "[%s] at %d, bt %d, ct %d, coffset %d, dt %d, k %d, zt %d, Z %d, t_bin %d temperature %3.2f\n", tag,
              c.at, c.bt, c.ct, c.coffset, c.dt, c.k, c.zt, (int)z, t_bin, t);
}

int get_rdi_mean_temp(int dev, float floor, float *mean)
{
    float sum = 0.0f;
    int n = 0;
    for (int i = 0; i < get_rdi_num(); i++) {
        float t = get_rdi_temp(dev, i, nullptr);
        // The test against 0.0 is needed besides the floor: with a floor of zero or below, invalid
        // diodes would otherwise pass and pull the mean towards zero.
        if (t != 0.0f && t >= floor) {
            sum += t;
            n++;
        }
    }
    if (n)
        *mean = sum / (float)n;
    return n;
}

float get_ext_tdiode_temperature(int dev, int ext, uint32_t *z)
{
    if (ext < 0 || ext >= TMON_EXT_TDIODE_NUM)
        return 0.0f;
    uint32_t e = (uint32_t)ext;
    // The converter is enabled before the convert command is written, and the code is read only
    // after both.
    smn_write_field(dev, R_THM_EXT_CTRL0 + THM_TMON_STRIDE * e, R_THM_EXT_CTRL_CONVERT_EN_MASK,
                    R_THM_EXT_CTRL_CONVERT_EN_MASK);
    uint32_t data = R_THM_EXT_DATA0 + THM_EXT_DATA_STRIDE * e;
    smn_write(dev, data, THM_EXT_CONVERT);
    uint32_t v = 0;
    smn_read(dev, data + THM_EXT_DATA_CODE_WORD, &v);
    uint32_t code = FIELD_EX32(v, THM_EXT_DATA, Z);
    if (z)
        *z = code;
    struct tdiode_calib c;
    // External diodes follow the remote ones in the calibration index: ext 1 is index 97.
    read_calib(dev, TMON_RDI_NUM + ext, &c);
    int32_t t_bin;
    float t = tdiode_temperature(&c, code, &t_bin);
    SMU_DEBUG(DBG_THERMAL,
              "[extrdi%d] at %d, bt %d, ct %d, coffset %d, dt %d, k %d, zt %d, Z %d, t_bin %d temperature %3.2f\n",
              ext, c.at, c.bt, c.ct, c.coffset, c.dt, c.k, c.zt, (int)code, t_bin, t);
    return t;
}

// Clears the hotspot's minimum and maximum: the reset pulse on bit 9 with
// the select and key fields set (the other bits written as zero).
static void hotpot_range_reset(int dev)
{
    uint32_t v = 0;
    v = FIELD_DP32C(v, THM_HOTSPOT_CTRL, SEL, THM_HOTSPOT_RESET_SEL);
    v = FIELD_DP32C(v, THM_HOTSPOT_CTRL, KEY, THM_HOTSPOT_RESET_KEY);
    // Both writes carry the same select and key; only bit 9 differs, held high for 20 microseconds
    // and then dropped.
    smn_write(dev, R_THM_HOTSPOT_CTRL, FIELD_DP32C(v, THM_HOTSPOT_CTRL, RANGE_RESET, 1));
    udelay(20);
    smn_write(dev, R_THM_HOTSPOT_CTRL, v);
}

void get_hotpot_temperature_info(int dev, float *current, float *min, float *max, float *second, int reset_mode)
{
    uint32_t st = 0, range = 0;
    smn_read(dev, R_THM_HOTSPOT_STATUS, &st);
    smn_read(dev, R_THM_HOTSPOT_RANGE, &range);
    uint32_t cur = FIELD_EX32(st, THM_HOTSPOT_STATUS, TEMP);
    uint32_t hi = FIELD_EX32(range, THM_HOTSPOT_RANGE, MAX);
    // Raises a maximum that lags behind the current reading, so the reported maximum is never
    // below the current temperature.
    if (hi < cur)
        hi = cur;
    if (current)
        *current = (float)cur;
    if (second)
        *second = (float)FIELD_EX32(st, THM_HOTSPOT_STATUS, AUX);
    if (min)
        *min = (float)FIELD_EX32(range, THM_HOTSPOT_RANGE, MIN);
    if (max)
        *max = (float)hi;

    // The outputs were filled in above, so a caller that triggers a reset still gets the range
    // from before it.
    bool asked = min || max;
    bool reset = (reset_mode == 1 && asked) || (reset_mode == 2 && asked && !hotpot_range_reset_once);
    // Set by every call, whatever its mode and whether or not it reset anything. Mode 2 can
    // therefore reset only on the first call of the process, or on the first one after
    // thm_forget_hotpot_reset.
    hotpot_range_reset_once = 1;
    if (reset)
        hotpot_range_reset(dev);
}

void thm_forget_hotpot_reset(void)
{
    hotpot_range_reset_once = 0;
}

// Turns trip programming on, then writes the trip register twice: first with SW_TRIP set, then
// with SW_TRIP_GO added. The other bits keep the values just read.
void thm_sw_trip(int dev)
{
    smn_write_field(dev, R_THM_CTRL, R_THM_CTRL_TRIP_PROG_MASK, FIELD_DP32C(0u, THM_CTRL, TRIP_PROG, THM_CTRL_TRIP_PROG_ON));
    uint32_t v = 0;
    smn_read(dev, R_THM_TRIP, &v);
    v = FIELD_DP32C(v, THM_TRIP, SW_TRIP, 1);
    smn_write(dev, R_THM_TRIP, v);
    smn_write(dev, R_THM_TRIP, FIELD_DP32C(v, THM_TRIP, SW_TRIP_GO, 1));
}

// For example 105 C gives 154 and 206 C gives 255, while 207 C would wrap to 0, the code of -49 C.
uint32_t thm_hw_trip_code(int t)
{
    return regfields::extract32((uint32_t)(t + THM_TRIP_OFFSET), 0, R_THM_TRIP_HW_TEMP_LENGTH);
}

int set_thm_hw_trip(int dev, uint8_t t)
{
    if (t > THM_TRIP_MAX_C) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] Trip temperature %d C above the %d C the trip can hold\n", dev,
                   t, THM_TRIP_MAX_C);
        return -1;
    }
    uint32_t ctrl = 0;
    // The control word must be known before anything is written, because it is put back at the
    // end.
    if (smn_read(dev, R_THM_CTRL, &ctrl) < 0)
        return -1;
    smn_write(dev, R_THM_CTRL, FIELD_DP32C(ctrl, THM_CTRL, TRIP_PROG, THM_CTRL_TRIP_PROG_ON));
    int r = smn_write_field(dev, R_THM_TRIP, R_THM_TRIP_HW_TEMP_MASK, FIELD_DP32(0u, THM_TRIP, HW_TEMP, thm_hw_trip_code(t)));
    // Restores the earlier TRIP_PROG setting even when the trip write failed; the caller gets that
    // write's result.
    smn_write(dev, R_THM_CTRL, ctrl);
    return r;
}
