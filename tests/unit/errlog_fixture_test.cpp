// The error-log image the emulator lays into its ROM: every record's sums as
// a reader checks them, the two damaged records, erased space after them.
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "errlog_fixture.h"

namespace {

uint32_t word(const std::vector<uint8_t> &b, uint32_t at)
{
    uint32_t v;
    memcpy(&v, &b[at], 4);
    return v;
}

} // namespace

TEST(ErrlogFixture, RecordsAndSumsAsTheFirmwareWritesThem)
{
    std::vector<uint8_t> region(errlog_fixture::REGION_SIZE);
    auto recs = errlog_fixture::build(region.data(), region.size());
    std::set<std::pair<uint32_t, uint32_t>> kinds;
    int bad_header = 0, bad_data = 0;
    uint32_t next = 0;
    for (const auto &r : recs) {
        EXPECT_EQ(r.offset, next); // records follow each other by size_align
        next = r.offset + r.size_align;
        EXPECT_EQ(word(region, r.offset), r.seq_no);
        EXPECT_EQ(word(region, r.offset + 4), r.kind << 16 | r.version);
        EXPECT_EQ(word(region, r.offset + 8), r.size);
        bool header_ok = errlog_fixture::checksum(&region[r.offset], 20) == word(region, r.offset + 20);
        bool data_ok = errlog_fixture::checksum(&region[r.offset + 28], r.size - 28) == word(region, r.offset + 24);
        EXPECT_EQ(header_ok, r.header_ok) << r.seq_no;
        EXPECT_EQ(data_ok, r.data_ok) << r.seq_no;
        if (r.header_ok && r.data_ok)
            kinds.insert({r.kind, r.version});
        bad_header += !r.header_ok;
        bad_data += r.header_ok && !r.data_ok;
    }
    std::set<std::pair<uint32_t, uint32_t>> want = {
        {0x5A46, 1}, {0x5A46, 2}, {0x5A46, 3}, {0x5A46, 4}, {0x5A46, 7}, {0x5A00, 3},
        {0x5A00, 4}, {0x5A01, 1}, {0x5A01, 2}, {0x5A03, 1}, {0x5A03, 2},
    };
    EXPECT_EQ(kinds, want);
    EXPECT_EQ(bad_header, 1);
    EXPECT_EQ(bad_data, 1);
    for (uint32_t at = next; at < region.size(); at++)
        ASSERT_EQ(region[at], 0xFF) << at;
}

TEST(ErrlogFixture, ChecksumSumsPartialLastWord)
{
    const uint8_t b[] = {0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    EXPECT_EQ(errlog_fixture::checksum(b, 8), 0x80000000u);     // wraps
    EXPECT_EQ(errlog_fixture::checksum(b, 9), 0x80000002u);     // a ninth byte is a word of its own
    EXPECT_EQ(errlog_fixture::checksum(b, 0), 0u);
}
