// The monitor's CSV columns: one list of record columns over a
// monitor_snapshot, chosen by the working mask, from which both the header
// and every row are written.
#pragma once
#include <cstdint>
#include <vector>

#include "libsmu/util/record.h"
#include "monitor.h"

// The columns of a working mask; mc_count memory controllers, rails
// regulator rails (vr_info::plane_count).
std::vector<record::Column> monitor_csv_columns(uint32_t working_mask, int mc_count, uint32_t rails);

// The name of remote diode i (0 to MON_RDIS - 1) in the log's header:
// TMON digit, side letter, position ("rdi0l0", "rdi2r15").
const char *monitor_rdi_name(int i);
