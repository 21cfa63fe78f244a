// The temperature readings of a monitor cycle: hotspot, remote diodes,
// memory stacks, external diodes and the board's temperature sensor.
#include <cstdio>

#include "libsmu/hw/misc/sensor.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/hw/thermal/thermal_regs.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "libsmu/util/fixed.h"
#include "monitor.h"

namespace {
// An external diode's code at either end of the converter's range is no
// measurement: 0 is a conversion that never ran (or a shorted diode, or a
// failed register read), full scale an open diode (or a read of nothing,
// all ones).
bool ext_code_in_range(uint32_t z)
{
    return z != 0 && z != R_THM_EXT_DATA_Z_MASK >> R_THM_EXT_DATA_Z_SHIFT;
}

void grab_memory(int dev, temperature_info *ti, smn_view *view)
{
    int m = get_mc_count(), r = get_mem_rdi_count();
    bool split = m != r;
    ti->mem_hotspot = 0;
    for (int c = 0; c < m && c < MON_MEMS; c++) {
        bool valid = mem_rdi_is_vailed(c);
        if (split && c + m < MON_MEMS && !valid && !mem_rdi_is_vailed(c + m)) {
            ti->mem[c] = ti->mem[c + m] = 0;
            continue;
        }
        if (!valid) {
            // A reading of an invalid controller would be thrown away: none
            // is made.
            if (!split)
                ti->mem[c] = 0;
            continue;
        }
        ti->mem[c] = (int)get_memory_temperature(dev, c, view);
        if (ti->mem[c] > ti->mem_hotspot)
            ti->mem_hotspot = ti->mem[c];
    }
}
} // namespace

void grab_temperature_info(int dev, temperature_info *ti, uint32_t mask, int reset_mode, smn_view *view)
{
    // The stacks share the firmware status and its temperature word.
    smn_view own;
    if (!view)
        view = &own;
    ti->hotspot = 0;
    if (mask & MON_HOTSPOT)
        get_hotpot_temperature_info(dev, &ti->hotspot, &ti->hotspot_min, &ti->hotspot_max, nullptr, reset_mode);
    if (mask & MON_RDI_ALL) {
        for (int i = 0; i < MON_RDIS; i++) {
            ti->rdi[i] = get_rdi_temp(dev, i, &ti->rdi_z[i]);
            // The code is 0 for a status word without its valid bit (or a
            // failed read); a conversion at the bottom of the range is no
            // measurement either, as for the external diodes.
            ti->rdi_valid[i] = ti->rdi_z[i] != 0;
        }
        float hi, lo;
        monitor_range(ti->rdi, MON_RDIS, &hi, &lo);
        ti->rdi_min = lo;
        ti->hotspot = hi;
        if (hi > ti->hotspot_max)
            ti->hotspot_max = hi;
    }
    if (mask & (MON_MEM_HOTSPOT | MON_MEM_ALL))
        grab_memory(dev, ti, view);
    if (mask & MON_EXT_DIODE)
        for (int e = 0; e < MON_EXT_DIODES; e++) {
            ti->ext[e] = get_ext_tdiode_temperature(dev, e, &ti->ext_z[e]);
            ti->ext_valid[e] = ext_code_in_range(ti->ext_z[e]);
        }
}

int grap_sensor_info(int dev, temperature_info *ti)
{
    for (uint8_t ch = 1; ch <= 3; ch++) {
        float t = 0;
        ti->sensor[ch - 1] = sensor_temperature_read(dev, 2, 0x48, ch, &t) < 0 ? MON_SENSOR_FAILED : t;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Display

namespace {
// The floor plan by diode name: TMON digit, side letter, position; "----" is
// an empty cell.
constexpr const char *plan_rows[MON_PLAN_ROWS] = {
    "2l08 ---- 2l09 ---- 2r00 ---- 2r01 ---- ---- 2r11 ---- 2r12 ----",
    "2l00 ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ----",
    "---- 0l09 2l07 ---- 0l13 2l13 2r05 1l14 ---- 2r10 1l10 ---- ----",
    "2l01 0l08 2l06 ---- 0l12 2l12 2r04 1l13 ---- 2r09 1l09 ---- 2r13",
    "---- 0l07 2l05 ---- 0l11 2l11 2r03 1l12 ---- 2r08 1l08 ---- ----",
    "---- 0l06 2l04 ---- 0l10 2l10 2r02 1l11 ---- 2r07 1l07 ---- ----",
    "2l02 ---- ---- 2l03 ---- ---- ---- ---- 2r06 ---- ---- ---- 2r14",
    "---- ---- ---- ---- ---- 2l14 ---- ---- ---- ---- ---- ---- ----",
    "2l15 ---- ---- ---- ---- 0l15 ---- ---- ---- ---- ---- 2r15 ----",
    "---- ---- ---- ---- ---- 1l15 ---- ---- ---- ---- ---- ---- ----",
    "---- ---- ---- 0l14 ---- ---- ---- ---- ---- ---- ---- ---- ----",
    "0l05 ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- 1l06",
    "---- 0l01 1r11 ---- 0r04 1r07 0r08 1r03 ---- 0r12 1l01 ---- ----",
    "0r00 0l02 1r12 ---- 0r05 1r08 0r09 1r04 ---- 0r13 1l02 ---- 1l05",
    "---- 0l03 1r13 ---- 0r06 1r09 0r10 1r05 ---- 0r14 1l03 ---- ----",
    "---- 0l04 1r14 ---- 0r07 1r10 0r11 1r06 ---- 0r15 1l04 ---- ----",
    "1r15 ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- ---- 1l00",
    "---- ---- ---- ---- ---- 0r03 ---- ---- ---- ---- ---- ---- ----",
    "0r01 ---- 0r02 ---- 0l00 ---- 1r02 ---- ---- 1r01 ---- ---- 1r00",
};
// Edge letters of the plan and the spaces of its top and bottom edge lines.
constexpr char mdi[] = "JKLMDCBAHGFENPQR";
constexpr int hpi[46] = {0, 1, 13, 0, 12, 1, 13, 0, 12, 1, 0, 0, 0, 1, 13, 0, 12, 1, 13, 0, 12, 1, 0,
                         0, 1, 13, 0, 12, 1, 13, 0, 15, 1, 1, 0, 1, 1, 15, 0, 12, 1, 13, 0, 12, 1, 0};

void spaces(int n)
{
    printf("%*s", n, "");
}

// Top (bottom false) or bottom edge line.
void edge_line(bool bottom)
{
    const int *h = hpi + (bottom ? 23 : 0);
    spaces(5);
    for (int k = 0; k < 23; k++) {
        if (k % 2 == 0)
            spaces(h[k]);
        else if (k % 4 == 1)
            printf("|");
        else if (k < 8)
            printf("%c", mdi[k / 4 + (bottom ? 12 : 8)]);
        else if (k > 11)
            printf("%c", mdi[k / 4 + (bottom ? 11 : 7)]);
        else if (!bottom)
            printf("tmon0-1");
    }
    printf("\n");
}

void plan_rule()
{
    for (int c = 0; c < MON_PLAN_COLS; c++)
        printf("---------");
    printf("-\n");
}

bool edge_row(int r)
{
    return r == 1 || r == 4 || r == 6 || r == 9 || r == 11;
}
bool letter_row(int r)
{
    return r == 2 || r == 5 || r == 7 || r == 10;
}

void plan_cell_value(float t, const temperature_info *ti)
{
    const char *color = t > ti->hotspot - 0.5f    ? "31"
                        : t > ti->hotspot - 3.0f  ? "35"
                        : t < ti->rdi_min + 0.5f  ? "32"
                        : t < ti->rdi_min + 5.0f  ? "36"
                                                  : nullptr;
    if (color)
        printf("\033[0m\033[1;%sm[%s] \033[0m", color, fixed_fmt::text(t, 6, 2).c_str());
    else
        printf(" %s  ", fixed_fmt::text(t, 6, 2).c_str());
}

// The 13 cells of a plan row, each nine columns wide: nine spaces for an
// empty cell, else what cell() prints for the diode.
void plan_cells(int row, void (*cell)(int rdi, const temperature_info *ti), const temperature_info *ti)
{
    for (int c = 0; c < MON_PLAN_COLS; c++) {
        int i = monitor_plan_cell(row, c);
        if (i < 0)
            spaces(9);
        else
            cell(i, ti);
    }
}

void floor_plan(const temperature_info *ti)
{
    edge_line(false);
    printf("%5s", "**A***");
    plan_rule();
    for (int r = 0; r < MON_PLAN_ROWS; r++) {
        if (edge_row(r))
            printf("%5s", "-----");
        else
            printf("%5c", letter_row(r) ? mdi[r / 3] : ' ');
        printf("|");
        plan_cells(
            r, [](int i, const temperature_info *) { printf(" rdi%1d%c%02d ", i / 32, (i & 16) ? 'r' : 'l', i % 16); },
            ti);
        printf("|");
        if (edge_row(r))
            printf("--");
        else if (letter_row(r))
            printf("%c", mdi[r / 3 + 4]);
        else if (r == 12)
            printf("pcie");
        printf("\n");

        if (r == 11)
            printf("tmon2");
        else
            printf("%5c", ' ');
        printf("|");
        plan_cells(r, [](int i, const temperature_info *t) { plan_cell_value(t->rdi[i], t); }, ti);
        printf("|\n");
    }
    spaces(5);
    printf("-");
    plan_rule();
    edge_line(true);
}
// The diodes sixteen a line, "%3.2f, " each ("%3.2f(%5x), " with the raw
// codes): each line is put together and written at once, not printed a
// reading at a time.
void rdi_lines(const temperature_info *ti, bool raw)
{
    constexpr int PER_LINE = 16;
    // A reading is at most a formatter's text, "(%5x)" of its code and ", ".
    char line[PER_LINE * (fixed_fmt::CAPACITY + 12) + 1];
    size_t n = 0;
    for (int i = 0; i < MON_RDIS; i++) {
        n += fixed_fmt::put(line + n, ti->rdi[i], 3, 2);
        if (raw)
            n += (size_t)snprintf(line + n, 12, "(%5x)", ti->rdi_z[i]);
        line[n++] = ',';
        line[n++] = ' ';
        bool end_of_line = i % PER_LINE == PER_LINE - 1;
        if (end_of_line)
            line[n++] = '\n';
        if (end_of_line || i == MON_RDIS - 1) {
            fwrite(line, 1, n, stdout);
            n = 0;
        }
    }
}
} // namespace

int monitor_plan_cell(int row, int col)
{
    if (row < 0 || row >= MON_PLAN_ROWS || col < 0 || col >= MON_PLAN_COLS)
        return -1;
    const char *cell = plan_rows[row] + col * 5;
    if (cell[0] == '-')
        return -1;
    return (cell[0] - '0') * 32 + (cell[1] == 'r' ? 16 : 0) + (cell[2] - '0') * 10 + (cell[3] - '0');
}

void display_temperature_info(const temperature_info *ti, uint32_t mask)
{
    bool raw = mask & MON_RAW_CODES;
    if (mask & MON_RDI_ALL) {
        printf("RDI temprature:\n");
        if (mask & MON_FLOOR_PLAN)
            floor_plan(ti);
        else
            rdi_lines(ti, raw);
    }
    if (mask & MON_HOTSPOT)
        printf("RDI HotPot temprature: %s (%s~%s)\n", fixed_fmt::text(ti->hotspot, 3, 2).c_str(),
               fixed_fmt::text(ti->hotspot_min, 3, 2).c_str(), fixed_fmt::text(ti->hotspot_max, 3, 2).c_str());
    else if (mask & MON_RDI_ALL)
        printf("RDI HotPot temprature: %s\n", fixed_fmt::text(ti->hotspot, 3, 2).c_str());
    if (mask & MON_EXT_DIODE)
        for (int e = 0; e < MON_EXT_DIODES; e++) {
            if (raw)
                printf("EXT RDI%d %s(%x)\n", e, fixed_fmt::text(ti->ext[e], 3, 2).c_str(), ti->ext_z[e]);
            else
                printf("EXT RDI%d %s\n", e, fixed_fmt::text(ti->ext[e], 3, 2).c_str());
        }
    if (mask & MON_MEM_ALL) {
        printf("MEM temprature:\n");
        int n = get_mem_rdi_count();
        for (int c = 0; c < n && c < MON_MEMS; c++) {
            if (ti->mem[c])
                printf("%3d ", ti->mem[c]);
            else
                printf("--- ");
        }
        printf("\n");
    }
    if (mask & MON_MEM_HOTSPOT)
        printf("MEM HotPot temprature: %2d \n", ti->mem_hotspot);
}

void display_sensor_info(const temperature_info *ti)
{
    for (int s = 0; s < 3; s++)
        printf("sensor%d %s\n", s, fixed_fmt::text(ti->sensor[s], 0, 6).c_str());
}
