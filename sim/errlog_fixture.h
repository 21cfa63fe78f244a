// A known error-log image for the ROM's error-log region: records of every
// kind and version the firmware writes, one record whose header sum is
// wrong, one whose data sum is wrong, and erased flash after them. The
// emulator lays it into its ROM ("rom DEV errlog"); tests build the same
// image to compare against what the tool reads and parses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace errlog_fixture {

// Where the firmware keeps its log in the flash.
constexpr uint32_t REGION_OFFSET = 0xE0000;
constexpr uint32_t REGION_SIZE = 0x20000;

constexpr uint32_t HEADER_SIZE = 28;
constexpr uint32_t KIND_OVERLOAD = 0x5A46, KIND_OVERLOAD_EXT = 0x5A00, KIND_GC_FAULT = 0x5A01,
                   KIND_UMC_RAS = 0x5A03;
constexpr uint32_t OVERLOAD_SIZE = 288, GC_FAULT_SIZE = 596, UMC_RAS_SIZE = 76;
// Records start on this boundary (the distance a scan skips past a bad header).
constexpr uint32_t ALIGN = 128;

// One record as laid into the region.
struct Entry {
    uint32_t offset;  // from the start of the region
    uint32_t kind;    // signature bits 31..16
    uint32_t version; // signature bits 15..0
    uint32_t seq_no;
    uint32_t size, size_align;
    bool header_ok; // header sum as the firmware computes it
    bool data_ok;   // data sum as the firmware computes it
    uint64_t time;  // the record's time stamp (0: none)
};

// 32-bit wrapping sum of (bytes + 3) / 4 little-endian words.
uint32_t checksum(const uint8_t *p, uint32_t bytes);

// Fills region (size bytes, at least REGION_SIZE) with 0xFF, then writes the
// records; returns them in region order.
std::vector<Entry> build(uint8_t *region, size_t size);

} // namespace errlog_fixture
