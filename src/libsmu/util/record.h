// Columns of a record: one description of each value a record holds (where
// it is, what kind of number it is, how it is shown), walked by one printer
// and one CSV writer, so a display line, a CSV header and a CSV row can never
// disagree about which value is where.
//
// A record is either a byte image (a firmware table, a monitor-ring record,
// an error-log record: little-endian, unaligned) or a struct in memory (a
// monitor reading); a column finds its value at a byte offset of it, or asks
// a getter for a value that is computed.
//
//   constexpr record::Column pp[] = {
//       record::col("TdcLimitGfx", "TdcLimitGfx   %d\n", offsetof(PPTable_t, TdcLimitGfx), record::U16),
//       record::col("MinVoltageGfx", "MinVoltageGfx %f\n", offsetof(PPTable_t, MinVoltageGfx), record::Q16, 4000),
//   };
//   record::print(pp, image);                       // one printf per column
//   record::csv_header(pp, &text);                  // "TdcLimitGfx,MinVoltageGfx,"
//   record::csv_row(pp, image, buf, sizeof(buf));   // "12,0.650000,\n"
//
// record::col is consteval: a display or CSV format whose conversion does not
// suit the column's kind (a %d for a float, a %s for a number, two
// conversions) does not compile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace record {

enum Kind : uint8_t {
    U8,   // unsigned byte, shown as int
    U16,  // unsigned 16-bit word, shown as int
    U32,  // 32-bit word, shown as int (%d of the word, as the tables print it)
    X32,  // 32-bit word, shown as unsigned (%x, %u)
    I32,  // signed 32-bit word
    I64,  // signed 64-bit word, shown as long (%ld)
    F32,  // float, shown as double
    Q16,  // unsigned 16-bit fixed-point word: value / scale, shown as double
    TIME, // signed 64-bit seconds since the epoch, shown as ctime text without
          // its newline ("null" when the time cannot be converted)
    F64,  // double (getters)
    TEXT, // text from a getter, shown with %s
};

struct Column {
    const char *name;   // the CSV header's name of the value
    const char *fmt;    // display format: one conversion, any label and newline around it
    const char *csv;    // CSV format of the value alone
    uint32_t offset;    // byte offset of the value in the record (when there is no getter)
    Kind kind;
    float scale;        // Q16: the stored value is value * scale; F32: shown value * scale
    double (*num)(const void *rec);       // computed number (F64, F32, I64...), or null
    const char *(*text)(const void *rec); // computed text (TEXT), or null
};

// ---------------------------------------------------------------------------
// Compile-time format check

namespace detail {
// The conversion family a kind is printed with.
enum Conv : uint8_t { C_INT, C_UINT, C_LONG, C_DOUBLE, C_TEXT };
constexpr Conv conv_of(Kind k)
{
    switch (k) {
    case U8: case U16: case U32: case I32:
        return C_INT;
    case X32:
        return C_UINT;
    case I64:
        return C_LONG;
    case F32: case Q16: case F64:
        return C_DOUBLE;
    case TIME: case TEXT:
        return C_TEXT;
    }
    return C_TEXT;
}
// True when fmt has exactly one conversion and it takes the argument a kind
// is passed as (flags, width and precision are free; "%%" is text).
constexpr bool format_fits(const char *fmt, Kind k)
{
    if (!fmt)
        return true;
    int convs = 0;
    bool ok = true;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%')
            continue;
        p++;
        if (*p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            p++;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9')
                p++;
        }
        int longs = 0;
        while (*p == 'l') {
            longs++;
            p++;
        }
        char c = *p;
        if (!c)
            return false;
        convs++;
        Conv want = conv_of(k);
        bool is_int = c == 'd' || c == 'i';
        bool is_uint = c == 'u' || c == 'x' || c == 'X' || c == 'o';
        bool is_dbl = c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A';
        switch (want) {
        case C_INT:
            ok = ok && longs == 0 && (is_int || is_uint || c == 'c');
            break;
        case C_UINT:
            ok = ok && longs == 0 && (is_int || is_uint);
            break;
        case C_LONG:
            ok = ok && longs == 1 && (is_int || is_uint);
            break;
        case C_DOUBLE:
            ok = ok && longs <= 1 && is_dbl;
            break;
        case C_TEXT:
            ok = ok && longs == 0 && c == 's';
            break;
        }
    }
    return ok && convs == 1;
}
// Not constexpr: reaching it during constant evaluation is the compile error.
void format_does_not_fit_the_column_kind();
} // namespace detail

consteval Column checked(Column c)
{
    if (!detail::format_fits(c.fmt, c.kind) || !detail::format_fits(c.csv, c.kind))
        detail::format_does_not_fit_the_column_kind();
    return c;
}

// A value at a byte offset. csv null: the kind's CSV format ("%d", "%u",
// "%ld", "%f", "%s").
consteval Column col(const char *name, const char *fmt, size_t offset, Kind kind, float scale = 1.0f,
                     const char *csv = nullptr)
{
    return checked(Column{name, fmt, csv, (uint32_t)offset, kind, scale, nullptr, nullptr});
}
// A computed number.
consteval Column computed(const char *name, const char *fmt, Kind kind, double (*num)(const void *),
                          const char *csv = nullptr)
{
    return checked(Column{name, fmt, csv, 0, kind, 1.0f, num, nullptr});
}
// A computed text.
consteval Column computed_text(const char *name, const char *fmt, const char *(*text)(const void *),
                               const char *csv = nullptr)
{
    return checked(Column{name, fmt, csv, 0, TEXT, 1.0f, nullptr, text});
}

// ---------------------------------------------------------------------------
// Walkers

// The value of a column as a number (texts give 0).
double number(const Column &c, const void *rec);

// Formats one column's value with fmt (the column's display or CSV format);
// the snprintf result (the length the text needs).
int format(const Column &c, const void *rec, const char *fmt, char *buf, size_t len);

// Prints every column's display line with printf.
void print(std::span<const Column> cols, const void *rec);

// The CSV header: each name followed by sep (a trailing separator, as the
// table stream writes it) when trailing, else names joined by sep. No newline.
void csv_header(std::span<const Column> cols, std::string *out, const char *sep = ",", bool trailing = true);

// A text as one CSV field: as it is, or in double quotes with its quotes
// doubled when it holds the separator, a quote or a line break (a serial the
// user typed, say), so that a reader still sees the header's field count.
std::string csv_field(const char *text, const char *sep = ",");

// One CSV row with a newline; its length, or -1 when it does not fit len
// (buf then holds nothing useful). Texts are written as csv_field writes
// them.
int csv_row(std::span<const Column> cols, const void *rec, char *buf, size_t len, const char *sep = ",",
            bool trailing = true);

} // namespace record
