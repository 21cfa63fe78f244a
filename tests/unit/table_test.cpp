// The table command's pure parts: durations, the printers' list and bit
// handling, and the monitor-table rows.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "libsmu/hw/message/table_layout.h"
#include "support/table_csv.h"
#include "table.h"

// These tests pin the exact text and limits of the table command's helpers. The duration parser is
// called directly. Each table printer writes to stdout, so printed() captures that text and the
// tests search it, with list_after() cutting out one numbered list. Tables are filled through
// their struct fields or as raw bytes at fixed offsets, the latter pinning the binary layout. For
// the monitor rows, sample() builds a record, area_of() lays records end to end, and the fixture's
// rows() returns the CSV text and the row count.
TEST(ParseTimeout, UnitsInOrderDigitsOnlyInRange)
{
    // Fields add up, so 1h2m3s is 3600 + 120 + 3 = 3723. The limit is INT_MAX: 596523h is
    // 2147482800 and leaves 847 s of room, so adding 3600s must be refused, and 35791395m is
    // 2147483700, just 53 too many.
    struct {
        const char *text;
        int seconds;
    } cases[] = {
        {"1h2m3s", 3723},
        {"2m", 120},
        {"90", 90},
        {"1h30", 3630},
        {"10s", 10},
        {"1h", 3600},
        {"h5m", 300}, // an empty field counts 0
        {"", 0},
        {"2147483647", INT_MAX},
        {"596523h", 596523 * 3600},
        {"1m2h", -1},
        {"1s2s", -1},
        {"2s3m", -1},
        {"1h2h", -1},
        {"5s3", -1}, // nothing after the seconds
        {"-5s", -1},
        {"+5", -1},
        {" 5", -1},
        {"5x", -1},
        {"1.5m", -1},
        {"2147483648", -1},
        {"99999999999999999999s", -1},
        {"596524h", -1},            // 2147486400 s
        {"596523h3600s", -1},       // the sum overflows
        {"35791395m", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(parse_timeout(c.text), c.seconds) << '"' << c.text << '"';
    EXPECT_EQ(parse_timeout(nullptr), -1);
}

// The printer receives only an address, so the caller must pass a table of the full size that the
// printer reads.
static std::string printed(void (*fn)(const void *), const void *table)
{
    testing::internal::CaptureStdout();
    fn(table);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The lines after a heading, up to the next line that does not start "[".
static std::vector<std::string> list_after(const std::string &out, const std::string &heading)
{
    std::vector<std::string> lines;
    // The newline is part of the search, so the heading must end its line; a longer line that
    // merely contains the words does not match.
    size_t at = out.find(heading + "\n");
    // A marker entry keeps a missing heading distinct from a heading whose list is empty.
    if (at == std::string::npos)
        return {"(no heading)"};
    at += heading.size() + 1;
    while (at < out.size() && out[at] == '[') {
        size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

TEST(DumpPPtable, ListsStopAtTheFirstZeroAndAtTheirLength)
{
    PPTable_t pp;
    // Zeroing supplies the terminating 0 for the lists that are only partly filled below.
    memset(&pp, 0, sizeof(pp));
    pp.FreqTableGfx[0] = 500;
    pp.FreqTableGfx[1] = 900;
    pp.FreqTableGfx[3] = 1300; // after the 0: not printed
    // No entry is 0 here, so only the array length can end the list; the last one is 100 * 8 =
    // 800.
    for (int i = 0; i < PPTABLE_SOC_DPM_LEVELS; i++)
        pp.FreqTableSoc[i] = (uint16_t)(100 * (i + 1));
    for (int i = 0; i < PPTABLE_UCLK_DPM_LEVELS; i++)
        pp.FreqTableUclk[i] = (uint16_t)(1000 + i);
    for (int i = 0; i < PPTABLE_FCLK_DPM_LEVELS; i++)
        pp.FreqTableFclk[i] = 1;
    // Voltages are printed divided by 4000: 3200 gives 0.800000 and 1 gives 0.000250.
    pp.FreqTableMp0[0] = pp.FreqTableMp0[1] = 800;
    pp.VoltageMp0[0] = 3200;
    pp.VoltageMp0[1] = 1;
    // A nonzero neighbour keeps a read past the list from being hidden by a 0 that would stop it;
    // EnableTdpm below does the same for the PCIe list.
    pp.GfxclkFidle = 77; // follows the MP0 list
    for (int i = 0; i < PPTABLE_PCIE_LEVELS; i++) {
        pp.PcieGenSpeed[i] = (uint8_t)(i + 2);
        pp.PcieLaneCount[i] = 6;
        pp.LclkFreq[i] = (uint16_t)(400 + 200 * i);
    }
    pp.EnableTdpm = 1; // follows the LCLK list
    std::string out = printed(dumpPPtable, &pp);

    EXPECT_EQ(list_after(out, "Gfx Dpm Freq:"), (std::vector<std::string>{"[0] = 500", "[1] = 900"}));
    EXPECT_EQ(list_after(out, "Soc Dpm Freq:").size(), 8u);
    EXPECT_EQ(list_after(out, "Soc Dpm Freq:").back(), "[7] = 800");
    EXPECT_EQ(list_after(out, "Uclk Dpm Freq:"),
              (std::vector<std::string>{"[0] = 1000", "[1] = 1001", "[2] = 1002", "[3] = 1003"}));
    EXPECT_EQ(list_after(out, "Fclk Dpm Freq:").size(), 8u);
    EXPECT_EQ(list_after(out, "Mp0 Dpm Freq & Voltage:"),
              (std::vector<std::string>{"[0] = 800,0.800000", "[1] = 800,0.000250"}));
    EXPECT_EQ(list_after(out, "PCIE Dpm Gen/width/LclkFreq:"),
              (std::vector<std::string>{"[0] = 2,6,400", "[1] = 3,6,600", "[2] = 4,6,800"}));
}

TEST(DumpPPtable, BitFieldsVoltagesAndWordsAtTheirOffsets)
{
    // A plain byte buffer is used so that the offsets are stated here independently of the
    // struct's declaration.
    std::vector<uint8_t> t(PPTABLE_SIZE, 0);
    // The low five bits are the rail, the next two the protocol and the top bit the enable flag.
    // 0xBF is 1 01 11111, giving 1, 1 and 31; 0x45 is 0 10 00101, giving 0, 2 and 5.
    t[956] = 0xBF;      // VddVrHwMapping[0]: rail 31, protocol 1, enabled
    t[956 + 11] = 0x45; // VddVrHwMapping[11]: rail 5, protocol 2, disabled
    uint16_t v = 4001;
    memcpy(&t[68], &v, 2); // MaxVoltageGfx
    uint32_t w = 0xDEADBEEF;
    memcpy(&t[1304 + 9 * 4], &w, 4); // BoardReserved[9]
    // Controllers are 32 bytes apart with this member 4 bytes in, so the last one lies at 444 +
    // 480 + 4 = 928.
    memcpy(&t[444 + 15 * 32 + 4], &w, 4); // I2cControllers[15].SlaveAddress
    t[322] = 1; // FanZeroRpmEnable
    t[323] = 3; // FanTachEdgePerRev
    v = 45;
    memcpy(&t[294], &v, 2); // FanStartTemp
    std::string out = printed(dumpPPtable, t.data());
    // Each expected line includes its newline, so a value with further digits cannot match.
    for (const char *line : {
             "VddVrHwMapping[0].HwRail           31\n",
             "VddVrHwMapping[0].Protocol         1\n",
             "VddVrHwMapping[0].Enabled          1\n",
             "VddVrHwMapping[11].HwRail           5\n",
             "VddVrHwMapping[11].Protocol         2\n",
             "VddVrHwMapping[11].Enabled          0\n",
             "MaxVoltageGfx                           1.000250\n",
             "BoardReserved[9] =                 deadbeef\n",
             "I2cControllers[15].SlaveAddress     0xdeadbeef\n",
             "FanZeroRpmEnable                        1\n",
             "FanTachEdgePerRev                       3\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line;
    // The fan fields close the dump, start temperature first.
    EXPECT_LT(out.find("MmbubPadding[7]"), out.find("FanStartTemp                            45\n"));
    const std::string last = "FanTachEdgePerRev                       3\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(DumpPmStatus, NothingWithoutAValidSample)
{
    PmStatusLog_t s;
    memset(&s, 0, sizeof(s));
    // NaN compares false with everything, so it has to be rejected as well as the values below 1.
    for (float p : {0.0f, 0.999f, -5.0f, NAN}) {
        s.SocketPower = p;
        EXPECT_EQ(printed(dumpPmStatus, &s), "") << p;
    }
    s.SocketPower = 1.0f;
    s.Gfx.Voltage = 0.5f;
    s.Gfx.VoltageMin = 0.25f;
    s.Gfx.VoltageMax = 0.75f;
    s.Gfx.Setting = 0.625f;
    std::string out = printed(dumpPmStatus, &s);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(out.rfind("############### Power Info #####################\nSocket Power: 1.000000 W\n", 0), 0u);
    EXPECT_NE(out.find("GFX Voltage 0.500000(0.250000~0.750000) setting 0.625000\n"), std::string::npos);
}

TEST(DumpSmuMetrics, HexThrottlerAndPaddingWords)
{
    SmuMetrics_t m;
    memset(&m, 0, sizeof(m));
    m.ThrottlerStatus = 0x80000104;
    // All bits set must print as -1, so the padding words are shown signed while the throttler
    // word is hex.
    m.MmHubPadding[6] = -1u;
    m.CurrClock[3] = 1400;
    std::string out = printed(dumpSmuMetrics, &m);
    EXPECT_NE(out.find("FCLK:1400\n"), std::string::npos);
    EXPECT_NE(out.find("ThrottlerStatus  80000104\n"), std::string::npos);
    EXPECT_NE(out.find("MmHubPadding[6]  -1\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Monitor-table rows

TEST(MonitorCsv, HeaderLine)
{
    EXPECT_STREQ(monitor_csv_header(),
                 "systime,seqId,C_gfx,C_soc,C_mem0,C_mem1,V_gfx,V_soc,V_mem0,V_mem1,Vset_gfx,Vset_soc,"
                 "T_hot,T_hbm,T_avg,T_edge,F_gfx,Ftarge_gfx,Ftarge_soc,gcbusy,cu_num,user_event,"
                 "cks_lock,dd_lock,gfx_vco,gfx_dfs1_div,socketpower,cardpower,\n");
}

class MonitorRows : public ::testing::Test {
  protected:
    // Rows written for an area of `mapped` bytes and a firmware count.
    static std::string rows(const std::vector<uint8_t> &area, uint64_t mapped, uint64_t count, long *n)
    {
        char *buf = nullptr;
        size_t len = 0;
        // The stream allocates the buffer. Its pointer and length are dependable only after a
        // flush or close, so fclose() comes before the copy, and free() after it.
        FILE *f = open_memstream(&buf, &len);
        *n = monitor_write_records(f, area.data(), mapped, count);
        fclose(f);
        std::string s(buf, len);
        free(buf);
        return s;
    }
    // Lives as long as each test's fixture, because the expected time text is in UTC.
    ScopedUtc utc_;
};

static MonitorRecord_t sample(int64_t seq)
{
    MonitorRecord_t r;
    memset(&r, 0xA5, sizeof(r)); // unused bytes carry junk
    r.systime = 1700000000; // Tue Nov 14 22:13:20 2023 UTC
    r.seqId = seq;
    // The values differ from field to field, so swapped columns show up, and the fractions are
    // exact in binary, so six decimals print without rounding.
    r.C_gfx = 1.5f, r.C_soc = 2.5f, r.C_mem0 = 3.5f, r.C_mem1 = 4.5f;
    r.Vset_gfx = 0.875f, r.Vset_soc = 0.75f;
    r.V_gfx = 0.5f, r.V_soc = 0.25f, r.V_mem0 = 1.25f, r.V_mem1 = 1.125f;
    r.T_hot = 60, r.T_hbm = 50, r.T_avg = 55, r.T_edge = 45;
    r.F_gfx = 1700, r.Ftarge_gfx = 1800, r.Ftarge_soc = 900;
    r.gcbusy = 87.5f;
    r.cu_num = 120;
    r.user_event = -3;
    r.cks_lock = 1;
    // Would print as -1 if it were read as a signed byte.
    r.dd_lock = 255;
    r.gfx_vco = 6800, r.gfx_dfs1_div = 4;
    r.socketpower = 235.25f, r.cardpower = 260.75f;
    return r;
}

static std::vector<uint8_t> area_of(int records)
{
    // The 64 extra bytes hold a filler pattern, so anything read beyond the last record would not
    // look like a sample.
    std::vector<uint8_t> a((size_t)records * MONITOR_RECORD_SIZE + 64, 0x5A);
    for (int i = 0; i < records; i++) {
        MonitorRecord_t r = sample(i);
        memcpy(&a[(size_t)i * MONITOR_RECORD_SIZE], &r, sizeof(r));
    }
    return a;
}

TEST_F(MonitorRows, FieldsInHeaderOrder)
{
    long n;
    std::string out = rows(area_of(1), MONITOR_RECORD_SIZE, MONITOR_RECORD_SIZE, &n);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(out, "Tue Nov 14 22:13:20 2023,0,1.500000,2.500000,3.500000,4.500000,"
                   "0.500000,0.250000,1.250000,1.125000,0.875000,0.750000,"
                   "60.000000,50.000000,55.000000,45.000000,1700.000000,1800.000000,900.000000,"
                   "87.500000,120,-3,1,255,6800.000000,4.000000,235.250000,260.750000,\n");
}

TEST_F(MonitorRows, TimeThatCannotBeConvertedIsNull)
{
    std::vector<uint8_t> a = area_of(1);
    // The year would not fit in struct tm, so the conversion fails; the other columns must still
    // be written.
    int64_t t = INT64_MAX;
    memcpy(&a[offsetof(MonitorRecord_t, systime)], &t, sizeof(t));
    long n;
    std::string out = rows(a, MONITOR_RECORD_SIZE, MONITOR_RECORD_SIZE, &n);
    EXPECT_EQ(out.rfind("null,0,1.500000,", 0), 0u) << out;
}

TEST_F(MonitorRows, OnlyWholeRecordsInsideCountAndMapping)
{
    const uint64_t R = MONITOR_RECORD_SIZE;
    // Both limits are in bytes, and the rows are the smaller one divided by the record size,
    // rounded down: 2R + 50 mapped with a count of 3R gives 2. The buffer holds three records in
    // every case; only the stated sizes change.
    struct {
        uint64_t mapped, count;
        long rows;
    } cases[] = {
        {3 * R, 3 * R, 3},
        {3 * R, 0, 0},
        {3 * R, 2 * R + 100, 2}, // a partial record at the end
        {3 * R, R - 1, 0},
        {2 * R + 50, 3 * R, 2},  // a count larger than the mapping
        {R - 1, 5 * R, 0},
        {3 * R, UINT64_MAX, 3},
    };
    std::vector<uint8_t> a = area_of(3);
    for (auto &c : cases) {
        long n;
        std::string out = rows(a, c.mapped, c.count, &n);
        EXPECT_EQ(n, c.rows) << c.mapped << " " << c.count;
        size_t lines = 0;
        for (char ch : out)
            lines += ch == '\n';
        EXPECT_EQ(lines, (size_t)c.rows);
    }
}
