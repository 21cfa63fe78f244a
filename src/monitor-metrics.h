// A monitor snapshot as named gauges in base units (hertz, celsius, volts,
// amperes, watts), for the machine-readable outputs beside the screen and
// the CSV log: the text exposition file a metrics collector scrapes and the
// JSON lines. Both walk the same list, so a value has one name in both.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "monitor.h"

struct metric_sample {
    // The sample's own labels (the clock, the plane, the rail...), the first
    // one naming the sample inside its family.
    std::vector<std::pair<std::string, std::string>> labels;
    double value = 0;
    bool valid = true; // false: the reading failed (the JSON line says null)
};

struct metric_family {
    const char *name;
    const char *help;
    std::vector<metric_sample> samples;
};

// What every sample of a device carries: its PCI address and its board.
struct metric_target {
    std::string device; // "0000:03:00.0"
    std::string board;  // the board's catalogue name
};

// The families the mask asks for, with the samples the snapshot holds.
// mc_count: memory controllers of the device. A family the mask does not
// read is left out; a reading that failed is kept with valid = false.
std::vector<metric_family> monitor_metrics(const monitor_snapshot &s, uint32_t mask, int mc_count);

// One JSON object on one line (with its newline): time, device, board,
// then each family by name: a number (or null) for a family
// without labels, else an object keyed by the samples' first label.
std::string monitor_json_line(const monitor_snapshot &s, const std::vector<metric_family> &families,
                              const metric_target &target);

// The text exposition file, replaced whole on every snapshot.
struct monitor_prom {
    std::string path;
    bool open = false;
    bool failed = false; // a write failed (reported once)
};
// Loads the serializer and checks that the file's directory takes a new
// file; 0, or -1 with the reason on stderr (nothing is then read from the
// device). A null path: no file, 0.
int monitor_prom_open(monitor_prom *p, const char *path);
// The families as exposition text, each sample with the target's labels;
// false with the reason in *why when the serializer is not there.
bool monitor_prom_text(const std::vector<metric_family> &families, const metric_target &target, std::string *out,
                       std::string *why);
// Writes the text to a new file in the same directory, syncs it and renames
// it over the path, so a reader sees the old file or the new one, whole.
// 0, or -1 (reported once on stderr).
int monitor_prom_write(monitor_prom *p, const std::string &text);
// Where the serializer module is looked for first (tests, a build tree).
void monitor_prom_set_module(const char *path);

// The JSON lines: appended to a file, flushed per line, synced at close.
struct monitor_json {
    FILE *f = nullptr;
    bool own = false;    // false: standard output
    bool failed = false; // a write failed (reported once)
};
int monitor_json_open(monitor_json *j, const char *path); // 0, or -1 reported
int monitor_json_write(monitor_json *j, const std::string &line);
int monitor_json_close(monitor_json *j); // -1 when a line was lost

// Both machine-readable outputs of a monitor run, for its cycle.
struct monitor_outputs {
    monitor_prom prom;
    monitor_json json;
    metric_target target;
};
// Opens what the settings ask for, before the device is read; 0, or -1
// reported (nothing is then open).
int monitor_outputs_open(monitor_outputs *o, const monitor_config &cfg, int dev);
// One snapshot into each open output (mask: what the cycle read).
void monitor_outputs_write(monitor_outputs *o, const monitor_snapshot &s, uint32_t mask);
// 0, or -1 when a snapshot could not be written to one of them.
int monitor_outputs_close(monitor_outputs *o);
