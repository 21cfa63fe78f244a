// Monitor-table records and byte counts as the firmware supplies them: the
// first eight bytes are the byte count and the mapped size (cut to the
// data), the rest is the tools area. Rows come only from whole records that
// lie inside both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libsmu/hw/message/table_layout.h"
#include "table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t count, mapped;
    memcpy(&count, data, 4);
    memcpy(&mapped, data + 4, 4);
    std::vector<uint8_t> area(data + 8, data + size);
    if (mapped > area.size())
        mapped = (uint32_t)area.size();
    static FILE *sink = fopen("/dev/null", "w");
    if (!sink)
        return 0;
    long rows = monitor_write_records(sink, area.data(), mapped, count);
    uint64_t inside = count < mapped ? count : mapped;
    if (rows != (long)(inside / MONITOR_RECORD_SIZE))
        abort();
    return 0;
}
