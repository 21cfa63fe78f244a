#include "tool_table_ring.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "firmware.h"
#include "pmfw_settings.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "sim.h"
#include "tool_table.h"

namespace sim {

static MonitorRing &ring(Device &d)
{
    return d.block<MonitorRing>();
}

static double wall_s()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + tv.tv_usec * 1e-6;
}

uint64_t ring_produced(const MonitorRing &r, double now)
{
    if (!r.on)
        return r.produced_off;
    double n = std::floor((now - r.on_at) * (double)r.rate);
    uint64_t p = r.base + r.stepped + (n > 0 ? (uint64_t)n : 0);
    if (r.run_end >= 0 && p > (uint64_t)r.run_end)
        p = (uint64_t)r.run_end;
    return p;
}

uint64_t ring_waiting(const MonitorRing &r, double now)
{
    uint64_t p = ring_produced(r, now);
    return p > r.consumed ? p - r.consumed : 0;
}

static bool ring_running(const MonitorRing &r, uint64_t produced)
{
    return r.on && !(r.run_end >= 0 && produced >= (uint64_t)r.run_end);
}

// Records waiting beyond the capacity have been overwritten: they are lost.
// True when some were.
static bool ring_overwrite(MonitorRing &r, double now)
{
    uint64_t p = ring_produced(r, now);
    uint64_t waiting = ring_waiting(r, now);
    if (waiting <= r.capacity)
        return false;
    r.lost += waiting - r.capacity;
    r.consumed = p - r.capacity;
    return true;
}

// A new run: an empty ring, the seqId going on from the last run.
static void ring_start_run(MonitorRing &r, double now, double wall)
{
    r.seq_base += (int64_t)(r.on ? ring_produced(r, now) : r.produced_off);
    r.produced_off = 0;
    r.base = 0;
    r.stepped = 0;
    r.consumed = 0;
    r.lost_at_last_copy = false;
    r.run_end = r.run;
    r.on = true;
    r.on_at = now;
    r.wall_on = wall;
}

uint32_t ring_status(const MonitorRing &r, double now)
{
    if (r.hang)
        return MONITOR_RING_STATUS_HANG;
    uint64_t p = ring_produced(r, now);
    uint64_t waiting = ring_waiting(r, now);
    bool running = ring_running(r, p);
    uint32_t v = 0;
    v = FIELD_DP32(v, MONITOR_RING_STATUS, RUNNING, running);
    v = FIELD_DP32(v, MONITOR_RING_STATUS, DATA, waiting > 0);
    v = FIELD_DP32(v, MONITOR_RING_STATUS, FINISHED, !running && waiting == 0);
    // Records were lost: waiting ones are being overwritten now, or the last
    // transfer found some overwritten (shown until the next transfer).
    v = FIELD_DP32(v, MONITOR_RING_STATUS, OVERRUN, waiting > r.capacity || r.lost_at_last_copy);
    return v;
}

// One sample: the k-th record of the run. The values follow slow waves, as a
// device under a steady load does.
static void fill_record(const MonitorRing &r, uint64_t k, bool bad_time, uint8_t *out)
{
    MonitorRecord_t m;
    memset(&m, 0, sizeof(m));
    double ph = (double)k * 0.05;
    double w = std::sin(ph), w2 = std::cos(ph * 0.7);
    m.systime = bad_time ? INT64_MAX : (int64_t)(r.wall_on + (double)k / (double)(r.rate ? r.rate : 1));
    m.seqId = r.seq_base + (int64_t)k;
    m.C_gfx = (float)(180.0 + 25.0 * w);
    m.C_soc = (float)(30.0 + 3.0 * w2);
    m.C_mem0 = (float)(15.5 + 1.5 * w);
    m.C_mem1 = (float)(15.0 + 1.5 * w2);
    m.Vset_gfx = 0.85f;
    m.Vset_soc = 0.75f;
    m.V_gfx = (float)(0.84 - 0.01 * w);
    m.V_soc = (float)(0.748 - 0.002 * w2);
    m.V_mem0 = 1.1875f;
    m.V_mem1 = 1.1875f;
    m.T_hot = (float)(58.0 + 4.0 * w);
    m.T_hbm = (float)(50.0 + 2.0 * w2);
    m.T_avg = (float)(52.0 + 3.0 * w);
    m.T_edge = (float)(45.5 + 2.5 * w);
    m.F_gfx = (float)(1700.0 - 50.0 * (w > 0.8 ? 1 : 0));
    m.Ftarge_gfx = 1700.0f;
    m.Ftarge_soc = 800.0f;
    m.gcbusy = (float)(87.5 + 10.0 * w2);
    m.cu_num = 120;
    m.user_event = (int32_t)(k / 100);
    m.cks_lock = 1;
    m.dd_lock = w > 0.9 ? 0 : 1;
    m.gfx_vco = 6800.0f;
    m.gfx_dfs1_div = 4.0f;
    m.socketpower = (float)(235.0 + 30.0 * w);
    m.cardpower = (float)(260.0 + 32.0 * w);
    memcpy(out, &m, sizeof(m));
}

// Message 9 on table 10: the waiting records, oldest first, as many as the
// area holds; records the ring overwrote before they were moved are lost.
static uint32_t copy_out(Device &d, uint8_t *area, uint64_t area_size, uint32_t *count)
{
    MonitorRing &r = ring(d);
    double now = now_s();
    r.lost_at_last_copy = ring_overwrite(r, now);
    uint64_t waiting = ring_waiting(r, now);
    r.transfers++;
    if (r.zero_count > 0) {
        r.zero_count--;
        *count = 0;
        return SMU_RESP_OK;
    }
    uint64_t n = std::min<uint64_t>(waiting, area_size / MONITOR_RECORD_SIZE);
    for (uint64_t i = 0; i < n; i++) {
        bool bad = r.badtime > 0;
        if (bad)
            r.badtime--;
        fill_record(r, r.consumed + i, bad, area + i * MONITOR_RECORD_SIZE);
    }
    r.consumed += n;
    uint64_t bytes = n * MONITOR_RECORD_SIZE;
    if (r.ragged > 0) {
        r.ragged--;
        // Half of the next sample, cut off.
        uint8_t rec[MONITOR_RECORD_SIZE];
        fill_record(r, r.consumed, false, rec);
        uint64_t part = std::min<uint64_t>(MONITOR_RECORD_SIZE / 2, area_size - bytes);
        memcpy(area + bytes, rec, part);
        bytes += part ? part : 1;
    }
    if (r.oversize > 0) {
        r.oversize--;
        bytes = area_size + 4 * MONITOR_RECORD_SIZE;
    }
    *count = (uint32_t)std::min<uint64_t>(bytes, UINT32_MAX);
    return SMU_RESP_OK;
}

// Message 89: the monitor on (argument non-zero) or off. Switching on starts
// a new run with an empty ring (also when the last run ended by itself and
// was never switched off); the seqId goes on from the last run. This
// handler replaces the plain on/off switch of the firmware settings block
// (registered earlier) and keeps that setting in step.
static uint32_t msg_monitor_enable(Device &d, Message &m)
{
    MonitorRing &r = ring(d);
    d.block<PmfwSettings>().monitor_on = m.args[0] != 0;
    double now = now_s();
    if (m.args[0]) {
        r.enables++;
        if (!r.on || !ring_running(r, ring_produced(r, now)))
            ring_start_run(r, now, wall_s());
    } else {
        r.disables++;
        if (r.on) {
            r.produced_off = ring_produced(r, now);
            r.on = false;
        }
    }
    return SMU_RESP_OK;
}

static void attach(Device &d)
{
    d.block<ToolTables>().producers[TABLE_MONITOR] = copy_out;
    d.on_read(R_MONITOR_RING_STATUS, [](Device &dv, uint32_t) {
        MonitorRing &r = ring(dv);
        double now = now_s();
        if (!dv.quiet && ring_running(r, ring_produced(r, now)))
            r.stepped += r.per_read; // the tool's reads step the run, not the control socket's
        return ring_status(r, now);
    });
    d.on_read(R_MONITOR_RING_RDPTR, [](Device &dv, uint32_t) {
        MonitorRing &r = ring(dv);
        return (uint32_t)(r.consumed % r.capacity);
    });
    d.on_read(R_MONITOR_RING_WRPTR, [](Device &dv, uint32_t) {
        MonitorRing &r = ring(dv);
        return (uint32_t)(ring_produced(r, now_s()) % r.capacity);
    });
    register_message(MSG_TYPE1, MSG_MONITOR_ENABLE, msg_monitor_enable);
}

static BlockRegistrar reg("tool_table_ring", attach);

// ring DEV                                  state of the ring
// ring DEV rate HZ | per-read N | run N|forever | capacity N
// ring DEV fault zero|ragged|oversize|badtime [N] | hang on|off | clear
static std::string cmd_ring(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    MonitorRing &r = ring(*d);
    uint64_t n = 1;
    if (a.size() == 2) {
        double now = now_s();
        char b[512];
        snprintf(b, sizeof(b),
                 "%s rate %llu per-read %llu run %s capacity %llu produced %llu consumed %llu lost %llu seq %lld enables %llu "
                 "disables %llu transfers %llu status 0x%x",
                 r.on ? "on" : "off", (unsigned long long)r.rate, (unsigned long long)r.per_read,
                 r.run < 0 ? "forever" : std::to_string(r.run).c_str(), (unsigned long long)r.capacity,
                 (unsigned long long)ring_produced(r, now), (unsigned long long)r.consumed,
                 (unsigned long long)r.lost, (long long)(r.seq_base + (int64_t)r.consumed),
                 (unsigned long long)r.enables, (unsigned long long)r.disables, (unsigned long long)r.transfers,
                 ring_status(r, now));
        return ok(b);
    }
    if (a.size() == 4 && a[2] == "rate" && parse_number(a[3], &n) && n <= 10000000) {
        // The run goes on at the new rate from the samples taken so far.
        double now = now_s();
        if (r.on) {
            r.base = ring_produced(r, now);
            r.stepped = 0;
            r.on_at = now;
        }
        r.rate = n;
        return ok();
    }
    if (a.size() == 4 && a[2] == "per-read" && parse_number(a[3], &n) && n <= 1000000) {
        r.per_read = n;
        return ok();
    }
    if (a.size() == 4 && a[2] == "run") {
        int64_t run = -1;
        if (a[3] == "forever" || (parse_number(a[3], &n) && n <= (uint64_t)INT64_MAX)) {
            if (a[3] != "forever")
                run = (int64_t)n;
            // A run still going stops at the new length, or now if it has
            // already produced more (what it produced stays produced); a run
            // that has ended stays ended, the next one takes the new length.
            double now = now_s();
            uint64_t p = ring_produced(r, now);
            r.run = run;
            if (ring_running(r, p))
                r.run_end = run >= 0 && (uint64_t)run < p ? (int64_t)p : run;
            return ok();
        }
    }
    if (a.size() == 4 && a[2] == "capacity" && parse_number(a[3], &n) && n > 0 && n <= 1000000) {
        // A smaller ring keeps the newest records it can hold; the older
        // waiting ones are overwritten now, as the firmware would.
        r.capacity = n;
        if (ring_overwrite(r, now_s()))
            r.lost_at_last_copy = true;
        return ok();
    }
    if (a.size() >= 4 && a[2] == "fault") {
        const std::string &k = a[3];
        if (k == "clear" && a.size() == 4) {
            r.zero_count = r.ragged = r.oversize = r.badtime = 0;
            r.hang = false;
            return ok();
        }
        if (k == "hang" && a.size() == 5 && parse_on_off(a[4], &r.hang))
            return ok();
        int *sw = k == "zero" ? &r.zero_count : k == "ragged" ? &r.ragged : k == "oversize" ? &r.oversize
                : k == "badtime" ? &r.badtime : nullptr;
        if (sw && (a.size() == 4 || (a.size() == 5 && parse_number(a[4], &n) && n <= INT_MAX))) {
            *sw = (int)n;
            return ok();
        }
    }
    return usage();
}

static ControlRegistrar r_ring("ring",
                               "ring DEV [rate HZ | per-read N | run N|forever | capacity N | fault zero|ragged|oversize|badtime [N] "
                               "| fault hang on|off | fault clear]   the firmware's monitor ring",
                               cmd_ring);

} // namespace sim
