/*
 * Drives the data fabric through request and busy bits, with bounded polling in place of endless
 * waits. A clock change first sets the P-state mask, then requests the C-state, then runs the
 * P-state change, and at the end issues the C-state request again without waiting. A wait that
 * runs out is logged and returned as -1.
 */
#include "libsmu/hw/clock/df.h"

#include "libsmu/util/debug.h"
#include "smn/smn.h"

static void timed_out(int dev, const char *what)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] data fabric %s: still busy, gave up\n", dev, what);
}

void df_pstate_change_mask(int dev, bool masked)
{
    smn_write(dev, R_DF_PSTATE_MASK_CLEAR, 0);
    smn_write_field(dev, R_DF_PSTATE_CTRL, R_DF_PSTATE_CTRL_MASK_MASK, FIELD_DP32(0, DF_PSTATE_CTRL, MASK, masked));
}

int set_df_cstate_request(int dev, bool on)
{
    if (!on) {
        smn_write_field(dev, R_DF_CSTATE_CTRL, R_DF_CSTATE_CTRL_REQ_MASK, R_DF_CSTATE_CTRL_REQ_MASK);
        return 0;
    }
    smn_write_field(dev, R_DF_CSTATE_CTRL, R_DF_CSTATE_CTRL_REQ_MASK | R_DF_CSTATE_CTRL_BLOCK_MASK,
                    R_DF_CSTATE_CTRL_REQ_MASK);
    if (clk_poll(dev, R_DF_CSTATE_CTRL, R_DF_CSTATE_CTRL_BUSY_MASK, 0, DF_WAIT_CSTATE, nullptr) < 0) {
        timed_out(dev, "C-state request");
        return -1;
    }
    return 0;
}

int df_pstate_change(int dev)
{
    // This one value, with BLOCK clear and the other bits as read, is written before the switch
    // and again after it. The second write also happens after a timeout, so both outcomes end with
    // the same control word.
    uint32_t c = FIELD_DP32(clk_read(dev, R_DF_CSTATE_CTRL), DF_CSTATE_CTRL, BLOCK, 0);
    smn_write(dev, R_DF_CSTATE_CTRL, c);
    int rc = clk_poll(dev, R_DF_CSTATE_CTRL, R_DF_CSTATE_CTRL_BUSY_MASK, 0, DF_WAIT_SWITCH, nullptr);
    if (rc < 0) {
        timed_out(dev, "C-state before the P-state change");
    } else {
        smn_write_field(dev, R_DF_PSTATE_CTRL, R_DF_PSTATE_CTRL_REQ_MASK, R_DF_PSTATE_CTRL_REQ_MASK);
        rc = clk_poll(dev, R_DF_PSTATE_CTRL, R_DF_PSTATE_CTRL_BUSY_MASK, 0, DF_WAIT_SWITCH, nullptr);
        if (rc < 0)
            timed_out(dev, "P-state change");
    }
    smn_write(dev, R_DF_CSTATE_CTRL, c);
    return rc;
}

void set_df_disable_xgmi_freq_status(int dev)
{
    smn_write_field(dev, R_DF_PSTATE_CTRL, R_DF_PSTATE_CTRL_XGMI_STATUS_DIS_MASK,
                    R_DF_PSTATE_CTRL_XGMI_STATUS_DIS_MASK);
}

int set_peer_die_df_cstate_config(int dev, int value)
{
    // Here the poll waits for BUSY to become set, the reverse of the other waits. A value other
    // than 1 skips it and clears the bit at once.
    if (value == 1 &&
        clk_poll(dev, R_DF_CSTATE_CTRL, R_DF_CSTATE_CTRL_BUSY_MASK, R_DF_CSTATE_CTRL_BUSY_MASK, DF_WAIT_SWITCH,
                 nullptr) < 0) {
        timed_out(dev, "peer die C-state (never entered)");
        return -1;
    }
    smn_write_field(dev, R_DF_PSTATE_CTRL, R_DF_PSTATE_CTRL_PEER_CSTATE_MASK,
                    FIELD_DP32(0, DF_PSTATE_CTRL, PEER_CSTATE, value == 1));
    return 0;
}

int set_peer_die_df_cstate_request(int dev, int value)
{
    // The field holds the count minus one: 3 means four dies, so device 1 configures 0, 2 and 3.
    // One failing die makes the result -1 but does not stop the loop.
    int dies = (int)FIELD_EX32(clk_read(dev, R_DF_DIE_CONFIG), DF_DIE_CONFIG, DIES_M1) + 1;
    int rc = 0;
    for (int d = 0; dies > 1 && d < dies; d++) {
        if (d == dev)
            continue;
        if (d >= active_vorn_num) {
            smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] die %d of %d is not a device here\n", dev, d, dies);
            rc = -1;
            continue;
        }
        if (set_peer_die_df_cstate_config(d, value) < 0)
            rc = -1;
    }
    return rc;
}
