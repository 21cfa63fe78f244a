// The firmware's register test messages (type 0): peek and poke an address
// in the firmware's SMN view or in its local memory.
#pragma once
#include <cstdint>

enum : uint32_t {
    UNITEST_SET_SMN_ADDR = 3,
    UNITEST_READ_SMN = 4,
    UNITEST_WRITE_SMN = 5,
    UNITEST_SET_LOCAL_ADDR = 6,
    UNITEST_READ_LOCAL = 7,
    UNITEST_WRITE_LOCAL = 8,
};

// Each returns 0, or -1 when either message failed (reported; a failed read
// leaves *value untouched, a failed address message sends no write).
int mp1_smn_read(int dev, uint32_t addr, uint32_t *value);
int mp1_smn_write(int dev, uint32_t addr, uint32_t value);
int mp1_local_read(int dev, uint32_t addr, uint32_t *value);
int mp1_local_write(int dev, uint32_t addr, uint32_t value);
