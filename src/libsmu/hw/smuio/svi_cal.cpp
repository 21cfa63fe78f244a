/*
 * Keeps the calibration record in force for each SVI2 and SVI3 plane in process-wide arrays that
 * start as copies of constant defaults. An install checks the plane and the record's float values
 * before it overwrites the entry as a whole, so a refusal leaves the earlier record in use, and
 * the reset copies the defaults back.
 */
#include "libsmu/hw/smuio/svi_cal.h"

#include <cmath>
#include <initializer_list>

#include "libsmu/util/debug.h"

// With a = 0, b = 1 and c = 0, the board formula gives 0 * 50^2 + 1 * 50 + 0 = 50 W for 50 W.
const svi2_plane_cal svi2_default_cal[SVI2_PLANES] = {
    {1.0f, 0.0f, SVI_VR_TYPE_DEFAULT, 0.0f, 0.0f, 1.0f, 0.0f},
    {1.0f, 0.0f, SVI_VR_TYPE_DEFAULT, 0.0f, 0.0f, 1.0f, 0.0f},
    {1.0f, 0.0f, SVI_VR_TYPE_DEFAULT, 0.0f, 0.0f, 1.0f, 0.0f},
    {1.0f, 0.0f, SVI_VR_TYPE_DEFAULT, 0.0f, 0.0f, 1.0f, 0.0f},
};

const svi3_plane_cal svi3_default_cal[SVI3_PLANES] = {
    {1.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 0.0f, 0.0f, 1.0f},
};

svi2_plane_cal svi2_cal[SVI2_PLANES] = {svi2_default_cal[0], svi2_default_cal[1], svi2_default_cal[2],
                                        svi2_default_cal[3]};
svi3_plane_cal svi3_cal[SVI3_PLANES] = {svi3_default_cal[0], svi3_default_cal[1], svi3_default_cal[2]};

static bool finite(std::initializer_list<float> values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

int svi2_install_cal(int plane, const svi2_plane_cal &cal)
{
    if (plane < 0 || plane >= SVI2_PLANES ||
        !finite({cal.slope, cal.offset, cal.card_resistance, cal.a, cal.b, cal.c})) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI2 plane %d calibration refused\n", plane);
        return -1;
    }
    svi2_cal[plane] = cal;
    return 0;
}

int svi3_install_cal(int plane, const svi3_plane_cal &cal)
{
    // eta divides in the board power formula, so zero would make the result infinite and a
    // negative value would flip its sign.
    if (plane < 0 || plane >= SVI3_PLANES || !finite({cal.gain, cal.offset, cal.k, cal.eta}) || !(cal.eta > 0.0f)) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 plane %d calibration refused\n", plane);
        return -1;
    }
    svi3_cal[plane] = cal;
    return 0;
}

void svi_reset_cal(void)
{
    for (int p = 0; p < SVI2_PLANES; p++)
        svi2_cal[p] = svi2_default_cal[p];
    for (int p = 0; p < SVI3_PLANES; p++)
        svi3_cal[p] = svi3_default_cal[p];
}
