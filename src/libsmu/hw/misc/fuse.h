// The fuse array and the device's unique id (UID) with its serial-number
// (SN) text.
#pragma once
#include <cstdint>

#include "regfields.h"

// Fuse word n (bits 32n..32n+31) is register FUSE_ARRAY + n.
REG32(FUSE_ARRAY, 0x17400)
REG32(FUSE_UID_LO, 0x17401)
REG32(FUSE_UID_HI, 0x17402)
constexpr uint32_t FUSE_WORDS = 1006;
constexpr uint32_t FUSE_BITS = FUSE_WORDS * 32; // start bits 0..32191

// UID fields: eight base-37 digits above four numbers.
FIELD(UID_LO, F4, 0, 5)
FIELD(UID_LO, F3, 5, 6)
FIELD(UID_LO, F2, 11, 6)
FIELD(UID_LO, F1, 17, 5)
constexpr unsigned UID_DIGITS_SHIFT = 22;
constexpr unsigned UID_DIGITS = 8;
constexpr unsigned UID_DIGIT_BASE = 37;
constexpr unsigned SN_MIN_LENGTH = 16; // digit characters, then four two-digit numbers

// Serial-number text of a UID, in a static buffer that every call
// overwrites. A digit the alphabet has no character for (above 36, as in an
// unfused all-ones UID) is shown as '?'.
extern char sn_no[40];
const char *uid2sn(uint64_t uid);
// True when every base-37 digit of the UID has a character.
bool uid_digits_valid(uint64_t uid);
// UID of an SN text; 0 for a text shorter than SN_MIN_LENGTH.
uint64_t sn2uid(const char *sn);
// Why an SN text cannot be converted (too short, a number part that is not
// two decimal digits or does not fit its field), or null when it can.
const char *sn_text_problem(const char *sn);

uint64_t pow_int(uint32_t base, uint32_t n);

// The UID from fuse words 1 (low) and 2 (high); 0 or -1 when a read failed.
int read_uid(int dev, uint64_t *uid);
// SN text of the device, or null when the fuses cannot be read.
const char *read_sid(int dev);

// A field of at most 32 bits from a run of 32-bit registers starting at
// base_reg. Returns 0 with *out set, 0 without touching *out for a length of
// 0, or -1 (out untouched) for a field that leaves the fuse array or a
// register read that failed.
int extract_bits(int dev, uint32_t base_reg, uint32_t start_bit, uint32_t length, uint32_t *out);
// The fuse field at start_bit, length bits (0 to 32); -1 on failure.
int64_t read_fuse(int dev, int start_bit, int length);
