// Files a command writes row by row (trace logs, cycle files).
#pragma once
#include <cstdio>

// Flushes, syncs and closes f, so that what was written is on the disk when
// the command ends; -1 (with "[ERROR]:writing WHAT failed: ..." printed) when
// any of it failed.
int log_close_synced(FILE *f, const char *what);
