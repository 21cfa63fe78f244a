/*
 * Turns voltages into VID codes and steps an SVI2 plane to them, and turns the plane's telemetry
 * codes back into current, voltage and power. The stepping and read-back procedure calls the
 * interface through svi_vid_ops, so SVI3 runs the same code with its own table. Each plane belongs
 * to a master, and commands wait on that master's busy bit. Telemetry comes from the firmware's
 * copy or from the interface register, then passes through the plane's calibration in svi2_cal to
 * give chip, loss and board power.
 */
#include "libsmu/hw/smuio/svi.h"

#include <cmath>

#include "libsmu/hw/message/message_regs.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

bool svi_plane_ok(const char *bus, int plane, int planes)
{
    if (plane >= 0 && plane < planes)
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane %d out of range (0 to %d)\n", bus, plane, planes - 1);
    return false;
}

static bool plane_ok(int plane)
{
    return svi_plane_ok("SVI2", plane, SVI2_PLANES);
}

float fvid2v(uint32_t vid)
{
    return 1.55f - (float)vid * 0.00625f;
}

int fv2vid(float volts)
{
    // NaN has to be refused here: it would pass both range comparisons, and converting it to int
    // is undefined.
    if (!std::isfinite(volts) || volts > 1.55f)
        return -1;
    // One code is 6.25 mV, so 1.0 V gives 0.55 * 160 = 88. The small addend keeps a grid voltage
    // whose product lands just under a whole number from losing a code. Off the grid the fraction
    // is dropped: 1.003 V gives 87.52, hence code 87, which decodes to 1.00625 V.
    float code = (1.55f - volts) * 160.0f + 0.00002f;
    // The code is eight bits: a voltage below the off code has none.
    if (code >= 256.0f)
        return -1;
    return (int)code;
}

const char *svi_get_plane_name(int plane)
{
    return plane >= 0 && plane < SVI2_PLANES ? svi2_planes[plane].name : "unkown";
}

// The values are unsigned, so each branch subtracts the smaller from the larger. From 10 to 300
// with step 255 the results are 265, then 300. A step of 0 returns cur unchanged, so a loop on
// this needs at least 1.
uint32_t svi_vid_step(uint32_t cur, uint32_t target, uint32_t step)
{
    if (cur < target)
        return target - cur > step ? cur + step : target;
    return cur - target > step ? cur - step : target;
}

// Only a match breaks out of the loop, so reaching its end means success. A timeout takes about a
// second, 1000 passes of 1 ms. After a read error *last has not been written.
int svi_poll(int dev, uint32_t reg, uint32_t mask, uint32_t want, svi_poll_order order, uint32_t *last)
{
    uint32_t v = 0;
    for (int i = 0; i < SVI_POLLS; i++) {
        int r = smn_read(dev, reg, &v);
        if (r < 0)
            return r;
        bool done = (v & mask) == want;
        if (done && order == SVI_POLL_CHECK_THEN_WAIT)
            break;
        mdelay(1);
        if (done)
            break;
        if (i == SVI_POLLS - 1) {
            *last = v;
            return 1;
        }
    }
    *last = v;
    return 0;
}

int wait_idle(int dev, int plane)
{
    if (!plane_ok(plane))
        return -1;
    int m = svi2_planes[plane].master;
    uint32_t reg = svi2_masters[m].ctrl, v = 0;
    int r = svi_poll(dev, reg, R_SVI0_CTRL_BUSY_MASK, 0, SVI_POLL_WAIT_THEN_CHECK, &v);
    if (r == 1) {
        if (m == 0)
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: SVI0 Busy: %x:%x(busy bit 31)\n", reg, v);
        else
            smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR:SVI1 Busy: %x:%x(busy bit 31)\n", reg, v);
        return -1;
    }
    if (r < 0)
        return r;
    SMU_DEBUG(DBG_SVI, "SVI%d Busy Register %x:%x\n", m, reg, v);
    return 0;
}

// Telemetry control belongs to the master, so this restarts it for the other planes on that master
// too. If the second wait or write fails, the stop has already been written and telemetry stays
// stopped.
int svi_tfn_restart(int dev, int plane)
{
    if (!plane_ok(plane))
        return -1;
    uint32_t tel = svi2_masters[svi2_planes[plane].master].tel_ctrl;
    if (wait_idle(dev, plane) < 0 || smn_write(dev, tel, SVI_TEL_STOP) < 0)
        return -1;
    if (wait_idle(dev, plane) < 0 || smn_write(dev, tel, SVI_TEL_RUN) < 0)
        return -1;
    return 0;
}

bool svi_vid_ok(int plane, uint32_t vid, const svi_vid_ops &ops)
{
    if (vid <= ops.max_vid)
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id vid %u out of range (0 to %u)\n", ops.name(plane), vid,
               ops.max_vid);
    return false;
}

int set_vid(int dev, int plane, uint32_t vid)
{
    if (!plane_ok(plane))
        return -1;
    if (!svi_vid_ok(plane, vid, svi2_vid_ops))
        return -1;
    if (wait_idle(dev, plane) < 0)
        return -1;
    // The command carries just the low bit of the plane: planes 1 and 3 both send PLANE 1 and are
    // told apart by the command register p.cmd.
    uint32_t w = FIELD_DP32(0u, SVI_CMD, PLANE, (uint32_t)plane & 1);
    w = FIELD_DP32(w, SVI_CMD, OFF, vid == SVI2_VID_OFF ? 1u : 0u);
    w = FIELD_DP32(w, SVI_CMD, VID, vid);
    const svi2_plane_regs &p = svi2_planes[plane];
    if (smn_write(dev, p.cmd, w) < 0)
        return -1;
    uint32_t v = 0;
    // A timeout is a positive 1, which callers testing for a negative result would take as
    // success.
    return svi_poll(dev, p.comp, R_SVI_COMP_PENDING_MASK, 0, SVI_POLL_WAIT_THEN_CHECK, &v) == 0 ? 0 : -1;
}

int svi_get_plane_vid(int dev, int plane)
{
    if (!plane_ok(plane))
        return -1;
    uint32_t v = 0;
    int r = smn_read(dev, svi2_planes[plane].vid, &v);
    return r < 0 ? r : (int)FIELD_EX32(v, SVI_VID, VID);
}

const svi_vid_ops svi2_vid_ops = {
    "SVI2", SVI2_PLANES, 0xFF, SVI2_MAX_VID_STEP, svi_get_plane_name, fv2vid, wait_idle, svi_get_plane_vid, set_vid,
};

int svi_step_vid(int dev, int plane, uint32_t vid, const svi_vid_ops &ops, bool confirm)
{
    int cur = ops.get_vid(dev, plane);
    if (cur < 0)
        return cur;
    // A target above max_vid must be refused before the loop: the clamp would hold v below it and
    // the loop would never end.
    if (!svi_vid_ok(plane, vid, ops))
        return -1;
    if ((uint32_t)cur == vid)
        return 0;
    // From the one reading: every step moves towards the target, so the
    // number of commands is bounded whatever the regulator does.
    for (uint32_t v = (uint32_t)cur; v != vid;) {
        // For example, with max_vid 255 and max_step 20, going from 300 to 200 sends 255 (280
        // clamped), 235, 215 and 200. The clamp cannot pass the target, which is itself at most
        // max_vid.
        v = svi_vid_step(v, vid, ops.max_step);
        if (v > ops.max_vid) // from a present VID above what a command carries
            v = ops.max_vid;
        int r = ops.set_vid(dev, plane, v);
        if (r < 0)
            return r;
    }
    if (!confirm)
        return 0;
    int now = ops.get_vid(dev, plane);
    if (now < 0)
        return now;
    if ((uint32_t)now != vid) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id vid %d did not reach target vid %u\n", ops.name(plane),
                   now, vid);
        return -1;
    }
    return 0;
}

int change_vid(int dev, int plane, uint32_t vid)
{
    return svi_step_vid(dev, plane, vid, svi2_vid_ops);
}

int svi_set_voltage(int dev, int plane, float volts, const svi_vid_ops &ops)
{
    if (!svi_plane_ok(ops.bus, plane, ops.planes))
        return -1;
    const char *name = ops.name(plane);
    int vid = ops.to_vid(volts);
    if (vid < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id voltage %f V has no %s VID\n", name, (double)volts,
                   ops.bus);
        return -1;
    }
    smu_printf(SMU_INFO, 0, "[INFO]:INFO: request: targetvol %3.2fv, vid = %d\n", (double)volts, vid);
    if (ops.wait_idle(dev, plane) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id svi bus busy before set voltage %3.2f V, vid %d\n", name,
                   (double)volts, vid);
        return -1;
    }
    // The VID is read back below, once the interface is idle again.
    svi_step_vid(dev, plane, (uint32_t)vid, ops, false);
    // Success is decided by this second wait and the VID read after it, so a command that did not
    // take effect shows up as a mismatch.
    if (ops.wait_idle(dev, plane) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id svi bus busy after set voltage %3.2f V, vid %d\n", name,
                   (double)volts, vid);
        return -1;
    }
    int now = ops.get_vid(dev, plane);
    if (now < 0)
        return now;
    if (now != vid) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:ERROR: %s plane_id current vid %d not equal targetvid %d\n", name, now, vid);
        return -1;
    }
    return 0;
}

int svi_set_plane_voltage(int dev, int plane, float volts)
{
    return svi_set_voltage(dev, plane, volts, svi2_vid_ops);
}

// A failure comes back as -1 or lower. The sign alone does not mark one, because the highest codes
// also decode below zero: VID 255 gives -0.04375 V.
float svi_get_plane_volatge(int dev, int plane)
{
    int vid = svi_get_plane_vid(dev, plane);
    return vid < 0 ? (float)vid : fvid2v((uint32_t)vid);
}

float siv_covert_telemtry_current(int plane, uint32_t code)
{
    if (!plane_ok(plane))
        return -1.0f;
    float i = (float)code * svi2_cal[plane].slope + svi2_cal[plane].offset;
    // A small code with a negative offset can come out at or below zero. It is raised to 0.1,
    // which keeps it apart from the -1 that marks a bad plane.
    return i <= 0.0f ? 0.1f : i;
}

float svi_covert_telemtry_voltage(int plane, uint32_t code)
{
    if (!plane_ok(plane))
        return -1.0f;
    uint32_t type = svi2_cal[plane].vr_type;
    if (type != SVI_VR_TYPE_MP2855 && type != SVI_VR_TYPE_MP2882)
        return fvid2v(code & 0xFF);
    // These regulators count down from 504; a code above it has no voltage.
    if (code > 504)
        return 0.0f;
    // The MP2855 uses bit 8 as a range bit: code 344 has it set and gives 160 * 0.00625 = 1.0 V,
    // while code 184 has it clear and gives 2.0 V halved to 1.0 V. The MP2882 is halved whatever
    // the bit says.
    double v = (504.0 - code) * 0.00625;
    if (type == SVI_VR_TYPE_MP2882 || !(code & 0x100))
        v /= 2;
    return (float)v;
}

float GetEstimateBoardPower(int plane, float power)
{
    if (!plane_ok(plane))
        return -1.0f;
    const svi2_plane_cal &c = svi2_cal[plane];
    return c.a * power * power + c.b * power + c.c;
}

static void put(float *p, float v)
{
    if (p)
        *p = v;
}

void svi_put_power(const svi_power_out &out, float current, float power, float voltage, float loss, float board)
{
    put(out.current, current);
    put(out.power, power);
    put(out.voltage, voltage);
    put(out.loss, loss);
    put(out.board, board);
}

void svi_plane_power_from(int plane, float current, float voltage, const svi_power_out &out)
{
    if (!plane_ok(plane))
        return;
    const svi2_plane_cal &c = svi2_cal[plane];
    float power = voltage * current;
    // The resistive loss is added before the board polynomial. With 1.0 V, 100 A, a resistance of
    // 0.0001 and a, b, c of 0, 1.1, 5: power is 100, total 101 and board 116.1. The reported loss
    // is board minus power, 16.1, so it holds both the resistive and the polynomial share.
    float total = power + current * current * c.card_resistance;
    float board = GetEstimateBoardPower(plane, total);
    SMU_DEBUG(DBG_SVI, "card_resistance %f, power_effiiciency a: %f, b:%f, c: %f\n", (double)c.card_resistance,
              (double)c.a, (double)c.b, (double)c.c);
    svi_put_power(out, current, power, voltage, board - power, board);
}

bool svi_fw_telemetry_ok(int dev, bool svi2, smn_view *view)
{
    uint32_t v = 0;
    // A failed read counts as a no, so the caller falls back to the interface instead of failing
    // the whole reading.
    if (smn_view_read(dev, view, R_MP1_FW_STATUS, &v) < 0 || v != MP1_FW_STATE_FULL)
        return false;
    if (svi2 && (smn_view_read(dev, view, R_MP1_TEL_REV, &v) < 0 || v <= MP1_TEL_REV_COPY_MIN))
        return false;
    return smn_view_read(dev, view, R_SMUIO_TEL_OWNER, &v) == 0 && !FIELD_EX32(v, SMUIO_TEL_OWNER, HOST);
}

int svi_get_plane_power(int dev, int plane, float *current, float *power, float *voltage, float *loss,
                        float *board, int direct, smn_view *view)
{
    if (!plane_ok(plane))
        return -1;
    const svi2_plane_regs &p = svi2_planes[plane];
    bool fw = !direct && svi_fw_telemetry_ok(dev, true, view);
    uint32_t w = 0;
    // Both registers are decoded with the same fields, so the code below need not know which was
    // read. A zero voltage code in the firmware's copy also leads to the restart.
    int r = smn_read(dev, fw ? p.fw_tel : p.tel, &w);
    if (r < 0)
        return r;
    if (FIELD_EX32(w, SVI_TEL, VOLTAGE) == 0) {
        // No voltage code: the master's telemetry stopped. Restart it and
        // take one direct reading; a second zero is used as it is.
        if (svi_tfn_restart(dev, plane) < 0)
            return -1;
        if ((r = smn_read(dev, p.tel, &w)) < 0)
            return r;
    }
    uint32_t vcode = FIELD_EX32(w, SVI_TEL, VOLTAGE), icode = FIELD_EX32(w, SVI_TEL, CURRENT);
    float i = siv_covert_telemtry_current(plane, icode);
    float v = svi_covert_telemtry_voltage(plane, vcode);
    SMU_DEBUG(DBG_SVI, "vid %d, voltage %f,idd %d, slope %f, offset %f current %f\n", (int)vcode, (double)v,
              (int)icode, (double)svi2_cal[plane].slope, (double)svi2_cal[plane].offset, (double)i);
    svi_plane_power_from(plane, i, v, {current, power, voltage, loss, board});
    return 0;
}

int svi_set_plane_loadline_trim(int dev, int plane, uint32_t trim, uint32_t offset)
{
    if (!plane_ok(plane))
        return -1;
    if (trim == SVI_TRIM_LEAVE && offset == SVI_OFFSET_LEAVE)
        return 0;
    const regfields::Field &f = svi2_loadline_fields[plane];
    uint32_t v = 0;
    if (smn_read(dev, f.reg, &v) < 0)
        return -1;
    // Trim and offset are changed within the plane's own field, which then goes back into the word
    // just read, so the register's other bits survive. Masking wraps and does not clamp: a trim of
    // 9 is stored as 1.
    uint32_t field = f.get(v);
    if (trim != SVI_TRIM_LEAVE)
        field = FIELD_DP32(field, SVI_LOADLINE, TRIM, trim & 7);
    if (offset != SVI_OFFSET_LEAVE)
        field = FIELD_DP32(field, SVI_LOADLINE, OFFSET, offset & 3);
    regfields::field_set(f, &v, field); // five bits: always fits
    return smn_write(dev, f.reg, v) < 0 ? -1 : 0;
}

int get_svi_bootvid(int dev, int bus)
{
    uint32_t v = 0;
    int r = smn_read(dev, R_SVI_BOOT_STRAPS, &v);
    if (r < 0)
        return r;
    // A bus other than 0 is read as bus 1. The code indexes a table of four entries, so the strap
    // fields must not be wider than two bits.
    uint32_t code = bus == 0 ? FIELD_EX32(v, SVI_BOOT_STRAPS, SVI0) : FIELD_EX32(v, SVI_BOOT_STRAPS, SVI1);
    static const char *const volts[4] = {"1.1", "1.0", "0.9", "0.8"};
    SMU_DEBUG(DBG_SVI, "svi%d BootVid is %sv\n", bus, volts[code]);
    return (int)svi2_boot_vids[code];
}

int svi_plane_initial(int plane, float slope, float offset, uint32_t vr_type, float card_resistance, float a,
                      float b, float c)
{
    return svi2_install_cal(plane, {slope, offset, vr_type, card_resistance, a, b, c});
}

int svi_initial(int dev)
{
    int boot = get_svi_bootvid(dev, 0);
    if (boot < 0)
        return boot;
    int vid = svi_get_plane_vid(dev, 1);
    if (vid < 0)
        return vid;
    uint32_t ctrl = 0;
    int r = smn_read(dev, R_SVI0_CTRL, &ctrl);
    if (r < 0)
        return r;
    const uint32_t both = R_SVI0_CTRL_INIT13_MASK | R_SVI0_CTRL_INIT14_MASK;
    // Both init bits are set when plane 1 still holds the boot VID of bus 0. Otherwise both are
    // cleared if INIT13 was set, and the register is not written at all if it was clear.
    if (boot == vid) {
        if (wait_idle(dev, 0) < 0)
            return -1;
        if (smn_write(dev, R_SVI0_CTRL, ctrl | both) < 0)
            return -1;
    } else if (FIELD_EX32(ctrl, SVI0_CTRL, INIT13)) {
        if (smn_write(dev, R_SVI0_CTRL, ctrl & ~both) < 0)
            return -1;
    }
    for (const svi2_master_regs &m : svi2_masters) {
        uint32_t tel = 0;
        if ((r = smn_read(dev, m.tel_ctrl, &tel)) < 0)
            return r;
        // A master already running is skipped, so calling this again does not disturb its
        // telemetry.
        if (FIELD_EX32(tel, SVI0_TEL_CTRL, STATE) == SVI_TEL_RUN)
            continue;
        if (smn_write(dev, m.tel_ctrl, SVI_TEL_ARM) < 0 || smn_write(dev, m.tel_ctrl, SVI_TEL_RUN) < 0)
            return -1;
    }
    return 0;
}
