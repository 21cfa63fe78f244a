/*
 * Talks to the SVI3 regulators through one packet interface shared by all planes, and turns their
 * telemetry into current, voltage and power. A transaction waits for idle, selects the plane's
 * rail, sends its packet and waits for the interrupt that ends it. The selected rail and the
 * interrupt bits are shared state, so transactions for two planes must not be interleaved. VID
 * commands carry the rail themselves and finish through a completion register instead. Voltage
 * setting reuses the common stepping code through svi3_vid_ops, and power readings come from the
 * firmware's copy, a direct request or the auto-telemetry accumulators.
 */
#include "libsmu/hw/smuio/svi3_ops.h"

#include <algorithm>
#include <cmath>

#include "libsmu/hw/message/message_regs.h"
#include "libsmu/util/debug.h"
#include "smn/smn.h"

static bool plane_ok(int plane)
{
    return svi_plane_ok("SVI3", plane, SVI3_PLANES);
}

const char *svi3_get_plane_name(int plane)
{
    return plane >= 0 && plane < SVI3_PLANES ? svi3_planes[plane].name : "unkown";
}

float svi3_vid2voltage(uint32_t vid)
{
    if (vid > R_SVI3_VID_VID_MASK)
        return -1.0f;
    // Code 0 stands for 0 V, and the 5 mV grid starts at code 1 with 0.25 V. Code 151 gives 150 *
    // 0.005 + 0.25 = 1.0 V.
    return vid == 0 ? 0.0f : (float)((vid - 1) * 0.005 + 0.25);
}

int svi3_voltage2vid(double volts)
{
    if (!std::isfinite(volts) || volts < 0.0)
        return -1;
    // Between 0 and 0.25 V there is no code, so these voltages become code 0, which is 0 V. The
    // formula below would go negative for them: 0.2 V would give -9.
    if (volts < 0.25)
        return 0;
    // The epsilon lifts a grid voltage given in single precision (up to
    // 2.4e-5 codes low at 2.8 V) onto its code; off-grid values truncate.
    double code = (volts - 0.25) / 0.005 + 1.0 + 0.0001;
    if (code >= SVI3_VID_MAX + 1.0)
        return -1;
    return (int)code;
}

float svi3_TelmetryVout2Voltage(uint32_t code)
{
    // Telemetry counts 5 mV from zero, without the 0.25 V base of a VID: telemetry code 200 is 1.0
    // V, while VID 200 is 1.245 V.
    return (float)((code & R_SVI3_TEL_CODE_MASK) * 0.005);
}

float svi3_current_scale(uint32_t scale)
{
    // Each scale code doubles the current per count: 0 gives 0.015625, 1 gives 0.03125 and 3 gives
    // 0.125. The cast comes before the subtraction so that scale 0 yields an exponent of -1 and
    // does not wrap.
    return std::ldexp(0.03125f, (int)scale - 1);
}

// The packet builders return 0 for an argument that does not fit its field. It is the builder's
// only sign of refusal, so callers that take outside values check them first.
uint32_t svi3_packet_select_rail(uint32_t rail)
{
    return rail > 7 ? 0 : SVI3_PKT_SELECT_RAIL | rail;
}

uint32_t svi3_packet_write_reg(uint32_t reg, uint32_t value)
{
    return reg > 0xFF || value > 0xFF ? 0 : SVI3_PKT_WRITE_REG << 16 | reg << 8 | value;
}

uint32_t svi3_packet_read_reg(uint32_t reg)
{
    return reg > 0xFF ? 0 : SVI3_PKT_READ_REG << 8 | reg;
}

uint32_t svi3_packet_set_vid(uint32_t rail, uint32_t vid)
{
    if (vid > SVI3_VID_MAX || rail > 0x3F)
        return 0;
    uint32_t p = FIELD_DP32(SVI3_PKT_SET_VID, SVI3_PKT_SET_VID, RAIL, rail);
    return FIELD_DP32(p, SVI3_PKT_SET_VID, VID, vid);
}

int svi3_waitInterfaceIdle(int dev)
{
    uint32_t v = 0;
    int r = svi_poll(dev, R_SVI3_STATUS, R_SVI3_STATUS_BUSY_MASK, 0, SVI_POLL_CHECK_THEN_WAIT, &v);
    if (r == 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 Busy: %x:%x(busy bit 0)\n", R_SVI3_STATUS, v);
        return -1;
    }
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SVI, "SVI3 Busy Register %x:%x\n", R_SVI3_STATUS, v);
    return 0;
}

// Returns once the packet is written, without waiting for it to finish. Each caller follows it
// with the wait that suits the packet: an interrupt, the VID completion register or the init-done
// bit.
int svi3_send_cmd_packet(int dev, uint32_t value, uint32_t bits)
{
    if (bits == 0 || bits > 32)
        return -1;
    return smn_write(dev, R_SVI3_CMD_PACKET, svi3_reverse_bits(value, bits));
}

// Waits for an interrupt bit and clears it (write 1).
static int wait_irq(int dev, uint32_t bit)
{
    uint32_t v = 0;
    int r = svi_poll(dev, R_SVI3_INT_STATUS, bit, bit, SVI_POLL_CHECK_THEN_WAIT, &v);
    if (r == 1) {
        if (bit == R_SVI3_INT_STATUS_CMD_DONE_MASK)
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 interrupt status: %x:%x(cmd complete bit2)\n",
                       R_SVI3_INT_STATUS, v);
        else
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 interrupt status: %x:%x(telemetry data ready bit3)\n",
                       R_SVI3_INT_STATUS, v);
        return -1;
    }
    if (r < 0)
        return r;
    // Writing this bit alone leaves other pending interrupts as they are. If it stayed set, the
    // next wait for the same interrupt would match at once, before its own packet had finished.
    return smn_write(dev, R_SVI3_INT_STATUS, bit);
}

// One packet and its command-complete interrupt.
static int send_wait(int dev, uint32_t value, uint32_t bits)
{
    int r = svi3_send_cmd_packet(dev, value, bits);
    return r < 0 ? r : wait_irq(dev, R_SVI3_INT_STATUS_CMD_DONE_MASK);
}

// Indexes svi3_planes without a check, so the plane must have been validated by the caller.
static int select_rail(int dev, int plane)
{
    return send_wait(dev, svi3_packet_select_rail(svi3_planes[plane].rail), SVI3_PKT_SELECT_BITS);
}

// Get telemetry for the selected rail: command complete, then data ready.
static int get_telemetry(int dev)
{
    int r = send_wait(dev, SVI3_PKT_GET_TEL, SVI3_PKT_GET_TEL_BITS);
    return r < 0 ? r : wait_irq(dev, R_SVI3_INT_STATUS_TEL_READY_MASK);
}

int svi3_WriteRegOffsetValue(int dev, int plane, uint32_t reg, uint32_t value)
{
    if (!plane_ok(plane))
        return -1;
    if (reg > 0xFF || value > 0xFF) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 register %u value %u out of range (0 to 255)\n", reg, value);
        return -1;
    }
    int r = svi3_waitInterfaceIdle(dev);
    if (r < 0 || (r = select_rail(dev, plane)) < 0)
        return r;
    r = send_wait(dev, svi3_packet_write_reg(reg, value), SVI3_PKT_WRITE_BITS);
    return r < 0 ? r : 0;
}

// A regulator register read. *refused tells a regulator that answered the
// packets without a valid result apart from an interface that stopped
// answering (a wait or an access failed).
static int read_reg(int dev, int plane, uint32_t reg, bool *refused)
{
    *refused = false;
    if (!plane_ok(plane))
        return -1;
    if (reg > 0xFF) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 register %u out of range (0 to 255)\n", reg);
        return -1;
    }
    int r = svi3_waitInterfaceIdle(dev);
    if (r < 0 || (r = select_rail(dev, plane)) < 0)
        return r;
    // The read packet only asks for the register. Its value arrives through a telemetry request,
    // so the result word is meaningful only after both have completed.
    if ((r = send_wait(dev, svi3_packet_read_reg(reg), SVI3_PKT_READ_BITS)) < 0 || (r = get_telemetry(dev)) < 0)
        return r;
    uint32_t v = 0;
    if ((r = smn_read(dev, svi3_planes[plane].read_result, &v)) < 0)
        return r;
    if (FIELD_EX32(v, SVI3_READ_RESULT, VALID))
        return (int)FIELD_EX32(v, SVI3_READ_RESULT, DATA);
    *refused = true;
    return -1;
}

int svi3_ReadRegOffsetValue(int dev, int plane, uint32_t reg)
{
    bool refused;
    return read_reg(dev, plane, reg, &refused);
}

int svi3_GetAvailableTelemtry(int dev, int plane)
{
    return svi3_ReadRegOffsetValue(dev, plane, SVI3_VR_TEL_AVAIL);
}

static int tel_enable(int dev, int plane, uint32_t mask, bool *refused)
{
    *refused = false;
    if (mask > 0xFF) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 telemetry enable mask %x out of range (8 bits)\n", mask);
        return -1;
    }
    int avail = read_reg(dev, plane, SVI3_VR_TEL_AVAIL, refused);
    if (avail < 0)
        return avail;
    // Nothing is written when the value read already equals the mask. A later write failure leaves
    // *refused false, so start-up treats it as a dead interface, not as a silent regulator.
    if ((uint32_t)avail == mask)
        return 0;
    return svi3_WriteRegOffsetValue(dev, plane, SVI3_VR_TEL_ENABLE, mask);
}

int svi3_SetTelemtryEnable(int dev, int plane, uint32_t mask)
{
    bool refused;
    return tel_enable(dev, plane, mask, &refused);
}

int svi3_SetLoadline(int dev, int plane, uint32_t value)
{
    // A value above the maximum is lowered to it, not refused.
    return svi3_WriteRegOffsetValue(dev, plane, SVI3_VR_LOADLINE, std::min(value, SVI3_VR_LOADLINE_MAX));
}

int svi3_set_vid(int dev, int plane, uint32_t vid)
{
    if (!plane_ok(plane))
        return -1;
    if (!svi_vid_ok(plane, vid, svi3_vid_ops))
        return -1;
    const svi3_plane_regs &p = svi3_planes[plane];
    int r = svi3_waitInterfaceIdle(dev);
    if (r < 0 || (r = smn_write(dev, R_SVI3_VID_SETTING, SVI3_VID_SETTING_VALUE)) < 0)
        return r;
    if ((r = svi3_send_cmd_packet(dev, svi3_packet_set_vid(p.rail, vid), SVI3_PKT_SET_VID_BITS)) < 0)
        return r;
    // Rails count from 1 and completion bits from 0, so rail 3 waits for bit 2, mask 4. A rail of
    // 0 would make the shift count invalid.
    uint32_t bit = 1u << (p.rail - 1), v = 0;
    r = svi_poll(dev, R_SVI3_VID_COMP, bit, bit, SVI_POLL_WAIT_THEN_CHECK, &v);
    if (r == 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 vid comp status: %x:%x(busy bit plane_id %d)\n",
                   R_SVI3_VID_COMP, v, (int)p.rail - 1);
        return -1;
    }
    return r < 0 ? r : 0;
}

int svi3_get_plane_vid(int dev, int plane)
{
    if (!plane_ok(plane))
        return -1;
    uint32_t v = 0;
    int r = smn_read(dev, svi3_planes[plane].vid, &v);
    return r < 0 ? r : (int)FIELD_EX32(v, SVI3_VID, VID);
}

static int to_vid(float volts)
{
    return svi3_voltage2vid(volts);
}

// The interface is common to all planes, so the plane is ignored. It is taken only to match the
// function pointer in svi_vid_ops.
static int wait_idle3(int dev, int)
{
    return svi3_waitInterfaceIdle(dev);
}

// Filled by position, in the field order of svi_vid_ops. As max_step equals max_vid, a move
// between two valid VIDs takes a single command.
const svi_vid_ops svi3_vid_ops = {
    "SVI3", SVI3_PLANES, SVI3_VID_MAX, SVI3_VID_MAX, svi3_get_plane_name, to_vid, wait_idle3, svi3_get_plane_vid,
    svi3_set_vid,
};

int svi3_change_vid(int dev, int plane, uint32_t vid)
{
    return svi_step_vid(dev, plane, vid, svi3_vid_ops);
}

float svi3_get_plane_voltage(int dev, int plane)
{
    int vid = svi3_get_plane_vid(dev, plane);
    if (vid < 0)
        return (float)vid;
    return ((uint32_t)vid & R_SVI3_VID_OFF_MASK) ? 0.0f : svi3_vid2voltage((uint32_t)vid);
}

int svi3_set_plane_voltage(int dev, int plane, float volts)
{
    return svi_set_voltage(dev, plane, volts, svi3_vid_ops);
}

// Code 400 at scale 1 is 400 * 0.03125 = 12.5 before gain and offset. A negative offset can take
// the result below zero; this function does not clamp it and leaves that to its callers.
static float plane_current(int plane, uint32_t code, uint32_t scale)
{
    return (float)(code & R_SVI3_TEL_CODE_MASK) * svi3_current_scale(scale) * svi3_cal[plane].gain +
           svi3_cal[plane].offset;
}

void svi3_plane_power_from(int plane, float current, float voltage, const svi_power_out &out)
{
    if (!plane_ok(plane))
        return;
    const svi3_plane_cal &c = svi3_cal[plane];
    float power = voltage * current;
    // Here the loss is a fixed share of the power, and the efficiency eta acts on the board figure
    // alone. With 100 W, k 0.05 and eta 0.9, loss is 5 W and board 105 / 0.9 = 116.7 W, so board
    // minus power is more than the loss. An eta of zero has no valid result.
    float loss = c.k * power;
    float board = (power + loss) / c.eta;
    svi_put_power(out, current, power, voltage, loss, board);
}

// The firmware's copy: voltage code in bits 15:0, current code in 31:16,
// read with the plane's fixed scale code.
static int fw_reading(int dev, int plane, float *i, float *v)
{
    uint32_t w = 0;
    int r = smn_read(dev, svi3_planes[plane].fw_tel, &w);
    if (r < 0)
        return r;
    *v = svi3_TelmetryVout2Voltage(FIELD_EX32(w, SVI3_FW_TEL, VOLTAGE));
    *i = plane_current(plane, FIELD_EX32(w, SVI3_FW_TEL, CURRENT), svi3_planes[plane].scale);
    return 0;
}

// Telemetry on request from the plane's regulator, with its own scale code.
static int direct_reading(int dev, int plane, float *i, float *v)
{
    const svi3_plane_regs &p = svi3_planes[plane];
    int r = svi3_waitInterfaceIdle(dev);
    if (r < 0 || (r = select_rail(dev, plane)) < 0 || (r = get_telemetry(dev)) < 0)
        return r;
    // Both words are taken before the two register reads below, because those send telemetry
    // requests of their own. With the rail selected again each time, one direct reading costs
    // eight packets: two here and three for each register.
    uint32_t iw = 0, vw = 0;
    if ((r = smn_read(dev, p.i_tel, &iw)) < 0 || (r = smn_read(dev, p.v_tel, &vw)) < 0)
        return r;
    if (!FIELD_EX32(vw, SVI3_TEL, VALID)) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 read telemetry reg: %x vout data: %x\n", p.v_tel, vw);
        return -1;
    }
    *v = svi3_TelmetryVout2Voltage(FIELD_EX32(vw, SVI3_TEL, CODE));
    int dev_reg = svi3_ReadRegOffsetValue(dev, plane, SVI3_VR_DEVICE);
    if (dev_reg < 0)
        return dev_reg;
    int scale_reg = svi3_ReadRegOffsetValue(dev, plane, SVI3_VR_IOUT_SCALE);
    if (scale_reg < 0)
        return scale_reg;
    uint32_t type = FIELD_EX32((uint32_t)dev_reg, SVI3_VR_DEVICE, TYPE);
    uint32_t scale = FIELD_EX32((uint32_t)scale_reg, SVI3_VR_IOUT_SCALE, CODE);
    if (type > 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 slave type: %d, i_out scale: %d\n", (int)type, (int)scale);
        return -1;
    }
    *i = std::max(plane_current(plane, FIELD_EX32(iw, SVI3_TEL, CODE), scale), 0.0f);
    return 0;
}

// The auto-telemetry accumulators averaged over their sample count.
static int autotel_reading(int dev, int plane, float *i, float *v, smn_view *view)
{
    const svi3_plane_regs &p = svi3_planes[plane];
    int r = svi3_waitInterfaceIdle(dev);
    uint32_t n = 0, va = 0, ia = 0;
    if (r < 0 || (r = smn_view_read(dev, view, R_SVI3_AUTOTEL_SAMPLES, &n)) < 0 ||
        (r = smn_read(dev, p.v_acc, &va)) < 0 ||
        (r = smn_read(dev, p.i_acc, &ia)) < 0)
        return r;
    // Without samples the division is skipped and the raw accumulators are used. Otherwise the
    // average is a whole code: 80000 over 400 samples gives 200, or 1.0 V.
    if (n != 0) {
        va /= n;
        ia /= n;
    }
    *v = svi3_TelmetryVout2Voltage(va);
    *i = std::max(plane_current(plane, ia, p.scale), 0.0f);
    return 0;
}

static int plane_power(int dev, int plane, const svi_power_out &out, int direct, bool autotel, smn_view *view)
{
    if (!plane_ok(plane))
        return -1;
    float i = 0, v = 0;
    int r;
    if (!direct && svi_fw_telemetry_ok(dev, false, view)) {
        // The firmware's current is raised to zero only for the auto-telemetry call. The plain
        // call can return a negative current from this path, though not from a direct reading.
        r = fw_reading(dev, plane, &i, &v);
        if (autotel)
            i = std::max(i, 0.0f);
    } else
        r = autotel ? autotel_reading(dev, plane, &i, &v, view) : direct_reading(dev, plane, &i, &v);
    if (r < 0)
        return r;
    svi3_plane_power_from(plane, i, v, out);
    return 0;
}

int svi3_get_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                         float *board, int direct)
{
    return plane_power(dev, plane, {current, power, voltage, loss, board}, direct, false, nullptr);
}

int svi3_get_autotel_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                                 float *board, int direct, smn_view *view)
{
    return plane_power(dev, plane, {current, power, voltage, loss, board}, direct, true, view);
}

int svi3_plane_initial(int plane, float gain, float offset, float k, float eta)
{
    return svi3_install_cal(plane, {gain, offset, k, eta});
}

int svi3_InterfaceInitial(int dev)
{
    uint32_t v = 0;
    int r = smn_read(dev, R_MP1_FW_STATUS, &v);
    if (r < 0)
        return r;
    // With the full firmware running, or auto-telemetry already on, start-up ends as a success
    // before any packet is sent.
    if (v == MP1_FW_STATE_FULL) {
        SMU_DEBUG(DBG_SVI, "SMU Firmware running flag: %x\n", v);
        return 0;
    }
    if ((r = smn_read(dev, R_SVI3_AUTOTEL_ENABLE, &v)) < 0)
        return r;
    if (FIELD_EX32(v, SVI3_AUTOTEL_ENABLE, ON)) {
        SMU_DEBUG(DBG_SVI, "svi3 tel auto enabled: %x\n", v);
        return 0;
    }
    if ((r = svi3_waitInterfaceIdle(dev)) < 0 || (r = svi3_send_cmd_packet(dev, SVI3_PKT_INIT, SVI3_PKT_INIT_BITS)) < 0)
        return r;
    // The init packet is followed through the status register's init-done bit, not through the
    // command-complete interrupt the other packets use.
    r = svi_poll(dev, R_SVI3_STATUS, R_SVI3_STATUS_INIT_DONE_MASK, R_SVI3_STATUS_INIT_DONE_MASK,
                 SVI_POLL_CHECK_THEN_WAIT, &v);
    if (r == 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 init_done: %x:%x(busy bit 1)\n", R_SVI3_STATUS, v);
        return -1;
    }
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SVI, "interface initial SVI3 Busy Register %x:%x\n", R_SVI3_STATUS, v);
    // A regulator that does not answer its register read is passed over, so
    // the other rails still get telemetry and auto-telemetry still starts.
    // An interface that stopped answering (a wait or an access failed) would
    // fail every later packet too: start-up ends there with its error.
    for (int p = 0; p < SVI3_PLANES; p++) {
        bool refused = false;
        if ((r = tel_enable(dev, p, 7, &refused)) >= 0)
            continue;
        if (!refused)
            return r;
        smu_printf(SMU_WARN, 0, "[WARNNING]:SVI3 %s regulator gave no telemetry enable reading, left as it is\n",
                   svi3_planes[p].name);
    }
    if ((r = smn_write(dev, R_SVI3_AUTOTEL_START, 1)) < 0)
        return r;
    // The mask covers the whole register, so the start counts as taken only when every bit reads
    // zero.
    r = svi_poll(dev, R_SVI3_AUTOTEL_START_STATUS, ~0u, 0, SVI_POLL_CHECK_THEN_WAIT, &v);
    if (r == 1) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI3 auto telemetry start status: %x:%x(start not taken)\n",
                   R_SVI3_AUTOTEL_START_STATUS, v);
        return -1;
    }
    if (r < 0)
        return r;
    // Enable is written last. After an earlier failure it has not been written, so the check near
    // the top does not take a half-finished start-up for a complete one, and another call goes
    // through the sequence again.
    return smn_write(dev, R_SVI3_AUTOTEL_ENABLE, 1) < 0 ? -1 : 0;
}
