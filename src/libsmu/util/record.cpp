/*
 * Reads the values that column descriptions point to in a record and writes them as display text
 * or CSV. The value comes from the column's getter or from little-endian bytes at its offset, then
 * format passes it to snprintf as the type its conversion family expects. print and csv_row walk
 * the columns in order. A header matches its rows only when csv_header and csv_row get the same
 * columns, separator and trailing flag.
 */
#include "libsmu/util/record.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "libsmu/util/fixed.h"
#include "regfields.h"

namespace record {

namespace {

const uint8_t *bytes(const void *rec, const Column &c)
{
    return (const uint8_t *)rec + c.offset;
}

const char *default_csv(Kind k)
{
    // Choosing by conversion family keeps the default format in step with the argument type that
    // format passes.
    switch (detail::conv_of(k)) {
    case detail::C_INT:
        return "%d";
    case detail::C_UINT:
        return "%u";
    case detail::C_LONG:
        return "%ld";
    case detail::C_DOUBLE:
        return "%f";
    case detail::C_TEXT:
        return "%s";
    }
    return "%s";
}

// The ctime text of a time without its newline, or "null" when the time
// cannot be converted. Records come many to a second: the text of the last
// second is kept.
const char *time_text(int64_t t)
{
    static int64_t last = 0;
    // Zero is a valid time, so last alone cannot tell that nothing has been converted yet.
    static bool have = false;
    static char text[64];
    if (have && t == last)
        return text;
    time_t tt = (time_t)t;
    // ctime ends its text with a newline, which would split a display line or a CSV row.
    const char *s = ctime(&tt);
    if (!s)
        snprintf(text, sizeof(text), "null");
    else
        snprintf(text, sizeof(text), "%.*s", (int)strcspn(s, "\n"), s);
    last = t;
    have = true;
    return text;
}

int64_t integer(const Column &c, const void *rec)
{
    // A getter takes precedence over the offset, and its double is cut towards zero.
    if (c.num)
        return (int64_t)c.num(rec);
    const uint8_t *p = bytes(rec, c);
    switch (c.kind) {
    case U8:
        return *p;
    case U16:
    case Q16:
        return regfields::le16(p);
    case U32:
    case X32:
        return regfields::le32(p);
    case I32:
        return (int32_t)regfields::le32(p);
    case I64:
    case TIME:
        return (int64_t)regfields::le64(p);
    default:
        return 0;
    }
}

} // namespace

double number(const Column &c, const void *rec)
{
    // Getter values of other kinds are returned as they are; F32 and Q16 go on to the switch
    // because their scale applies to computed values too.
    if (c.num && c.kind != F32 && c.kind != Q16)
        return c.num(rec);
    switch (c.kind) {
    case F32:
        return (double)((c.num ? (float)c.num(rec) : regfields::lef32(bytes(rec, c))) * c.scale);
    case Q16:
        // A stored 2600 with scale 4000 gives 0.65.
        return (double)((c.num ? (float)c.num(rec) : (float)regfields::le16(bytes(rec, c))) / c.scale);
    case F64:
        return c.num ? c.num(rec) : regfields::le<double>(bytes(rec, c), 0);
    case TEXT:
        return 0;
    default:
        return (double)integer(c, rec);
    }
}

int format(const Column &c, const void *rec, const char *fmt, char *buf, size_t len)
{
// The formats are checked against the kinds when the columns are built.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    switch (detail::conv_of(c.kind)) {
    case detail::C_INT:
        // integer returns a U32 word of 0xFFFFFFFF as 4294967295; the cast to int turns it into
        // the -1 that %d shows.
        return snprintf(buf, len, fmt, (int)integer(c, rec));
    case detail::C_UINT:
        return snprintf(buf, len, fmt, (unsigned)integer(c, rec));
    case detail::C_LONG:
        return snprintf(buf, len, fmt, (long)integer(c, rec));
    case detail::C_DOUBLE:
        return snprintf(buf, len, fmt, number(c, rec));
    case detail::C_TEXT:
        if (c.kind == TIME)
            return snprintf(buf, len, fmt, time_text(integer(c, rec)));
        return snprintf(buf, len, fmt, c.text ? c.text(rec) : "");
    }
#pragma GCC diagnostic pop
    return -1;
}

void print(std::span<const Column> cols, const void *rec)
{
    char line[1024];
    for (const Column &c : cols) {
        int n = format(c, rec, c.fmt, line, sizeof(line));
        if (n < 0)
            continue;
        // snprintf returns the length the text needs, not what it wrote, so a longer text is
        // limited to the 1023 bytes that line really holds.
        fwrite(line, 1, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1, stdout);
    }
}

void csv_header(std::span<const Column> cols, std::string *out, const char *sep, bool trailing)
{
    for (size_t i = 0; i < cols.size(); i++) {
        *out += cols[i].name;
        // Columns a and b give "a,b," with trailing set and "a,b" without it.
        if (trailing || i + 1 < cols.size())
            *out += sep;
    }
}

namespace {
bool needs_quotes(const char *text, const char *sep)
{
    // strstr finds an empty separator in every text, so without the *sep test an empty one would
    // put all texts in quotes.
    return strpbrk(text, "\"\r\n") || (*sep && strstr(text, sep));
}

// True for a format that is one "%f", "%Wf", "%.Pf" or "%W.Pf" and nothing
// else, within the fixed-point formatter's range: a CSV number that the
// formatter writes with printf's bytes, without printf's conversion (a
// full-mask monitor row holds a few hundred of them, every cycle).
bool plain_fixed(const char *fmt, int *width, int *precision)
{
    if (*fmt++ != '%')
        return false;
    // These are printf's defaults for a bare "%f": no minimum width and six decimals.
    int w = 0, p = 6;
    for (; *fmt >= '0' && *fmt <= '9'; fmt++)
        if ((w = w * 10 + (*fmt - '0')) > fixed_fmt::MAX_WIDTH)
            return false;
    // A point without digits means precision 0 to printf, so p drops from 6 to 0 before the digits
    // are read.
    if (*fmt == '.')
        for (p = 0, fmt++; *fmt >= '0' && *fmt <= '9'; fmt++)
            if ((p = p * 10 + (*fmt - '0')) > fixed_fmt::MAX_PRECISION)
                return false;
    if (fmt[0] != 'f' || fmt[1])
        return false;
    *width = w;
    *precision = p;
    return true;
}
} // namespace

std::string csv_field(const char *text, const char *sep)
{
    if (!text)
        return "";
    if (!needs_quotes(text, sep))
        return text;
    std::string q = "\"";
    for (const char *p = text; *p; p++) {
        // Doubling the inner quotes turns a"b into "a""b".
        if (*p == '"')
            q += '"';
        q += *p;
    }
    return q + '"';
}

int csv_row(std::span<const Column> cols, const void *rec, char *buf, size_t len, const char *sep, bool trailing)
{
    size_t at = 0, seplen = strlen(sep);
    int width, precision;
    for (size_t i = 0; i < cols.size(); i++) {
        const Column &c = cols[i];
        int n;
        // When no quotes are needed, format calls the getter a second time, so it has to give the
        // same text on both calls.
        const char *text = c.kind == TEXT && c.text ? c.text(rec) : nullptr;
        if (text && needs_quotes(text, sep)) {
            std::string q = csv_field(text, sep);
            n = snprintf(buf + at, len - at, "%s", q.c_str());
        } else if (const char *fmt = c.csv ? c.csv : default_csv(c.kind);
                   detail::conv_of(c.kind) == detail::C_DOUBLE && plain_fixed(fmt, &width, &precision)) {
            // put takes no buffer length, so the number is built in an array of its full capacity
            // and copied only when it fits along with its NUL.
            char number_text[fixed_fmt::CAPACITY];
            n = (int)fixed_fmt::put(number_text, number(c, rec), width, precision);
            if ((size_t)n < len - at)
                memcpy(buf + at, number_text, (size_t)n + 1);
        } else {
            n = format(c, rec, fmt, buf + at, len - at);
        }
        // A length equal to the room left also fails, because the NUL needs a byte. This check and
        // the one for the separator keep at below len, so len - at cannot wrap.
        if (n < 0 || (size_t)n >= len - at)
            return -1;
        at += (size_t)n;
        if (trailing || i + 1 < cols.size()) {
            if (at + seplen >= len)
                return -1;
            // The separator overwrites the field's NUL; the next field or the end of the row
            // writes a new one.
            memcpy(buf + at, sep, seplen);
            at += seplen;
        }
    }
    // The newline and the NUL need two bytes: with at 10, a len of 12 is just enough.
    if (at + 1 >= len)
        return -1;
    buf[at++] = '\n';
    buf[at] = 0;
    return (int)at;
}

} // namespace record
