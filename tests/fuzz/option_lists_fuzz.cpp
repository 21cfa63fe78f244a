// Comma-separated option lists: the message arguments (msg -a) and the I2C
// write data (i2c -D) on any text. A list that is taken yields exactly what
// its words say; one that is not yields nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::string t((const char *)data, size);
    t = t.c_str();

    uint32_t args[4] = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 0xdeadbeef};
    uint32_t count = 99;
    if (msg_parse_args(t.c_str(), args, &count)) {
        if (count > 4 || (count == 0) != t.empty())
            abort();
        // Each taken word is the field between its commas, read as hexadecimal.
        size_t at = 0;
        for (uint32_t i = 0; i < count; i++) {
            size_t comma = t.find(',', at);
            std::string field = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            uint32_t want = field.empty() ? 0 : (uint32_t)strtoull(field.c_str(), nullptr, 16);
            if (args[i] != want)
                abort();
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    } else if (count != 99) {
        abort();
    }

    std::vector<uint8_t> bytes;
    uint64_t n = 0;
    if (i2c_parse_data(t.c_str(), &bytes, &n)) {
        if (n == 0 || n > 0xFFFF || bytes.size() != (n + 3) / 4 * 4)
            abort();
    } else if (!bytes.empty() || n != 0) {
        abort();
    }
    return 0;
}
