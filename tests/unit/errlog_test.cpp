// The error-log parser on images built in memory: the sums over short
// tails, the header rules, the time-stamp rule, the 64-bit counts, the
// record selection and hostile images that must neither hang nor be read
// past their end.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errlog.h"
#include "errlog_fixture.h"
#include "support/capture.h"

namespace {

void put32(std::vector<uint8_t> &img, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        img[off + i] = (uint8_t)(v >> (8 * i));
}

// A record header at off with sums made by the fixture's own sum (the
// firmware's arithmetic, written apart from the parser's).
void header(std::vector<uint8_t> &img, size_t off, uint32_t seq, uint32_t sig, uint32_t size, uint32_t align)
{
    put32(img, off, seq);
    put32(img, off + 4, sig);
    put32(img, off + 8, size);
    put32(img, off + 12, align);
    put32(img, off + 16, 1);
    put32(img, off + 20, errlog_fixture::checksum(img.data() + off, 20));
    uint32_t body = size >= 28 && off + size <= img.size() ? size - 28 : 0;
    put32(img, off + 24, errlog_fixture::checksum(img.data() + off + 28, body));
}

class ErrlogTime : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        old_ = tz ? tz : "";
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string old_;
    bool had_ = false;
};

} // namespace

TEST(ErrlogSum, ShortTailsCountOnlyTheirBytes)
{
    // Bytes past the count are 0xEE: a sum that read the whole last word
    // would take them in.
    std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xEE, 0xEE, 0xEE};
    struct {
        uint32_t bytes, sum;
    } cases[] = {
        {0, 0}, {1, 0x01}, {3, 0x030201}, {4, 0x04030201}, {5, 0x04030206}, {7, 0x04030201 + 0x070605},
    };
    for (auto &c : cases)
        EXPECT_EQ(errlog::calculateCheckSum(b.data(), c.bytes), c.sum) << c.bytes;
    std::vector<uint8_t> ff(8, 0xFF); // wraps: 0xFFFFFFFF + 0xFFFFFFFF
    EXPECT_EQ(errlog::calculateCheckSum(ff.data(), 8), 0xFFFFFFFEu);
}

TEST(ErrlogHeader, SignatureSizesAndSum)
{
    struct {
        uint32_t sig, size, align;
        int valid;
        const char *report; // what the scan prints for it
    } cases[] = {
        {0x5A000000, 28, 28, 1, ""},
        {0x5AFFFFFF, 4096, 4096, 1, ""},
        {0x59FFFFFF, 288, 384, 0, "signature 59ffffff\n"},
        {0x5B000000, 288, 384, 0, "signature 5b000000\n"},
        {0x00000000, 288, 384, 0, ""}, // blank and erased flash are silent
        {0xFFFFFFFF, 288, 384, 0, ""},
        {0x5A460004, 27, 128, 0, "record size 27(128) out of range\n"},
        {0x5A460004, 4097, 8192, 0, "record size 4097(8192) out of range\n"},
        {0x5A460004, 288, 287, 0, "record size 288(287) out of range\n"},
        {0x5A460004, 288, 0, 0, "record size 288(0) out of range\n"},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> h(28, 0);
        header(h, 0, 1, c.sig, c.size, c.align);
        std::string out = captured_stdout([&] { EXPECT_EQ(errlog::checkHeader(h.data(), true), c.valid) << std::hex << c.sig; });
        EXPECT_EQ(out, c.report) << std::hex << c.sig << " " << c.size;
    }
    std::vector<uint8_t> h(28, 0);
    header(h, 0, 1, 0x5A460004, 288, 384);
    put32(h, 20, errlog_fixture::checksum(h.data(), 20) + 1);
    std::string out = captured_stdout([&] { EXPECT_EQ(errlog::checkHeader(h.data(), true), 0); });
    char want[80];
    snprintf(want, sizeof(want), "headerchecksum failed %x != %x\n", errlog_fixture::checksum(h.data(), 20),
             errlog_fixture::checksum(h.data(), 20) + 1);
    EXPECT_EQ(out, want);
}

TEST_F(ErrlogTime, TimeStampValidity)
{
    struct {
        int64_t t;
        int valid;
        const char *text;
    } cases[] = {
        {0, 0, nullptr},
        {1, 1, "Thu Jan  1 00:00:01 1970"},
        {-1, 1, "Wed Dec 31 23:59:59 1969"},
        {1700000000, 1, "Tue Nov 14 22:13:20 2023"},
        {13569379200, 1, "Fri Dec 31 00:00:00 2399"}, // the last valid second
        {13569379201, 0, nullptr},
        {INT64_MAX, 0, nullptr},
        {INT64_MIN, 0, nullptr}, // no date: ctime has no text for it
        {-67768040609740801, 0, nullptr},
    };
    for (auto &c : cases) {
        EXPECT_EQ(errlog::time_is_vaild(c.t), c.valid) << c.t;
        char buf[64];
        const char *s = errlog::time_text(c.t, buf, sizeof(buf));
        if (c.text) {
            ASSERT_NE(s, nullptr) << c.t;
            EXPECT_STREQ(s, c.text);
        } else {
            EXPECT_EQ(s, nullptr) << c.t;
        }
    }
}

TEST(ErrlogCounts, HistoryCountsAreSixtyFourBits)
{
    struct {
        uint32_t lo, hi;
        uint64_t count;
    } cases[] = {{0, 0, 0},
                 {0xFFFFFFFF, 0, 0xFFFFFFFFull},
                 {0, 1, 1ull << 32},
                 {1, 0x200000, (1ull << 53) + 1}, // not a double
                 {7, 0x80000000, 0x8000000000000007ull}};
    for (auto &c : cases) {
        std::vector<uint8_t> ov(errlog::RECORD_MAX, 0);
        header(ov, 0, 1, 0x5A460001, errlog::OV_SIZE, 384);
        for (int e = 0; e < errlog::EVENTS; e++) {
            put32(ov, errlog::OV_HIST_COUNT_LO + 4 * e, e == 3 ? c.lo : 0);
            put32(ov, errlog::OV_HIST_COUNT_HI + 4 * e, e == 3 ? c.hi : 0);
        }
        EXPECT_EQ(errlog::hist_count(ov.data(), errlog::EV_TEMP), c.count);
        EXPECT_EQ(errlog::hist_count(ov.data(), errlog::EV_HBM), 0u);
        // The CSV row's temperature count, to the last digit ("%ld").
        char *text = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&text, &len);
        errlog::CsvFiles csv;
        csv.overload = f;
        errlog::write_csv_row(csv, ov.data(), 0);
        fclose(f);
        std::string want = "," + std::to_string((long)c.count) + ",0.000000,0.000000,0,\n";
        std::string row(text, len);
        free(text);
        EXPECT_EQ(row.substr(row.size() - want.size()), want) << row;
    }
}

TEST(ErrlogScan, FixtureRecordsAndTheBadOnes)
{
    std::vector<uint8_t> img(errlog::REGION_SIZE);
    auto recs = errlog_fixture::build(img.data(), img.size());
    errlog::ScanResult r;
    captured_stdout([&] { r = errlog::scan(img, {}, {}, false); });
    ASSERT_TRUE(r.found);
    // The newest valid record: the two bad ones at the end have higher numbers.
    uint32_t newest = 0, at = 0;
    for (auto &e : recs)
        if (e.header_ok && e.data_ok && e.seq_no > newest) {
            newest = e.seq_no;
            at = e.offset;
        }
    EXPECT_EQ(r.newest_seq, newest);
    EXPECT_EQ(r.newest, at);
    std::vector<uint8_t> rec(errlog::RECORD_MAX);
    for (auto &e : recs)
        EXPECT_EQ(errlog::read_record(img, e.offset, rec.data()), e.header_ok && e.data_ok ? 1 : 0) << e.seq_no;
}

TEST(ErrlogScan, SelectionByOffsetAndSeqNo)
{
    std::vector<uint8_t> img(errlog::REGION_SIZE);
    auto recs = errlog_fixture::build(img.data(), img.size());
    struct {
        bool by_offset;
        uint64_t offset;
        bool by_seq;
        uint32_t seq;
        bool selected;
        uint64_t chosen;
    } cases[] = {
        {true, 0x100, false, 0, true, recs[1].offset}, // the first record after the offset, not at it
        {true, recs[3].offset, false, 0, true, recs[4].offset},
        {false, 0, true, 9, true, recs[8].offset},
        {false, 0, true, 12, false, recs[10].offset}, // a bad record is never selected: the newest instead
        {true, 0x1FFFF, false, 0, false, recs[10].offset},
    };
    for (auto &c : cases) {
        errlog::Selection sel;
        sel.by_offset = c.by_offset;
        sel.offset = c.offset;
        sel.by_seq = c.by_seq;
        sel.seq = c.seq;
        errlog::ScanResult r;
        captured_stdout([&] { r = errlog::scan(img, sel, {}, false); });
        EXPECT_EQ(r.selected, c.selected) << c.offset << " " << c.seq;
        EXPECT_EQ(r.chosen, c.chosen) << c.offset << " " << c.seq;
    }
}

TEST(ErrlogScan, HostileImagesEndAndStayInside)
{
    // Each image holds one good record at 0x200 after something hostile at 0;
    // the scan must find it (or stop) without reading past the image.
    struct Case {
        const char *what;
        uint32_t size, align;
        size_t image;
        int records;
    } cases[] = {
        {"size above the record buffer", 5000, 5120, 0x1000, 1},
        {"size below the header", 20, 128, 0x1000, 1},
        {"size_align 0 (would loop)", 100, 0, 0x1000, 1},
        {"size_align that wraps 32 bits", 28, 0xFFFFFFF0, 0x1000, 1}, // listed; the jump ends the scan
        {"record past the end of the image", 300, 384, 0x100, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> img(c.image, 0);
        header(img, 0, 1, 0x5A460001, c.size, c.align);
        if (c.image > 0x200 + 288)
            header(img, 0x200, 2, 0x5A460001, 288, 384);
        // Exact size: any read past it is caught by the sanitizer.
        std::vector<uint8_t> exact(img.begin(), img.end());
        errlog::ScanResult r;
        std::string out = captured_stdout([&] { r = errlog::scan(exact, {}, {}, true); });
        int listed = 0;
        for (size_t p = 0; (p = out.find("H+", p)) != std::string::npos; p += 2)
            listed++;
        EXPECT_EQ(listed / 3, c.records) << c.what << "\n" << out;
    }
    // A size_align that wraps a 32-bit offset: 0x100 + 0xFFFFFF80 is past
    // any image, not back at 0x80, where a record waits that must not be listed.
    {
        std::vector<uint8_t> img(0x400, 0);
        header(img, 0, 1, 0x5A460001, 28, 0x100);
        header(img, 0x80, 3, 0x5A460001, 28, 0x200);
        header(img, 0x100, 2, 0x5A460001, 28, 0xFFFFFF80);
        errlog::ScanResult r;
        captured_stdout([&] { r = errlog::scan(img, {}, {}, true); });
        EXPECT_EQ(r.newest_seq, 2u) << "the jump from 0x100 wrapped back into the image";
    }
    // A short piece at the end of the image is not checked as a header.
    std::vector<uint8_t> tail(0x200 + 20, 0);
    header(tail, 0, 1, 0x5A460001, 28, 0x200);
    std::vector<uint8_t> exact(tail.begin(), tail.end());
    errlog::ScanResult r;
    captured_stdout([&] { r = errlog::scan(exact, {}, {}, false); });
    EXPECT_TRUE(r.found);
    // Empty and erased images hold nothing and say nothing.
    std::vector<uint8_t> erased(errlog::REGION_SIZE, 0xFF);
    std::string out = captured_stdout([&] {
        EXPECT_FALSE(errlog::scan(std::span<const uint8_t>(), {}, {}, true).found);
        EXPECT_FALSE(errlog::scan(erased, {}, {}, true).found);
    });
    EXPECT_EQ(out, "");
}

TEST(ErrlogScan, ShortRecordsReadZeroPastTheirSize)
{
    // A full overload record, then one of 48 used bytes: the second one's
    // fields past byte 48 read as zero, not as what the first left behind.
    auto csv_of = [](const std::vector<uint8_t> &img) {
        FILE *f = tmpfile();
        errlog::CsvFiles csv;
        csv.overload = f;
        captured_stdout([&] { errlog::scan(img, {}, csv, false); });
        std::string text(4096, '\0');
        rewind(f);
        text.resize(fread(text.data(), 1, text.size(), f));
        fclose(f);
        return text.substr(text.rfind('\n', text.size() - 2) + 1);
    };
    std::vector<uint8_t> img(0x400, 0);
    for (uint32_t i = 28; i < 288; i++)
        img[i] = 0x11;
    header(img, 0, 1, 0x5A460001, 288, 0x200);
    put32(img, 0x200 + 28, 0x3F800000); // hist_peak[0] = 1.0
    header(img, 0x200, 2, 0x5A460001, 48, 0x200);
    std::string want = "2,1,0x0e0200,48,1,1.000000,0.000000,0,";
    for (int e = 1; e < errlog::EVENTS; e++)
        want += "0.000000,0.000000,0,";
    EXPECT_EQ(csv_of(img), want + "\n");
}
