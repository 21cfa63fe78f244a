// Tables as the device supplies them: the three printers on any bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "libsmu/hw/message/table_layout.h"
#include "table.h"

// Cuts or zero-pads the input to exactly one table's size, so each printer reads its own
// full-sized heap buffer however short the input is.
static std::vector<uint8_t> sized(const uint8_t *data, size_t size, size_t want)
{
    std::vector<uint8_t> t(want, 0);
    // Empty input may come with a null pointer, which memcpy must not get.
    if (size)
        memcpy(t.data(), data, size < want ? size : want);
    return t;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // The temporary vector lives until the printer returns, so its pointer stays valid.
    dumpPPtable(sized(data, size, PPTABLE_SIZE).data());
    dumpPmStatus(sized(data, size, PMSTATUSLOG_SIZE).data());
    dumpSmuMetrics(sized(data, size, SMU_METRICS_SIZE).data());
    return 0;
}
