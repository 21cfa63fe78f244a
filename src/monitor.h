// The monitor: the settings record every part of it shares, the bits of the
// display mask with their help texts, and the working mask the CSV log
// chooses its columns by.
#pragma once
#include <cstdint>
#include <span>

#include "smn/smn_view.h"

// Bits of monitor_mask.
enum : uint32_t {
    MON_GFX_FREQ = 0x1,
    MON_MEM_FREQ = 0x2,
    MON_SOC_FREQ = 0x4,
    MON_OTHER_FREQ = 0x8,
    MON_FREQ_ANY = 0xF,
    MON_HOTSPOT = 0x10,
    MON_RDI_ALL = 0x20,
    MON_MEM_HOTSPOT = 0x40,
    MON_MEM_ALL = 0x80,
    MON_GFX_POWER = 0x100,
    MON_SOC_POWER = 0x200,
    MON_MEM_POWER = 0x400,
    MON_BOARD_POWER = 0x800,
    MON_POWER_ANY = 0xF00,
    MON_VR_TEMP = 0x1000,
    MON_VR_VIN = 0x2000,
    MON_VR_VOUT = 0x4000,
    MON_VR_IIN = 0x8000,
    MON_VR_IOUT = 0x10000,
    MON_VR_PIN = 0x20000,
    MON_VR_POUT = 0x40000,
    MON_VR_ANY = 0x7F000,
    MON_VR_ON = 0x80000,
    MON_CLOCK_STATUS = 0x100000,
    MON_EXT_DIODE = 0x200000,
    MON_RAW_CODES = 0x400000,
    MON_FLOOR_PLAN = 0x800000,
    MON_FULL_CSV = 0x1000000,
    MON_DTS = 0x2000000,
    MON_DTS_CPO = 0x4000000,
    MON_SENSOR = 0x8000000,
};

// The numeric default; without --monitor-mask the command adds MON_MEM_ALL.
constexpr uint32_t MON_MASK_DEFAULT = 0xF7F;

// One bit of the help's mask list. text null: a bit the help does not list
// (set by a mode or at run time). The regulator-plane text has a %s for the
// rail's name.
struct monitor_mask_bit {
    uint32_t bit;
    const char *text;
    bool enabled; // the help's "enable" (true) or "disable"
};
std::span<const monitor_mask_bit> monitor_mask_bits();

struct monitor_config {
    const char *sid = nullptr;      // serial string (read_sid unless -S)
    const char *csv_file = nullptr; // null: no CSV
    const char *prom_file = nullptr; // exposition file for a metrics collector, or null
    const char *json_file = nullptr; // JSON lines ("-": standard output), or null
    uint32_t interval = 10;         // ms
    uint32_t monitor_mask = MON_MASK_DEFAULT;
    uint32_t flush = 0;
    uint32_t grab_count = 0; // 0: no limit
    int no_display = 0;
    int mini_output = 0;
    int debug = 0;
    uint32_t board_type = 0; // 0: detect
    uint8_t skip_mem = 0;
    uint8_t show_node = 0;
};

// The mask the readings and displays use: the given mask unchanged, or the
// default with MON_MEM_ALL when the user gave none.
uint32_t monitor_effective_mask(uint32_t mask, bool user_mask);

// The mask the CSV log chooses its columns by: the full-columns bit added,
// and with mini output the lists folded into their hotspots and dropped.
uint32_t monitor_working_mask(const monitor_config &cfg);

// ---------------------------------------------------------------------------
// Per-cycle readings. Zeroed once at the start of a run and reused: a value a
// cycle does not read keeps its last value. Frequencies in MHz.

constexpr int MON_CLOCKS = 14;
constexpr int MON_RDIS = 96;
constexpr int MON_EXT_DIODES = 3;
constexpr int MON_MEMS = 64;
constexpr int MON_PLANES = 6;
constexpr int MON_RAILS = 16;
constexpr int MON_DTS_SENSORS = 59;
constexpr float MON_SENSOR_FAILED = -30.0f;

struct clock_info {
    const char *name[MON_CLOCKS];
    float setting[MON_CLOCKS], trace[MON_CLOCKS], vco[MON_CLOCKS], dfs[MON_CLOCKS], refclk[MON_CLOCKS];
    uint32_t fsm_status[MON_CLOCKS], status[MON_CLOCKS];
    int deep_sleep[MON_CLOCKS];
};

struct temperature_info {
    float hotspot, rdi_min, hotspot_min, hotspot_max;
    float rdi[MON_RDIS];
    uint32_t rdi_z[MON_RDIS];
    // 1 when this cycle's status word of the remote diode held a reading
    // (its valid bit set); rdi[] shows 0 without one.
    uint8_t rdi_valid[MON_RDIS];
    float ext[MON_EXT_DIODES];
    uint32_t ext_z[MON_EXT_DIODES];
    // 1 when this cycle's conversion of the external diode gave a code
    // inside the converter's range; ext[] is shown and logged either way.
    uint8_t ext_valid[MON_EXT_DIODES];
    int mem[MON_MEMS];
    int mem_hotspot;
    float sensor[3];
};

struct pm_info {
    float v_set[MON_PLANES], v_tel[MON_PLANES], current[MON_PLANES];
    float chip_power[MON_PLANES], vr_power[MON_PLANES], ir_loss[MON_PLANES];
    const char *plane_name[MON_PLANES];
    float chip_power_total, board_power_total, ir_loss_total;
    float scale_a, scale_b;
    uint8_t svi3;
    int board_type;
};

struct vr_info {
    uint8_t enable[MON_RAILS];
    uint8_t pmbus_addr[MON_RAILS];
    int vout_mode[MON_RAILS];
    float iout_gain[MON_RAILS], iout_offset[MON_RAILS];
    const char *name[MON_RAILS];
    float temperature[MON_RAILS], power_in[MON_RAILS], power_out[MON_RAILS];
    float current_in[MON_RAILS], current_out[MON_RAILS], voltage_in[MON_RAILS], voltage_out[MON_RAILS];
    int vr_type[MON_RAILS];
    // The MON_VR_* bits of the readings this cycle took from the rail (a
    // power also when worked out from a voltage and a current that were
    // read). A clear bit: the read failed or the rail was skipped, and the
    // value above is the last good one (0 before it), as shown and logged.
    uint32_t valid[MON_RAILS];
    uint8_t vout_mode_read[MON_RAILS]; // the output mode the voltage is decoded with was read
    uint32_t plane_count;
    int board_type;
};

struct dts_info {
    float max, min, max_hold;
    float temp[MON_DTS_SENSORS];
    uint32_t cpo[MON_DTS_SENSORS];
};

// Highest (from 0.0) and lowest (from 999.0) of n readings: the range a
// cycle reports for a sensor array.
inline void monitor_range(const float *v, int n, float *hi, float *lo)
{
    *hi = 0.0f;
    *lo = 999.0f;
    for (int i = 0; i < n; i++) {
        if (v[i] > *hi)
            *hi = v[i];
        if (v[i] < *lo)
            *lo = v[i];
    }
}

// Clocks (monitor-clock.cpp).
bool clock_grab_needed(uint32_t id, uint32_t mask);
void clock_info_init(clock_info *ci);
// The grabs of one cycle may share one view of the device (smn_view.h), so
// a register that several readings look at is read once per cycle; without
// one each grab takes its own.
void grab_clock_info(int dev, clock_info *ci, uint32_t mask, smn_view *view = nullptr);

// Temperatures and the board sensor (monitor-temp.cpp).
void grab_temperature_info(int dev, temperature_info *ti, uint32_t mask, int reset_mode, smn_view *view = nullptr);
int grap_sensor_info(int dev, temperature_info *ti);

// Supply planes (monitor-power.cpp). plane 4: the board totals.
bool pm_grab_is_needed(int plane, uint32_t mask);
bool pm_display_is_needed(int plane, uint32_t mask);
bool board_is_svi3(uint32_t board);
void pm_info_init(int dev, pm_info *pm, uint32_t board, uint8_t skip_mem);
void grab_pm_info(int dev, pm_info *pm, uint32_t mask, int debug, smn_view *view = nullptr);

// Regulator rails (monitor-vr.cpp). overrides: eight regulator addresses,
// 0 = the catalogue's.
void vr_info_init(int dev, vr_info *vr, uint32_t board, const uint8_t overrides[8], uint32_t mask);
void grab_mz_vr_info(int dev, vr_info *vr, uint32_t mask);
// The page a rail is read on for a board, or -1 for none.
int vr_rail_page(uint32_t board, uint32_t rail);
float vr_correct_vout(uint32_t board, uint32_t rail, float v);
float vr_correct_iout(uint32_t board, uint32_t rail, float a);

// DTS (monitor-dts.cpp).
void grab_dts_info(int dev, dts_info *di, uint32_t mask);

// ---------------------------------------------------------------------------
// One cycle's readings with what the CSV row says about the cycle itself.
struct monitor_snapshot {
    char stamp[40];          // "[YYYY-MM-DD hh:mm:ss.mmm]"
    int dev;                 // device index
    const char *sid;         // serial string ("" when null)
    int seq;                 // cycle number from 0
    clock_info clk;
    temperature_info temp;
    pm_info pm;
    vr_info vr;
    dts_info dts;
};

// ---------------------------------------------------------------------------
// Displays: what a cycle prints on the terminal, chosen by the mask.
void display_clock_info(const clock_info *ci, uint32_t mask);
void display_clock_fsm_status(const clock_info *ci, uint32_t mask);
void display_temperature_info(const temperature_info *ti, uint32_t mask);
void display_sensor_info(const temperature_info *ti);
void display_power_info(const pm_info *pm, uint32_t mask);
void display_vr_info(const vr_info *vr, uint32_t mask);
void display_dts_info(const dts_info *di, uint32_t mask);

// The monitor's snapshot loop (modes 0 to 3 and 9): one snapshot per
// interval, shown and logged, until the interval is 0, the grab count is
// reached, the over-temperature guard trips or a stop is requested.
// overrides: eight regulator addresses, 0 = the catalogue's. With the
// regulator bit the loop holds pad 16 low from after the CSV file is created
// to the end, and waits wait_vr ms first (a tenth of it unless the board is
// of family 3 or 4). 0, -1 (the CSV file could not be created or a row was
// lost), or -signo after a stop (the CSV then holds whole rows only, synced
// and closed).
int monitor_pm_info(int dev, const monitor_config &cfg, const uint8_t overrides[8], int reset_mode, uint32_t wait_vr);

// The diode floor plan: 19 rows of 13 cells, each an RDI index or -1.
constexpr int MON_PLAN_ROWS = 19, MON_PLAN_COLS = 13;
int monitor_plan_cell(int row, int col);
