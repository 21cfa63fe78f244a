// The descriptor layer: run-time fields that refuse what does not fit, the
// helpers for words, bits across words and byte images, and the record
// columns' walkers.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>

#include "libsmu/util/record.h"
#include "regfields.h"

// Exercises the bit-field helpers and the record columns behind CSV and display output. TEST_CTRL,
// with a 3-bit field at bit 4 and an 8-bit field at bit 24, gives the descriptor macros something
// to describe. One column table over Sample feeds csv_header, csv_row and print, so names, values
// and display text come from the same entries; a column either reads a member by its offset or
// calls a function on the whole record. Expected results are written out, except in the
// number-format test, which takes snprintf's output as its reference.
REG32(TEST_CTRL, 0x1234)
FIELD(TEST_CTRL, MODE, 4, 3)
FIELD(TEST_CTRL, TOP, 24, 8)

TEST(Regfields, SetRefusesAValueThatDoesNotFitAndLeavesTheWord)
{
    const regfields::Field mode = FIELD_DESC(TEST_CTRL, MODE);
    const regfields::Field top = FIELD_DESC(TEST_CTRL, TOP);
    EXPECT_EQ(mode.reg, 0x1234u);
    // MODE holds 0..7, so 8 is the first value refused. 1 << 32 has all its low 32 bits clear and
    // would pass for 0 if the value were narrowed before the check.
    struct Row {
        regfields::Field f;
        uint64_t value;
        bool taken;
        uint32_t word;
    } rows[] = {
        {mode, 0, true, 0xFFFFFF8Fu},  {mode, 7, true, 0xFFFFFFFFu},  {mode, 8, false, 0xFFFFFFFFu},
        {mode, 1ull << 32, false, 0xFFFFFFFFu}, {top, 0xAB, true, 0xABFFFFFFu}, {top, 0x100, false, 0xFFFFFFFFu},
    };
    for (const Row &r : rows) {
        // Starting from all ones shows that the old field is cleared before the value goes in and
        // that its neighbours survive: MODE 0 clears bits 4..6 and leaves 0xFFFFFF8F.
        uint32_t w = 0xFFFFFFFFu;
        EXPECT_EQ(regfields::field_set(r.f, &w, r.value), r.taken) << r.value;
        EXPECT_EQ(w, r.word) << r.value;
        if (r.taken) {
            EXPECT_EQ(regfields::field_get(r.f, w), r.value);
        }
    }
    // The static_assert requires this form to stay a constant expression; 5 << 4 is 0x50.
    static_assert(FIELD_DP32C(0u, TEST_CTRL, MODE, 5) == 0x50u);
}

TEST(Regfields, SignExtensionAndSignedFit)
{
    // Bits above the width are ignored, so 0x1FFF taken as 12 bits is 0xFFF, or -1. With bit 11
    // set, 0x800 becomes 2048 - 4096 = -2048.
    struct Row {
        uint32_t v;
        unsigned bits;
        int32_t want;
    } rows[] = {{0x7FF, 12, 2047}, {0x800, 12, -2048}, {0xFFF, 12, -1}, {0x1FFF, 12, -1},
                {0x40, 7, -64},    {0x3F, 7, 63},       {0x80000000u, 32, INT32_MIN}};
    for (const Row &r : rows)
        EXPECT_EQ(regfields::sext32(r.v, r.bits), r.want) << r.v << "/" << r.bits;
    EXPECT_TRUE(regfields::fits_signed(8, -128));
    // Eight signed bits reach from -128 to 127, so the two limits are not symmetric.
    EXPECT_FALSE(regfields::fits_signed(8, 128));
    EXPECT_FALSE(regfields::fits_signed(8, -129));
}

TEST(Regfields, FieldsAcrossWords)
{
    // A 7-bit field at bit 29 of an array: bits 29..31 of word 0, 0..3 of word 1.
    regfields::Span s = regfields::span_of(29, 7);
    EXPECT_EQ(s.first, 0u);
    EXPECT_EQ(s.last, 1u);
    EXPECT_EQ(s.shift, 29u);
    EXPECT_TRUE(s.crosses());
    // This field covers bits 185..191 and ends on the last bit of word 5, the closest a field can
    // come to the boundary without crossing it.
    EXPECT_FALSE(regfields::span_of(32 * 5 + 25, 7).crosses());
    EXPECT_EQ(regfields::span_of(32 * 5 + 25, 7).first, 5u);
    uint32_t lo = 0, hi = 0;
    regfields::deposit_across(&lo, &hi, 29, 7, 0x5B); // 101 1011
    EXPECT_EQ(lo, 0x60000000u);                       // low three bits 011
    EXPECT_EQ(hi, 0xBu);                              // high four bits 1011
    EXPECT_EQ(regfields::extract_across(lo, hi, 29, 7), 0x5Bu);
    // A full word at shift 0 takes nothing from the high word. Shifting a 32-bit value by 32 - 0
    // would be undefined, which makes this an edge case.
    EXPECT_EQ(regfields::extract_across(0xFFFFFFFFu, 0, 0, 32), 0xFFFFFFFFu);
    // Bit 31 of the low word becomes bit 0 and bit 0 of the high word becomes bit 1, giving 3.
    EXPECT_EQ(regfields::extract_across(0x80000000u, 0x1u, 31, 2), 3u);
}

TEST(Regfields, LittleEndianImagesNeedNoAlignment)
{
    // The leading 0xAA pushes the values to odd offsets. The last four bytes read as 0x3F800000,
    // the single-precision pattern of 1.0.
    const uint8_t img[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(regfields::le16(img, 1), 0x0201u);
    EXPECT_EQ(regfields::le32(img, 1), 0x04030201u);
    EXPECT_EQ(regfields::le64(img, 1), 0x0807060504030201ull);
    EXPECT_EQ(regfields::lef32(img, 9), 1.0f);
}

namespace {
struct Sample {
    int64_t when;
    uint16_t volt_q; // 0.25 mV units
    uint8_t lock;
    float temp;
    int32_t count;
};
// The argument is the start of the record, not of a member, so the table may only be walked over a
// Sample.
double twice_temp(const void *r)
{
    return 2.0 * ((const Sample *)r)->temp;
}
// Both results are string literals, so they outlive the call and nobody has to free them.
const char *lock_text(const void *r)
{
    return ((const Sample *)r)->lock ? "locked" : "free";
}
// A column knows its member only by offset and kind, so the kind must follow the member's type.
// The number after Q16 is a divisor: 2600 / 4000 gives 0.65 V. The extra "%.2f" on temp is for CSV
// only; print uses the display format.
constexpr record::Column sample_cols[] = {
    record::col("when", "time %s\n", offsetof(Sample, when), record::TIME),
    record::col("volt", "V %.3f\n", offsetof(Sample, volt_q), record::Q16, 4000.0f),
    record::col("lock", "lock %d\n", offsetof(Sample, lock), record::U8),
    record::col("temp", "T %.1f C\n", offsetof(Sample, temp), record::F32, 1.0f, "%.2f"),
    record::col("count", "n %d\n", offsetof(Sample, count), record::I32),
    record::computed("t2", "2T %.1f\n", record::F64, twice_temp),
    record::computed_text("state", "state %s\n", lock_text),
};
} // namespace

TEST(Record, FormatsMustSuitTheirKind)
{
    using record::detail::format_fits;
    // A format needs exactly one conversion, of the type its kind passes; "%%" counts as plain
    // text. A mismatch such as "%d" for a 64-bit value would be undefined behaviour in printf.
    struct Row {
        const char *fmt;
        record::Kind kind;
        bool ok;
    } rows[] = {
        {"x %d\n", record::U16, true},     {"x %f\n", record::U16, false},  {"%x", record::X32, true},
        {"%ld", record::I64, true},        {"%d", record::I64, false},      {"%8.3f V", record::F32, true},
        {"%s", record::TIME, true},        {"%d %d", record::U32, false},   {"100%% %d", record::U8, true},
        {"no conversion", record::U8, false}, {"%s", record::F32, false},    {"%lf", record::F64, true},
        {"trailing %", record::U8, false},
    };
    for (const Row &r : rows)
        EXPECT_EQ(format_fits(r.fmt, r.kind), r.ok) << r.fmt;
}

TEST(Record, HeaderAndRowComeFromTheSameColumns)
{
    Sample s{0, 2600, 1, 36.5f, -3};
    std::string header;
    record::csv_header(sample_cols, &header);
    // The header ends with a separator but no newline, whereas a row ends with both.
    EXPECT_EQ(header, "when,volt,lock,temp,count,t2,state,");
    // The expected text for time 0 holds only in UTC, and tzset makes the C library take up the
    // changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    char row[256];
    int n = record::csv_row(sample_cols, &s, row, sizeof(row));
    EXPECT_EQ(std::string(row), "Thu Jan  1 00:00:00 1970,0.650000,1,36.50,-3,73.000000,locked,\n");
    EXPECT_EQ(n, (int)strlen(row));
    std::string joined;
    record::csv_header(sample_cols, &joined, ";", false);
    EXPECT_EQ(joined, "when;volt;lock;temp;count;t2;state");
    char small[10];
    EXPECT_EQ(record::csv_row(sample_cols, &s, small, sizeof(small)), -1);
}

// A CSV number with a plain "%W.Pf" format is written by the fixed-point
// formatter, any other format by snprintf: the bytes are printf's either way.
TEST(Record, CsvNumbersHavePrintfBytesWhateverTheFormat)
{
    constexpr const char *fmts[] = {"%f",  "%.2f", "%9.3f", "%.0f",  "%3f",   "%.f",   "%+.2f",
                                    "%-9.3f", "%e", "%lf", "%.25f", "%45.1f", "%.3fV", "x%.1f"};
// Offset 0 lets a bare double serve as the whole record, so &v can be passed to csv_row.
#define NUMBER_COL(i) record::col("v", nullptr, 0, record::F64, 1.0f, fmts[i])
    constexpr record::Column cols[] = {NUMBER_COL(0), NUMBER_COL(1), NUMBER_COL(2), NUMBER_COL(3),
                                       NUMBER_COL(4), NUMBER_COL(5), NUMBER_COL(6), NUMBER_COL(7),
                                       NUMBER_COL(8), NUMBER_COL(9), NUMBER_COL(10), NUMBER_COL(11),
                                       NUMBER_COL(12), NUMBER_COL(13)};
#undef NUMBER_COL
    // 2.5 under "%.0f" and 0.125 under "%.2f" are exact ties, which expose any difference in
    // rounding; -0.0 must keep its sign, and the two huge values need over 300 digits.
    for (double v : {-0.0, 2.5, 0.125, -123.4565, 1e300, -1.7976931348623157e308, 7.0 / 3}) {
        std::string want;
        // The longest number, the lowest double under "%.25f", takes 336 characters: sign, 309
        // digits, point and 25 decimals.
        char one[512];
        for (const char *f : fmts) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            snprintf(one, sizeof(one), f, v);
#pragma GCC diagnostic pop
            want += std::string(one) + ",";
        }
        want += "\n";
        std::vector<char> row(8192);
        int n = record::csv_row(cols, &v, row.data(), row.size());
        EXPECT_EQ(std::string(row.data()), want) << v;
        EXPECT_EQ(n, (int)want.size());
        // A buffer without room for the row's terminating NUL is refused,
        // not overrun.
        std::vector<char> tight(want.size());
        EXPECT_EQ(record::csv_row(cols, &v, tight.data(), tight.size()), -1);
    }
}

TEST(Record, PrintUsesTheDisplayFormats)
{
    Sample s{0, 4000, 0, 20.0f, 7};
    testing::internal::CaptureStdout();
    // The subspan skips the time column and the two computed ones. No separators are added; each
    // line break comes from the column's own format.
    record::print(std::span(sample_cols).subspan(1, 4), &s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "V 1.000\nlock 0\nT 20.0 C\nn 7\n");
}
