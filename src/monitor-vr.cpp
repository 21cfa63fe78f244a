// The regulator rails of a monitor cycle: PMBus readings of each rail of
// the board's regulators on I2C bus 0 (borrowed from the firmware for each
// rail), with the board's corrections of its sense circuits.
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/i2c_con.h"
#include "libsmu/hw/smuio/pmbus.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/fixed.h"
#include "monitor.h"

namespace {
constexpr int VR_BUS = 0;

// Page selection by board: rails below `paired` are read on page rail & 1,
// rails below `modulo_end` on page rail mod `modulo`, the rest on none.
struct page_rule {
    uint32_t boards[2];
    uint32_t paired, modulo, modulo_end;
};
constexpr page_rule page_rules[] = {
    {{2, 18}, 10, 0, 10},
    {{1, 4}, 4, 4, 7},
    {{17, 20}, 6, 6, 9},
    {{0x203, 787}, 6, 0, 6},
};

// Output-voltage corrections: the sense divider of a rail, v / div * mul.
struct vout_rule {
    uint32_t board, rail;
    double div, mul;
};
constexpr vout_rule vout_rules[] = {
    {2, 10, 2 * 3.1658168498168497, 13.16581684981685},
    {18, 10, 2 * 4.99, 14.99},
    {2, 11, 2 * 5.1, 6.4},
    {2, 12, 2 * 5.1, 6.4},
    {18, 11, 2 * 2.55, 3.85},
    {18, 12, 2 * 5.1, 6.4},
    {4, 7, 6.2, 8.63},
    {4, 8, 5.1, 6.38},
    {20, 10, 5.1, 6.38},
    {0x203, 7, 1.0, 1.25},
};

float positive(float v)
{
    return v > 0 ? v : 0;
}
} // namespace

int vr_rail_page(uint32_t board, uint32_t rail)
{
    for (const page_rule &r : page_rules) {
        if (board != r.boards[0] && board != r.boards[1])
            continue;
        if (rail < r.paired)
            return (int)(rail & 1);
        if (rail < r.modulo_end)
            return (int)(rail % r.modulo);
        return -1;
    }
    return (int)(rail & 1);
}

float vr_correct_vout(uint32_t board, uint32_t rail, float v)
{
    for (const vout_rule &r : vout_rules)
        if (r.board == board && r.rail == rail)
            return (float)(v / r.div * r.mul);
    return v;
}

float vr_correct_iout(uint32_t board, uint32_t rail, float a)
{
    if (board == 2 || board == 18) {
        if (rail == 0)
            return a * 2.274f;
        if (rail == 1)
            return positive(a * 1.116f - 7.58f);
        return a;
    }
    if (rail == 0 && board_rail0_half_sense(board))
        return a * 2;
    return a;
}

void vr_info_init(int dev, vr_info *vr, uint32_t board, const uint8_t overrides[8], uint32_t mask)
{
    vr->plane_count = get_board_plane_num(board);
    if (vr->plane_count > MON_RAILS)
        vr->plane_count = MON_RAILS;
    vr->board_type = (int)board;
    for (int i = 0; i < MON_RAILS; i++)
        vr->enable[i] = 0;
    if (!(mask & MON_VR_ANY) || !(mask & MON_VR_ON))
        return;
    for (uint32_t i = 0; i < vr->plane_count; i++) {
        vr->temperature[i] = vr->power_in[i] = vr->power_out[i] = 0;
        vr->current_in[i] = vr->current_out[i] = vr->voltage_in[i] = vr->voltage_out[i] = 0;
        vr->iout_gain[i] = 1.0f;
        vr->iout_offset[i] = 0.0f;
        vr->valid[i] = 0;
        vr->vout_mode_read[i] = 0;
        uint8_t over = overrides ? overrides[i / 2] : 0;
        vr->pmbus_addr[i] = over ? over : get_board_vr_pmbus_address(board, i, dev);
        vr->vr_type[i] = (int)get_board_vr_type(board, i);
        // A type-1 regulator answers its second rail on the next address.
        if (vr->vr_type[i] == 1 && (i & 1))
            vr->pmbus_addr[i]++;
        vr->enable[i] = 1;
        vr->name[i] = get_board_vr_plane_name(board, i / 2, i % 2);
        if (board == 2 && (i == 3 || i == 5))
            vr->enable[i] = 0;
        SMU_DEBUG(DBG_BOARD, "%s: i2c address %x, type %d, enable:%d\n", vr->name[i], vr->pmbus_addr[i],
                  vr->vr_type[i], vr->enable[i]);
    }
    if (!(mask & (MON_VR_VOUT | MON_VR_POUT)))
        return;
    for (uint32_t i = 0; i < vr->plane_count; i++) {
        if (!vr->enable[i])
            continue;
        if (svii2c_request(dev, VR_BUS) < 0)
            continue;
        if (pmbus_read_vr_outmode(dev, vr->pmbus_addr[i], (int)(i & 1), vr->vr_type[i], &vr->vout_mode[i]) == 0)
            vr->vout_mode_read[i] = 1;
        svii2c_release(dev, VR_BUS);
    }
}

namespace {
// The PMBus readings fail with this value (temperatures with -273).
constexpr float READ_FAILED = -1.0f;

// Reads the rail's quantities the mask asks for into vr and returns the
// MON_VR_* bits of those that were read. A power is worked out from its
// voltage and current when its direct reading fails (or gives 0 W) and
// whenever that current is asked for; it then counts as read when both of
// them were.
uint32_t read_rail(int dev, vr_info *vr, uint32_t i, uint32_t mask)
{
    uint8_t a = vr->pmbus_addr[i];
    int t = vr->vr_type[i];
    uint32_t board = (uint32_t)vr->board_type;
    uint32_t got = 0;
    if (mask & MON_VR_TEMP) {
        float c = pmbus_read_tempreture(dev, a, t);
        if (c > -273.0f) {
            vr->temperature[i] = c;
            got |= MON_VR_TEMP;
        }
    }
    bool pout_failed = false, pin_failed = false;
    if (mask & MON_VR_POUT) {
        float p = pmbus_read_power_out(dev, a, t);
        if (p <= 0) {
            pout_failed = true;
        } else {
            vr->power_out[i] = p;
            got |= MON_VR_POUT;
        }
    }
    if (mask & MON_VR_PIN) {
        float p = pmbus_read_power_in(dev, a, t);
        if (p <= 0) {
            pin_failed = true;
        } else {
            vr->power_in[i] = p;
            got |= MON_VR_PIN;
        }
    }
    if ((mask & MON_VR_VOUT) || pout_failed) {
        float v = pmbus_read_voltage_out(dev, a, vr->vout_mode[i], t);
        vr->voltage_out[i] = vr_correct_vout(board, i, positive(v));
        // Without its output mode the code cannot be turned into volts.
        if (v != READ_FAILED && vr->vout_mode_read[i])
            got |= MON_VR_VOUT;
    }
    if ((mask & MON_VR_IOUT) || pout_failed) {
        float raw = pmbus_read_current_out(dev, a, t, vr->iout_gain[i], vr->iout_offset[i]);
        vr->current_out[i] = vr_correct_iout(board, i, positive(raw));
        // The power is the product whenever the current is read (over a
        // direct reading too): as good as both of its factors.
        vr->power_out[i] = vr->voltage_out[i] * vr->current_out[i];
        if (raw != READ_FAILED)
            got |= MON_VR_IOUT;
        got &= ~MON_VR_POUT;
        if ((got & MON_VR_VOUT) && (got & MON_VR_IOUT))
            got |= MON_VR_POUT;
    }
    if ((mask & MON_VR_VIN) || pin_failed) {
        float v = pmbus_read_voltage_in(dev, a, t);
        vr->voltage_in[i] = positive(v);
        if (v != READ_FAILED)
            got |= MON_VR_VIN;
    }
    if ((mask & MON_VR_IIN) || pin_failed) {
        float c = pmbus_read_current_in(dev, a, t);
        vr->current_in[i] = positive(c);
        vr->power_in[i] = vr->voltage_in[i] * vr->current_in[i];
        if (c != READ_FAILED)
            got |= MON_VR_IIN;
        got &= ~MON_VR_PIN;
        if ((got & MON_VR_VIN) && (got & MON_VR_IIN))
            got |= MON_VR_PIN;
    }
    return got;
}
} // namespace

void grab_mz_vr_info(int dev, vr_info *vr, uint32_t mask)
{
    for (uint32_t i = 0; i < vr->plane_count; i++) {
        if (!vr->enable[i])
            continue;
        // A rail skipped this cycle has no reading of it.
        vr->valid[i] = 0;
        // Without the grant the firmware may be using the bus: skip the rail.
        if (svii2c_request(dev, VR_BUS) < 0)
            continue;
        int page = vr_rail_page((uint32_t)vr->board_type, i);
        if (page < 0 || pmbus_select_page(dev, vr->pmbus_addr[i], page, vr->vr_type[i]) == 0)
            vr->valid[i] = read_rail(dev, vr, i, mask);
        svii2c_release(dev, VR_BUS);
    }
}

namespace {
// The regulator table's columns in display order: mask bit, header, and
// where the rails' values of that quantity are.
constexpr struct {
    uint32_t bit;
    const char *header;
    size_t offset;
} vr_columns[] = {
    {MON_VR_TEMP, "temperture", offsetof(vr_info, temperature)},
    {MON_VR_POUT, "powerout", offsetof(vr_info, power_out)},
    {MON_VR_VOUT, "voltageout", offsetof(vr_info, voltage_out)},
    {MON_VR_IOUT, "currentout", offsetof(vr_info, current_out)},
    {MON_VR_PIN, "powerin", offsetof(vr_info, power_in)},
    {MON_VR_VIN, "voltagein", offsetof(vr_info, voltage_in)},
    {MON_VR_IIN, "currentin", offsetof(vr_info, current_in)},
};
} // namespace

void display_vr_info(const vr_info *vr, uint32_t mask)
{
    if (!(mask & MON_VR_ANY) || !(mask & MON_VR_ON))
        return;
    printf("%20s:", "plane name");
    for (auto &c : vr_columns)
        if (mask & c.bit)
            printf("%10s|", c.header);
    printf("\n");
    const char *base = reinterpret_cast<const char *>(vr);
    for (uint32_t i = 0; i < vr->plane_count; i++) {
        if (!vr->enable[i])
            continue;
        printf("%20s:", vr->name[i] ? vr->name[i] : "");
        for (auto &c : vr_columns)
            if (mask & c.bit)
                printf("%s|", fixed_fmt::text(reinterpret_cast<const float *>(base + c.offset)[i], 10, 2).c_str());
        printf("\n");
    }
}
