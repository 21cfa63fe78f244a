// The SMU I/O block's two I2C master controllers (register numbers).
//
// Bus n's block starts at register number I2C_BLOCK_BASE + n * I2C_BLOCK_STRIDE
// (byte address 0x5A100 for bus 0, 0x5A200 for bus 1); the IC_* numbers below
// are offsets inside one block. Shared by the tool and the emulator.
#pragma once
#include <cstdint>

#include "regfields.h"

constexpr uint32_t I2C_BLOCK_BASE = 0x16840; // 0x5A100
constexpr uint32_t I2C_BLOCK_STRIDE = 0x40;  // 0x100 bytes
constexpr int I2C_BUSES = 2;

REG32(IC_CON, 0)
FIELD(IC_CON, MASTER_MODE, 0, 1)
FIELD(IC_CON, SPEED, 1, 2)
FIELD(IC_CON, RESTART_EN, 5, 1)
FIELD(IC_CON, SLAVE_DISABLE, 6, 1)
REG32(IC_TAR, 1)
FIELD(IC_TAR, ADDR, 0, 7)
REG32(IC_DATA_CMD, 4)
FIELD(IC_DATA_CMD, DAT, 0, 8)
FIELD(IC_DATA_CMD, CMD, 8, 1)     // 1 = read
FIELD(IC_DATA_CMD, STOP, 9, 1)    // STOP after this byte
FIELD(IC_DATA_CMD, RESTART, 10, 1) // repeated START before this byte
REG32(IC_SS_SCL_HCNT, 5)
REG32(IC_SS_SCL_LCNT, 6)
REG32(IC_FS_SCL_HCNT, 7)
REG32(IC_FS_SCL_LCNT, 8)
REG32(IC_HS_SCL_HCNT, 9)
REG32(IC_HS_SCL_LCNT, 10)
REG32(IC_INTR_STAT, 11)
FIELD(IC_INTR_STAT, TX_ABRT, 6, 1)
REG32(IC_CLR_INTR, 16)
REG32(IC_CLR_ACTIVITY, 23)
FIELD(IC_CLR_ACTIVITY, ACTIVITY, 0, 1)
REG32(IC_ENABLE, 27)
FIELD(IC_ENABLE, ENABLE, 0, 1)
FIELD(IC_ENABLE, ABORT, 1, 1)
REG32(IC_STATUS, 28)
FIELD(IC_STATUS, ACTIVITY, 0, 1)
FIELD(IC_STATUS, TFNF, 1, 1) // transmit FIFO not full
FIELD(IC_STATUS, TFE, 2, 1)  // transmit FIFO empty
FIELD(IC_STATUS, RFNE, 3, 1) // receive FIFO not empty
REG32(IC_SDA_HOLD, 31)
REG32(IC_TX_ABRT_SOURCE, 32)
FIELD(IC_TX_ABRT_SOURCE, ADDR7_NOACK, 0, 1)
FIELD(IC_TX_ABRT_SOURCE, TXDATA_NOACK, 3, 1)
FIELD(IC_TX_ABRT_SOURCE, ARB_LOST, 12, 1)
FIELD(IC_TX_ABRT_SOURCE, USER_ABRT, 16, 1)
REG32(IC_SDA_SETUP, 37)
REG32(IC_ENABLE_STATUS, 39)
FIELD(IC_ENABLE_STATUS, IC_EN, 0, 1)
REG32(IC_FS_SPKLEN, 40)
REG32(IC_HS_SPKLEN, 41)

// The clock gate of both controllers: bit 0 gates bus 0, bit 4 bus 1.
REG32(I2C_CLOCK_GATE, 0x168C8) // 0x5A320
constexpr uint32_t i2c_clock_gate_bit(int bus) { return bus == 0 ? 1u << 0 : 1u << 4; }

// Speed classes of IC_CON's speed field.
enum : uint32_t { I2C_SPEED_STANDARD = 1, I2C_SPEED_FAST = 2, I2C_SPEED_HIGH = 3 };
constexpr uint32_t I2C_REF_CLOCK_KHZ = 100000; // the controllers' reference clock
// The rate read-back adds these cycles per SCL period to the programmed counts.
constexpr uint32_t I2C_RATE_FIXED_CYCLES = 7 + 1;
// Count and spike-length register widths.
constexpr uint32_t I2C_COUNT_MASK = 0xFFFF, I2C_SPKLEN_MASK = 0xFF;

// The register number of register off in bus's block; any bus above 1 is bus 1.
constexpr uint32_t i2c_bus_index(int bus) { return bus <= 0 ? 0u : 1u; }
constexpr uint32_t i2c_reg(int bus, uint32_t off) { return I2C_BLOCK_BASE + i2c_bus_index(bus) * I2C_BLOCK_STRIDE + off; }

// The count and spike-length registers that a speed class uses (class 0, which
// the tool never programs, reads as standard mode).
struct i2c_class_regs {
    uint32_t hcnt, lcnt, spklen;
};
constexpr i2c_class_regs i2c_regs_of_class(uint32_t cls)
{
    return cls == I2C_SPEED_HIGH   ? i2c_class_regs{R_IC_HS_SCL_HCNT, R_IC_HS_SCL_LCNT, R_IC_HS_SPKLEN}
         : cls == I2C_SPEED_FAST   ? i2c_class_regs{R_IC_FS_SCL_HCNT, R_IC_FS_SCL_LCNT, R_IC_FS_SPKLEN}
                                   : i2c_class_regs{R_IC_SS_SCL_HCNT, R_IC_SS_SCL_LCNT, R_IC_FS_SPKLEN};
}

// SCL rate in kHz of a set of counts, as the read-back computes it; the
// emulator uses the same arithmetic for the time a disable takes. Counts are
// taken to their register widths, so the divisor is never 0.
constexpr uint32_t i2c_rate_khz(uint32_t hcnt, uint32_t lcnt, uint32_t spklen)
{
    return I2C_REF_CLOCK_KHZ /
           ((hcnt & I2C_COUNT_MASK) + (spklen & I2C_SPKLEN_MASK) + I2C_RATE_FIXED_CYCLES + (lcnt & I2C_COUNT_MASK));
}
