/*
 * Gives checked access to memory controller registers and, on top of that, to the HBM PHY
 * registers behind an indirect window. Each PHY access is built by window_word and carried out
 * through umc_register_write and umc_register_read on instance 2 * stack. Request and data are
 * separate register accesses, so sequences on the same instance must not be interleaved.
 */
#include "libsmu/hw/umc/umc_ops.h"

#include <cstdio>

#include "libsmu/hw/umc/hbm_phy_regs.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

static bool instance_ok(int dev, uint32_t u, uint32_t c)
{
    if (u < UMC_INSTANCES && c < UMC_CHANNEL_BLOCKS)
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] no memory controller %u channel block %u\n", dev, u, c);
    return false;
}

static uint32_t read_reg(int dev, uint32_t reg)
{
    // Starts at 0 so that a defined value is returned even if the read stores nothing.
    uint32_t v = 0;
    smn_read(dev, reg, &v);
    return v;
}

uint32_t umc_register_read(int dev, uint32_t reg, uint32_t u)
{
    // Instance registers have no channel block, so block 0 stands in to pass the range check.
    return instance_ok(dev, u, 0) ? read_reg(dev, umc_reg_num(reg, u)) : 0;
}

int umc_register_write(int dev, uint32_t reg, uint32_t value, uint32_t u)
{
    if (!instance_ok(dev, u, 0))
        return -1;
    return smn_write(dev, umc_reg_num(reg, u), value);
}

uint32_t ctl_register_read(int dev, uint32_t reg, uint32_t u, uint32_t c)
{
    // For u = 2 and c = 3 the register number grows by 0x80000 + 0xC00, so 0x14021 becomes
    // 0x94C21.
    return instance_ok(dev, u, c) ? read_reg(dev, ctl_reg_num(reg, u, c)) : 0;
}

int ctl_register_write(int dev, uint32_t reg, uint32_t value, uint32_t u, uint32_t c)
{
    if (!instance_ok(dev, u, c))
        return -1;
    return smn_write(dev, ctl_reg_num(reg, u, c), value);
}

int umc_init_status(int dev)
{
    // Stops at the first block whose flag is clear, so the warning is printed once however many
    // blocks are untrained.
    for (uint32_t u = 0; u < UMC_INSTANCES; u++)
        for (uint32_t c = 0; c < UMC_CHANNEL_BLOCKS; c++)
            if (!FIELD_EX32(ctl_register_read(dev, R_UMC_CTL_HBM_STATUS, u, c), UMC_CTL_HBM_STATUS, INIT_DONE)) {
                printf("[warning]: hbm not init\n");
                return -1;
            }
    return 0;
}

uint32_t phy_byte_enables(uint32_t shift, uint32_t width)
{
    // Comparing width with 32 - shift avoids the overflow that shift + width could have.
    if (width == 0 || shift >= 32 || width > 32 - shift)
        return 0;
    // A field at bit 6, 4 bits wide, ends at bit 9: bytes 0 and 1, enables 0b0011.
    uint32_t first = shift / 8, last = (shift + width - 1) / 8;
    return ((1u << (last - first + 1)) - 1) << first;
}

// The window's address word for PHY address addr, or false (with an error)
// when the stack or the address is out of range.
static bool window_word(int dev, uint32_t addr, uint32_t stack, uint32_t enables, bool read, uint32_t *word)
{
    if (stack >= HBM_STACKS) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] no memory stack %u\n", dev, stack);
        return false;
    }
    if (addr > R_PHY_WINDOW_ADDR_ADDR_MASK) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PHY address 0x%x is out of range\n", dev, addr);
        return false;
    }
    // A full read of PHY address 0x135 gives 0x1E10135: byte enables 0xF at bit 21, the read flag
    // at bit 16, then the address.
    uint32_t w = FIELD_DP32(0, PHY_WINDOW_ADDR, ADDR, addr);
    w = FIELD_DP32(w, PHY_WINDOW_ADDR, READ, read);
    *word = FIELD_DP32(w, PHY_WINDOW_ADDR, BYTE_EN, enables);
    return true;
}

static int window_write(int dev, uint32_t addr, uint32_t data, uint32_t enables, uint32_t stack)
{
    uint32_t word;
    if (!window_word(dev, addr, stack, enables, false, &word))
        return -1;
    uint32_t u = 2 * stack;
    // The data goes first, because the address word that follows is what requests the write.
    umc_register_write(dev, R_PHY_WINDOW_WRITE, data, u);
    return umc_register_write(dev, R_PHY_WINDOW_ADDR, word, u);
}

int phy_register_write(int dev, uint32_t addr, uint32_t value, uint32_t stack)
{
    return window_write(dev, addr, value, PHY_BYTE_EN_ALL, stack);
}

// A field inside 32 bits that can hold value.
static bool field_ok(int dev, uint32_t shift, uint32_t width, uint32_t value)
{
    if (phy_byte_enables(shift, width) && regfields::fits(width, value))
        return true;
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] PHY field at bit %u, %u bits wide, cannot hold 0x%x\n", dev, shift,
               width, value);
    return false;
}

int phy_register_write_field(int dev, uint32_t addr, uint32_t shift, uint32_t width, uint32_t value, uint32_t stack)
{
    // Checked before the shift below, which would otherwise push bits of an oversized value out of
    // the field.
    if (!field_ok(dev, shift, width, value))
        return -1;
    return window_write(dev, addr, value << shift, phy_byte_enables(shift, width), stack);
}

uint32_t phy_register_read(int dev, uint32_t addr, uint32_t stack)
{
    uint32_t word;
    if (!window_word(dev, addr, stack, PHY_BYTE_EN_ALL, true, &word))
        return 0;
    uint32_t u = 2 * stack;
    // The order is fixed: post the request, give the PHY time to answer, then collect the data.
    // Collecting earlier could return the result of a previous request.
    umc_register_write(dev, R_PHY_WINDOW_ADDR, word, u);
    udelay(PHY_WINDOW_READ_WAIT_US);
    return umc_register_read(dev, R_PHY_WINDOW_READ, u);
}

uint32_t phy_register_read_field(int dev, uint32_t addr, uint32_t shift, uint32_t width, uint32_t stack)
{
    // A read has no value to fit, so 0 is passed and only the field's position and width are
    // tested.
    if (!field_ok(dev, shift, width, 0))
        return 0;
    return regfields::extract32(phy_register_read(dev, addr, stack), shift, width);
}
