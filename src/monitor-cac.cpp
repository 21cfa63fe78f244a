// The monitor's CAC modes. The graphics-core mode shows the GC activity
// accumulators beside the gfx plane current; the RSMU mode shows the SoC
// blocks' accumulators, summed per signal group and in total, beside the SoC
// plane current and power. One sample on the screen (interval 0) or a loop
// into a CSV file of its own.
#include "monitor-cac.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "libsmu/hw/misc/cac.h"
#include "libsmu/hw/smuio/svi.h"
#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "libsmu/util/fixed.h"
#include "libsmu/util/record.h"
#include "libsmu/util/signal.h"
#include "monitor-csv.h"

namespace {
constexpr int GFX_PLANE = 0, SOC_PLANE = 1;

void addf(std::string *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void addf(std::string *s, const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof(buf)) {
        s->append(buf, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    s->append(big.data(), (size_t)n);
}

// "[YYYY-MM-DD hh:mm:ss]" in local time, whole seconds.
void add_stamp(std::string *s)
{
    time_t now = (time_t)(timestamp() / 1000);
    struct tm tm = {};
    localtime_r(&now, &tm);
    addf(s, "[%04d-%02d-%02d %02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
         tm.tm_sec);
}

// The plane's current and chip power through the board's voltage interface,
// SVI2 or SVI3 (the firmware's telemetry copy while the full firmware runs,
// else the interface's own reading), with the board's calibration.
void read_plane(int dev, uint32_t board, int plane, float *current, float *power)
{
    if (board_is_svi3(board))
        svi3_get_plane_power(dev, plane, current, power, nullptr, nullptr, nullptr, 0);
    else
        svi_get_plane_power(dev, plane, current, power, nullptr, nullptr, nullptr, 0);
}

// What both modes share: the CSV log, the deferred stop and the loop's pace.
struct cac_run {
    int dev;
    const monitor_config &cfg;
    monitor_csv csv;
    int seq = 0;
    int stopped = 0; // the signal that ended the loop

    cac_run(int d, const monitor_config &c) : dev(d), cfg(c) {}

    // The common start: nothing to do for a loop without a file; the file
    // and the deferred stop; the board's plane calibration. 1 to go on, 0
    // to end at once, -1 when the file cannot be opened.
    int begin()
    {
        if (!cfg.csv_file && cfg.interval != 0)
            return 0;
        if (cfg.csv_file) {
            if (monitor_csv_open(&csv, cfg.csv_file) < 0)
                return -1;
            qz_signal_defer();
        }
        pm_info_init(dev, nullptr, cfg.board_type, cfg.skip_mem);
        return 1;
    }
    bool logging() const { return csv.f != nullptr; }
    void write(const std::string &line) { monitor_csv_write(&csv, line.data(), line.size()); }
    const char *sid() const { return cfg.sid ? cfg.sid : ""; }
    void add_row_start(std::string *row) const
    {
        add_stamp(row);
        addf(row, ",%d,", dev);
        *row += record::csv_field(sid());
        *row += ',';
    }

    // After a cycle: false when the loop ends (one sample, the grab count
    // reached, or a stop asked for before or during the wait).
    bool next()
    {
        seq++;
        if (cfg.interval == 0 || (cfg.grab_count && (uint32_t)seq >= cfg.grab_count))
            return false;
        if ((stopped = qz_stop_requested()) != 0)
            return false;
        if (!udelay_unless((uint64_t)cfg.interval * 1000, qz_stop_flag())) {
            stopped = qz_stop_requested();
            return false;
        }
        return true;
    }

    // Closes the log (synced); -signo after a stop, -1 when rows were lost.
    int end()
    {
        int r = close_csv_file(&csv);
        if (stopped) {
            printf("Received signal [%s]\n", stopped == SIGINT ? "SIGINT" : "Other");
            fflush(stdout);
            return -stopped;
        }
        return r;
    }
};
} // namespace

int monitor_gc_cac_info(int dev, const monitor_config &cfg, const cac_config &cac)
{
    cac_run run(dev, cfg);
    int r = run.begin();
    if (r <= 0)
        return r;
    int n = get_gc_cac_signal_num();
    gc_cac_initail(dev, cac.cac_window, cac.tdp_window, 1);

    if (run.logging()) {
        std::string h = "Time,VornID,VornSID,current,";
        for (int i = 0; i < n; i++)
            addf(&h, "%s,", get_gc_cac_signal_name(i));
        h += "seq,\n";
        run.write(h);
    }
    std::vector<long> acc((size_t)n);
    do {
        float current = 0;
        read_plane(dev, cfg.board_type, GFX_PLANE, &current, nullptr);
        for (int i = 0; i < n; i++)
            acc[(size_t)i] = (long)read_gc_cac_acc(dev, i);
        if (run.logging()) {
            std::string row;
            run.add_row_start(&row);
            addf(&row, "%f,", (double)current);
            for (long a : acc)
                addf(&row, "%ld,", a);
            addf(&row, "%d,\n", run.seq);
            run.write(row);
        }
        if (cfg.interval == 0) {
            printf("gfx current: %s A\n", fixed_fmt::text(current, 0, 6).c_str());
            for (int i = 0; i < n; i++)
                printf("%s: %ld\n", get_gc_cac_signal_name(i), acc[(size_t)i]);
        }
    } while (run.next());
    return run.end();
}

namespace {
struct cac_group {
    const char *name = nullptr; // the first signal seen in the group
    uint64_t sum = 0;           // this cycle's accumulators of its signals
};

// The signal's group as an index of the table, or -1 for none (0, or an id
// the table has no entry for).
int group_index(int block, int signal, int groups)
{
    int g = rsmu_cac_sig_group_id(block, signal);
    return g >= 1 && g <= groups ? g - 1 : -1;
}
} // namespace

int monitor_rsmu_cac_info(int dev, const monitor_config &cfg, const cac_config &cac)
{
    cac_run run(dev, cfg);
    int r = run.begin();
    if (r <= 0)
        return r;
    int blocks = rsmu_cac_count(), ngroups = rsmu_cac_group_count();
    std::vector<cac_group> groups((size_t)ngroups);
    if (cac.tdp_window != 0) {
        uint32_t weight = cac.tdp_window & 0xFFFF; // one weight for every signal
        rsmu_cac_weight_configure(blocks, 0, &weight);
    }
    // A select past the last block is the combination of all of them.
    std::vector<int> selected;
    for (int b = 0; b < blocks; b++)
        if (cac.cac_select >= blocks || b == cac.cac_select)
            selected.push_back(b);
    for (int b : selected) {
        rsmu_cac_initial(dev, b, cac.cac_window);
        rsmu_cac_enable(dev, b);
        for (int s = 0; s < rsmu_cac_sig_count(b); s++) {
            int g = group_index(b, s, ngroups);
            if (g >= 0 && !groups[(size_t)g].name)
                groups[(size_t)g].name = rsmu_cac_sig_name(b, s);
        }
    }

    if (run.logging()) {
        std::string h = "Time,VornID,VornSID,current,power,";
        for (int b : selected)
            for (int s = 0; s < rsmu_cac_sig_count(b); s++)
                if (!rsmu_cac_sig_is_reserved(b, s) && rsmu_cac_sig_is_exported(b, s))
                    addf(&h, "%s,", rsmu_cac_sig_name(b, s));
        for (int g = 0; g < ngroups; g++) {
            // A group no signal names still has its column.
            if (groups[(size_t)g].name)
                addf(&h, "%s,", groups[(size_t)g].name);
            else
                addf(&h, "group%d,", g + 1);
        }
        h += "total,seq,\n";
        run.write(h);
    }

    do {
        float current = 0, power = 0;
        read_plane(dev, cfg.board_type, SOC_PLANE, &current, &power);
        // The row, or the screen's text, is built whole and written at once.
        std::string out;
        if (run.logging()) {
            run.add_row_start(&out);
            addf(&out, "%f,%f,", (double)current, (double)power);
        } else {
            out = "#############################################\n";
            add_stamp(&out);
            addf(&out, " cac monitor\nSoc Current: %f A\nSoc Power  : %f W\n", (double)current, (double)power);
        }
        uint64_t total = 0;
        for (int b : selected) {
            bool titled = false;
            for (int s = 0; s < rsmu_cac_sig_count(b); s++) {
                if (rsmu_cac_sig_is_reserved(b, s))
                    continue;
                uint32_t a = (uint32_t)rsmu_cac_signal_acc(dev, b, s);
                int g = group_index(b, s, ngroups);
                if (g >= 0)
                    groups[(size_t)g].sum += a;
                if (rsmu_cac_sig_is_exported(b, s)) {
                    if (run.logging()) {
                        addf(&out, "%u,", a);
                    } else {
                        if (!titled)
                            addf(&out, "=======================>%s cac\n", rsmu_cac_name(b));
                        titled = true;
                        addf(&out, "%25s[%6s-%2d]: %u\n", rsmu_cac_sig_name(b, s), rsmu_cac_name(b), s, a);
                    }
                }
                total += a;
            }
        }
        if (!run.logging())
            out += "=======================>cac group\n";
        for (cac_group &g : groups) {
            if (run.logging())
                addf(&out, "%lu,", (unsigned long)g.sum);
            else
                addf(&out, "%36s: %lu\n", g.name ? g.name : "", (unsigned long)g.sum);
            g.sum = 0;
        }
        if (run.logging()) {
            addf(&out, "%lu,%d,\n", (unsigned long)total, run.seq);
            run.write(out);
        } else {
            addf(&out, "%36s: %lu\n", "total", (unsigned long)total);
            fputs(out.c_str(), stdout);
            fflush(stdout);
        }
    } while (run.next());
    return run.end();
}
