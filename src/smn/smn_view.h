// The register values of one snapshot. A monitor cycle reads many values
// that share registers (clocks on one PLL share its reference divider,
// multiplier, state and tracer control; every plane, the memory stacks and
// the rest-of-chip power look at the firmware status): through a view each
// such register is read from the device once per snapshot and the value
// served to every later reader of the same snapshot.
//
// A view is owned by the caller that takes the snapshot and passed down
// explicitly; a fresh one starts empty, so nothing read for one snapshot
// reaches another command or the next cycle. Operations that take a view
// accept null and then read the device every time.
#pragma once
#include <cstdint>

struct smn_view {
    // Registers a snapshot shares: the PLL, DFS and tracer words of the
    // clocks and the few firmware and status words. Past this many, reads
    // go to the device each time (still correct, only not shared).
    static constexpr uint32_t CAPACITY = 256;
    // Registers are found through a hash of their number (open addressing,
    // twice as many slots as entries): most lookups of a snapshot miss, and
    // a scan of every entry held would cost each of them the whole list.
    static constexpr uint32_t SLOT_BITS = 9;
    static constexpr uint32_t SLOTS = 1u << SLOT_BITS;
    uint32_t count = 0;
    uint16_t slot[SLOTS] = {}; // 0: free, else index + 1 into reg and value
    uint32_t reg[CAPACITY];
    uint32_t value[CAPACITY];
};

// The register's value: from the view when this snapshot read it already,
// else from the device (and kept in the view when the read succeeded).
int smn_view_read(int dev, smn_view *view, uint32_t reg, uint32_t *value);
// Writes a register that reads back what was written (a control word) and,
// when the write succeeded, keeps the value for the rest of the snapshot.
int smn_view_write(int dev, smn_view *view, uint32_t reg, uint32_t value);
// Stores a value the caller read from the device itself (the last read of a
// poll), so later readers of the snapshot see it.
void smn_view_keep(smn_view *view, uint32_t reg, uint32_t value);
// The value the view holds for reg, or false when this snapshot has not
// read it.
bool smn_view_find(const smn_view *view, uint32_t reg, uint32_t *value);
