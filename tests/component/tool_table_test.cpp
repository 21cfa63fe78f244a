// Table transfer through the tools area of resource 0, against the
// emulated firmware and its frame buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "libsmu/hw/message/message.h"
#include "libsmu/hw/message/tool_table.h"
#include "support/run.h"
#include "tool_table.h"

using ToolTableTest = SimFixture;

// Gives direct access to the emulated device's table state, so a test can compare what the
// firmware side holds without relying on the library calls it is checking.
static sim::ToolTables &tables(sim::Device &d)
{
    return d.block<sim::ToolTables>();
}

// The read at the end only matches the default table if the library works out the same place in
// the frame buffer as the emulated firmware writes to.
TEST_F(ToolTableTest, AddressMinusFrameBufferBaseLocatesTheArea)
{
    start();
    // 0x800 x 16 MiB + 0x2000000 = 0x8_0200_0000
    EXPECT_EQ(ctl("tables 0"), "ok fbbase 0x800 area 0x2000000 size 0x0 address 0x802000000");
    std::vector<uint8_t> got(PPTABLE_SIZE);
    ASSERT_EQ(smu_tables_to_dram(0, TABLE_PPTABLE, got.data(), PPTABLE_SIZE), 0);
    EXPECT_EQ(got, sim::default_table(TABLE_PPTABLE, 0));
}

TEST_F(ToolTableTest, UnalignedAreaAndCutToTheLimit)
{
    sim::Options o;
    o.devices = 2;
    start(o);
    // Guards the premise of the test: a mapping has to start on a page boundary, so an area 0x340
    // (832) bytes into a page needs that remainder added back. With an aligned area the test would
    // pass without covering this.
    ASSERT_EQ(tables(device(1)).area_offset % 4096, 0x340u);
    // The buffer is larger than the 102400 byte limit, and the 0xEE filler tells untouched bytes
    // from copied zeros.
    std::vector<uint8_t> got(200000, 0xEE);
    ASSERT_EQ(smu_tables_to_dram(1, TABLE_ERROR_LOG, got.data(), (uint32_t)got.size()), 0);
    auto want = sim::default_table(TABLE_ERROR_LOG, 1);
    // Compares only the length of the default table, which must not exceed the buffer; the two
    // checks below cover the bytes after it.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
    EXPECT_EQ(got[TOOLS_TABLE_MAX - 1], 0) << "the rest of the area is copied, up to the limit";
    EXPECT_EQ(got[TOOLS_TABLE_MAX], 0xEE) << "nothing past 102400 bytes";
}

TEST_F(ToolTableTest, BytesAreInPlaceBeforeTheFirmwareTakesThem)
{
    start();
    std::vector<uint8_t> img(ACTIVITY_MONITOR_COEFF_SIZE);
    // Neighbouring bytes differ (0xA0, 0xA1, 0xA2 and so on), so a shifted or shortened copy would
    // show up in the comparison.
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (uint8_t)(0xA0 ^ i);
    ASSERT_EQ(smu_tables_to_smu(0, TABLE_ACTIVITY_MONITOR_COEFF, img.data(), (uint32_t)img.size()), 0);
    EXPECT_EQ(tables(device(0)).last_dram2smu, img);
    EXPECT_EQ(tables(device(0)).tables[TABLE_ACTIVITY_MONITOR_COEFF], img);
}

TEST_F(ToolTableTest, AreaOutsideResourceZeroIsRefused)
{
    sim::Options o;
    // 64 MiB is 0x4000000, so an area at 0x3ffff00 leaves 256 bytes, less than the table needs.
    // The second area lies 128 bytes below 2^64, where offset plus size wraps to a small number
    // that a plain end check would accept.
    o.resource0_size = 64 << 20;
    start(o);
    struct {
        const char *fbbase, *area;
    } cases[] = {
        {"0x800", "0x3ffff00"},      // 256 bytes before the end
        {"0", "0xffffffffffffff80"}, // the end of the table would wrap past zero
    };
    for (auto &c : cases) {
        ASSERT_EQ(ctl(std::string("tables 0 fbbase ") + c.fbbase), "ok");
        ASSERT_EQ(ctl(std::string("tables 0 area ") + c.area), "ok");
        std::vector<uint8_t> img(PPTABLE_SIZE, 0x11);
        // Resets the counters for each case, so that the zero expected below covers this upload
        // alone.
        ctl("counters 0 reset");
        testing::internal::CaptureStderr();
        EXPECT_EQ(smu_tables_to_smu(0, TABLE_PPTABLE, img.data(), PPTABLE_SIZE), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("lies outside resource0"), std::string::npos) << c.area;
        EXPECT_EQ(counter_in(ctl("counters 0"), "msg.1.10"), 0u) << "nothing handed to the firmware";
        uint32_t size = 0;
        uint64_t off;
        void *map;
        testing::internal::CaptureStderr();
        EXPECT_EQ(smu_tables_dram_mmap(0, &size, &off, &map), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("lies outside resource0"), std::string::npos) << c.area;
    }
}

TEST_F(ToolTableTest, EmulatedFirmwareRefusesAnAreaPastTheFrameBuffer)
{
    // The firmware side of a transfer checks the area itself: an offset
    // near 2^64 must not wrap its bound check into a copy far outside.
    sim::Options o;
    o.resource0_size = 64 << 20;
    start(o);
    ASSERT_EQ(ctl("tables 0 fbbase 0"), "ok");
    // These lie 16 and 1536 bytes below 2^64, and 256 bytes before the end of the 64 MiB resource.
    for (const char *area : {"0xFFFFFFFFFFFFFFF0", "0xFFFFFFFFFFFFFA00", "0x3FFFF00"}) {
        ASSERT_EQ(ctl(std::string("tables 0 area ") + area), "ok");
        std::vector<uint8_t> buf(PPTABLE_SIZE);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(smu_tables_to_dram(0, TABLE_PPTABLE, buf.data(), PPTABLE_SIZE), -1) << area;
        EXPECT_EQ(smu_tables_to_toolmem(0, TABLE_MONITOR), -1) << area;
        // Both captures are ended in each round, even though the stderr text is dropped, because
        // googletest allows only one active capture per stream.
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // This text shows that the transfer message itself failed, as opposed to the host's own
        // range check refusing the area.
        EXPECT_NE(out.find("TransferTableSmu2Dram massage send failed(ret ff)\n"), std::string::npos) << area;
    }
    // Ranges of the control socket's table access, likewise without a sum.
    for (const char *line : {"tables 0 get 0 0xFFFFFFFFFFFFFFFF 2", "tables 0 get 0 1 0xFFFFFFFFFFFFFFFF",
                             "tables 0 put 0 0xFFFFFFFFFFFFFFFF 0011"})
        EXPECT_EQ(ctl(line), "error range outside the table") << line;
    // A valid read ending at byte 1376 still works, so the errors above are not a blanket refusal.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(ctl("tables 0 get 0 1374 2").rfind("ok ", 0), 0u);
}

TEST_F(ToolTableTest, WithoutFullFirmwareNothingIsSent)
{
    start();
    for (const char *st : {"boot", "none"}) {
        ctl(std::string("firmware 0 ") + st);
        // Reset after the firmware state is changed, so the message count covers just the four
        // calls below.
        ctl("counters 0 reset");
        std::vector<uint8_t> buf(PPTABLE_SIZE);
        uint32_t size = 0;
        uint64_t off;
        void *map;
        EXPECT_EQ(smu_tables_to_dram(0, 0, buf.data(), PPTABLE_SIZE), -1) << st;
        EXPECT_EQ(smu_tables_to_smu(0, 0, buf.data(), PPTABLE_SIZE), -1) << st;
        EXPECT_EQ(smu_tables_dram_mmap(0, &size, &off, &map), -1) << st;
        EXPECT_EQ(smu_read_pptable(0, nullptr, 1), -1) << st;
        EXPECT_EQ(counter_in(ctl("counters 0"), "messages"), 0u) << st;
    }
}

TEST_F(ToolTableTest, PptableCacheKeptOnFailedRead)
{
    start();
    ASSERT_EQ(smu_read_pptable(0, nullptr, 1), 0);
    EXPECT_EQ(pptable_cache_vailed[0], 1);
    EXPECT_EQ(regfields::le16(pptable_cache[0], PPTABLE_THOTSPOT_LIMIT), 105);
    // Writes the limit at byte 38 in little-endian order: 6e 00 is 0x006e.
    ctl("tables 0 put 0 38 6e00"); // 110
    // Makes one transfer fail; the read after it succeeds without any further command.
    ctl("tables 0 fail 1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(smu_read_pptable(0, nullptr, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("TransferTableSmu2Dram massage send failed(ret ff)"),
              std::string::npos);
    testing::internal::GetCapturedStderr();
    // The firmware's table already holds 110, but the failed read must leave the earlier cache
    // contents as they were.
    EXPECT_EQ(regfields::le16(pptable_cache[0], PPTABLE_THOTSPOT_LIMIT), 105);
    ASSERT_EQ(smu_read_pptable(0, nullptr, 1), 0); // every call reads afresh
    EXPECT_EQ(regfields::le16(pptable_cache[0], PPTABLE_THOTSPOT_LIMIT), 110);
}

TEST_F(ToolTableTest, MapWholeAreaOrTheWantedPart)
{
    start();
    // A wanted size of 0 asks for the whole area, and an area size of 0 falls back to
    // TOOLS_TABLE_MAX. A request beyond a known size is cut: 0x20000 becomes 0x10000. The last
    // area starts 0x123 bytes into a page.
    struct Case {
        const char *area;
        uint32_t want, got;
    } cases[] = {
        {"tables 0 area 0x2000000 0", 0, TOOLS_TABLE_MAX},
        {"tables 0 area 0x2000000 0", 4096, 4096},
        {"tables 0 area 0x2000000 0x10000", 0x20000, 0x10000},
        {"tables 0 area 0x2000123 0x10000", 0, 0x10000},
    };
    for (auto &c : cases) {
        ASSERT_EQ(ctl(c.area), "ok");
        // Goes in as the wanted size and comes back as the size granted.
        uint32_t size = c.want;
        // Starts at a value no case expects, so the aligned areas pass only if the call really
        // stores 0.
        uint64_t off = 99;
        void *map = nullptr;
        int fd = smu_tables_dram_mmap(0, &size, &off, &map);
        ASSERT_GE(fd, 0) << c.area;
        EXPECT_EQ(size, c.got) << c.area;
        EXPECT_EQ(off, tables(device(0)).area_offset % 4096) << c.area;
        // Takes the returned descriptor, size and offset unchanged, and runs in each round so that
        // no mapping is left over for the next case.
        smu_tables_dram_munmap(fd, size, off, map);
    }
}
