// Per-plane calibration of the SVI2 and SVI3 supply planes: how telemetry
// codes become amperes, and how chip power becomes board power. The board
// catalogue installs a record per plane once the board is known; until then
// (and for boards without their own numbers) the default records apply.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/svi3_regs.h"
#include "libsmu/hw/smuio/svi_regs.h"

// VR types whose SVI2 voltage telemetry is not a VID code.
constexpr uint32_t SVI_VR_TYPE_MP2855 = 3, SVI_VR_TYPE_MP2882 = 5;
constexpr uint32_t SVI_VR_TYPE_DEFAULT = 18;

struct svi2_plane_cal {
    float slope;           // amperes per current code
    float offset;          // amperes added
    uint32_t vr_type;      // the plane regulator's VR type (voltage code format)
    float card_resistance; // ohms between regulator and chip
    float a, b, c;         // board power = a * P^2 + b * P + c
};

struct svi3_plane_cal {
    float gain;   // current scale
    float offset; // amperes added
    float k;      // loss = k * chip power
    float eta;    // board power = (chip power + loss) / eta
};

// The default record of each plane: telemetry as coded, board power equal to
// chip power.
extern const svi2_plane_cal svi2_default_cal[SVI2_PLANES];
extern const svi3_plane_cal svi3_default_cal[SVI3_PLANES];

// The records in force (process-wide).
extern svi2_plane_cal svi2_cal[SVI2_PLANES];
extern svi3_plane_cal svi3_cal[SVI3_PLANES];

// Install one plane's record: 0, or -1 (record left as it was) for a plane
// out of range, a value that is not finite or, for SVI3, an efficiency that
// is not above 0.
int svi2_install_cal(int plane, const svi2_plane_cal &cal);
int svi3_install_cal(int plane, const svi3_plane_cal &cal);
// Back to the default records.
void svi_reset_cal(void);
