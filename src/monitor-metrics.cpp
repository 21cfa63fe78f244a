// The monitor snapshot's gauges: one table of what is exported, under which
// name and unit, walked once per snapshot for every machine-readable output.
#include "monitor-metrics.h"
#include "monitor-columns.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Which array of the snapshot a family runs over, and so what its label is.
enum source : uint8_t {
    ONE,    // one value, no label
    CLOCK,  // the clocks the mask reads, label clock
    PLANE,  // the supply planes shown, label plane
    RAIL,   // the enabled regulator rails, labels rail and name
    DIODE,  // the remote diodes, label diode
    EXT,    // the external diodes, label diode
    MEMORY, // the memory stacks, label stack
    DTS,    // the digital sensors, label sensor
    SENSOR, // the board sensor's channels, label channel
};

enum kind : uint8_t { F32, I32 };

struct metric_def {
    const char *name;
    const char *help;
    source src;
    uint32_t mask; // the family is read when any of these bits is set
    size_t offset; // of the value (of element 0 for an array)
    kind k;
    double scale;  // to the base unit
};

#define SNAP(m) offsetof(monitor_snapshot, m)
constexpr double MHZ = 1e6;

constexpr metric_def defs[] = {
    {"kestrel_clock_setting_hertz", "Frequency the clock is programmed to.", CLOCK, MON_FREQ_ANY, SNAP(clk.setting), F32, MHZ},
    {"kestrel_clock_frequency_hertz", "Frequency the clock's tracer counts.", CLOCK, MON_FREQ_ANY, SNAP(clk.trace), F32, MHZ},
    {"kestrel_clock_deep_sleep", "1 while the clock is in deep sleep.", CLOCK, MON_FREQ_ANY, SNAP(clk.deep_sleep), I32, 1},
    {"kestrel_hotspot_celsius", "Hottest die temperature.", ONE, MON_HOTSPOT | MON_RDI_ALL, SNAP(temp.hotspot), F32, 1},
    {"kestrel_hotspot_max_celsius", "Highest hotspot temperature since the run began.", ONE, MON_HOTSPOT, SNAP(temp.hotspot_max), F32, 1},
    {"kestrel_diode_temperature_celsius", "Remote diode temperature.", DIODE, MON_RDI_ALL, SNAP(temp.rdi), F32, 1},
    {"kestrel_external_diode_temperature_celsius", "External diode temperature.", EXT, MON_EXT_DIODE, SNAP(temp.ext), F32, 1},
    {"kestrel_memory_hotspot_celsius", "Hottest memory stack temperature.", ONE, MON_MEM_HOTSPOT, SNAP(temp.mem_hotspot), I32, 1},
    {"kestrel_memory_temperature_celsius", "Memory stack temperature.", MEMORY, MON_MEM_ALL, SNAP(temp.mem), I32, 1},
    {"kestrel_plane_voltage_setting_volts", "Voltage the supply plane is set to.", PLANE, MON_POWER_ANY, SNAP(pm.v_set), F32, 1},
    {"kestrel_plane_voltage_volts", "Supply plane voltage from its telemetry.", PLANE, MON_POWER_ANY, SNAP(pm.v_tel), F32, 1},
    {"kestrel_plane_current_amperes", "Supply plane current.", PLANE, MON_POWER_ANY, SNAP(pm.current), F32, 1},
    {"kestrel_plane_power_watts", "Power the chip draws from the supply plane.", PLANE, MON_POWER_ANY, SNAP(pm.chip_power), F32, 1},
    {"kestrel_plane_ir_loss_watts", "Power lost between the regulator and the chip.", PLANE, MON_POWER_ANY, SNAP(pm.ir_loss), F32, 1},
    {"kestrel_plane_regulator_power_watts", "Power the plane's regulator delivers.", PLANE, MON_POWER_ANY, SNAP(pm.vr_power), F32, 1},
    {"kestrel_chip_power_watts", "Power of the chip, all planes.", ONE, MON_BOARD_POWER, SNAP(pm.chip_power_total), F32, 1},
    {"kestrel_board_power_watts", "Power of the board.", ONE, MON_BOARD_POWER, SNAP(pm.board_power_total), F32, 1},
    {"kestrel_regulator_temperature_celsius", "Regulator rail temperature.", RAIL, MON_VR_TEMP, SNAP(vr.temperature), F32, 1},
    {"kestrel_regulator_input_voltage_volts", "Regulator rail input voltage.", RAIL, MON_VR_VIN, SNAP(vr.voltage_in), F32, 1},
    {"kestrel_regulator_output_voltage_volts", "Regulator rail output voltage.", RAIL, MON_VR_VOUT, SNAP(vr.voltage_out), F32, 1},
    {"kestrel_regulator_input_current_amperes", "Regulator rail input current.", RAIL, MON_VR_IIN, SNAP(vr.current_in), F32, 1},
    {"kestrel_regulator_output_current_amperes", "Regulator rail output current.", RAIL, MON_VR_IOUT, SNAP(vr.current_out), F32, 1},
    {"kestrel_regulator_input_power_watts", "Regulator rail input power.", RAIL, MON_VR_PIN, SNAP(vr.power_in), F32, 1},
    {"kestrel_regulator_output_power_watts", "Regulator rail output power.", RAIL, MON_VR_POUT, SNAP(vr.power_out), F32, 1},
    {"kestrel_dts_temperature_celsius", "Digital temperature sensor reading.", DTS, MON_DTS, SNAP(dts.temp), F32, 1},
    {"kestrel_board_sensor_temperature_celsius", "Board temperature sensor channel.", SENSOR, MON_SENSOR, SNAP(temp.sensor), F32, 1},
    {"kestrel_monitor_sequence", "Number of the snapshot in this run, from 0.", ONE, ~0u, SNAP(seq), I32, 1},
};

// A float reading as the decimal it was shown as (shortest form), then in
// the base unit: 0.85 V stays 0.85, not 0.8500000238.
double base_unit(float v, double scale)
{
    char b[32];
    auto r = std::to_chars(b, b + sizeof(b) - 1, v);
    *r.ptr = 0;
    double d = strtod(b, nullptr) * scale;
    if (scale == 1 || !std::isfinite(d))
        return d;
    snprintf(b, sizeof(b), "%.9g", d);
    return strtod(b, nullptr);
}

double value_at(const monitor_snapshot &s, const metric_def &d, int i)
{
    const char *base = reinterpret_cast<const char *>(&s) + d.offset;
    if (d.k == I32) {
        int v;
        memcpy(&v, base + i * sizeof(int), sizeof(v));
        return v * d.scale;
    }
    float v;
    memcpy(&v, base + i * sizeof(float), sizeof(v));
    return base_unit(v, d.scale);
}

void add(metric_family &f, const monitor_snapshot &s, const metric_def &d, int i,
         std::vector<std::pair<std::string, std::string>> labels, bool valid = true)
{
    metric_sample m;
    m.labels = std::move(labels);
    m.value = value_at(s, d, i);
    m.valid = valid && std::isfinite(m.value);
    f.samples.push_back(std::move(m));
}

void fill(metric_family &f, const monitor_snapshot &s, const metric_def &d, uint32_t mask, int mc_count)
{
    switch (d.src) {
    case ONE:
        // The memory hotspot is the hottest stack read; with no stack read
        // (each reads 0 without a valid sensor) there is none.
        add(f, s, d, 0, {}, d.offset != SNAP(temp.mem_hotspot) || s.temp.mem_hotspot != 0);
        break;
    case CLOCK:
        for (uint32_t id = 0; id < MON_CLOCKS; id++)
            if (clock_grab_needed(id, mask))
                add(f, s, d, (int)id, {{"clock", s.clk.name[id] ? s.clk.name[id] : std::to_string(id)}});
        break;
    case PLANE:
        for (int p = 0; p < (s.pm.svi3 ? 3 : 4); p++)
            if (pm_display_is_needed(p, mask))
                add(f, s, d, p, {{"plane", s.pm.plane_name[p] ? s.pm.plane_name[p] : std::to_string(p)}});
        break;
    case RAIL:
        if (!(mask & MON_VR_ON))
            break;
        for (uint32_t i = 0; i < s.vr.plane_count && i < MON_RAILS; i++) {
            if (!s.vr.enable[i])
                continue;
            char id[32];
            snprintf(id, sizeof(id), "vr%u_%u", i / 2, i % 2);
            // Each rail family stands for one regulator reading (its mask bit).
            add(f, s, d, (int)i, {{"rail", id}, {"name", s.vr.name[i] ? s.vr.name[i] : ""}},
                (s.vr.valid[i] & d.mask) != 0);
        }
        break;
    case DIODE:
        for (int i = 0; i < MON_RDIS; i++)
            add(f, s, d, i, {{"diode", monitor_rdi_name(i)}}, s.temp.rdi_valid[i] != 0);
        break;
    case EXT:
        for (int e = 0; e < MON_EXT_DIODES; e++)
            add(f, s, d, e, {{"diode", "extdiode" + std::to_string(e)}}, s.temp.ext_valid[e] != 0);
        break;
    case MEMORY:
        // A stack without a valid sensor reads 0.
        for (int c = 0; c < mc_count && c < MON_MEMS; c++)
            add(f, s, d, c, {{"stack", "mem" + std::to_string(c)}}, s.temp.mem[c] != 0);
        break;
    case DTS:
        for (int i = 0; i < MON_DTS_SENSORS; i++)
            add(f, s, d, i, {{"sensor", "dts" + std::to_string(i)}});
        break;
    case SENSOR:
        for (int c = 0; c < 3; c++)
            add(f, s, d, c, {{"channel", std::to_string(c)}}, s.temp.sensor[c] != MON_SENSOR_FAILED);
        break;
    }
}

} // namespace

std::vector<metric_family> monitor_metrics(const monitor_snapshot &s, uint32_t mask, int mc_count)
{
    std::vector<metric_family> out;
    for (const metric_def &d : defs) {
        if (!(mask & d.mask))
            continue;
        metric_family f{d.name, d.help, {}};
        fill(f, s, d, mask, mc_count);
        if (!f.samples.empty())
            out.push_back(std::move(f));
    }
    return out;
}
