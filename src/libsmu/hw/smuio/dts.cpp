/*
 * Brings up the thermal sensor array and reads single sensors, as degrees or as the raw word.
 * dts_init writes trims and fuse overrides, resets the block, sets its mode and sampling, and
 * enables it last; reads are meaningful only after that. Both read functions use the same result
 * registers, so the CPO mode bit decides what the word means.
 */
#include "libsmu/hw/smuio/dts.h"

#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

// The first member is a fuse index in one table and a register number in the other.
struct reg_value {
    uint32_t reg, value;
};

static const reg_value dts_fuse_overrides[] = {
    {27, 0x4628}, {28, 1}, {30, 0x3316}, {32, 0x1CCC}, {34, 0x31F}, {35, 0xA333},
};

static const reg_value dts_sampling[] = {
    {R_DTS_CFG_728, 0x01000000}, {R_DTS_CFG_72C, 0x02000000}, {R_DTS_CFG_730, 0x207FFFFF},
    {R_DTS_CFG_734, 0x02620000}, {R_DTS_CFG_748, 0x20FFFFFF}, {R_DTS_CFG_74C, 0x02620000},
};

int get_dts_num(void)
{
    return DTS_NUM;
}

float dts_gen_temp(uint32_t word)
{
    // The cast to signed comes first so that negative readings survive: 0x00198000 gives 25.5 and
    // 0xFFFF0000 gives -1.
    return (float)(int32_t)word / 65536.0f;
}

static bool dts_index_ok(int index)
{
    return index >= 0 && index < DTS_NUM;
}

float dts_read(int dev, int index)
{
    if (!dts_index_ok(index))
        return -273.15f;
    uint32_t v = 0;
    smn_read(dev, R_DTS_RESULT0 + (uint32_t)index, &v);
    SMU_DEBUG(DBG_SMBUS, "dts%d read value %x\n", index, v);
    return dts_gen_temp(v);
}

uint32_t dts_read_cpo(int dev, int index)
{
    if (!dts_index_ok(index))
        return 0;
    uint32_t v = 0;
    smn_read(dev, R_DTS_RESULT0 + (uint32_t)index, &v);
    SMU_DEBUG(DBG_SMBUS, "dts%d cpo read value %x\n", index, v);
    return v;
}

void dts_cpo_mode_enable(int dev, int on)
{
    smn_write_field(dev, R_DTS_CTRL, R_DTS_CTRL_CPO_MASK, on ? R_DTS_CTRL_CPO_MASK : 0);
    mdelay(5);
}

void dts_fuse_override(int dev, uint32_t index, uint32_t value)
{
    // The index selects which fuse the data write goes to, so the two writes must stay together
    // and in this order. Index 27 is sent as 0xFFF0001B.
    smn_write(dev, R_FUSE_OVERRIDE_INDEX, index | FUSE_OVERRIDE_KEY);
    smn_write(dev, R_FUSE_OVERRIDE_DATA, value);
}

void dts_config(int dev)
{
    // These register numbers are also the AVFS configuration registers of the six domains in
    // psm_regs.h.
    for (int g = 0; g < DTS_TRIM_GROUPS; g++)
        smn_write(dev, dts_trim_regs[g], dts_trim_values[g]);
    for (const auto &f : dts_fuse_overrides)
        dts_fuse_override(dev, f.reg, f.value);
}

void dts_init(int dev)
{
    dts_config(dev);
    smn_write(dev, R_DTS_RESET, 0);
    smn_write(dev, R_DTS_RESET, 1);
    uint32_t mask = R_DTS_CTRL_ENABLE_MASK | R_DTS_CTRL_MODE_MASK;
    // The mask covers the enable bit but the value does not, so the array is off while its
    // sampling registers are written.
    smn_write_field(dev, R_DTS_CTRL, mask, DTS_MODE_RUN << R_DTS_CTRL_MODE_SHIFT);
    for (const auto &s : dts_sampling)
        smn_write(dev, s.reg, s.value);
    smn_write_field(dev, R_DTS_CTRL, R_DTS_CTRL_ENABLE_MASK | R_DTS_CTRL_CPO_MASK, R_DTS_CTRL_ENABLE_MASK);
    mdelay(5);
}
