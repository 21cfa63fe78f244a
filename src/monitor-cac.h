// The monitor's CAC modes: the graphics-core CAC weights and accumulators
// read through the firmware's CAC interface, and the RSMU CAC counters, each
// shown on the screen and logged to its own CSV file.
#pragma once
#include <cstdint>

#include "monitor.h"

struct cac_config {
    uint32_t cac_window = 76;
    uint32_t tdp_window = 0;
    uint8_t cac_select = 0xFF;
};

// Both loops run until the grab count (cfg.grab_count) is reached or a stop
// is requested. 0, -1 on an error, or -signo when a signal stopped the loop
// (the CSV then holds whole rows only and is synced and closed).
int monitor_gc_cac_info(int dev, const monitor_config &cfg, const cac_config &cac);
int monitor_rsmu_cac_info(int dev, const monitor_config &cfg, const cac_config &cac);
