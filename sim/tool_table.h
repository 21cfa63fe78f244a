// The firmware's tables and the tools area in the frame-buffer aperture
// (resource 0) through which the firmware copies them to and from the host.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "device.h"

namespace sim {

struct ToolTables {
    uint32_t fb_base = 0x800;          // frame-buffer base register (16 MiB units)
    uint64_t area_offset = 0x2000000;  // of the tools area within resource 0
    uint32_t area_size_word = 0;       // answer of the size message (0 means 102400)
    std::map<int, std::vector<uint8_t>> tables; // by table id
    // Tables whose contents the firmware produces when they are copied out
    // (the monitor ring): the producer fills the area (area_size bytes at
    // area) and sets the byte count the firmware answers; it returns the
    // response code.
    using Producer = std::function<uint32_t(Device &, uint8_t *area, uint64_t area_size, uint32_t *count)>;
    std::map<int, Producer> producers;
    uint8_t *fb = nullptr; // resource 0, mapped
    uint64_t fb_size = 0;
    // The area's bytes as they stood when the last copy-in message arrived.
    std::vector<uint8_t> last_dram2smu;
    int transfer_fail = 0; // answer the next N transfers with a failure code
};

// Size of the tools area in bytes, as the firmware reports it.
uint64_t tools_area_size(const ToolTables &t);
// The deterministic default contents of a table (table id, device index).
std::vector<uint8_t> default_table(int id, int device_index);
// A critical-temperature trip at t degrees, counted by the firmware in the
// live overload record of its error-log table (table 9).
void errlog_record_trip(Device &d, double t);

} // namespace sim
