// Devices on the emulated I2C buses. A device is attached to one bus of one
// accelerator at a 7-bit address; the controller model (i2c.cpp) calls it as
// the bus phases happen, so a regulator, a sensor or an EEPROM is written
// against this interface alone and never touches the controller.
//
// The controller's calls, in bus order:
//   ack_address(read)  a START or repeated START names the device; false NAKs
//                      the address (the controller aborts with ADDR7_NOACK)
//   ack_write(bytes)   each byte of a write message, bytes being the message
//                      so far with this byte last; false NAKs it (TXDATA_NOACK)
//   write(bytes)       a write message that ended with STOP, or with a repeated
//                      START into another write: every byte as the host sent it
//   read(cmd, i)       byte i of a read message; cmd is the write message that
//                      came just before it in the same transfer (the command
//                      of an SMBus-style read; empty for a plain read)
//   stop()             the transfer ended (STOP)
// A write message followed by a repeated START into a read of the same
// device is the read's command, not a write: it reaches read(), not write().
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device.h"

namespace sim {

class BusDevice {
  public:
    virtual ~BusDevice() = default;
    // A short name for listings ("regs", "smbus", a regulator's family).
    virtual std::string kind() const = 0;
    virtual bool ack_address(bool read)
    {
        (void)read;
        return !nak_address;
    }
    virtual bool ack_write(std::span<const uint8_t> bytes)
    {
        (void)bytes;
        return true;
    }
    virtual void write(std::span<const uint8_t> bytes) = 0;
    virtual uint8_t read(std::span<const uint8_t> cmd, size_t index) = 0;
    virtual void stop() {}
    // One line of state for the control socket.
    virtual std::string state() const { return ""; }
    // The device's own control words ("i2c DEV BUS dev ADDR WORDS..."); the
    // answer begins with "ok" or "error". Words every device takes (nak) are
    // handled before this is called.
    virtual std::string control(const std::vector<std::string> &words);

    // Set by i2c_attach.
    Device *dev = nullptr;
    int bus = 0;
    uint8_t addr = 0;
    // The device does not answer its address (switched off, not fitted).
    bool nak_address = false;
};

// Attaches a device (replacing one at the same address); addr is 7 bits.
void i2c_attach(Device &d, int bus, uint8_t addr, std::shared_ptr<BusDevice> dev);
void i2c_detach(Device &d, int bus, uint8_t addr);
BusDevice *i2c_device(Device &d, int bus, uint8_t addr);

// One transfer on a bus as the controller drove it, from START to STOP:
// "S 50:W 10 Sr 50:R 12 34 P". Tokens: S (START), Sr (repeated START),
// ADDR:W or ADDR:R (address and direction), data bytes, NAK after the
// address or byte that was not acknowledged, LOST (arbitration lost, the
// controller let go of the bus), ABORT (the host aborted), P (STOP). Hex.
std::vector<std::string> i2c_log(Device &d, int bus);
void i2c_log_clear(Device &d, int bus);
// Bus-0 transfers started while the full firmware ran without granting the
// bus (counted in strict mode only).
uint64_t i2c_ungranted(Device &d);

// Number parsers for devices' control words (decimal or 0x hexadecimal).
bool parse_at_most(const std::string &s, uint64_t max, uint64_t *out);
bool parse_byte(const std::string &s, uint8_t *out);

// A generic device of 256 byte registers: a write's first byte sets the
// register pointer, the bytes after it are stored from there on; reads go on
// from the pointer (a write just before a read is taken the same way first).
// The pointer wraps.
class RegisterDevice : public BusDevice {
  public:
    std::string kind() const override { return "regs"; }
    void write(std::span<const uint8_t> bytes) override;
    uint8_t read(std::span<const uint8_t> cmd, size_t index) override;
    std::string state() const override;
    std::string control(const std::vector<std::string> &words) override;
    uint8_t regs[256] = {};
    uint8_t ptr = 0;
};

// An SMBus device with a table of commands, the base of regulators and
// sensors: unknown command codes are NAKed; a write carries exactly the
// command's data (a block: the count byte first), optionally followed by a
// PEC byte that is checked (a mismatch is counted and the write ignored); a
// read answers the command's data (a block: the count first) followed by its
// PEC, so a host that reads one byte more gets the PEC.
class SmbusDevice : public BusDevice {
  public:
    struct Command {
        bool block = false;     // count byte, then up to 255 data bytes
        uint8_t len = 0;        // data bytes of a fixed-size command
        bool writable = true;
        std::vector<uint8_t> value;
    };
    std::string kind() const override { return "smbus"; }
    bool ack_write(std::span<const uint8_t> bytes) override;
    void write(std::span<const uint8_t> bytes) override;
    uint8_t read(std::span<const uint8_t> cmd, size_t index) override;
    std::string state() const override;
    std::string control(const std::vector<std::string> &words) override;

    // The bytes a read of code answers with, before the PEC (a block
    // includes its count byte). Regulators override it to encode their
    // telemetry; the default is the stored value.
    virtual std::vector<uint8_t> reply(uint8_t code);
    // An accepted write of code with its data (block: without the count).
    virtual void accept(uint8_t code, std::span<const uint8_t> data);

    std::map<uint8_t, Command> commands;
    uint64_t pec_errors = 0;    // writes ignored for a wrong PEC
    uint64_t length_errors = 0; // writes ignored for a wrong length
    uint64_t writes = 0;        // writes accepted
    bool bad_pec = false;       // reads answer a wrong PEC

  private:
    std::vector<uint8_t> frame_; // the read in progress, PEC included
};

} // namespace sim
