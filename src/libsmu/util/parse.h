// Strict number parsing for command-line options: the whole text must be a
// number in range, so that a typo never reaches a device.
#pragma once
#include <cstdint>

// Unsigned in the given base (0: automatic, 16 accepts an optional 0x).
bool parse_u32(const char *text, int base, uint32_t *out);
bool parse_u64(const char *text, int base, uint64_t *out);
// Signed decimal (or automatic base when base is 0).
bool parse_i64(const char *text, int base, int64_t *out);
// Finite floating-point number.
bool parse_float(const char *text, float *out);
// A device index from the command line: 0 to 7 in the given base. Anything
// else prints an error line naming the text and returns false.
bool parse_device_index(const char *text, int base, int *out);

// The one wording of a refused option value: "[ERROR]:--NAME "TEXT" must be
// WHAT". Returns false, so that a parser can end with it.
bool option_error(const char *name, const char *text, const char *what);
// An option value from 0 to max in C notation (0x hexadecimal, leading 0
// octal) with nothing after it; anything else is refused with option_error
// ("a number from 0 to MAX", with "(it does not fit its field)" for a number
// above max).
bool parse_option_u64(const char *name, const char *text, uint64_t max, uint64_t *out);
