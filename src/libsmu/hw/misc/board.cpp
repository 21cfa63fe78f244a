/*
 * Answers questions about a board from its catalogue record, found with board_lookup, which gives
 * the default record for an unlisted type. Channel queries go through channel_of, whose null for a
 * channel beyond the list becomes an empty name or 0. Die, detection code and rest-of-chip power
 * also need device registers, and board_vr_scaler_init hands the record's calibration to the SVI
 * code.
 */
#include "libsmu/hw/misc/board.h"

#include <cstdio>

#include "libsmu/hw/message/message_regs.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/hw/smuio/svi3_ops.h"
#include "smn/smn.h"


const char *get_board_name(uint32_t board)
{
    return board_lookup(board).name;
}

void print_board_usage_list(void)
{
    static const uint32_t order[] = {17, 529, 18, 275, 531, 787, 20, 277, 533, 789, 1045, 22, 278, 534, 790};
    constexpr uint32_t LISTED_SHORT = 533;
    for (uint32_t b : order)
        printf("                0x%-3x:  %s\n", b, b == LISTED_SHORT ? "ZEB_HPC_508_MPS_META" : get_board_name(b));
}

uint32_t get_board_plane_num(uint32_t board)
{
    return board_lookup(board).nchannels;
}

namespace {

const board_channel *channel_of(uint32_t board, uint32_t channel)
{
    const board_info &b = board_lookup(board);
    return channel < b.nchannels ? &b.channels[channel] : nullptr;
}

} // namespace

const char *get_board_vr_plane_name(uint32_t board, uint32_t pair, uint32_t output)
{
    // Pair 1, output 1 is channel 3. The bound on pair is tested before the product, since
    // 0x80000000 * 2 would wrap to channel 0.
    const board_channel *c = output < 2 && pair < BOARD_MAX_CHANNELS ? channel_of(board, pair * 2 + output) : nullptr;
    return c ? c->name : "";
}

uint32_t get_board_vr_type(uint32_t board, uint32_t channel)
{
    const board_channel *c = channel_of(board, channel);
    return c ? c->vr_type : 0;
}

int get_die_id(int dev)
{
    uint32_t v = 0;
    if (smn_read(dev, R_SOCKET_INDEX, &v) != 0)
        return 0;
    return (int)FIELD_EX32(v, SOCKET_INDEX, DIE);
}

// On board 529, channel 0 is at 0x24 on die 0 and 0x20 on die 1, while channel 6 has no die 0
// address and uses 0x64 on both.
uint8_t get_board_vr_pmbus_address(uint32_t board, uint32_t channel, int dev)
{
    const board_channel *c = channel_of(board, channel);
    if (!c)
        return 0;
    // Only a two-die board's addresses depend on the die: no register read
    // for the others.
    if (c->addr_die0 && board_lookup(board).per_die && get_die_id(dev) == 0)
        return c->addr_die0;
    return c->addr;
}

// Code 0x1103 gives board 277. Boards 534 and 787 list no codes, so they are never detected.
uint32_t board_auto_detect(int dev)
{
    uint32_t v = 0;
    if (smn_read(dev, R_BOARD_DETECT, &v) != 0)
        return 0;
    return board_type_of_code(FIELD_EX32(v, BOARD_DETECT, CODE));
}

uint32_t repair_board_type(uint32_t board)
{
    return board;
}

int board_vr_scaler_init(uint32_t board)
{
    const board_info &b = board_lookup(board);
    // An SVI3 record has no SVI2 calibration and the reverse, so this flag must choose the loop or
    // a null pointer would be read.
    if (b.svi3) {
        for (uint32_t p = 0; p < board_detail::SVI3_BOARD_PLANES; p++) {
            const svi3_plane_cal &c = b.svi3_cal[p];
            svi3_plane_initial((int)p, c.gain, c.offset, c.k, c.eta);
        }
        return 0;
    }
    for (uint32_t p = 0; p < SVI2_PLANES; p++) {
        const svi2_plane_cal &c = b.svi2[p];
        // The VR type comes from the channel with the plane's number, because the calibration
        // records hold 0 there.
        svi_plane_initial((int)p, c.slope, c.offset, get_board_vr_type(board, p), c.card_resistance, c.a, c.b, c.c);
    }
    return 0;
}

float get_roc_power(int dev, uint32_t board, smn_view *view)
{
    uint32_t v = 0;
    if (smn_view_read(dev, view, R_MP1_FW_STATUS, &v) == 0 && v == MP1_FW_STATE_FULL &&
        smn_view_read(dev, view, R_FW_ROC_POWER, &v) == 0)
        return (float)v;
    uint32_t link = 0;
    // A failed link read counts as not finished. Board 275 (0x113) matches the first estimate
    // rule: 42 W with the flag, 18 W without.
    bool flag = smn_view_read(dev, view, R_OAM_LINK_STATUS, &link) == 0 &&
                FIELD_EX32(link, OAM_LINK_STATUS, STATE) == OAM_LINK_FINISHED;
    return board_roc_estimate(board, flag);
}

float get_rob_power(int dev, uint32_t board, smn_view *view)
{
    double v = get_roc_power(dev, board, view);
    // The chip's power is 88 % of what the regulators draw: 44 W means 50 W drawn and 6 W lost.
    return (float)(v / 0.88 - v);
}

int get_memory_on_package(void)
{
    return 1;
}

float get_nroc_memiopower(void)
{
    return 0.0f;
}
