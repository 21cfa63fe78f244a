/*
 * Writes a fixed series of log records into a caller's buffer and returns a list saying what was
 * put where. build() walks a table of specs, lets one of the body writers fill the part after the
 * header, and then adds the header words and the two sums, which have to come last because they
 * cover bytes written before them. Numbers go out low byte first at fixed offsets, whatever the
 * host's byte order. Figures derive from the sequence number and the event or unit index, so two
 * builds give identical bytes.
 */
#include "errlog_fixture.h"

#include <cstring>

namespace errlog_fixture {

namespace {

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void put64(uint8_t *p, uint64_t v)
{
    put32(p, (uint32_t)v);
    put32(p + 4, (uint32_t)(v >> 32));
}

void putf(uint8_t *p, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(p, v);
}

// Time stamps of the records that carry one: 2023-11-14 and on, a minute apart.
constexpr uint64_t T0 = 1700000000;

// The overload record's body: history and current-boot figures per event
// (frequency, power, current, temperature, memory temperature).
void overload_body(uint8_t *r, uint32_t seq, uint32_t version)
{
    for (uint32_t e = 0; e < 5; e++) {
        float base = 100.0f * (float)(e + 1) + (float)seq;
        putf(r + 28 + 4 * e, base + 0.5f);                           // hist_peak
        putf(r + 48 + 4 * e, base - 0.25f);                          // hist_avg
        put32(r + 68 + 4 * e, 10 * e + seq);                         // hist_count_lo
        put32(r + 88 + 4 * e, e == 4 ? 1 : 0);                       // hist_count_hi: a count above 2^32
        // Below version 2 the boot figures are left at the zeros build() put there.
        if (version < 2)
            continue;
        uint32_t count = e == 2 ? 0 : e + 1; // the current event has no count this boot
        putf(r + 108 + 4 * e, base + 1.5f);  // boot_peak
        putf(r + 128 + 4 * e, base + 1.0f);  // boot_avg
        put32(r + 148 + 4 * e, count);
        uint8_t *d = r + 168 + 24 * e;
        putf(d, 0.8f + 0.01f * (float)e); // vset
        putf(d + 4, 0.79f);               // vtel
        putf(d + 8, 50.0f + (float)e);    // current
        putf(d + 12, 1500.0f);            // freq
        // Event stamps lie one second apart: event 2 of record 4 gets T0 + 242. Versions 2 and 3
        // store 0.
        put64(d + 16, version >= 4 ? T0 + 60 * seq + e : 0);
    }
}

void gc_body(uint8_t *r, uint32_t seq, uint32_t version)
{
    // Eight of the 128 words are non-zero, at 3, 20, 37 and so on up to 122. In record 8, word 20
    // holds 28.
    for (uint32_t cu = 0; cu < 128; cu++)
        put32(r + 28 + 4 * cu, cu % 17 == 3 ? cu + seq : 0);
    // The set bit moves up by one in every byte, 0x01010101 to 0x08080808, and the pattern repeats
    // from index 4.
    for (uint32_t se = 0; se < 8; se++)
        put32(r + 540 + 4 * se, 0x01010101u << (se % 4));
    put32(r + 572, 37);
    putf(r + 576, 1800.0f);
    putf(r + 580, 0.85f);
    putf(r + 584, 120.5f);
    put64(r + 588, version >= 2 ? T0 + 60 * seq : 0);
}

void umc_body(uint8_t *r, uint32_t seq, uint32_t version, bool uncorrectable)
{
    // Record 11 at version 2 gives 0x8000000B.
    put32(r + 28, (seq % 32) | (version >= 2 ? 1u << 31 : 0));
    put32(r + 32, 3 + seq);
    // Bit 45 is clear in the constant, so it alone tells the two cases apart.
    put64(r + 36, 0x9C20000000010135ull | (uncorrectable ? 1ull << 45 : 0));
    putf(r + 44, 71.5f);
    putf(r + 48, 88.25f);
    putf(r + 52, 1600.0f);
    putf(r + 56, 1400.0f);
    putf(r + 60, 12.5f);
    putf(r + 64, 13.0f);
    put64(r + 68, version >= 2 ? T0 + 60 * seq : 0);
}

// The version here goes into the signature as it stands; the body may be laid out as another one.
struct Spec {
    uint32_t kind, version;
    bool header_ok = true, data_ok = true;
    bool uncorrectable = false;
};

} // namespace

uint32_t checksum(const uint8_t *p, uint32_t bytes)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < (bytes + 3) / 4; i++) {
        // A short tail is padded with zero bytes: 5 bytes make two words, the second holding just
        // p[4].
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4 && 4 * i + b < bytes; b++)
            w |= (uint32_t)p[4 * i + b] << (8 * b);
        sum += w;
    }
    return sum;
}

std::vector<Entry> build(uint8_t *region, size_t size)
{
    memset(region, 0xFF, size);
    static const Spec specs[] = {
        {KIND_OVERLOAD, 1},
        {KIND_OVERLOAD, 2},
        {KIND_OVERLOAD, 3},
        {KIND_OVERLOAD, 4},
        {KIND_OVERLOAD, 7}, // a version the readers take as 1
        {KIND_OVERLOAD_EXT, 3},
        {KIND_OVERLOAD_EXT, 4},
        {KIND_GC_FAULT, 1},
        {KIND_GC_FAULT, 2},
        {KIND_UMC_RAS, 1},
        {KIND_UMC_RAS, 2, true, true, true},
        {KIND_OVERLOAD, 4, false, true}, // header sum off by one
        {KIND_UMC_RAS, 2, true, false},  // data sum off by one
    };
    std::vector<Entry> out;
    uint32_t off = 0, seq = 1, prog = 5;
    for (const Spec &s : specs) {
        uint32_t rsize = s.kind == KIND_GC_FAULT ? GC_FAULT_SIZE : s.kind == KIND_UMC_RAS ? UMC_RAS_SIZE : OVERLOAD_SIZE;
        // Rounds up to the boundary: 288 becomes 384, 596 becomes 640 and 76 becomes 128.
        uint32_t align = (rsize + ALIGN - 1) / ALIGN * ALIGN;
        // The first record that does not fit ends the list, even if a later one is smaller.
        if (off + align > size)
            break;
        bool overload = s.kind == KIND_OVERLOAD || s.kind == KIND_OVERLOAD_EXT;
        // Version 7 stays in the signature, while the body and time stamp follow version 1.
        uint32_t effective = overload && s.version > 4 ? 1 : s.version;
        bool timed = overload ? effective >= 4 : effective >= 2;
        uint8_t *r = region + off;
        // Must precede the body writers, which skip fields they do not use. It also makes the
        // padding 0, unlike the 0xFF after the last record.
        memset(r, 0, align);
        if (s.kind == KIND_GC_FAULT)
            gc_body(r, seq, effective);
        else if (s.kind == KIND_UMC_RAS)
            umc_body(r, seq, effective, s.uncorrectable);
        else
            overload_body(r, seq, effective);
        put32(r, seq);
        put32(r + 4, s.kind << 16 | s.version);
        put32(r + 8, rsize);
        put32(r + 12, align);
        put32(r + 16, prog);
        // Covers the five words just stored, so it has to follow them. Neither sum covers itself
        // or the other.
        put32(r + 20, checksum(r, 20) + (s.header_ok ? 0 : 1));
        // Runs from byte 28 to the unpadded size, so the alignment padding is not counted.
        put32(r + 24, checksum(r + HEADER_SIZE, rsize - HEADER_SIZE) + (s.data_ok ? 0 : 1));
        uint64_t t = timed ? T0 + 60 * seq : 0;
        out.push_back({off, s.kind, s.version, seq, rsize, align, s.header_ok, s.data_ok, t});
        off += align;
        seq++;
    }
    return out;
}

} // namespace errlog_fixture
