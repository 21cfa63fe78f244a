/*
 * Turns option text into numbers with the C library's converters and adds the checks those leave
 * out. Each parser stores its result only on success, so *out keeps its old value after a refusal.
 * The 32-bit, device index and option parsers build on the 64-bit ones, and the last two also
 * print the reason for a refusal.
 */
#include "libsmu/util/parse.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "libsmu/util/debug.h"
#include "smn/smn.h"

static bool has_text(const char *text)
{
    // The C converters skip leading white space, so it is refused here. The cast keeps isspace
    // defined for bytes above 127.
    return text && *text && !isspace((unsigned char)*text);
}

bool parse_u64(const char *text, int base, uint64_t *out)
{
    // strtoull accepts a minus sign and wraps, so "-1" would come back as the largest value with
    // no error.
    if (!has_text(text) || *text == '-')
        return false;
    char *end = nullptr;
    // A successful conversion leaves errno alone, so an older error has to be cleared first.
    errno = 0;
    unsigned long long v = strtoull(text, &end, base);
    if (errno || end == text || *end)
        return false;
    *out = v;
    return true;
}

bool parse_u32(const char *text, int base, uint32_t *out)
{
    uint64_t v;
    if (!parse_u64(text, base, &v) || v > 0xFFFFFFFFull)
        return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_i64(const char *text, int base, int64_t *out)
{
    if (!has_text(text))
        return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, base);
    if (errno || end == text || *end)
        return false;
    *out = v;
    return true;
}

bool parse_float(const char *text, float *out)
{
    if (!has_text(text))
        return false;
    char *end = nullptr;
    errno = 0;
    float v = strtof(text, &end);
    // strtof reads "inf" and "nan" without an error, hence the finite check.
    if (errno || end == text || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool parse_device_index(const char *text, int base, int *out)
{
    int64_t v;
    if (parse_i64(text, base, &v) && v >= 0 && v < VORN_MAX_DEVICES) {
        *out = (int)v;
        return true;
    }
    smu_printf(SMU_ERROR, 0, "[ERROR]:device index \"%s\" must be a number from 0 to %d\n", text, VORN_MAX_DEVICES - 1);
    return false;
}

bool option_error(const char *name, const char *text, const char *what)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:--%s \"%s\" must be %s\n", name, text, what);
    return false;
}

bool parse_option_u64(const char *name, const char *text, uint64_t max, uint64_t *out)
{
    uint64_t v;
    bool number = parse_u64(text, 0, &v);
    if (number && v <= max) {
        *out = v;
        return true;
    }
    char what[96];
    // With max 255, "300" gets the suffix and "abc" does not.
    snprintf(what, sizeof(what), "a number from 0 to %" PRIu64 "%s", max, number ? " (it does not fit its field)" : "");
    return option_error(name, text, what);
}
