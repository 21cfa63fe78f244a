/*
 * Builds the list of CSV columns for a working mask. Each entry pairs a header name with either
 * the byte offset of a value in monitor_snapshot or a getter that returns text. The mask picks the
 * groups, which are appended in a fixed order that becomes the column order, and MON_FULL_CSV adds
 * the ones a short log leaves out. Names with a number in them come from a table built on first
 * use.
 */
#include "monitor-columns.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace {
using record::Column;

// Takes nested members such as pm.v_set. For an array it gives the first element, and callers add
// the index times the element size.
#define SNAP(m) offsetof(monitor_snapshot, m)

// Names of the numbered columns, built once and kept for the process.
struct names {
    std::string rdi[MON_RDIS], ext[MON_EXT_DIODES], mem[MON_MEMS], vr_temp[MON_RAILS], vr_iout[MON_RAILS];
    names()
    {
        char b[32];
        for (int i = 0; i < MON_RDIS; i++) {
            // 32 diodes to a digit, 16 to a side: i = 50 gives digit 1, side r (bit 16 is set) and
            // position 2, so "rdi1r2".
            snprintf(b, sizeof(b), "rdi%d%c%d", i / 32, (i & 16) ? 'r' : 'l', i % 16);
            rdi[i] = b;
        }
        for (int e = 0; e < MON_EXT_DIODES; e++)
            ext[e] = "extdiode" + std::to_string(e);
        for (int c = 0; c < MON_MEMS; c++)
            mem[c] = "mem" + std::to_string(c);
        for (int i = 0; i < MON_RAILS; i++) {
            // Rails are named in pairs: rail 5 becomes "vr2_1_temp".
            snprintf(b, sizeof(b), "vr%d_%d_temp", i / 2, i % 2);
            vr_temp[i] = b;
            snprintf(b, sizeof(b), "vr%d_%d_iout", i / 2, i % 2);
            vr_iout[i] = b;
        }
    }
};
const names &numbered()
{
    // Built on the first call and constant afterwards, so the c_str() pointers handed out stay
    // valid after the functions here return.
    static const names n;
    return n;
}

const char *stamp_of(const void *r)
{
    return static_cast<const monitor_snapshot *>(r)->stamp;
}
const char *sid_of(const void *r)
{
    // A snapshot without a sid yields an empty cell instead of a null string.
    const char *s = static_cast<const monitor_snapshot *>(r)->sid;
    return s ? s : "";
}
const char *tool_version(const void *)
{
    return "0.0.18";
}

struct builder {
    std::vector<Column> cols;
    // csv is an optional print format for the value, used here for the raw codes in hex.
    void at(const char *name, size_t offset, record::Kind kind, const char *csv = nullptr)
    {
        cols.push_back(Column{name, nullptr, csv, (uint32_t)offset, kind, 1.0f, nullptr, nullptr});
    }
    void text(const char *name, const char *(*get)(const void *))
    {
        cols.push_back(Column{name, nullptr, nullptr, 0, record::TEXT, 1.0f, nullptr, get});
    }
    void f32(const char *name, size_t offset) { at(name, offset, record::F32); }
    // Plane p's columns: set voltage (when wanted), telemetry voltage,
    // current, chip power.
    void plane(const char *const n[4], int p, bool with_set)
    {
        // n holds four names even when the set voltage is left out, so the other three keep their
        // indexes. The pm arrays are indexed by plane: p = 1 reads the second float of each.
        if (with_set)
            f32(n[0], SNAP(pm.v_set) + p * sizeof(float));
        f32(n[1], SNAP(pm.v_tel) + p * sizeof(float));
        f32(n[2], SNAP(pm.current) + p * sizeof(float));
        f32(n[3], SNAP(pm.chip_power) + p * sizeof(float));
    }
};

constexpr const char *gfx_plane[] = {"GfxVoltageSet", "GfxVoltageTel", "GfxCurrent", "GfxPower"};
constexpr const char *soc_plane[] = {"SocVoltageSet", "SocVoltageTel", "SocCurrent", "SocPower"};
constexpr const char *mem0_plane[] = {"Mem0VoltageSet", "Mem0VoltageTel", "Mem0Current", "Mem0Power"};
constexpr const char *mem1_plane[] = {"Mem1VoltageSet", "Mem1VoltageTel", "Mem1Current", "Mem1Power"};
// The DTS sensors the log keeps, with their block.
constexpr struct {
    // Position in the snapshot's dts.temp array, not in this table.
    int index;
    const char *name;
} dts_logged[] = {{1, "dts1(soc)"}, {14, "dts14(soc)"}, {20, "dts20(gfx)"}, {40, "dts40(gfx)"}, {53, "dts53(gfx)"}};
constexpr const char *sensor_names[] = {"sensor0", "sensor1", "sensor2"};
} // namespace

const char *monitor_rdi_name(int i)
{
    return numbered().rdi[i].c_str();
}

std::vector<record::Column> monitor_csv_columns(uint32_t m, int mc_count, uint32_t rails)
{
    const names &n = numbered();
    bool full = m & MON_FULL_CSV;
    bool raw = m & MON_RAW_CODES;
    builder b;
    // These two columns are there for every mask; all later ones depend on it.
    b.text("Time", stamp_of);
    b.at("VornID", SNAP(dev), record::I32);
    if (full) {
        b.text("VornSID", sid_of);
        b.text("ToolVersion", tool_version);
    }
    // Either bit brings the hotspot column, in short logs too; its maximum needs MON_HOTSPOT and
    // the full log.
    if (m & (MON_HOTSPOT | MON_RDI_ALL))
        b.f32("HotPot", SNAP(temp.hotspot));
    if ((m & MON_HOTSPOT) && full)
        b.f32("HotPotHist", SNAP(temp.hotspot_max));
    if (m & MON_MEM_HOTSPOT)
        b.at("Hotmem", SNAP(temp.mem_hotspot), record::I32);
    if (m & MON_GFX_FREQ) {
        b.f32("setFreq", SNAP(clk.setting[0]));
        b.f32("Freq", SNAP(clk.trace[0]));
    }
    if ((m & MON_SOC_FREQ) && full)
        b.f32("socFreq", SNAP(clk.trace[1]));
    if ((m & MON_MEM_FREQ) && full)
        b.f32("memFreq", SNAP(clk.trace[3]));
    if (m & MON_GFX_POWER)
        b.plane(gfx_plane, 0, true);
    // The set voltage of this plane and the memory planes appears only in the full log, while the
    // graphics plane always shows its own.
    if (m & MON_SOC_POWER)
        b.plane(soc_plane, 1, full);
    if (m & MON_MEM_POWER) {
        b.plane(mem0_plane, 2, full);
        b.plane(mem1_plane, 3, full);
    }
    if (m & MON_BOARD_POWER) {
        b.f32("ChipPower", SNAP(pm.chip_power_total));
        b.f32("BoardPower", SNAP(pm.board_power_total));
    }
    if ((m & MON_RDI_ALL) && full)
        for (int i = 0; i < MON_RDIS; i++) {
            // Diode 3 lies 12 bytes past the start of the array, at four bytes a float.
            b.f32(n.rdi[i].c_str(), SNAP(temp.rdi) + i * sizeof(float));
            // The raw code directly follows its own temperature; as each such column is headed
            // "z", only its position tells which diode it belongs to.
            if (raw)
                b.at("z", SNAP(temp.rdi_z) + i * sizeof(uint32_t), record::X32, "%x");
        }
    if ((m & MON_EXT_DIODE) && full)
        for (int e = 0; e < MON_EXT_DIODES; e++) {
            b.f32(n.ext[e].c_str(), SNAP(temp.ext) + e * sizeof(float));
            if (raw)
                b.at("z", SNAP(temp.ext_z) + e * sizeof(uint32_t), record::X32, "%x");
        }
    // The loop stops at the smaller of the controller count and MON_MEMS, so a larger count cannot
    // run past the name table. The rails below are bounded the same way.
    if ((m & MON_MEM_ALL) && full)
        for (int c = 0; c < mc_count && c < MON_MEMS; c++)
            b.at(n.mem[c].c_str(), SNAP(temp.mem) + c * sizeof(int), record::I32);
    // Needs both regulator bits and the full log; temperature and output current then alternate
    // rail by rail.
    if ((m & MON_VR_ON) && (m & MON_VR_IOUT) && full)
        for (uint32_t i = 0; i < rails && i < MON_RAILS; i++) {
            b.f32(n.vr_temp[i].c_str(), SNAP(vr.temperature) + i * sizeof(float));
            b.f32(n.vr_iout[i].c_str(), SNAP(vr.current_out) + i * sizeof(float));
        }
    if (m & MON_DTS)
        for (auto &d : dts_logged)
            b.f32(d.name, SNAP(dts.temp) + d.index * sizeof(float));
    if (m & MON_SENSOR)
        for (int s = 0; s < 3; s++)
            b.f32(sensor_names[s], SNAP(temp.sensor) + s * sizeof(float));
    // Appended last, so the sequence number closes each full row whatever groups come before it.
    if (full)
        b.at("seq", SNAP(seq), record::I32);
    return b.cols;
}
