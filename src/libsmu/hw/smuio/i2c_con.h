// The SMU I/O block's I2C master controllers, driven from the host one SMN
// register access at a time: preparation, FIFO transmit and receive with
// their NAK, abort and time-out statuses, combined transfers, and the loan
// of bus 0 from the firmware.
#pragma once
#include <cstdint>

#include "libsmu/hw/smuio/i2c_regs.h"

// One message of a combined transfer. Only the low 7 bits of addr are used.
struct svii2c_msg {
    uint16_t addr;
    uint16_t flags; // I2C_M_RD: read from the target
    uint16_t len;
    uint8_t *buf;
};
constexpr uint16_t I2C_M_RD = 0x0001;

// Transfer flags of svii2c_transmit / svii2c_receive.
constexpr uint32_t I2C_XFER_RESTART = 0x80000000u; // repeated START before the first byte
constexpr uint32_t I2C_XFER_STOP = 0x00008000u;    // STOP after the last byte

// Byte-level statuses (exactly one per call).
enum : int {
    I2C_OK = 0,
    I2C_NAK_7B_ADDR_NOACK = 1,
    I2C_NAK_TXDATA_NOACK = 2,
    I2C_TIMEOUT = 8,
    I2C_ABORT = 16, // another transmit abort; from svii2c_enable: the controller did not disable
};

// Results of svii2c_xfer besides the message count.
constexpr int I2C_XFER_ENODEV = -19; // a target did not acknowledge its address
constexpr int I2C_XFER_EIO = -5;     // any other failure

constexpr uint32_t I2C_XFER_SPEED_KHZ = 400;
constexpr uint32_t I2C_FIFO_TIMEOUT_MS = 20;
constexpr int I2C_DISABLE_POLLS = 10000;
constexpr int I2C_ACTIVITY_POLLS = 1024;

int svii2c_request(int dev, int bus);
int svii2c_release(int dev, int bus);
void svii2c_set_clock_gating(int dev, int bus, int gate);
uint32_t svii2c_get_clock_rate_khz(int dev, int bus);
int svii2c_enable(int dev, int bus, int enable);
void svii2c_clear_intr_status(int dev, int bus);
uint32_t svii2c_speed_constraint(uint32_t *speed_khz);
void svii2c_configure(int dev, int bus, uint32_t speed_khz);
void svii2c_set_clock(int dev, int bus, uint32_t speed_khz);
void svii2c_set_address(int dev, int bus, uint16_t addr);
int svii2c_poll_tx_status(int dev, int bus);
int svii2c_poll_rx_status(int dev, int bus);
int svii2c_transmit(int dev, int bus, uint16_t addr, const uint8_t *data, uint32_t len, uint32_t flags);
int svii2c_receive(int dev, int bus, uint16_t addr, uint8_t *buf, uint32_t len, uint32_t flags);
void svii2c_abort(int dev, int bus);
int svii2c_activity_done(int dev, int bus);
void svii2c_initial(int dev, int bus, uint32_t speed_khz);
void svii2c_finit(int dev, int bus);
int svii2c_write(int dev, int bus, const svii2c_msg *msg, uint32_t flags);
int svii2c_read(int dev, int bus, svii2c_msg *msg, uint32_t flags);
// n on success, I2C_XFER_ENODEV or I2C_XFER_EIO, 0 for n = 0 (nothing touched).
int svii2c_xfer(int dev, int bus, svii2c_msg *msgs, int n);

// The programmed values of one speed (after the 0 -> 100 kHz replacement).
struct svii2c_timing {
    uint32_t cls, hcnt, lcnt, spklen, hold, setup;
};
svii2c_timing svii2c_timing_for(uint32_t speed_khz);
// The microseconds between enable-status polls while disabling at a rate.
uint32_t svii2c_disable_delay_us(uint32_t rate_khz);
