// Trace mode's keep-alive file: created at the start of a trace, it only
// marks presence; another process ends the trace by deleting it.
#pragma once

// Creates the file if it is missing (never truncating one that is there, and
// refusing a symbolic link in its place). 0, or -1 with errno set.
int trace_keep_alive_create(const char *path);
// True while the file (or anything of that name) is still there.
bool trace_keep_alive_present(const char *path);
