// Emulated PMBus regulators on I2C bus 0, one family per VR type: the
// identification registers, pages with registers kept per page, PEC (from
// the SmbusDevice base) and a write-length table, and rail physics behind
// the telemetry: each rail has a setpoint, a load, an input voltage and a
// temperature; the setpoint comes from the family's own setpoint format and
// every reading is encoded from the rail in the family's own format.
//
// Safety: a setpoint above the rail's over-voltage limit trips the rail to
// 0 V; a setpoint outside +-20 % of the rail's nominal voltage counts a
// damage event.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_device.h"

namespace sim {

struct PmbusRail {
    double nominal = 0.85; // V
    double setpoint = 0.85;
    double ovp = 1.2;      // V, from the limit register's low byte
    double load = 20.0;    // A
    double vin = 12.0;     // V
    double temp = 45.0;    // degrees C
    double rll = 0.0;      // ohm, load line
    double iout_sense = 1.0; // share of the output current the current report sees
    bool on = true;
    bool tripped = false;  // over-voltage: the output is off until cleared
    // A rail that feeds a plane of the chip runs at the voltage the plane's
    // interface commands, delivers the plane's current and warms with its
    // load (set by the board profile); a setpoint, load or temperature set
    // by hand replaces what it follows.
    std::function<double()> follow, follow_temp, follow_volts;
    double amps() const { return follow ? follow() : load; }
    double celsius() const { return follow_temp ? follow_temp() : temp; }
    double volts() const { return follow_volts ? follow_volts() : setpoint; }
    double vout() const { return on && !tripped ? volts() - amps() * rll : 0.0; }
};

struct PmbusFamily; // the emulator's record of one family

class Regulator : public SmbusDevice {
  public:
    // A regulator of VR type `type` with `pages` rails (0: the family's
    // usual number). nullptr-safe: an unknown type gives nullptr.
    static std::shared_ptr<Regulator> make(int type, int pages = 0);
    std::string kind() const override;
    bool ack_address(bool read) override;
    std::vector<uint8_t> reply(uint8_t code) override;
    void accept(uint8_t code, std::span<const uint8_t> data) override;
    std::string state() const override;
    std::string control(const std::vector<std::string> &words) override;

    int type() const;
    int pages() const { return (int)rails.size(); }
    // A register's stored word (or byte) on a page; 0 when it has none.
    uint32_t reg(int page, uint8_t code) const;
    void set_reg(int page, uint8_t code, uint32_t value);

    std::vector<PmbusRail> rails;
    int page = 0;
    uint64_t damage = 0;     // setpoints outside +-20 % of nominal
    uint64_t trips = 0;      // over-voltage trips
    uint64_t bad_pages = 0;  // PAGE writes of a page the regulator lacks
    // Fault: after nak_skip more address phases, NAK the next nak_count.
    uint64_t nak_skip = 0, nak_count = 0;

  private:
    explicit Regulator(const PmbusFamily &f, int pages);
    void set_setpoint(int page, double volts);
    void check_ovp(PmbusRail &r);
    double vid_step(int page) const;
    uint32_t encode(int page, int quantity) const;
    const PmbusFamily &f_;
    std::vector<std::map<uint8_t, std::vector<uint8_t>>> vals_; // writable registers by page
};

// A board profile's regulator list, "ADDR:TYPE[:PAGES],..." (ADDR 7 bits,
// decimal or 0x hexadecimal), as the control commands that attach them to
// every device; false for a malformed list or an unknown family.
bool parse_regulators(const std::string &list, std::vector<std::string> *sets);

// The regulators of every device's bus 0, for counters and tests.
std::vector<std::pair<uint8_t, Regulator *>> pmbus_regulators(Device &d);

} // namespace sim
