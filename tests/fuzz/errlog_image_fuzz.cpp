// Error-log images as a failed board's ROM gives them: the scan with its
// listing and the three CSV files, and the full form of every record it
// accepts.
#include <cstdint>
#include <cstdio>
#include <span>

#include "errlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    static FILE *sink = fopen("/dev/null", "w");
    (void)quiet;
    std::span<const uint8_t> image(data, size);
    errlog::CsvFiles csv{sink, sink, sink};
    errlog::write_csv_headers(csv);
    errlog::Selection sel;
    sel.by_offset = size > 0;
    sel.offset = size > 0 ? data[0] * 128u : 0;
    errlog::ScanResult r = errlog::scan(image, sel, csv, true);
    static uint8_t rec[errlog::RECORD_MAX];
    if (errlog::read_record(image, r.chosen, rec))
        errlog::dump_record(rec, (uint32_t)r.chosen);
    if (errlog::read_record(image, r.newest, rec))
        errlog::dumpCtfLogInfo(rec);
    return 0;
}
