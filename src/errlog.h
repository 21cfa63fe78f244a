// The firmware's error log: the records it writes into the ROM's error-log
// region (overload, graphics-core fault and memory-controller RAS records,
// each behind a 28-byte header with two sums) and its runtime table (table
// 9), which holds the records of the current boot.
//
// The images come from boards that just failed, so every reader here takes
// any bytes at all: a header counts only when its signature, its sum and its
// sizes hold and the whole record lies inside the image; fields past a
// record's used size read as zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "regfields.h"

namespace errlog {

// The region in the ROM, and how it is copied out.
constexpr uint32_t REGION_OFFSET = 0xE0000;
constexpr uint32_t REGION_SIZE = 0x20000;
constexpr uint32_t COPY_CHUNK = 2048;

constexpr uint32_t HEADER_SIZE = 28;
constexpr uint32_t RECORD_MAX = 4096; // the record buffer
constexpr uint32_t SKIP = 128;        // what a scan steps past a bad header

// Header fields.
constexpr uint32_t H_SEQ_NO = 0, H_SIGNATURE = 4, H_SIZE = 8, H_SIZE_ALIGN = 12, H_PROG_COUNT = 16,
                   H_HEADER_SUM = 20, H_DATA_SUM = 24;

// Record kinds (signature bits 31..16).
constexpr uint32_t KIND_OVERLOAD = 0x5A46, KIND_OVERLOAD_EXT = 0x5A00, KIND_GC_FAULT = 0x5A01,
                   KIND_UMC_RAS = 0x5A03;

// Overload record.
constexpr uint32_t OV_HIST_PEAK = 28, OV_HIST_AVG = 48, OV_HIST_COUNT_LO = 68, OV_HIST_COUNT_HI = 88,
                   OV_BOOT_PEAK = 108, OV_BOOT_AVG = 128, OV_BOOT_COUNT = 148, OV_BOOT_DETAIL = 168,
                   OV_DETAIL_SIZE = 24, OV_SIZE = 288;
// Within one boot detail.
constexpr uint32_t D_VSET = 0, D_VTEL = 4, D_CURRENT = 8, D_FREQ = 12, D_SYSTIME = 16;
// GC fault record.
constexpr uint32_t GC_CU_COUNT = 28, GC_CUS = 128, GC_SE_MASK = 540, GC_SES = 8, GC_CU = 572, GC_FREQ = 576,
                   GC_VOL = 580, GC_CUR = 584, GC_SYSTIME = 588, GC_SIZE = 596;
// UMC RAS record.
constexpr uint32_t UMC_CHANNEL = 28, UMC_ERRCNT = 32, UMC_MCA_STATUS = 36, UMC_HBM_TEMP = 44, UMC_HOTSPOT = 48,
                   UMC_UMCCLK = 52, UMC_DFCLK = 56, UMC_MEM0 = 60, UMC_MEM1 = 64, UMC_TIME = 68, UMC_SIZE = 76;
constexpr uint64_t UMC_MCA_UE = 1ull << 45;

// Runtime table (table 9).
constexpr uint32_t RT_SIZE = 2452, RT_EVENTS = 44, RT_EVENT_SIZE = 20, RT_TRIGGER_PAREN = 144, RT_TRIGGER = 164,
                   RT_HAPPEN = 184, RT_OVERLOAD = 204, RT_UMC = 648, RT_GC = 724, RT_WR_STATE = 2252,
                   RT_UMC_THRESHOLD = 2282, RT_SEQ_NO = 2344, RT_PROG_COUNT = 2348, RT_WRITE_PENDING = 2352;

constexpr int EVENTS = 5;
enum Event { EV_FREQ, EV_POWER, EV_CURRENT, EV_TEMP, EV_HBM };
extern const char *const EventName[EVENTS];

// 32-bit wrapping sum of (bytes + 3) / 4 little-endian words; a short last
// word counts only its bytes below the count.
uint32_t calculateCheckSum(const uint8_t *p, uint32_t bytes);

// 1 when a 28-byte header holds: signature 0x5A000000..0x5AFFFFFF, the
// header sum right, 28 <= size <= 4096 and size <= size_align. report: print
// what failed (an erased or blank signature is not reported).
int checkHeader(const uint8_t *hdr, bool report = false);
// 1 when a record (its used size readable at rec) has a good header and data sum.
int checkElog(const uint8_t *rec, bool report = false);

// A time stamp is valid when it is not 0, not after 31 December 2399 local
// time, and converts to a date.
int time_is_vaild(int64_t t);
// The ctime text without its newline into buf (at least 64 bytes); null
// when the time is not valid.
const char *time_text(int64_t t, char *buf, size_t len);

uint32_t kind_of(const uint8_t *rec);
uint32_t version_of(const uint8_t *rec);
// The version an overload record is read as (above 4: 1).
uint32_t overload_version(const uint8_t *rec);
// The 64-bit history count of an event (high half at +88, low at +68).
inline uint64_t hist_count(const uint8_t *ov, int event)
{
    return (uint64_t)regfields::le32(ov, OV_HIST_COUNT_HI + 4 * event) << 32 |
           regfields::le32(ov, OV_HIST_COUNT_LO + 4 * event);
}

// The three CSV files of a scan (null: the rows go nowhere).
struct CsvFiles {
    FILE *overload = nullptr, *gc = nullptr, *umc = nullptr;
};
void write_csv_headers(const CsvFiles &f);
// One CSV row of a valid record found at file offset off.
void write_csv_row(const CsvFiles &f, const uint8_t *rec, uint32_t off);

struct Selection {
    bool by_offset = false;
    uint64_t offset = 0; // file offset: the first record after it
    bool by_seq = false;
    uint32_t seq = 0;
};
struct ScanResult {
    bool found = false;    // any valid record
    uint64_t newest = 0;   // file offset of the highest seq_no (0 when none)
    uint32_t newest_seq = 0;
    bool selected = false; // the selection matched
    uint64_t chosen = 0;   // selected, else the newest
};
// Walks an image from offset 0, printing the listing (list) and the CSV rows.
ScanResult scan(std::span<const uint8_t> image, const Selection &sel, const CsvFiles &csv, bool list);

// Reads the record at off into rec (RECORD_MAX bytes, zeroed first): 1 when
// it is a valid record wholly inside the image.
int read_record(std::span<const uint8_t> image, uint64_t off, uint8_t *rec);

// Screen forms of one valid record found at file offset off.
void dumpErrlogVersion(const uint8_t *rec, uint32_t off, uint32_t version);
void dumpGcErrlog(const uint8_t *rec, const char *title);
void dumpUmcRasErrlog(const uint8_t *rec, const char *title, bool runtime);
// The record's screen form by its kind.
void dump_record(const uint8_t *rec, uint32_t off);

// The runtime table's screen form (RT_SIZE bytes): 0, or -1 when the
// embedded overload record has a signature it does not know.
int dump_runtime(const uint8_t *table);

// The temperature part of an overload record (kind 0x5A00 only).
int dumpCtfLogInfo(const uint8_t *ov);

} // namespace errlog

// ---------------------------------------------------------------------------
// The copy of the region on disk (errlog_rom.cpp)

namespace errlog {

// "/tmp/%d-el.bin" and the CSV defaults for a device.
std::string default_bin(int dev);

// Creates an output file, mode 0644. A fixed name under /tmp (fixed) is
// unlinked, then created afresh without following a link at the name; a
// name the user gave is opened as given (created or truncated). A
// descriptor, or -1.
int create_output(const char *path, bool fixed);

// Copies the ROM's error-log region into path: the SPI bus is taken once
// for the whole copy and given back on every path, and the file is created
// only once every piece has been read, so a refused grant or a failed read
// leaves an existing copy as it was. banner: what is printed first. 0, or
// -1 (reported).
int readErrLogFromRom(int dev, const char *path, bool fixed, const char *banner);

// Opens a copy for reading. A fixed name under /tmp is opened without
// following a link there and must be a regular file (a FIFO planted at the
// name would block the open, a directory reads as nothing) owned by this
// process's user (another user's file there is not a copy this tool made);
// a name the user gave is opened as given. A descriptor, or -1 (reported).
int open_copy(const char *path, bool fixed);

// Reads the image of a copy (at most the region and one record past it)
// from an open descriptor.
std::vector<uint8_t> read_image(int fd);

} // namespace errlog
