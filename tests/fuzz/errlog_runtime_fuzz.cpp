// The firmware's runtime error-log table (2452 bytes, any contents): its
// dump and the CTF view of its embedded overload record.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    static uint8_t table[errlog::RT_SIZE];
    memset(table, 0, sizeof(table));
    memcpy(table, data, size < sizeof(table) ? size : sizeof(table));
    errlog::dump_runtime(table);
    errlog::dumpCtfLogInfo(table + errlog::RT_OVERLOAD);
    return 0;
}
