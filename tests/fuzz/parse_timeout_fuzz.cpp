// Durations given to -T: parse_timeout on any text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    text = text.c_str(); // up to the first NUL, as a command-line argument
    int s = parse_timeout(text.c_str());
    if (s < -1)
        abort();
    // A valid duration holds only digits and the three units.
    if (s >= 0 && text.find_first_not_of("0123456789hms") != std::string::npos)
        abort();
    return 0;
}
