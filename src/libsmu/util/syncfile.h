// Closing a log the tool wrote, with its rows on disk.
#pragma once
#include <cstdio>

// Flushes f, syncs it to disk and closes it (f is closed whatever happens).
// 0, or -1 with errno from the first step that failed.
int fclose_synced(FILE *f);
