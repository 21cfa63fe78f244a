// The fuse array: 1006 read-only words. Every device has its own
// deterministic pattern and a unique id (words 1 and 2) that encodes a
// plausible serial number; fixtures replace the id with the awkward cases.
#include <cstdio>

#include "fuse.h"

#include "libsmu/hw/misc/fuse.h"
#include "sim.h"

namespace sim {

namespace {

struct Fuses {
    bool burnt = false; // the pattern and id are in place
    uint32_t word[FUSE_WORDS] = {};
};

uint32_t mix32(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return (uint32_t)(x ^ (x >> 31));
}

// The id's packing, as the fuse programmer writes it: eight base-37 digits
// (1..26 letters, 27..36 decimal digits, 0 nothing) over four numbers.
uint64_t pack_uid(const unsigned digit[UID_DIGITS], unsigned f1, unsigned f2, unsigned f3, unsigned f4)
{
    uint64_t p = 0;
    for (unsigned r = 0; r < UID_DIGITS; r++)
        p = p * UID_DIGIT_BASE + digit[r];
    uint32_t numbers = FIELD_DP32(0u, UID_LO, F1, f1);
    numbers = FIELD_DP32(numbers, UID_LO, F2, f2);
    numbers = FIELD_DP32(numbers, UID_LO, F3, f3);
    numbers = FIELD_DP32(numbers, UID_LO, F4, f4);
    return p << UID_DIGITS_SHIFT | numbers;
}

void set_uid(Fuses &f, uint64_t uid)
{
    f.word[1] = (uint32_t)uid;
    f.word[2] = (uint32_t)(uid >> 32);
}

uint64_t get_uid(const Fuses &f)
{
    return (uint64_t)f.word[2] << 32 | f.word[1];
}

// A serial number of eight letters and digits, a lot number, a wafer, and a
// die position, all taken from the device's seed.
uint64_t realistic_uid(uint64_t seed)
{
    unsigned digit[UID_DIGITS];
    for (unsigned r = 0; r < UID_DIGITS; r++)
        digit[r] = 1 + mix32(seed * 16 + r) % 36;
    uint32_t h = mix32(seed * 16 + 9);
    return pack_uid(digit, 1 + h % 31, (h >> 8) % 64, (h >> 16) % 64, 1 + (h >> 24) % 31);
}

// The array as the device leaves the factory, burnt on first use so that
// other blocks (the thermal calibration) can lay their words over it
// whatever the order in which the blocks attach.
Fuses &burnt_fuses(Device &d)
{
    Fuses &f = d.block<Fuses>();
    if (f.burnt)
        return f;
    uint64_t seed = (uint64_t)d.domain << 16 | (uint64_t)d.bus << 8 | (uint64_t)d.slot << 3 | d.func;
    for (uint32_t n = 0; n < FUSE_WORDS; n++)
        f.word[n] = mix32(seed << 12 | n);
    set_uid(f, realistic_uid(seed));
    f.burnt = true;
    return f;
}

void attach(Device &d)
{
    burnt_fuses(d);
    // Fuses are read-only: the writes are dropped.
    d.on_range(
        R_FUSE_ARRAY, R_FUSE_ARRAY + FUSE_WORDS - 1,
        [](Device &dv, uint32_t reg) { return dv.block<Fuses>().word[reg - R_FUSE_ARRAY]; }, nullptr);
    d.declare(R_FUSE_ARRAY, R_FUSE_ARRAY + FUSE_WORDS - 1, READ_ONLY);
}

BlockRegistrar reg("fuse", attach);

std::string hex(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof(b), "0x%llx", (unsigned long long)v);
    return b;
}

// fuse DEV                         the unique id
// fuse DEV uid N|zero|gaps|ones  replace the unique id
// fuse DEV word N [VALUE]          read, or set, fuse word N
std::string cmd_fuse(Emulator &e, const std::vector<std::string> &a)
{
    std::string err;
    Device *d = control_device(e, a, 1, &err);
    if (!d)
        return err;
    Fuses &f = burnt_fuses(*d);
    uint64_t n, v;
    if (a.size() == 2)
        return ok(hex(get_uid(f)));
    if (a.size() == 4 && a[2] == "uid") {
        // gaps: digits A, -, C, -, -, 0, -, 9 and the numbers 07 15 26 31,
        // whose serial number "AC0907152631" is shorter than eight letters.
        static const unsigned gaps[UID_DIGITS] = {1, 0, 3, 0, 0, 27, 0, 36};
        if (a[3] == "zero")
            set_uid(f, 0);
        else if (a[3] == "ones")
            set_uid(f, ~0ull);
        else if (a[3] == "gaps")
            set_uid(f, pack_uid(gaps, 7, 15, 26, 31));
        else if (parse_number(a[3], &v))
            set_uid(f, v);
        else
            return usage();
        return ok(hex(get_uid(f)));
    }
    if ((a.size() == 4 || a.size() == 5) && a[2] == "word" && parse_number(a[3], &n) && n < FUSE_WORDS) {
        if (a.size() == 5) {
            if (!parse_number(a[4], &v) || v > 0xFFFFFFFFull)
                return error("bad value");
            f.word[n] = (uint32_t)v;
        }
        return ok(hex(f.word[n]));
    }
    return usage();
}

} // namespace

uint32_t *fuse_array(Device &d)
{
    return burnt_fuses(d).word;
}

namespace {

ControlRegistrar creg("fuse", "fuse DEV [uid N|zero|gaps|ones | word N [VALUE]]  fuse array and unique id", cmd_fuse);

} // namespace

} // namespace sim
