// The firmware's monitor ring (table 10): while switched on by message 89 the
// firmware samples the device into a ring of 192-byte records at a fixed
// rate; message 9 on table 10 moves the waiting records, oldest first, into
// the tools area. Production is evaluated lazily from the elapsed time, or
// counted in steps (records per status read) for runs that must not depend
// on how fast the host is.
#pragma once
#include <cstdint>

#include "device.h"

namespace sim {

struct MonitorRing {
    bool on = false;
    double on_at = 0;     // monotonic time of the switch-on
    double wall_on = 0;   // epoch seconds of the switch-on (record times)
    uint64_t rate = 100;  // records per second
    uint64_t per_read = 0; // records added by each read of the status register
    int64_t run = -1;     // records per run before the firmware stops by itself; -1 forever
    int64_t run_end = -1; // where the current run stops: run, or later when run was lowered during it
    uint64_t capacity = 512; // records the ring holds
    uint64_t base = 0;         // records of the run taken before on_at (rate changes)
    uint64_t stepped = 0;      // records of the run added by status reads since on_at
    uint64_t produced_off = 0; // records of the run, frozen at the switch-off
    uint64_t consumed = 0;     // records of the run moved out or lost
    int64_t seq_base = 0;      // seqId of the run's first record
    uint64_t lost = 0;         // records overwritten before they were moved
    bool lost_at_last_copy = false; // the last transfer found records overwritten
    uint64_t enables = 0, disables = 0, transfers = 0;
    // Fault switches: the next N transfers (records for badtime).
    int zero_count = 0;  // answer 0 bytes, move nothing
    int ragged = 0;      // answer a count that is not a multiple of 192
    int oversize = 0;    // answer a count larger than the area
    int badtime = 0;     // records whose time cannot be converted
    bool hang = false;   // the status register reads all ones
};

// Records produced in the current run by now; never fewer than consumed.
uint64_t ring_produced(const MonitorRing &r, double now);
// Records produced and not yet moved out or lost.
uint64_t ring_waiting(const MonitorRing &r, double now);
// The status register as the firmware shows it now.
uint32_t ring_status(const MonitorRing &r, double now);

} // namespace sim
