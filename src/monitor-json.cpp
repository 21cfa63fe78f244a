// The monitor's JSON lines: one object per snapshot, names and units as in
// the exposition file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/util/syncfile.h"
#include "smn/smn.h"

#include "monitor-metrics.h"

namespace {
// Brackets and quotes as the library writes them; the stamp without them.
std::string plain_stamp(const char *stamp)
{
    std::string t = stamp;
    // "[12:00]" becomes "12:00"; a lone "[" fails the size test and stays as it is.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    return t;
}
} // namespace

std::string monitor_json_line(const monitor_snapshot &s, const std::vector<metric_family> &families,
                              const metric_target &target)
{
    nlohmann::ordered_json j;
    j["time"] = plain_stamp(s.stamp);
    j["device"] = target.device;
    j["board"] = target.board;
    for (const metric_family &f : families) {
        auto value = [](const metric_sample &m) { return m.valid ? nlohmann::ordered_json(m.value) : nullptr; };
        // A single sample without labels becomes a bare number or null instead of an object.
        if (f.samples.size() == 1 && f.samples[0].labels.empty()) {
            j[f.name] = value(f.samples[0]);
            continue;
        }
        // Keys are the first label's value, so a rail appears as "vr0_1" and its name label is
        // dropped. First labels must be unique in a family, or a later sample replaces an earlier
        // one.
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        for (const metric_sample &m : f.samples)
            o[m.labels.empty() ? std::string() : m.labels[0].second] = value(m);
        j[f.name] = std::move(o);
    }
    // Replacement characters for bytes that are not UTF-8 (a board name is
    // ASCII; a serial given on the command line may be anything).
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int monitor_json_open(monitor_json *j, const char *path)
{
    *j = monitor_json{};
    if (!path)
        return 0;
    // own stays false for "-", so closing flushes standard output but leaves it open.
    if (strcmp(path, "-") == 0) {
        j->f = stdout;
        return 0;
    }
    // Append mode keeps the lines of earlier runs.
    j->f = fopen(path, "a");
    if (!j->f) {
        fprintf(stderr, "[ERROR]:--json: cannot open %s (%s)\n", path, strerror(errno));
        return -1;
    }
    j->own = true;
    return 0;
}

int monitor_json_write(monitor_json *j, const std::string &line)
{
    if (!j->f)
        return 0;
    if (fwrite(line.data(), 1, line.size(), j->f) == line.size() && fflush(j->f) == 0)
        return 0;
    // Only the message is limited to the first failure; each failing call still returns -1.
    if (!j->failed)
        fprintf(stderr, "[ERROR]:--json: write failed (%s)\n", strerror(errno));
    j->failed = true;
    return -1;
}

int monitor_json_close(monitor_json *j)
{
    if (!j->f)
        return 0;
    bool ok = !j->failed;
    // The close stands left of && so that it runs even after an earlier write failure.
    if (j->own)
        ok = fclose_synced(j->f) == 0 && ok;
    else
        ok = fflush(j->f) == 0 && ok;
    // With f null, a second close returns 0 even if the first returned -1.
    j->f = nullptr;
    return ok ? 0 : -1;
}

int monitor_outputs_open(monitor_outputs *o, const monitor_config &cfg, int dev)
{
    // This comes first, so a refused exposition file returns before the JSON file is created.
    if (monitor_prom_open(&o->prom, cfg.prom_file) < 0)
        return -1;
    if (monitor_json_open(&o->json, cfg.json_file) < 0)
        return -1;
    if (o->prom.open || o->json.f) {
        const char *bus = print_open_pci_bus(dev);
        const char *board = get_board_name(cfg.board_type);
        // Without a bus string the device number stands in, such as "0".
        o->target.device = bus ? bus : std::to_string(dev);
        o->target.board = board ? board : "";
    }
    return 0;
}

void monitor_outputs_write(monitor_outputs *o, const monitor_snapshot &s, uint32_t mask)
{
    if (!o->prom.open && !o->json.f)
        return;
    // Built once and shared, so both outputs show the same values for a snapshot.
    std::vector<metric_family> f = monitor_metrics(s, mask, get_mc_count());
    if (o->json.f)
        monitor_json_write(&o->json, monitor_json_line(s, f, o->target));
    if (o->prom.open) {
        std::string text, why;
        // A text that can't be built counts as a failed write: it is reported once and makes the
        // close return -1.
        if (monitor_prom_text(f, o->target, &text, &why))
            monitor_prom_write(&o->prom, text);
        else if (!o->prom.failed) {
            fprintf(stderr, "[ERROR]:--prometheus: %s\n", why.c_str());
            o->prom.failed = true;
        }
    }
}

int monitor_outputs_close(monitor_outputs *o)
{
    int ret = monitor_json_close(&o->json);
    // A failure of either output is enough for -1, even when the JSON close went well.
    if (o->prom.open && o->prom.failed)
        ret = -1;
    o->prom.open = false;
    return ret;
}
