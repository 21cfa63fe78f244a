// Numbers and names given on the command line: every strict parser on any
// text. What a parser takes must be the whole text read as a number of its
// kind and range; anything else is refused without touching the output.
// Clock names (frequency -c, monitor --trace-clock) select a clock of the
// table or nothing.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frequency.h"
#include "libsmu/util/parse.h"
#include "monitor-csv.h"
#include "monitor.h"
#include "smn/smn.h"

namespace {

// The text as a command-line argument gives it: up to the first NUL.
std::string argument(const uint8_t *data, size_t size)
{
    std::string s((const char *)data, size);
    return s.c_str();
}

bool plain_start(const std::string &t)
{
    return !t.empty() && !isspace((unsigned char)t[0]);
}

void check_unsigned(const std::string &t, int base)
{
    uint64_t v = 0x5a5a5a5a5a5a5a5aull, v0 = v;
    bool ok = parse_u64(t.c_str(), base, &v);
    if (!ok) {
        if (v != v0)
            abort(); // a refusal leaves the output alone
        return;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long want = strtoull(t.c_str(), &end, base);
    if (!plain_start(t) || t[0] == '-' || errno || *end || want != v)
        abort();
    uint32_t w = 0xA5A5A5A5u;
    bool ok32 = parse_u32(t.c_str(), base, &w);
    if (ok32 != (v <= 0xFFFFFFFFull) || (ok32 && w != v))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string t = argument(data, size);
    for (int base : {0, 10, 16})
        check_unsigned(t, base);

    int64_t s = 0x1234;
    if (parse_i64(t.c_str(), 0, &s)) {
        char *end = nullptr;
        errno = 0;
        long long want = strtoll(t.c_str(), &end, 0);
        if (!plain_start(t) || errno || *end || want != s)
            abort();
    } else if (s != 0x1234) {
        abort();
    }

    float f = 0.5f;
    if (parse_float(t.c_str(), &f) && !std::isfinite(f))
        abort();

    uint64_t max = size ? (uint64_t)data[0] * 1000003u : 0, v = 0;
    if (parse_option_u64("fuzz", t.c_str(), max, &v) && v > max)
        abort();

    int clock = clock_name_to_id(t.c_str());
    if (clock < -1 || clock > (int)FREQ_CLOCK_MAX)
        abort();
    int traced = monitor_trace_clock_id(t.c_str());
    if (traced < -1 || traced >= MON_CLOCKS || (traced >= 0 && !clock_id_to_name((uint32_t)traced)))
        abort();

    int dev = -1;
    if (parse_device_index(t.c_str(), 10, &dev) && (dev < 0 || dev >= VORN_MAX_DEVICES))
        abort();
    return 0;
}
