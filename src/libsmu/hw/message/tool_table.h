// Firmware table transfer through the tools area of the frame-buffer
// aperture (resource 0), and the per-device copy of the power-play table.
#pragma once
#include <cstdint>

#include "libsmu/hw/message/table_layout.h"
#include "smn/smn.h"

// Firmware messages of the table transfer (tool mailbox).
enum : uint32_t {
    MSG_GET_TOOLS_DRAM_ADDR_HIGH = 7,
    MSG_GET_TOOLS_DRAM_ADDR_LOW = 8,
    MSG_TRANSFER_TABLE_SMU2DRAM = 9,
    MSG_TRANSFER_TABLE_DRAM2SMU = 10,
    MSG_GET_TOOLS_DRAM_SIZE = 91,
};

// Largest copy of one table; larger requests are cut to it.
constexpr uint32_t TOOLS_TABLE_MAX = 102400;

extern uint8_t pptable_cache[VORN_MAX_DEVICES][PPTABLE_SIZE];
extern int pptable_cache_vailed[VORN_MAX_DEVICES];

int smu_tables_to_dram(int dev, int table, void *dst, uint32_t size);
int smu_tables_to_smu(int dev, int table, const void *src, uint32_t size);
int smu_tables_dram_mmap(int dev, uint32_t *size, uint64_t *offset, void **map);
void smu_tables_dram_munmap(int fd, uint32_t size, uint64_t offset, void *map);
int smu_tables_to_toolmem(int dev, int table);
int smu_read_pptable(int dev, void *buffer, int use_cache);
