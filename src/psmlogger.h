// The PSM logger: CSV rows of the process speed monitors with the hotspot
// beside them, and the watchdog child that ends a logger whose register
// traffic hangs.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "libsmu/hw/misc/psm_regs.h"

constexpr size_t PSM_TAG_MAX = 16;           // characters of -t kept
constexpr uint64_t PSM_WATCHDOG_SLACK_MS = 40; // register traffic allowed per sample

// loops x (interval + 40) ms, in 64 bits; a product that does not fit is
// the largest budget (the watchdog then never ends the logger).
uint64_t psm_watchdog_budget_ms(uint64_t loops, uint64_t interval_ms);

// The header line; max_mode chooses the max or the min column names, and a
// tag (not null) adds the leading "tag," column.
std::string psm_log_header(int max_mode, const char *tag);
// One row: the tag (when not null), the sample's local start time and the
// version, the hotspot, each sensor's extreme and average with the group
// aggregates, and the two clkb results.
std::string psm_log_row(const char *tag, const struct tm *start, float hotspot,
                        const uint32_t record[PSM_RECORD_ENTRIES]);

// Takes loops samples (0: until a signal) of interval_ms each, writing one
// row per sample to fd with one write. A sample whose PSM read fails is
// reported and leaves no row. 0, or -1 when a sample failed or the file did
// not take a row (reported).
int psm_log_samples(int dev, int max_mode, uint64_t loops, uint32_t interval_ms, const char *tag, int fd,
                    const char *file);

// ---- the watchdog and the log it guards (psmlogger-watchdog.cpp) ----

// The log the signal handlers sync and close, and the watchdog they end.
// Installs the SIGCHLD handler (keeping the previous action) and the
// SIGINT/SIGTERM/SIGQUIT callback.
void psm_guard_begin(void);
// Forks the watchdog, which waits budget_ms and exits with 0; its exit ends
// the logger. 0, or -1 (reported) when no child could be started.
int psm_watchdog_start(uint64_t budget_ms);
// The descriptor the handlers close; -1 for none.
void psm_guard_set_log(int fd);
// At the end of the run: the previous SIGCHLD action back, the log synced
// and closed, the watchdog (when one runs) killed and reaped, announced with
// "kill ppid %d" when the run got as far as its samples. 0, or -1 when the
// log could not be synced or closed (reported).
int psm_guard_end(const char *file, bool announce);
// Prints "kill ppid %d\n", syncs and closes the guarded log and sends
// SIGKILL to pid. Safe in a signal handler.
void kill_process(int pid);
// The watchdog's title over the area [start, end): the text and then spaces,
// never past end - 1 (which stays a NUL).
void psm_write_title(char *start, char *end, const char *title);
