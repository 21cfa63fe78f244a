/*
 * Turns a wanted output frequency into the multiplier and divider codes of the clock hardware, and
 * codes back into frequencies. The output is the reference times the multiplier (FBMULT) over the
 * divider (DID). The generators that return a frequency compute it again from the rounded codes,
 * so callers get what the codes give and not what they asked for. Nothing here keeps state or
 * touches a register; requests outside the limits are reported through smu_printf.
 */
#include "libsmu/hw/clock/clock_utils.h"

#include <cstdio>

#include "libsmu/hw/clock/clock_regs.h"
#include "libsmu/util/debug.h"

uint32_t clk_trunc_u32(float x)
{
    if (!(x >= 0.0f))
        return 0; // negative or not a number
    // The limit is 2^32. Converting a float that does not fit the integer type is undefined in
    // C++, so both ends are caught before the cast.
    if (x >= 4294967296.0f)
        return UINT32_MAX;
    return (uint32_t)x;
}

// Steps are a quarter up to 16, a half up to 32 and one up to 62: DID 8 is 2.0, 80 is 24.0 and 100
// is 36.0. The -1 for DID 0 is no divider, so caculate_frequency tests for 0 before it divides.
float did2divider(uint32_t did)
{
    if (did == 0)
        return -1.0f;
    if (did <= 64)
        return (float)did * 0.25f;
    if (did <= 96)
        return 16.0f + (float)(did - 64) * 0.5f;
    if (did <= 126)
        return 32.0f + (float)(did - 96);
    return 128.0f;
}

// Rounds down to a code, except that odd codes below 64 go up to the next even one. 552 (2.16)
// gives 8, and 5000 (19.53) gives 71, which is 19.5. The floor of 5 is odd too, so the smallest
// result is 6, a divider of 1.5.
uint32_t div256_to_did(uint32_t v)
{
    uint32_t did;
    if (v >= 8192)
        did = v / 256 + 64;
    else if (v >= 4096)
        did = (v - 4096) / 128 + 64;
    else
        did = v / 64;
    if (did < 5)
        did = 5;
    if (did >= 128)
        did = CLK_DID_MAX;
    // Below divider 16 only the half steps are produced.
    if (did <= 63 && (did & 1))
        did++;
    return did;
}

float fbmult2fid(uint32_t w)
{
    // INT 40 with FRAC 0x8000 is 40.5, and an EXP of 1 halves that to 20.25.
    float frac = (float)FIELD_EX32(w, FBMULT, FRAC) * (1.0f / 65536.0f);
    return (frac + (float)FIELD_EX32(w, FBMULT, INT)) / (float)(1u << FIELD_EX32(w, FBMULT, EXP));
}

uint32_t fid2fbmult(float fid)
{
    uint32_t i = clk_trunc_u32(fid);
    // Scaling by 65535 keeps the fraction within 16 bits but lands slightly low: 40.5 becomes INT
    // 40 and FRAC 0x7FFF.
    uint32_t frac = clk_trunc_u32((fid - (float)i) * 65535.0f) & 0xFFFF;
    return (frac << R_FBMULT_FRAC_SHIFT) | (i & R_FBMULT_INT_MASK);
}

uint32_t fbmult_key(uint32_t w)
{
    // A raw word has its fraction on top and so does not sort by multiplier; this key does, for
    // words of equal exponent.
    return (FIELD_EX32(w, FBMULT, INT) << 16) | FIELD_EX32(w, FBMULT, FRAC);
}

float caculate_vco_frequency(uint32_t w, float fref)
{
    return fbmult2fid(w) * fref;
}

float caculate_frequency(uint32_t w, uint32_t did, float fref)
{
    if (did == 0)
        return fref;
    return caculate_vco_frequency(w, fref) / did2divider(did);
}

static void check_vco(float vco)
{
    // The negated test reports a NaN as well.
    if (!(vco >= CLK_VCO_MIN_GHZ && vco <= CLK_VCO_MAX_GHZ))
        smu_printf(SMU_CRITICAL, 0,
                   "[CRITICAL]:Error Requset: vco = fid * fref must be in                 "
                   "range(2.0Ghz~5.0Ghz)(%3.2Ghz)\n",
                   (double)vco);
}

static void check_fid(float fid)
{
    if (fid < CLK_FID_MIN)
        smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:Error Request: fid must be >= 30(%3.2f)\n", (double)fid);
}

uint32_t generate_fbmult_direct(float vco, float fref)
{
    float fid = vco / fref;
    check_vco(vco);
    check_fid(fid);
    return fid2fbmult(fid);
}

// First guess for the multiplier. From 1.5 GHz up it aims at a VCO of twice f, so 2.0 GHz gives 40
// at a 0.1 GHz reference; below that the VCO is about 3.0 GHz plus half of f. Another reference
// rescales the multiplier to keep the same VCO.
uint32_t generate_fbmult(float f, float fref)
{
    float c = 2000.0f * f;
    if (c >= 3000.0f)
        c = c / 50.0f;
    else
        c = (11998.0f / c + 1.0f) * c / 200.0f;
    if (fref != 0.1f)
        c = (0.1f / fref) * c;
    return fid2fbmult(c / 2.0f);
}

uint32_t generate_did(uint32_t w, float f, float fref)
{
    if (!(f > 0.0f))
        smu_printf(SMU_CRITICAL, 0, "[CRITICAL]:Error Request: freq must be > 0(%3.2f)\n", (double)f);
    float vco = caculate_vco_frequency(w, fref);
    uint32_t did = div256_to_did(clk_trunc_u32(256.0f * vco / f));
    float cac = caculate_frequency(w, did, fref);
    // The rounded-down divider can leave the output too fast, so the DID rises until it is at most
    // 1% over f, in twos below 64 to stay on even codes. VCO 4.4 and f 2.0 start at DID 8 (2.2
    // GHz) and end at 10 (1.76 GHz).
    while (cac > 1.01f * f) {
        // DID 127 divides by 128, the most the DFS can.
        if (did >= CLK_DID_MAX)
            smu_printf(SMU_CRITICAL, 0,
                       "[CRITICAL]:Error Request: freq %3.2fMhz is below the lowest dfs output(%3.2fMhz)\n",
                       (double)(f * 1000.0f), (double)(cac * 1000.0f));
        did += did <= 63 ? 2 : 1;
        if (did > CLK_DID_MAX)
            did = CLK_DID_MAX;
        cac = caculate_frequency(w, did, fref);
    }
    SMU_DEBUG(DBG_CLOCK, "vco %f, req %f, cac %f, ref %f, fbmult %x, did %d\n", (double)vco, (double)f, (double)cac,
              (double)fref, w, (int)did);
    return did;
}

// The chosen setting, as a debug line of the calling generator.
#define DEBUG_SETTING(f, w, did, fref, real)                                                                      \
    SMU_DEBUG(DBG_CLOCK,                                                                                          \
              "Request : freq %fMHZ, vco %fMhz, real %fMHZ fbmult 0x%08x(int %d frac %d fid = %f) did 0x%x(div %f)\n", \
              (double)((f) * 1000.0f), (double)(caculate_vco_frequency((w), (fref)) * 1000.0f),                 \
              (double)((real) * 1000.0f), (w), (int)FIELD_EX32((w), FBMULT, INT), (int)FIELD_EX32((w), FBMULT, FRAC), \
              (double)fbmult2fid(w), (did), (double)did2divider(did))

// The result is off by 0.05 GHz or more (compared in double precision).
static bool setting_off(float real, float f)
{
    return (double)real <= (double)f - 0.05 || (double)real >= (double)f + 0.05;
}

float generate_clock_setting(uint32_t *out_w, uint32_t *out_did, float f, float fref, float ss)
{
    if (ss > 0.03f)
        ss = 0.03f;
    if (!(ss >= 0.0f))
        ss = 0.0f;
    uint32_t w = generate_fbmult(f, fref);
    float g = (1.0f + ss) * 30.0f;
    uint32_t did;
    float real;
    bool again;
    do {
        did = generate_did(w, f, fref);
        // With the divider fixed, the multiplier is recomputed to hit f. If the sweep would take
        // it below 30, the search restarts from a higher multiplier, one more each round. For f
        // 0.1, reference 0.1 and ss 0.03, DID 93 needs 30.5, which sweeps to 29.6; the restart at
        // 30.9 gives DID 94 and 31, which sweeps to 30.07.
        float fid = f * did2divider(did) / fref;
        // The multiplier must stay at 30 or above at the bottom of the sweep.
        again = fid - ss * fid < CLK_FID_MIN;
        if (again) {
            fid = g;
            g = g + 1.0f;
        }
        w = fid2fbmult(fid);
        real = caculate_frequency(w, did, fref);
    } while (again);
    DEBUG_SETTING(f, w, did, fref, real);
    if (out_w)
        *out_w = w;
    if (out_did)
        *out_did = did;
    return real;
}

float generate_gfxclock_setting(uint32_t *out_w, uint32_t *out_did, bool even, float f, float fref, float ss)
{
    // The lowest VCO whose multiplier is still 30 at the bottom of the sweep; the small
    // subtraction absorbs rounding. ss is used as given here, so it must be below 1.
    float min_vco = 30.0f * fref / (1.0f - ss) - 0.000001f;
    uint32_t did = even ? 8 : 7;
    float fid, vco;
    uint32_t w;
    // Takes the first divider that lifts the VCO high enough, in steps of two to keep the
    // requested parity until the clamp at 127. For f 1.0, reference 0.1, ss 0 and even, DIDs 8 and
    // 10 give 2.0 and 2.5 GHz, and 12 is accepted at 3.0.
    for (;;) {
        fid = f * did2divider(did) / fref;
        w = fid2fbmult(fid);
        vco = caculate_vco_frequency(w, fref);
        if (!(vco < 1.999999f || vco < min_vco))
            break;
        if (did >= CLK_DID_MAX)
            smu_printf(SMU_CRITICAL, 0,
                       "[CRITICAL]:Error Request: freq %3.2fMhz is too low for the vco range(2.0Ghz~5.0Ghz)\n",
                       (double)(f * 1000.0f));
        did += 2;
        if (did > CLK_DID_MAX)
            did = CLK_DID_MAX;
    }
    float real = caculate_frequency(w, did, fref);
    DEBUG_SETTING(f, w, did, fref, real);
    check_fid(fid);
    check_vco(vco);
    if (setting_off(real, f))
        smu_printf(SMU_WARN, 0, "[WARNNING]:Warning Request: final_freq %3.2f != req_freq %3.2f\n", (double)real,
                   (double)f);
    if (out_w)
        *out_w = w;
    if (out_did)
        *out_did = did;
    return real;
}

// The multiplier is given, so only the divider can be chosen and the result may miss f. With a VCO
// of 4.0 and f 1.5 it settles on DID 12, 1.33 GHz, and warns.
float generate_clock_dfs_setting(uint32_t w, uint32_t *out_did, float f, float fref)
{
    uint32_t did = generate_did(w, f, fref);
    float real = caculate_frequency(w, did, fref);
    SMU_DEBUG(DBG_CLOCK,
              "Request : freq %08.2fMHZ, vco %08.2fMhz, real %08.2fMHZ             fbmult 0x%08x(int %3d frac %5d "
              "fid = %06.2f) did 0x%2x(div %06.2f)\n",
              (double)(f * 1000.0f), (double)(caculate_vco_frequency(w, fref) * 1000.0f), (double)(real * 1000.0f),
              w, (int)FIELD_EX32(w, FBMULT, INT), (int)FIELD_EX32(w, FBMULT, FRAC), (double)fbmult2fid(w), did,
              (double)did2divider(did));
    if (setting_off(real, f))
        printf("Warning Request: final_freq %3.2f != req_freq %3.2f\n", (double)real, (double)f);
    if (out_did)
        *out_did = did;
    return real;
}
