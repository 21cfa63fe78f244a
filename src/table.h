// The table command: firmware table dumps and updates, the three table
// printers, and the monitor-table stream to rotating CSV files.
#pragma once
#include <cstdint>
#include <cstdio>

// Size in bytes of a table the command reads (0 for ids it does not read).
uint32_t table_size(int table);

int readTable(int dev, const char *path, int table, void *buf, uint32_t size);
int dumpTable(int dev, const char *path, int table);
int updateTable(int dev, const char *path, int table);

// Reads a table image for an update: exactly size bytes from path into buf.
// A file that is shorter, or that ends before size bytes could be read,
// is refused (-1), so a partial table never reaches the firmware.
int load_table_image(const char *path, void *buf, uint32_t size);

void dumpPPtable(const void *table);
void dumpPmStatus(const void *table);
void dumpSmuMetrics(const void *table);

// "1h2m3s", "2m", "90", "1h30": seconds, or -1 for a malformed text.
int parse_timeout(const char *text);

// The monitor-table stream: drains the firmware's monitor ring into
// "<base>_<n>.csv" until the ring is empty, the time-out passes or a signal
// arrives. 0 when the stream ended normally, -1 on failure.
int monitor(int dev, const char *base, int timeout_s, int verbose);

// Largest CSV file of the stream; the next file is started past it.
constexpr long MONITOR_LOG_MAX_BYTES = 0x31FFFFF;
constexpr int MONITOR_LOG_MAX_FILES = 2000000;
// After the time-out, the drain ends with -1 (monitor off) when this many
// polls in a row (about a second each) bring no record: a firmware that
// reports data but transfers none, or never reports its ring empty.
constexpr int MONITOR_DRAIN_IDLE_POLLS = 5;

// The CSV header line of the stream, with its newline.
const char *monitor_csv_header(void);
// Appends one CSV row per whole 192-byte record that lies inside both the
// firmware's byte count and the mapped area. Returns the number of rows, or
// -1 when the file could not be written.
long monitor_write_records(FILE *f, const uint8_t *area, uint64_t mapped, uint64_t count);
