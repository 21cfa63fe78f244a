/*
 * Writes monitor snapshots to a CSV log. create_csv_file opens the file and fixes the column list,
 * which save_csv_file reuses for each row so that rows line up with the header. A null f means no
 * log, and writes then do nothing. Failures don't stop the run: they set write_failed, which
 * close_csv_file turns into its result.
 */
#include "monitor-csv.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "libsmu/util/debug.h"
#include "frequency.h"
#include "monitor-columns.h"

namespace {
void report_write_error(monitor_csv *csv)
{
    if (!csv->write_failed)
        fprintf(stderr, "[ERROR]:CSV write error (%s); rows are being lost\n", strerror(errno));
    csv->write_failed = true;
}

} // namespace

int monitor_csv_open(monitor_csv *csv, const char *path)
{
    csv->f = fopen(path, "w");
    if (!csv->f) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:fopen(%s) error (%s)\n", path, strerror(errno));
        return -1;
    }
    if (fileno(csv->f) < 0) {
        smu_printf(SMU_ERROR, 0, "[ERROR]:fileno(%s) error (%s)\n", path, strerror(errno));
        fclose(csv->f);
        csv->f = nullptr;
        return -1;
    }
    return 0;
}

void monitor_csv_write(monitor_csv *csv, const char *line, size_t n)
{
    if (!csv->f)
        return;
    // The flush is checked too, because buffered data may only fail when it leaves the buffer.
    if (fwrite(line, 1, n, csv->f) != n || fflush(csv->f) != 0)
        report_write_error(csv);
}

int create_csv_file(monitor_csv *csv, const char *path, uint32_t working_mask, int mc_count, uint32_t rails)
{
    if (!path)
        return 0;
    if (monitor_csv_open(csv, path) < 0)
        return -1;
    csv->cols = monitor_csv_columns(working_mask, mc_count, rails);
    std::string h;
    record::csv_header(csv->cols, &h);
    h += '\n';
    monitor_csv_write(csv, h.data(), h.size());
    // A failed header write still gives 0 here; it shows in the result of close_csv_file.
    return 0;
}

void save_csv_file(monitor_csv *csv, const monitor_snapshot *s)
{
    if (!csv->f)
        return;
    // A row is formatted whole before it is written: a stop between two
    // cycles never leaves half a row in the file.
    std::vector<char> row(256 + csv->cols.size() * 32);
    // Ten columns give 576 bytes; a negative result gets one retry with 4608.
    int n = record::csv_row(csv->cols, s, row.data(), row.size());
    if (n < 0) {
        row.resize(row.size() * 8);
        n = record::csv_row(csv->cols, s, row.data(), row.size());
    }
    if (n < 0)
        report_write_error(csv);
    else
        monitor_csv_write(csv, row.data(), (size_t)n);
}

int close_csv_file(monitor_csv *csv)
{
    if (!csv->f)
        return csv->write_failed ? -1 : 0;
    // fflush comes first, since fsync only covers data already handed to the kernel.
    if (fflush(csv->f) != 0 || fsync(fileno(csv->f)) != 0)
        report_write_error(csv);
    if (fclose(csv->f) != 0)
        report_write_error(csv);
    csv->f = nullptr;
    return csv->write_failed ? -1 : 0;
}

int monitor_trace_clock_id(const char *text)
{
    // The frequency command's names and numbers; memclk (the id past the
    // table) has no tracer of its own.
    int id = text && *text ? clock_name_to_id(text) : -1;
    return id >= 0 && id < MON_CLOCKS ? id : -1;
}
