// Layouts of the firmware's tables: ids, sizes and the byte offsets of the
// fields the tool reads. One definition serves the table printers and the
// catalogue's restore-to-default limits.
#pragma once
#include <cstdint>
#include <cstring>

enum smu_table_id : int {
    TABLE_PPTABLE = 0,
    TABLE_PMSTATUSLOG = 5,
    TABLE_SMU_METRICS = 6,
    TABLE_ACTIVITY_MONITOR_COEFF = 8,
    TABLE_ERROR_LOG = 9,
    TABLE_MONITOR = 10,
};

constexpr uint32_t PPTABLE_SIZE = 1376;
constexpr uint32_t PMSTATUSLOG_SIZE = 724;
constexpr uint32_t SMU_METRICS_SIZE = 80;
constexpr uint32_t ACTIVITY_MONITOR_COEFF_SIZE = 128;
constexpr uint32_t ERROR_LOG_SIZE = 2452;
constexpr uint32_t MONITOR_RECORD_SIZE = 192;

// pptable fields (byte offsets, little-endian values).
constexpr uint32_t PPTABLE_FEATURES_TO_RUN = 4; // u32[2], the feature mask the firmware boots with
constexpr uint32_t PPTABLE_SOCKET_POWER_TRACK_LIMIT = 12;
constexpr uint32_t PPTABLE_SOCKET_POWER_MOMENT_LIMIT = 16;
constexpr uint32_t PPTABLE_TDC_LIMIT_SOC = 28;
constexpr uint32_t PPTABLE_TDC_LIMIT_GFX = 32;
constexpr uint32_t PPTABLE_THOTSPOT_LIMIT = 38;
constexpr uint32_t PPTABLE_THBM_LIMIT = 40;

static inline uint16_t table_u16(const uint8_t *table, uint32_t offset)
{
    uint16_t v;
    memcpy(&v, table + offset, sizeof(v));
    return v;
}

static inline uint32_t table_u32(const uint8_t *table, uint32_t offset)
{
    uint32_t v;
    memcpy(&v, table + offset, sizeof(v));
    return v;
}
