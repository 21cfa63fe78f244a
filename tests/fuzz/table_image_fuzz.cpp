// Table images given to an update: the file's bytes are loaded only when the
// file holds at least a whole table, and then exactly the table's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "libsmu/hw/message/table_layout.h"
#include "table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    int fd = memfd_create("table-image", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size && write(fd, data, size) != (ssize_t)size) {
        close(fd);
        return 0;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    for (uint32_t table_bytes : {ACTIVITY_MONITOR_COEFF_SIZE, PPTABLE_SIZE}) {
        std::vector<uint8_t> buf(table_bytes, 0xA5);
        int r = load_table_image(path, buf.data(), table_bytes);
        bool whole = size >= table_bytes;
        if ((r == 0) != whole)
            abort();
        if (r == 0 && memcmp(buf.data(), data, table_bytes) != 0)
            abort();
    }
    close(fd);
    return 0;
}
