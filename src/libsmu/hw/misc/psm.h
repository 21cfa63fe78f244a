// The process speed monitors: the AVFS block's broadcast read and write over
// its six domains, the clock block's PSM, and a measurement unpacked into
// per-sensor averages and extremes with their means and extremes.
#pragma once
#include <cstdint>

#include "libsmu/hw/misc/psm_regs.h"

// How long a broadcast command may take to show its done flag.
constexpr uint64_t AVFS_POLL_TIMEOUT_US = 1000000;
constexpr uint64_t AVFS_POLL_INTERVAL_US = 100; // between polls of an unfinished domain

// The 67 result words of the last broadcast read.
extern uint32_t AvfsReadValueDw[PSM_SENSORS];

void avfs_rd_init(int dev);
// 0, or -1 when a domain did not finish within the bound (reported).
int boardcast_read_avfs_register_dw(int dev, uint32_t selector);
int boardcast_write_avfs_register_2dw(int dev, uint32_t selector, const uint32_t pair[2]);
void write_clkb_psm_parameter(int dev, const uint32_t pair[2]);
void read_clkb_psm_data(int dev, uint32_t out[2]);
// One measurement of time_ms in min (0) or max (1) mode into the record;
// 0, or -1 with the record zeroed when the AVFS block did not answer.
int psm_read(int dev, int max_mode, uint32_t time_ms, uint32_t record[PSM_RECORD_ENTRIES]);
// A measurement without a window; the summary entries 134..141 are zero.
int psm_read_once(int dev, int variant, uint32_t record[PSM_RECORD_ENTRIES]);
// The record of a set of result words and clkb results: each sensor's
// average and extreme and, with summary, the mean (integer division) and
// extreme of each group. The record is zeroed first.
void psm_unpack(int max_mode, const uint32_t words[PSM_SENSORS], const uint32_t clkb[2],
                uint32_t record[PSM_RECORD_ENTRIES], int summary);
// Forget that a measurement was made (the next psm_read sends three times).
void psm_reset(void);
