/*
 * Splits monitor CSV text into header, rows and sequence numbers, noting in whole whether any row
 * was cut short or misshapen. Damaged rows that end in a newline are still kept, so rows and seq
 * stay the same length. ScopedUtc pins the time zone and restores it.
 */
#include "support/table_csv.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

ScopedUtc::ScopedUtc()
{
    const char *tz = getenv("TZ");
    had_ = tz != nullptr;
    old_ = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
}

ScopedUtc::~ScopedUtc()
{
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

MonitorCsv parse_monitor_csv(const std::string &text)
{
    MonitorCsv c;
    const char *p = text.data(), *end = p + text.size();
    bool first = true;
    while (p < end) {
        const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
        if (!nl) {
            c.whole = false; // a row cut off
            break;
        }
        if (first) {
            c.header.assign(p, (size_t)(nl - p + 1));
            first = false;
            p = nl + 1;
            continue;
        }
        int commas = 0;
        const char *c1 = nullptr;
        for (const char *q = p; q < nl; q++)
            if (*q == ',') {
                if (!c1)
                    c1 = q;
                commas++;
            }
        // Each of the 28 fields is followed by a comma, the last one included, so a good row has
        // 28 commas and ends in one.
        if (commas != 28 || nl == p || nl[-1] != ',')
            c.whole = false;
        // The number is the second field: a row starting "x,12," gives 12. A row without a comma
        // gives -1.
        c.seq.push_back(c1 ? strtoll(c1 + 1, nullptr, 10) : -1);
        c.rows.emplace_back(p, (size_t)(nl - p));
        p = nl + 1;
    }
    return c;
}

bool seq_continuous(const std::vector<int64_t> &seq)
{
    for (size_t i = 1; i < seq.size(); i++)
        if (seq[i] != seq[i - 1] + 1)
            return false;
    return true;
}
