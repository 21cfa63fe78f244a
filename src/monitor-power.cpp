// The supply-plane readings of a monitor cycle: set and telemetry voltage,
// current, chip and regulator power of each plane, and the chip and board
// totals.
#include <cstdio>

#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/fixed.h"
#include "monitor.h"
#include "smn/smn.h"

namespace {
constexpr int SVI3_PLANES_SHOWN = 3;
constexpr int SVI2_PLANES_SHOWN = 4;
constexpr uint32_t SVI3_SNAPSHOT_GAP_MS = 10;

// Boards whose regulator side is estimated from the chip power (their
// regulators report no power), with the efficiency the totals assume.
bool board_estimates_vr(uint32_t board)
{
    return board == 4 || board == 20;
}
constexpr float ESTIMATED_VR_SCALE = 0.88f;

struct plane_sums {
    float chip = 0, vr = 0, loss = 0;
    void add(const pm_info *pm, int p)
    {
        chip += pm->chip_power[p];
        vr += pm->vr_power[p];
        loss += pm->ir_loss[p];
    }
};

// The rest-of-board power is derived from the rest-of-chip figure; the view
// serves both from one reading of the firmware's figure.
void board_totals(int dev, pm_info *pm, const plane_sums &s, smn_view *view)
{
    uint32_t board = (uint32_t)pm->board_type;
    float roc = get_roc_power(dev, board, view);
    pm->ir_loss_total = s.loss;
    pm->chip_power_total = roc + s.chip;
    pm->board_power_total = get_rob_power(dev, board, view) + s.vr + roc;
}

void grab_svi3(int dev, pm_info *pm, uint32_t mask, int debug, smn_view *view)
{
    bool instant = debug || !svi_fw_telemetry_ok(dev, false, view);
    if (instant) {
        smn_write(dev, R_SVI3_AUTOTEL_SNAPSHOT, 1);
        mdelay(SVI3_SNAPSHOT_GAP_MS);
        smn_write(dev, R_SVI3_AUTOTEL_SNAPSHOT, 1);
    }
    plane_sums s;
    for (int p = 0; p < SVI3_PLANES_SHOWN; p++) {
        if (!pm_grab_is_needed(p, mask))
            continue;
        pm->v_set[p] = svi3_get_plane_voltage(dev, p);
        svi3_get_autotel_plane_power(dev, p, &pm->current[p], &pm->chip_power[p], &pm->v_tel[p], &pm->ir_loss[p],
                                     &pm->vr_power[p], instant, view);
        if (pm->v_set[p] <= 0)
            pm->v_set[p] = pm->v_tel[p];
        s.add(pm, p);
    }
    if (pm_display_is_needed(4, mask)) {
        pm->scale_a = pm->scale_b = 1.0f;
        board_totals(dev, pm, s, view);
        if (get_memory_on_package() == 0)
            pm->chip_power_total = pm->chip_power_total - pm->chip_power[3] + get_nroc_memiopower();
    }
}

void grab_svi2(int dev, pm_info *pm, uint32_t mask, int debug, smn_view *view)
{
    plane_sums s;
    for (int p = 0; p < SVI2_PLANES_SHOWN; p++) {
        if (!pm_grab_is_needed(p, mask))
            continue;
        pm->v_set[p] = svi_get_plane_volatge(dev, p);
        svi_get_plane_power(dev, p, &pm->current[p], &pm->chip_power[p], &pm->v_tel[p], &pm->ir_loss[p],
                            &pm->vr_power[p], debug != 0, view);
        s.add(pm, p);
    }
    pm->scale_a = pm->scale_b = 1.0f;
    if (board_estimates_vr((uint32_t)pm->board_type)) {
        // The regulator power of the two main planes is the board estimate
        // for their joint chip power, shared in proportion. With no chip
        // power there is nothing to share: zero power and loss, not 0/0.
        float both = pm->chip_power[0] + pm->chip_power[1];
        float est = both > 0 ? GetEstimateBoardPower(0, both) : 0;
        for (int p = 0; p < 2; p++) {
            pm->vr_power[p] = both > 0 ? est * pm->chip_power[p] / both : 0;
            pm->ir_loss[p] = both > 0 ? pm->vr_power[p] - pm->chip_power[p] : 0;
        }
        s.vr = s.loss = 0;
        for (int p = 0; p < SVI2_PLANES_SHOWN; p++) {
            s.vr += pm->vr_power[p];
            s.loss += pm->ir_loss[p];
        }
        pm->scale_a = ESTIMATED_VR_SCALE;
    }
    if (pm_display_is_needed(4, mask))
        board_totals(dev, pm, s, view);
}
} // namespace

bool pm_grab_is_needed(int plane, uint32_t mask)
{
    uint32_t own = plane == 0 ? MON_GFX_POWER : plane == 1 ? MON_SOC_POWER : MON_MEM_POWER;
    return mask & (own | MON_BOARD_POWER);
}

bool pm_display_is_needed(int plane, uint32_t mask)
{
    switch (plane) {
    case 0:
        return mask & MON_GFX_POWER;
    case 1:
        return mask & MON_SOC_POWER;
    case 2:
    case 3:
        return mask & MON_MEM_POWER;
    default:
        return mask & MON_BOARD_POWER;
    }
}

bool board_is_svi3(uint32_t board)
{
    return board == 2 || board == 18;
}

void pm_info_init(int dev, pm_info *pm, uint32_t board, uint8_t skip_mem)
{
    (void)skip_mem; // the catalogue's calibration does not depend on it
    if (pm) {
        pm->svi3 = board_is_svi3(board);
        int planes = pm->svi3 ? SVI3_PLANES_SHOWN : SVI2_PLANES_SHOWN;
        for (int p = 0; p < planes; p++)
            pm->plane_name[p] = pm->svi3 ? svi3_get_plane_name(p) : svi_get_plane_name(p);
        if (pm->svi3)
            svi3_InterfaceInitial(dev);
        else
            svi_initial(dev);
        pm->board_type = (int)board;
        pm->scale_a = pm->scale_b = 1.0f;
    }
    board_vr_scaler_init(board);
}

void grab_pm_info(int dev, pm_info *pm, uint32_t mask, int debug, smn_view *view)
{
    if (!(mask & MON_POWER_ANY))
        return;
    // The planes and the totals share the firmware's status words.
    smn_view own;
    if (!view)
        view = &own;
    if (pm->svi3)
        grab_svi3(dev, pm, mask, debug, view);
    else
        grab_svi2(dev, pm, mask, debug, view);
}

void display_power_info(const pm_info *pm, uint32_t mask)
{
    if (!(mask & MON_POWER_ANY))
        return;
    printf("power infomation:\n");
    int planes = pm->svi3 ? SVI3_PLANES_SHOWN : SVI2_PLANES_SHOWN;
    bool header = false;
    for (int p = 0; p < planes; p++) {
        if (!pm_display_is_needed(p, mask))
            continue;
        if (!header)
            printf("SKEP %12s: %9s|%9s|%9s|%9s|%9s|%9s\n", "vol name", "V(set)", "V(tel)", "I", "CHIP-P", "IR-Loss",
                   "VR-P");
        header = true;
        printf("SKEP %12s: %sV|%sV|%sA|%sW|%sW|%sW\n", pm->plane_name[p] ? pm->plane_name[p] : "",
               fixed_fmt::text(pm->v_set[p], 8, 4).c_str(), fixed_fmt::text(pm->v_tel[p], 8, 4).c_str(),
               fixed_fmt::text(pm->current[p], 8, 4).c_str(), fixed_fmt::text(pm->chip_power[p], 8, 4).c_str(),
               fixed_fmt::text(pm->ir_loss[p], 8, 4).c_str(), fixed_fmt::text(pm->vr_power[p], 8, 4).c_str());
    }
    if (mask & MON_BOARD_POWER) {
        printf("SKEP CHIP                   POWER   : %sW\n", fixed_fmt::text(pm->chip_power_total, 7, 4).c_str());
        printf("SKEP BOARD                  POWER   : %sW\n", fixed_fmt::text(pm->board_power_total, 7, 4).c_str());
    }
}
