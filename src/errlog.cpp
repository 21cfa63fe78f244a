/*
 * Checks the records of the device's error log and turns them into text or CSV. scan walks a ROM
 * image held in memory: checkHeader decides whether a header can be believed, checkElog then
 * verifies the data, and a record that passes feeds the selection, the optional listing and
 * write_csv_row. read_record fetches a single record by offset under the same checks, and
 * dump_record chooses a text printer from the kind in the signature. dump_runtime prints the
 * firmware's runtime table, which embeds records of the same layouts. Scanning and CSV output use
 * static buffers, so they must not run in two threads at once.
 */
#include "errlog.h"

#include <array>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "libsmu/util/record.h"
#include "regfields.h"

namespace errlog {

// Indexed by event number, in the same order as the per-event arrays of the records, and padded to
// eleven characters so that the printed lines align.
const char *const EventName[EVENTS] = {"frequency  ", "power      ", "current    ", "temperature", "hbm-temp   "};

namespace {

const char kHashes[] = "######################################################";

uint32_t u32(const uint8_t *r, uint32_t off)
{
    return regfields::le32(r, off);
}
float f32(const uint8_t *r, uint32_t off)
{
    return regfields::lef32(r, off);
}
int64_t t64(const uint8_t *r, uint32_t off)
{
    return (int64_t)regfields::le64(r, off);
}

// The last second at which a time stamp may lie: 31 December 2399, 00:00:00
// local time (year 2400, month 0, day 0 normalised).
time_t time_limit()
{
    struct tm tm = {};
    tm.tm_year = 2400 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 0;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// A record found at a file offset, as the CSV columns read it: the record's
// bytes, then (little-endian, like the record) its offset in the ROM and the
// five 64-bit history counts put together, so that they print exactly.
struct Located {
    // Has to stay the first member: the columns use plain record offsets such as H_SEQ_NO on a
    // Located, and the computed columns cast its address straight to record bytes. Byte arrays
    // throughout keep the layout free of padding.
    uint8_t rec[RECORD_MAX];
    uint8_t rom_offset[4];
    uint8_t hist_count[EVENTS][8];
};

// Stores the low bytes of v, lowest first: 0x012345 in 4 bytes becomes 45 23 01 00.
void put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// CSV columns

double version_num(const void *r)
{
    return version_of((const uint8_t *)r);
}

// A boot detail float, written as 0 when the event has no count this boot.
template <int E, uint32_t F> double detail_num(const void *r)
{
    const uint8_t *p = (const uint8_t *)r;
    if (u32(p, OV_BOOT_COUNT + 4 * E) == 0)
        return 0;
    return f32(p, OV_BOOT_DETAIL + OV_DETAIL_SIZE * E + F);
}

// Shared by the time columns, so a returned text holds only until the next time column is
// computed.
char g_time_buf[64];

template <int E> const char *detail_time(const void *r)
{
    const uint8_t *p = (const uint8_t *)r;
    // The boot details carry a time stamp from version 4 on. overload_version reports 1 for
    // numbers above 4, so those records answer "no" as well.
    if (overload_version(p) < 4 || u32(p, OV_BOOT_COUNT + 4 * E) == 0)
        return "no";
    const char *s = time_text(t64(p, OV_BOOT_DETAIL + OV_DETAIL_SIZE * E + D_SYSTIME), g_time_buf, sizeof(g_time_buf));
    return s ? s : "no";
}

template <uint32_t OFF> const char *v2_time(const void *r)
{
    const uint8_t *p = (const uint8_t *)r;
    if (version_of(p) < 2)
        return "no";
    const char *s = time_text(t64(p, OFF), g_time_buf, sizeof(g_time_buf));
    return s ? s : "no";
}

// The channel word holds two things: its top bit is the boot flag and its low five bits are the
// channel. 0x80000003 therefore reads as boot 1, channel 3.
double umc_boot(const void *r)
{
    return u32((const uint8_t *)r, UMC_CHANNEL) >> 31;
}
double umc_channel(const void *r)
{
    return regfields::extract32(u32((const uint8_t *)r, UMC_CHANNEL), 0, 5);
}
// The opposite of the UE bit: 1 when that bit is clear, 0 when it is set.
double umc_ce(const void *r)
{
    return (regfields::le64((const uint8_t *)r, UMC_MCA_STATUS) & UMC_MCA_UE) ? 0 : 1;
}

using record::col;
using record::computed;
using record::computed_text;

constexpr record::Column kCommonHead[] = {
    col("seqNo", nullptr, H_SEQ_NO, record::U32),
    computed("version", nullptr, record::X32, version_num, "%x"),
    col("offset", nullptr, offsetof(Located, rom_offset), record::X32, 1.0f, "0x%06x"),
    col("size", nullptr, H_SIZE, record::U32),
    col("eraseTimes", nullptr, H_PROG_COUNT, record::U32),
};

// Names of the per-event columns, in event order.
struct EventNames {
    const char *peak, *avg, *cnt;
};
constexpr EventNames kHistNames[EVENTS] = {{"freqPeak", "freqAvr", "reqCnt"},
                                           {"powerPeak", "PowerAvr", "PowerCnt"},
                                           {"CurrPeak", "CurrAvr", "CurrCnt"},
                                           {"TempPeak", "TempAvr", "TempCnt"},
                                           {"HbmPeak", "HbmAvr", "HbmCnt"}};
struct BootNames {
    const char *peak, *avg, *cnt, *vset, *vtel, *cur, *freq, *time;
};
constexpr BootNames kBootNames[EVENTS] = {
    {"currFreqPeak", "currfreqAvr", "currfreqCnt", "volset_freq", "voltel_freq", "current_freq", "freq_freq",
     "systime_freq"},
    {"currPowerPeak", "curPowerAvr", "curPowerCnt", "volset_power", "voltel_power", "current_power", "freq_power",
     "systime_power"},
    {"curCurrPeak", "curCurrAvr", "curCurrCnt", "volset_curr", "voltel_curr", "current_curr", "freq_curr",
     "systime_curr"},
    {"TempPeak", "TempAvr", "TempCnt", "volset_temp", "voltel_temp", "current_temp", "freq_temp", "systime_temp"},
    {"HbmPeak", "HbmAvr", "HbmCnt", "volset_hbm", "voltel_hbm", "current_hbm", "freq_hbm", "systime_hbm"},
};

// With five events this is 5 + 15 = 20 history columns and 20 + 40 = 60 in all. The history
// columns come first because write_csv_row cuts the row after them for records without a boot
// part.
constexpr size_t OV_HIST_COLS = 5 + 3 * EVENTS, OV_COLS = OV_HIST_COLS + 8 * EVENTS;

// Adds the eight boot columns of one event at position n. The event is a template argument because
// a computed column takes a plain function, so detail_num and detail_time need one instance per
// event and field; this is also why overload_columns spells out five calls instead of looping.
template <int E> consteval void boot_event(std::array<record::Column, OV_COLS> &a, size_t &n)
{
    const BootNames &b = kBootNames[E];
    a[n++] = col(b.peak, nullptr, OV_BOOT_PEAK + 4 * E, record::F32);
    a[n++] = col(b.avg, nullptr, OV_BOOT_AVG + 4 * E, record::F32);
    a[n++] = col(b.cnt, nullptr, OV_BOOT_COUNT + 4 * E, record::U32);
    a[n++] = computed(b.vset, nullptr, record::F64, detail_num<E, D_VSET>);
    a[n++] = computed(b.vtel, nullptr, record::F64, detail_num<E, D_VTEL>);
    a[n++] = computed(b.cur, nullptr, record::F64, detail_num<E, D_CURRENT>);
    a[n++] = computed(b.freq, nullptr, record::F64, detail_num<E, D_FREQ>);
    a[n++] = computed_text(b.time, nullptr, detail_time<E>);
}

// Built during compilation, where an index past the end of the array is an error. Too few columns
// would go unnoticed and leave empty entries at the end, so OV_COLS has to be kept equal to what
// is added here.
consteval std::array<record::Column, OV_COLS> overload_columns()
{
    std::array<record::Column, OV_COLS> a{};
    size_t n = 0;
    for (const record::Column &c : kCommonHead)
        a[n++] = c;
    for (int e = 0; e < EVENTS; e++) {
        a[n++] = col(kHistNames[e].peak, nullptr, OV_HIST_PEAK + 4 * e, record::F32);
        a[n++] = col(kHistNames[e].avg, nullptr, OV_HIST_AVG + 4 * e, record::F32);
        a[n++] = col(kHistNames[e].cnt, nullptr, offsetof(Located, hist_count) + 8 * e, record::I64);
    }
    boot_event<0>(a, n);
    boot_event<1>(a, n);
    boot_event<2>(a, n);
    boot_event<3>(a, n);
    boot_event<4>(a, n);
    return a;
}
constexpr auto kOverloadCols = overload_columns();

// Column names of the compute units ("0" to "127") and the shader-engine masks.
struct UnitNames {
    // Three digits and a terminator, so a unit number can go up to 999; the mask name below takes
    // eight characters and a terminator.
    char cu[GC_CUS][4];
    char se[GC_SES][9];
};
consteval UnitNames unit_names()
{
    // Zeroed first, which supplies the terminator after each name.
    UnitNames u{};
    for (uint32_t i = 0; i < GC_CUS; i++) {
        char *p = u.cu[i];
        // Leading digits are written only when needed: 7 gives "7", 42 gives "42", and 105 gives
        // '1', then 105 / 10 % 10 = '0', then '5'.
        if (i >= 100)
            *p++ = (char)('0' + i / 100);
        if (i >= 10)
            *p++ = (char)('0' + i / 10 % 10);
        *p = (char)('0' + i % 10);
    }
    for (uint32_t i = 0; i < GC_SES; i++) {
        const char s[] = "se0 mask";
        for (int k = 0; k < 8; k++)
            u.se[i][k] = s[k];
        // Replaces the digit in "se0 mask"; a single character is enough only while there are at
        // most ten engines.
        u.se[i][2] = (char)('0' + i);
    }
    return u;
}
// Has to be a static object, because the GC columns keep pointers to these names.
constexpr UnitNames kUnitNames = unit_names();

// The header columns the GC and UMC files share.
constexpr record::Column kFaultHead[] = {
    col("segNo", nullptr, H_SEQ_NO, record::U32),
    col("size", nullptr, H_SIZE, record::X32, 1.0f, "%x"),
    col("progCount", nullptr, H_PROG_COUNT, record::U32),
    col("sizeAlign", nullptr, H_SIZE_ALIGN, record::X32, 1.0f, "%x"),
    col("signature", nullptr, H_SIGNATURE, record::U32),
};

// Five header columns, one per compute unit, one per shader engine, then five for the fault
// itself: unit, frequency, voltage, current and time. Keep it in step with gc_columns.
constexpr size_t GC_COLS = 5 + GC_CUS + GC_SES + 5;
consteval std::array<record::Column, GC_COLS> gc_columns()
{
    std::array<record::Column, GC_COLS> a{};
    size_t n = 0;
    for (const record::Column &c : kFaultHead)
        a[n++] = c;
    for (uint32_t i = 0; i < GC_CUS; i++)
        a[n++] = col(kUnitNames.cu[i], nullptr, GC_CU_COUNT + 4 * i, record::U32);
    for (uint32_t i = 0; i < GC_SES; i++)
        a[n++] = col(kUnitNames.se[i], nullptr, GC_SE_MASK + 4 * i, record::X32, 1.0f, "0x%08x");
    a[n++] = col("cu", nullptr, GC_CU, record::U32);
    a[n++] = col("frequency", nullptr, GC_FREQ, record::F32);
    a[n++] = col("voltage", nullptr, GC_VOL, record::F32);
    a[n++] = col("current", nullptr, GC_CUR, record::F32);
    a[n++] = computed_text("systime", nullptr, v2_time<GC_SYSTIME>);
    return a;
}
constexpr auto kGcCols = gc_columns();

// The UMC file's rows carry the time stamp twice (raw, then as text); its
// header names the first only.
constexpr size_t UMC_COLS = 5 + 5 + 6 + 2;
// The raw time and its text have to stay the last two columns, since write_csv_headers drops
// exactly the last one from the header. That makes 17 names above rows of 18 values.
consteval std::array<record::Column, UMC_COLS> umc_columns()
{
    std::array<record::Column, UMC_COLS> a{};
    size_t n = 0;
    for (const record::Column &c : kFaultHead)
        a[n++] = c;
    a[n++] = computed("boot", nullptr, record::U32, umc_boot);
    a[n++] = computed("umcch", nullptr, record::U32, umc_channel);
    a[n++] = col("errcnt", nullptr, UMC_ERRCNT, record::U32);
    a[n++] = col("mcaStatus", nullptr, UMC_MCA_STATUS, record::I64, 1.0f, "%lx");
    a[n++] = computed("ce", nullptr, record::U32, umc_ce);
    a[n++] = col("hbmtemperature", nullptr, UMC_HBM_TEMP, record::F32);
    a[n++] = col("hotpot temperature", nullptr, UMC_HOTSPOT, record::F32);
    a[n++] = col("umcclk", nullptr, UMC_UMCCLK, record::F32);
    a[n++] = col("dfclk", nullptr, UMC_DFCLK, record::F32);
    a[n++] = col("mem0current", nullptr, UMC_MEM0, record::F32);
    a[n++] = col("mem1current", nullptr, UMC_MEM1, record::F32);
    a[n++] = col("timestamp", nullptr, UMC_TIME, record::I64, 1.0f, "%lu");
    a[n++] = computed_text("", nullptr, v2_time<UMC_TIME>);
    return a;
}
constexpr auto kUmcCols = umc_columns();

// A null file means that this CSV was not asked for, and the row is dropped. The row is built in
// full before it is written, so a failed conversion leaves nothing of it in the file.
void put_row(FILE *f, std::span<const record::Column> cols, const Located &l)
{
    if (!f)
        return;
    static char row[16384];
    int n = record::csv_row(cols, &l, row, sizeof(row));
    if (n > 0)
        fwrite(row, 1, (size_t)n, f);
}

bool is_overload(uint32_t kind)
{
    return kind == KIND_OVERLOAD || kind == KIND_OVERLOAD_EXT;
}

// "(time)\n" when the time is valid, else a new line.
void time_suffix(bool use, int64_t t)
{
    char buf[64];
    const char *s = use ? time_text(t, buf, sizeof(buf)) : nullptr;
    if (s)
        printf("(%s)\n", s);
    else
        printf("\n");
}

// prog_label is itself the printf format and must hold exactly one %d; the callers pass literals
// that differ only in wording.
void header_lines(const uint8_t *rec, const char *prog_label)
{
    printf("signature %x\n", u32(rec, H_SIGNATURE));
    printf("size %d(%d)\n", (int)u32(rec, H_SIZE), (int)u32(rec, H_SIZE_ALIGN));
    printf(prog_label, (int)u32(rec, H_PROG_COUNT));
}

void title(const char *t)
{
    printf("%s\n%s\n%s\n", kHashes, t, kHashes);
}

int64_t detail_time_of(const uint8_t *ov, int e)
{
    return t64(ov, OV_BOOT_DETAIL + OV_DETAIL_SIZE * e + D_SYSTIME);
}

// Prints the average first and the peak in parentheses, as the history lines do. The time is added
// from version 4 on.
void boot_line(const uint8_t *ov, int e, uint32_t version)
{
    const uint8_t *d = ov + OV_BOOT_DETAIL + OV_DETAIL_SIZE * e;
    printf("[%s]=%f(%f), counts %d [VSet %f, VTel %f, C %f, Freq %f]", EventName[e], f32(ov, OV_BOOT_AVG + 4 * e),
           f32(ov, OV_BOOT_PEAK + 4 * e), (int)u32(ov, OV_BOOT_COUNT + 4 * e), f32(d, D_VSET), f32(d, D_VTEL),
           f32(d, D_CURRENT), f32(d, D_FREQ));
    time_suffix(version >= 4, detail_time_of(ov, e));
}

} // namespace

// Adds the bytes as little-endian 32-bit words, modulo 2^32, with one to three left-over bytes
// taken as the low bytes of a last word. For 01 00 00 00 02 03 that is 1 + 0x0302 = 0x303.
uint32_t calculateCheckSum(const uint8_t *p, uint32_t bytes)
{
    uint32_t sum = 0;
    uint32_t whole = bytes / 4;
    for (uint32_t i = 0; i < whole; i++)
        sum += regfields::le32(p, 4 * i);
    uint32_t w = 0;
    for (uint32_t b = 0; b < bytes % 4; b++)
        w |= (uint32_t)p[4 * whole + b] << (8 * b);
    return sum + w;
}

// Returns 1 when the header can be relied on, else 0. The order matters: the sizes are looked at
// only after the header checksum has matched, and callers use them to copy and to step through the
// log.
int checkHeader(const uint8_t *hdr, bool report)
{
    uint32_t sig = u32(hdr, H_SIGNATURE);
    if (sig < 0x5A000000u || sig > 0x5AFFFFFFu) {
        // All zeros and all ones are what empty or erased storage reads as, so they are passed
        // over without a line.
        if (report && sig != 0 && sig != 0xFFFFFFFFu)
            printf("signature %x\n", sig);
        return 0;
    }
    // The sum covers the header bytes in front of the field that stores it.
    uint32_t sum = calculateCheckSum(hdr, H_HEADER_SUM), stored = u32(hdr, H_HEADER_SUM);
    if (sum != stored) {
        if (report)
            printf("headerchecksum failed %x != %x\n", sum, stored);
        return 0;
    }
    uint32_t size = u32(hdr, H_SIZE), align = u32(hdr, H_SIZE_ALIGN);
    // These limits carry the code that follows: size of at least HEADER_SIZE keeps checkElog's
    // subtraction from wrapping, size of at most RECORD_MAX keeps copies inside the record
    // buffers, and size no larger than align means a step by align moves scan forward.
    if (size < HEADER_SIZE || size > RECORD_MAX || size > align) {
        if (report)
            printf("record size %u(%u) out of range\n", size, align);
        return 0;
    }
    return 1;
}

// Needs the whole record in memory, not just its header, because the second checksum runs over the
// size - HEADER_SIZE bytes behind the header.
int checkElog(const uint8_t *rec, bool report)
{
    if (!checkHeader(rec, report))
        return 0;
    uint32_t sum = calculateCheckSum(rec + HEADER_SIZE, u32(rec, H_SIZE) - HEADER_SIZE),
             stored = u32(rec, H_DATA_SUM);
    if (sum != stored) {
        if (report)
            printf("checksum failed %x != %x\n", sum, stored);
        return 0;
    }
    return 1;
}

// Writes the local time into buf and returns buf, or returns null when there is no usable time: a
// zero stamp, one past the limit, a failed conversion or a buffer under 64 bytes.
const char *time_text(int64_t t, char *buf, size_t len)
{
    if (t == 0 || len < 64)
        return nullptr;
    static const time_t limit = time_limit();
    // Compared as 64-bit values before the stamp is converted to time_t.
    if (t > (int64_t)limit)
        return nullptr;
    time_t tt = (time_t)t;
    struct tm tm;
    if (!localtime_r(&tt, &tm))
        return nullptr;
    char tmp[64];
    if (!asctime_r(&tm, tmp)) // years it cannot write
        return nullptr;
    // asctime_r ends its text with a new line; the precision cuts it off so that callers can place
    // the time inside a line.
    snprintf(buf, len, "%.*s", (int)strcspn(tmp, "\n"), tmp);
    return buf;
}

int time_is_vaild(int64_t t)
{
    char buf[64];
    return time_text(t, buf, sizeof(buf)) != nullptr;
}

// The upper half of the signature is the kind and the lower half the version: 0x5A460004 is kind
// 0x5A46, version 4.
uint32_t kind_of(const uint8_t *rec)
{
    return u32(rec, H_SIGNATURE) >> 16;
}

uint32_t version_of(const uint8_t *rec)
{
    return u32(rec, H_SIGNATURE) & 0xFFFF;
}

// Overload layouts are known up to version 4; a larger number is treated as version 1, so 3 stays
// 3 but 5 becomes 1 and only the history part is used.
uint32_t overload_version(const uint8_t *rec)
{
    uint32_t v = version_of(rec);
    return v > 4 ? 1 : v;
}

void write_csv_headers(const CsvFiles &f)
{
    std::string h;
    if (f.overload) {
        record::csv_header(kOverloadCols, &h);
        fprintf(f.overload, "%s\n", h.c_str());
    }
    if (f.gc) {
        h.clear();
        record::csv_header(kGcCols, &h, ",", false);
        fprintf(f.gc, "%s\n", h.c_str());
    }
    if (f.umc) {
        h.clear();
        // Leaves out the unnamed last column, the time as text.
        record::csv_header(std::span(kUmcCols).first(UMC_COLS - 1), &h);
        fprintf(f.umc, "%s\n", h.c_str());
    }
}

// Appends the record to the file of its kind; a record of another kind writes nothing. off counts
// from the start of the log region, and REGION_OFFSET turns it into the ROM offset shown in the
// overload file.
void write_csv_row(const CsvFiles &f, const uint8_t *rec, uint32_t off)
{
    static Located l;
    // Copies RECORD_MAX bytes whatever the record's own size, so rec has to point to a buffer that
    // large, with zeros behind a shorter record.
    memcpy(l.rec, rec, RECORD_MAX);
    put_le(l.rom_offset, REGION_OFFSET + off, 4);
    for (int e = 0; e < EVENTS; e++)
        put_le(l.hist_count[e], hist_count(rec, e), 8);
    uint32_t kind = kind_of(rec);
    if (is_overload(kind))
        put_row(f.overload, std::span(kOverloadCols).first(overload_version(rec) >= 2 ? OV_COLS : OV_HIST_COLS), l);
    else if (kind == KIND_GC_FAULT)
        put_row(f.gc, kGcCols, l);
    else if (kind == KIND_UMC_RAS)
        put_row(f.umc, kUmcCols, l);
}

// Returns 1 with the record in rec, or 0. rec must have room for RECORD_MAX bytes and may hold
// part of a rejected record after a failure.
int read_record(std::span<const uint8_t> image, uint64_t off, uint8_t *rec)
{
    memset(rec, 0, RECORD_MAX);
    // The first test comes first because image.size() - off is unsigned and would wrap for an
    // offset past the end.
    if (off > image.size() || image.size() - off < HEADER_SIZE)
        return 0;
    // The header is copied and checked alone, since the number of bytes to copy next comes from
    // it.
    memcpy(rec, image.data() + off, HEADER_SIZE);
    if (!checkHeader(rec))
        return 0;
    uint32_t size = u32(rec, H_SIZE);
    if (image.size() - off < size)
        return 0;
    memcpy(rec, image.data() + off, size);
    return checkElog(rec);
}

// Visits the records in image order and returns the offsets of the newest and the chosen one. Rows
// go to whichever CSV files are open, and list turns on both the table lines and the reports of
// bad records.
ScanResult scan(std::span<const uint8_t> image, const Selection &sel, const CsvFiles &csv, bool list)
{
    ScanResult r;
    static uint8_t rec[RECORD_MAX];
    uint64_t off = 0;
    // Only whole headers count: a short piece at the end of the image ends the scan.
    while (off < REGION_SIZE && off <= image.size() && image.size() - off >= HEADER_SIZE) {
        // Clears what a longer record left behind, because write_csv_row copies the full buffer.
        memset(rec, 0, sizeof(rec));
        memcpy(rec, image.data() + off, HEADER_SIZE);
        if (!checkHeader(rec, list)) {
            // Without a valid header there is no length to go by, so the search moves on by the
            // fixed step.
            off += SKIP;
            continue;
        }
        uint32_t size = u32(rec, H_SIZE), align = u32(rec, H_SIZE_ALIGN);
        if (image.size() - off < size) { // the record runs past the image's end
            if (list)
                printf("record at 0x%lx runs past the end of the log\n", (unsigned long)(REGION_OFFSET + off));
            off += SKIP;
            continue;
        }
        memcpy(rec, image.data() + off, size);
        if (!checkElog(rec, list)) {
            // The header passed its checksum, so align still gives the start of the next record
            // although this one's data is bad.
            off += align;
            continue;
        }
        uint32_t seq = u32(rec, H_SEQ_NO);
        // The first match in image order wins; later ones do not replace it.
        if (!r.selected && ((sel.by_offset && off > sel.offset) || (sel.by_seq && seq == sel.seq))) {
            r.selected = true;
            r.chosen = off;
        }
        // The found flag lets the first record count even when its sequence number is 0. With
        // equal numbers the earlier record is kept.
        if (!r.found || seq > r.newest_seq) {
            r.newest = off;
            r.newest_seq = seq;
        }
        r.found = true;
        uint32_t kind = kind_of(rec);
        if (list)
            printf("%10d+%9lxH+%5d+%5dH+%5xH+%6d\n", (int)seq, (unsigned long)(REGION_OFFSET + off),
                   kind == KIND_OVERLOAD ? 0 : (int)(kind & 0xFF), (int)version_of(rec), align,
                   (int)u32(rec, H_PROG_COUNT));
        write_csv_row(csv, rec, (uint32_t)off);
        off += align;
    }
    // Without a match, or without a selection at all, the newest record is the chosen one.
    if (!r.selected)
        r.chosen = r.newest;
    return r;
}

void dumpErrlogVersion(const uint8_t *rec, uint32_t off, uint32_t version)
{
    printf("SeqNo: %10d [0x%06x]\n", (int)u32(rec, H_SEQ_NO), REGION_OFFSET + off);
    header_lines(rec, "erase times %d\n");
    printf("=====>History Infomation:");
    for (int e = 0; e < EVENTS; e++) {
        printf("[%s]=%f(%f), counts %ld ", EventName[e], f32(rec, OV_HIST_AVG + 4 * e),
               f32(rec, OV_HIST_PEAK + 4 * e), (long)hist_count(rec, e));
        time_suffix(version >= 4, detail_time_of(rec, e));
    }
    // Records before version 2 have no section for the current boot.
    if (version < 2)
        return;
    printf("=====>Current Boot Infomation:");
    for (int e = 0; e < EVENTS; e++)
        if (u32(rec, OV_BOOT_COUNT + 4 * e) != 0)
            boot_line(rec, e, version);
}

// A title marks the runtime copy and also selects its slightly different mask wording; null means
// a record from the ROM. Units with a zero count are skipped, but the mask of each engine is
// printed.
void dumpGcErrlog(const uint8_t *rec, const char *t)
{
    bool runtime = t != nullptr;
    title(runtime ? t : "#################Gc Fault Info################");
    printf("seqNo %d\n", (int)u32(rec, H_SEQ_NO));
    header_lines(rec, "progCount %d\n");
    printf("=====>History Infomation:");
    for (uint32_t cu = 0; cu < GC_CUS; cu++)
        if (u32(rec, GC_CU_COUNT + 4 * cu) != 0)
            printf("cu%d: %d\n", (int)cu, (int)u32(rec, GC_CU_COUNT + 4 * cu));
    for (uint32_t se = 0; se < GC_SES; se++)
        printf(runtime ? "se%d mask: 0x%08x\n" : "se %d mask: 0x%08x\n", (int)se, u32(rec, GC_SE_MASK + 4 * se));
    printf("=====>Current Boot Infomation:");
    printf("cu %d, Freq %f, Vol, %f, Cur %f)", (int)u32(rec, GC_CU), f32(rec, GC_FREQ), f32(rec, GC_VOL),
           f32(rec, GC_CUR));
    time_suffix(version_of(rec) >= 2, t64(rec, GC_SYSTIME));
}

void dumpUmcRasErrlog(const uint8_t *rec, const char *t, bool runtime)
{
    title(t ? t : "#################UMC RAS Info#################");
    printf("seqNo %d\n", (int)u32(rec, H_SEQ_NO));
    header_lines(rec, "progCount %d\n");
    printf("====>Error Infomation:");
    uint64_t mca = regfields::le64(rec, UMC_MCA_STATUS);
    printf("channel %d, errcnt %d, mcastatus %lx (%s)\n", (int)umc_channel(rec), (int)u32(rec, UMC_ERRCNT),
           (unsigned long)mca, (mca & UMC_MCA_UE) ? "ue" : "ce");
    printf("hbm temperature %f\n", f32(rec, UMC_HBM_TEMP));
    printf("hotpot temperature %f\n", f32(rec, UMC_HOTSPOT));
    printf("umcclk %f\n", f32(rec, UMC_UMCCLK));
    printf("dfclk %f\n", f32(rec, UMC_DFCLK));
    printf("mem0current %f\n", f32(rec, UMC_MEM0));
    printf("mem1current %f\n", f32(rec, UMC_MEM1));
    int64_t ts = t64(rec, UMC_TIME);
    char buf[64];
    const char *s = version_of(rec) >= 2 ? time_text(ts, buf, sizeof(buf)) : nullptr;
    // A ROM record shows the raw stamp and, when it is valid, the readable time too. The runtime
    // copy shows the readable time and falls back to the raw stamp only without one.
    if (!runtime)
        printf("timestamp %lu\n", (unsigned long)ts);
    if (s)
        printf("systime %s\n", s);
    else if (runtime)
        printf("timestamp %lu\n", (unsigned long)ts);
}

// A kind that is neither a GC nor a UMC record goes to the overload printer; if it is not an
// overload kind either, version 1 limits the output to the history part.
void dump_record(const uint8_t *rec, uint32_t off)
{
    uint32_t kind = kind_of(rec);
    if (kind == KIND_GC_FAULT)
        dumpGcErrlog(rec, nullptr);
    else if (kind == KIND_UMC_RAS)
        dumpUmcRasErrlog(rec, nullptr, false);
    else
        dumpErrlogVersion(rec, off, is_overload(kind) ? overload_version(rec) : 1);
}

// tb is the whole runtime table. The control fields and event limits are printed before the
// embedded record is checked, so they appear even when the function then returns -1.
int dump_runtime(const uint8_t *tb)
{
    title("#################ErrorLog Runtime Info################");
    printf("initialized = %d\n", (int)u32(tb, 0));
    printf("curPageAddr = 0x%x\n", u32(tb, 4));
    printf("needWrite   = %d\n", (int)u32(tb, 8));
    printf("enable      = %d\n", (int)u32(tb, 12));
    printf("IsDirty     = %d\n", (int)u32(tb, 16));
    printf("size        = %d\n", (int)u32(tb, 20));
    printf("romWriteTime= %f us(%d)\n", f32(tb, 36), (int)u32(tb, 40));
    printf("memcpyTime  = %f us\n", f32(tb, 32));
    printf("rom range   = %x ~ %x\n", u32(tb, 28), u32(tb, 24));
    for (int e = 0; e < EVENTS; e++) {
        const uint8_t *ev = tb + RT_EVENTS + RT_EVENT_SIZE * e;
        printf("[%s] limit %4.0f,(%4d~%4d), multi %4d peakthr %4.0f ", EventName[e], f32(ev, 0), (int)u32(ev, 8),
               (int)u32(ev, 4), (int)u32(ev, 12), f32(ev, 16));
        printf("trigger %d(%d)[happen %d]\n", (int)u32(tb, RT_TRIGGER + 4 * e), (int)u32(tb, RT_TRIGGER_PAREN + 4 * e),
               (int)u32(tb, RT_HAPPEN + 4 * e));
    }
    const uint8_t *ov = tb + RT_OVERLOAD;
    uint32_t sig = u32(ov, H_SIGNATURE);
    bool extended;
    // Two layouts are accepted: the plain one only with the exact signature 0x5A460004, and the
    // extended one from version 3 on. Only the extended table is read for the write state and the
    // GC and UMC records.
    if (sig >> 24 == 0x5A && kind_of(ov) == KIND_OVERLOAD && sig == 0x5A460004u)
        extended = false;
    else if (sig >> 24 == 0x5A && kind_of(ov) == KIND_OVERLOAD_EXT && version_of(ov) >= 3)
        extended = true;
    else {
        fprintf(stderr, "[ERROR]:unknown overload record signature %x in the runtime table\n", sig);
        return -1;
    }
    if (extended) {
        printf("**********SeqNo = %d*************\n", (int)u32(tb, RT_SEQ_NO));
        printf("*******progCount = %d************\n", (int)u32(tb, RT_PROG_COUNT));
        printf("*******WritePending**************");
        for (int e = 0; e < EVENTS; e++)
            printf("%d,", (int)u32(tb, RT_WRITE_PENDING + 4 * e));
        printf("\n*********************************");
        printf("*************wrState %d*************\n", (int)u32(tb, RT_WR_STATE));
        printf("*************umc threshold %d*************\n", (int)regfields::le16(tb, RT_UMC_THRESHOLD));
    }
    uint32_t version = overload_version(ov);
    title("#################OverLoad Instant Info################");
    printf("seqNo %d\n", (int)u32(ov, H_SEQ_NO));
    header_lines(ov, "progCount %d\n");
    printf("=====>History Infomation:");
    for (int e = 0; e < EVENTS; e++) {
        printf("[%s]=%f(%f), counts %ld", EventName[e], f32(ov, OV_HIST_AVG + 4 * e), f32(ov, OV_HIST_PEAK + 4 * e),
               (long)hist_count(ov, e));
        time_suffix(version >= 4, detail_time_of(ov, e));
    }
    printf("=====>Current Boot Infomation:");
    for (int e = 0; e < EVENTS; e++)
        if (u32(ov, OV_BOOT_COUNT + 4 * e) != 0 || time_is_vaild(detail_time_of(ov, e)))
            boot_line(ov, e, version);
    if (extended) {
        // A sequence number of zero means the table holds no such record yet.
        if (u32(tb + RT_GC, H_SEQ_NO) != 0)
            dumpGcErrlog(tb + RT_GC, "#################Gc Fault Instant Info################");
        if (u32(tb + RT_UMC, H_SEQ_NO) != 0)
            dumpUmcRasErrlog(tb + RT_UMC, "#################UMC RAS Instant Info#################", true);
    }
    printf("%s\n", kHashes);
    return 0;
}

// Prints the history of the two temperature events of an overload record. It returns 0 without
// output when the record is not of the extended kind or both counts are zero, so callers cannot
// tell from the result whether something was shown.
int dumpCtfLogInfo(const uint8_t *ov)
{
    if (kind_of(ov) != KIND_OVERLOAD_EXT)
        return 0;
    uint64_t t = hist_count(ov, EV_TEMP), h = hist_count(ov, EV_HBM);
    if (t == 0 && h == 0)
        return 0;
    uint32_t version = overload_version(ov);
    title("#################CTF Logger Info######################");
    if (t != 0) {
        printf("HOTPOT [%s]=%f(%f), counts %ld ", "temperature", f32(ov, OV_HIST_AVG + 4 * EV_TEMP),
               f32(ov, OV_HIST_PEAK + 4 * EV_TEMP), (long)t);
        time_suffix(version >= 4, detail_time_of(ov, EV_TEMP));
    }
    if (h != 0) {
        printf("HBM [%s]=%f(%f), counts %ld, ", EventName[EV_HBM], f32(ov, OV_HIST_AVG + 4 * EV_HBM),
               f32(ov, OV_HIST_PEAK + 4 * EV_HBM), (long)h);
        time_suffix(version >= 4, detail_time_of(ov, EV_HBM));
    }
    return 0;
}

} // namespace errlog
