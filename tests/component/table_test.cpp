// The table command's library paths against the in-process emulator: saving
// and updating tables, and the monitor-table stream with the firmware's
// monitor ring, its faults and the time-out on a fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "firmware.h"
#include "libsmu/hw/message/table_layout.h"
#include "libsmu/hw/message/tool_message.h"
#include "libsmu/hw/message/tool_table_regs.h"
#include "libsmu/util/delay.h"
#include "support/spawn.h"
#include "support/fake_clock.h"
#include "support/run.h"
#include "support/table_csv.h"
#include "smn/smn.h"
#include "table.h"
#include "tool_table.h"
#include "tool_table_ring.h"

using TableTest = SimFixture;

static bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

static sim::ToolTables &tables(sim::Device &d)
{
    return d.block<sim::ToolTables>();
}

static void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

static std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(TableTest, ReadSavesExactlyTheTable)
{
    start();
    TempDir dir;
    mode_t old = umask(022);
    for (int id : {TABLE_PPTABLE, TABLE_ACTIVITY_MONITOR_COEFF, TABLE_ERROR_LOG}) {
        std::string path = dir.path() + "/t" + std::to_string(id) + ".bin";
        write_file(path, std::vector<uint8_t>(5000, 0xEE)); // truncated, not overwritten in place
        testing::internal::CaptureStdout();
        EXPECT_EQ(dumpTable(0, path.c_str(), id), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(file_bytes(path), tables(device(0)).tables[id]) << id;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (id != TABLE_PPTABLE) {
            EXPECT_EQ(out, "") << "tables " << id << " are only saved";
        }
    }
    std::string fresh = dir.path() + "/fresh.bin";
    testing::internal::CaptureStdout();
    EXPECT_EQ(dumpTable(0, fresh.c_str(), TABLE_SMU_METRICS), 0);
    testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    umask(old);
}

TEST_F(TableTest, FailedReadSavesAndPrintsNothing)
{
    start();
    TempDir dir;
    std::string path = dir.path() + "/pp.bin";
    ctl("tables 0 fail 1");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(dumpTable(0, path.c_str(), TABLE_PPTABLE), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TransferTableSmu2Dram massage send failed(ret ff)\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_size(path), -1);

    // A file that cannot be written is reported as a failure.
    testing::internal::CaptureStdout();
    EXPECT_EQ(readTable(0, "/dev/full", TABLE_SMU_METRICS, std::vector<uint8_t>(80).data(), 80), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "write file failed 28\n");
}

TEST_F(TableTest, UpdateSendsTheFilesBytes)
{
    start();
    TempDir dir;
    for (int id : {TABLE_PPTABLE, TABLE_ACTIVITY_MONITOR_COEFF}) {
        std::vector<uint8_t> img(table_size(id));
        for (size_t i = 0; i < img.size(); i++)
            img[i] = (uint8_t)(i * 3 + 0x11);
        std::string path = dir.path() + "/img.bin";
        write_file(path, img);
        ctl("counters 0 reset");
        EXPECT_EQ(updateTable(0, path.c_str(), id), 0);
        EXPECT_EQ(tables(device(0)).tables[id], img) << id;
        EXPECT_EQ(counter_in(ctl("counters 0"), "msg.1.10"), 1u);
    }
}

TEST_F(TableTest, ShortOrEndingEarlyFilesSendNothing)
{
    start();
    TempDir dir;
    auto before = tables(device(0)).tables[TABLE_PPTABLE];
    std::string small = dir.path() + "/small.bin";
    write_file(small, std::vector<uint8_t>(1000, 0x33));
    struct {
        const char *path;
        int table;
        const char *out;
    } cases[] = {
        {small.c_str(), TABLE_PPTABLE, "size_bin 1000, size 1376\n"},
        {nullptr, TABLE_PPTABLE, "update mode need binary_file"},
        {small.c_str(), TABLE_PMSTATUSLOG, "update mode only support pptable/activity monitor coeff"},
        {"/nonexistent.bin", TABLE_PPTABLE, "read file failed No such file or directory\n"},
    };
    for (auto &c : cases) {
        ctl("counters 0 reset");
        testing::internal::CaptureStdout();
        EXPECT_EQ(updateTable(0, c.path, c.table), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        auto counters = ctl("counters 0");
        EXPECT_EQ(counter_in(counters, "aperture_loads") + counter_in(counters, "aperture_stores"), 0u) << c.out;
    }
    // A file whose size says more than it holds (a sysfs attribute is 4096
    // bytes by its size, a few bytes by its content): it ends early.
    const char *attr = "/sys/devices/system/cpu/online";
    if (access(attr, R_OK) == 0) {
        ctl("counters 0 reset");
        testing::internal::CaptureStdout();
        EXPECT_EQ(updateTable(0, attr, TABLE_ACTIVITY_MONITOR_COEFF), -1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("size_bin ", 0), 0u) << out;
        EXPECT_EQ(counter_in(ctl("counters 0"), "msg.1.10"), 0u);
    }
    EXPECT_EQ(tables(device(0)).tables[TABLE_PPTABLE], before);
}

// ---------------------------------------------------------------------------
// The monitor-table stream

class StreamTest : public SimFixture {
  protected:
    sim::MonitorRing &ring() { return device(0).block<sim::MonitorRing>(); }
    uint64_t msgs(int id) { return counter_in(ctl("counters 0"), "msg.1." + std::to_string(id)); }
    // Runs the stream into dir/log; stdout and the return value.
    int stream(int timeout_s, std::string *out, std::string *err = nullptr)
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = monitor(0, base().c_str(), timeout_s, 0);
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (err)
            *err = e;
        return r;
    }
    std::string base() { return dir_.path() + "/log"; }
    MonitorCsv csv(int n) { return parse_monitor_csv(read_file(base() + "_" + std::to_string(n) + ".csv")); }
    TempDir dir_;
    ScopedUtc utc_;
};

TEST_F(StreamTest, DrainsUntilTheRingIsFinishedAndEmpty)
{
    start();
    ctl("ring 0 rate 2000");
    ctl("ring 0 run 700");
    ctl("ring 0 capacity 100000");
    ctl("counters 0 reset");
    std::string out;
    ASSERT_EQ(stream(0, &out), 0);
    EXPECT_TRUE(ends_with(out, "monitor empty\nmonitor quit\n")) << out;
    MonitorCsv c = csv(0);
    EXPECT_EQ(c.header, monitor_csv_header());
    EXPECT_TRUE(c.whole);
    ASSERT_EQ(c.seq.size(), 700u);
    EXPECT_EQ(c.seq.front(), 0);
    EXPECT_TRUE(seq_continuous(c.seq));
    EXPECT_EQ(file_size(base() + "_1.csv"), -1);
    // The firmware finished by itself: no monitor-off is sent.
    EXPECT_EQ(msgs(89), 1u);
    EXPECT_FALSE(ring().disables);
}

TEST_F(StreamTest, FinishedAtOnceLeavesTheHeaderOnly)
{
    start();
    ctl("ring 0 run 0");
    std::string out;
    ASSERT_EQ(stream(0, &out), 0);
    EXPECT_EQ(out, "monitor empty\nmonitor quit\n");
    EXPECT_EQ(read_file(base() + "_0.csv"), monitor_csv_header());
    EXPECT_EQ(msgs(9), 0u) << "nothing to transfer";
}

TEST_F(StreamTest, DeviceFaultsNeverTearOrLoseRows)
{
    struct {
        const char *fault;
        int null_rows;
    } cases[] = {
        {"zero 2", 0},      // byte count 0
        {"ragged 1", 0},    // a count that is not a multiple of 192
        {"badtime 3", 3},   // records whose time cannot be converted
    };
    for (auto &c : cases) {
        start();
        // 800 records at once: the first transfer fills the whole area.
        ctl("ring 0 capacity 1000");
        ctl("ring 0 rate 1000000");
        ctl("ring 0 run 800");
        ctl(std::string("ring 0 fault ") + c.fault);
        std::string out;
        ASSERT_EQ(stream(0, &out), 0) << c.fault;
        MonitorCsv f = csv(0);
        EXPECT_TRUE(f.whole) << c.fault;
        ASSERT_EQ(f.seq.size(), 800u) << c.fault;
        EXPECT_EQ(f.seq.front(), 0) << c.fault;
        EXPECT_TRUE(seq_continuous(f.seq)) << c.fault;
        int nulls = 0;
        for (auto &r : f.rows)
            nulls += r.rfind("null,", 0) == 0;
        EXPECT_EQ(nulls, c.null_rows) << c.fault;
        TearDown();
    }
}

TEST_F(StreamTest, ASecondRunAfterTheRingChangedStartsClean)
{
    // A long run that ends by itself (the monitor is never switched off),
    // then a smaller ring and a short run.
    start();
    ctl("ring 0 rate 1000000");
    ctl("ring 0 run 3000");
    ctl("ring 0 capacity 5000");
    std::string out;
    ASSERT_EQ(stream(0, &out), 0);
    ASSERT_EQ(csv(0).seq.size(), 3000u);
    struct {
        const char *change;
    } cases[] = {{"ring 0 capacity 16"}, {"ring 0 run 5"}};
    int64_t next_seq = 3000;
    for (auto &c : cases) {
        ctl(c.change);
        ctl("ring 0 run 5");
        ASSERT_EQ(stream(0, &out), 0) << c.change;
        MonitorCsv f = csv(0);
        ASSERT_EQ(f.seq.size(), 5u) << c.change << ": " << out;
        EXPECT_EQ(f.seq.front(), next_seq) << c.change;
        EXPECT_TRUE(seq_continuous(f.seq));
        EXPECT_EQ(out.find("overrun"), std::string::npos) << out;
        EXPECT_EQ(ring().lost, 0u) << c.change;
        next_seq += 5;
    }

    // Records held when the ring shrinks: the oldest are overwritten at
    // once, the newest stay, and the counts still add up.
    ctl("ring 0 capacity 5000");
    ctl("ring 0 rate 0");
    ctl("ring 0 per-read 100");
    ctl("ring 0 run 400");
    ASSERT_EQ(smn_open(0), 0);
    ASSERT_EQ(smu_monitor_enable(0, 1), 0);
    uint32_t st;
    for (int i = 0; i < 3; i++)
        smn_read(0, R_MONITOR_RING_STATUS, &st);
    ctl("smn 0 3b10560"); // a peek through the control socket moves nothing
    smn_close(0);
    EXPECT_EQ(sim::ring_produced(ring(), sim::now_s()), 300u);
    ctl("ring 0 capacity 30");
    EXPECT_EQ(ring().lost, 270u);
    EXPECT_EQ(sim::ring_waiting(ring(), sim::now_s()), 30u);
    ASSERT_EQ(stream(0, &out), 0);
    MonitorCsv f = csv(0);
    ASSERT_EQ(f.seq.size(), 30u) << out;
    EXPECT_EQ(f.seq.front(), next_seq + 370);
    EXPECT_TRUE(seq_continuous(f.seq));
    EXPECT_EQ(ring().lost, 370u);
    EXPECT_EQ(f.seq.size(), sim::ring_produced(ring(), sim::now_s()) - ring().lost);
}

// The fake clock, with a wall clock that every reading moves on by 250 ms
// (the stream reads no other clock); sleeps move it on by their length.
static long advancing_wall_ms(void)
{
    long v = (long)(FakeDelayClock::now_us / 1000);
    FakeDelayClock::now_us += 250000;
    return v;
}

TEST_F(StreamTest, AByteCountLargerThanTheAreaWritesNoRowAndFails)
{
    // The firmware counts more bytes than the 102400-byte area holds: the
    // records of that transfer are lost, the stream drains on and ends -1.
    struct {
        int run;
        size_t rows; // the default area moves 533 records per transfer
    } cases[] = {{5, 0}, {800, 800 - 533}};
    for (auto &c : cases) {
        start();
        ctl("ring 0 capacity 1000");
        ctl("ring 0 rate 1000000");
        ctl("ring 0 run " + std::to_string(c.run));
        ctl("ring 0 fault oversize 1");
        std::string out, err;
        EXPECT_EQ(stream(0, &out, &err), -1) << c.run;
        // (find: another test run holding the shared lock files adds a line)
        EXPECT_NE(err.find("[ERROR]:[VORN 0] monitor table transfer of 103168 bytes is larger than the tools area "
                           "(102400 bytes): its records are lost\n"),
                  std::string::npos)
            << c.run << err;
        EXPECT_TRUE(ends_with(out, "monitor empty\nmonitor quit\n")) << out;
        MonitorCsv f = csv(0);
        EXPECT_TRUE(f.whole);
        ASSERT_EQ(f.seq.size(), c.rows) << c.run;
        if (c.rows) {
            EXPECT_EQ(f.seq.front(), 533);
            EXPECT_TRUE(seq_continuous(f.seq));
        }
        TearDown();
    }
}

TEST_F(StreamTest, TransfersOfNoRecordWaitAndTheDrainIsBoundedAfterTheTimeOut)
{
    // The ring always reports data, but no transfer brings a whole record:
    // the firmware answers 0 bytes, or the area is smaller than a record.
    for (const char *fault : {"ring 0 fault zero 1000000", "tables 0 area 0x2000000 100"}) {
        start();
        ctl("ring 0 rate 0");
        ctl("ring 0 per-read 1");
        ctl(fault);
        ctl("counters 0 reset");
        std::string out, err;
        int r;
        size_t idle_sleeps = 0;
        {
            FakeDelayClock fake;
            FakeDelayClock::now_us = 1700000000000000ull;
            delay_clock_ops.wall_ms = advancing_wall_ms;
            r = stream(10, &out, &err);
            for (uint64_t us : FakeDelayClock::sleeps)
                idle_sleeps += us == 1000000;
        }
        EXPECT_EQ(r, -1) << fault;
        EXPECT_NE(err.find("[ERROR]:[VORN 0] monitor table drain brought no record in 5 polls after the time-out\n"),
                  std::string::npos)
            << fault << err;
        EXPECT_NE(out.find("Info: monitor timeout "), std::string::npos) << out;
        uint64_t transfers = msgs(9);
        EXPECT_LE(transfers, 20u) << fault << ": at most 10 s of one-second waits, then 5";
        EXPECT_EQ(idle_sleeps, transfers - 1) << fault << ": every empty transfer but the last waited";
        EXPECT_FALSE(ring().on) << fault;
        EXPECT_EQ(csv(0).seq.size(), 0u);
        TearDown();
    }
}

TEST_F(StreamTest, TimeOutSendsMonitorOffOnceThenDrains)
{
    start();
    // Keeps producing, 500 records per poll: counted in status reads, so
    // a loaded machine does not pile up more than a transfer moves.
    ctl("ring 0 rate 0");
    ctl("ring 0 per-read 500");
    ctl("ring 0 capacity 1000000");
    ctl("counters 0 reset");
    std::string out;
    int r;
    {
        FakeDelayClock fake;
        FakeDelayClock::now_us = 1700000000000000ull; // Tue Nov 14 22:13:20 2023 UTC
        delay_clock_ops.wall_ms = advancing_wall_ms;
        r = stream(10, &out);
    }
    ASSERT_EQ(r, 0) << out;
    EXPECT_EQ(out.rfind("Info: current time Tue Nov 14 22:13:20 2023\n"
                        "Info: monitor setting timeout after 10 s\n"
                        "Info: monitor setting timeout at Tue Nov 14 22:13:30 2023\n",
                        0),
              0u)
        << out;
    size_t t = out.find("Info: monitor timeout Tue Nov 14 22:13:30 2023\n");
    ASSERT_NE(t, std::string::npos) << out;
    EXPECT_EQ(out.find("Info: monitor timeout", t + 1), std::string::npos) << "reported once";
    EXPECT_TRUE(ends_with(out, "monitor empty\nmonitor quit\n")) << out;
    EXPECT_EQ(msgs(89), 2u) << "on, then one off";
    EXPECT_FALSE(ring().on);
    MonitorCsv c = csv(0);
    EXPECT_TRUE(c.whole);
    EXPECT_EQ(c.seq.size(), ring().produced_off) << "every record drained after the off";
    EXPECT_TRUE(seq_continuous(c.seq));
}

TEST_F(StreamTest, FailuresSwitchTheMonitorOffUnlessTheDeviceHangs)
{
    struct {
        const char *setup;
        const char *base; // null: the test directory
        const char *out;
        uint64_t monitor_msgs;
    } cases[] = {
        {"ring 0 fault hang on", nullptr, "monitor table read status(vorn 0) failed (-1), pcie hang???\n", 1},
        {"tables 0 fail 1", nullptr,
         "TransferTableSmu2Dram massage send failed(ret ff)\nmonitor table transter(vorn 0) failed (-1)\n", 2},
        {"tables 0 area 0xffffff00", nullptr, "monitor table dump(vorn 0) dram mmap failed", 2},
        {"ring 0 run 5", "/nonexistent/log", "fopen(/nonexistent/log_0.csv) error (No such file or directory)\n", 2},
        {"firmware 0 fail 89 0xfe", nullptr, "", 1},
    };
    for (auto &c : cases) {
        start();
        ctl("ring 0 rate 1000000");
        ctl(c.setup);
        ctl("counters 0 reset");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int r = monitor(0, c.base ? c.base : base().c_str(), 0, 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1) << c.setup;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.setup << ": " << out;
        EXPECT_EQ(msgs(89), c.monitor_msgs) << c.setup;
        TearDown();
    }
}

// A wall clock that stands still until the first CSV file is close to its
// limit, then jumps past any deadline.
static std::string g_first_csv;
static long wall_past_deadline_near_limit(void)
{
    const long start_ms = 1700000000000L;
    return file_size(g_first_csv) > MONITOR_LOG_MAX_BYTES - 2000000 ? start_ms + 3600000 : start_ms;
}

TEST_F(StreamTest, RotatesPastFiftyMebibytesWithRealRows)
{
    start();
    // A 1 MiB area moves 5461 records per transfer.
    ctl("tables 0 area 0x2000000 0x100000");
    ctl("ring 0 capacity 1000000");
    ctl("ring 0 rate 10000000");
    ctl("ring 0 run 220000");
    ctl("counters 0 reset");
    // The time-out passes a transfer or two before the first file is full,
    // with records still in the ring: they go on into the next file.
    g_first_csv = base() + "_0.csv";
    delay_clock saved = delay_clock_ops;
    delay_clock_ops.wall_ms = wall_past_deadline_near_limit;
    std::string out;
    int r = stream(10, &out);
    delay_clock_ops = saved;
    ASSERT_EQ(r, 0) << out;
    EXPECT_NE(out.find("Info: monitor timeout "), std::string::npos) << out;
    EXPECT_TRUE(ends_with(out, "monitor empty\nmonitor quit\n")) << out;
    EXPECT_EQ(msgs(89), 2u) << "on, then one off";
    MonitorCsv a = csv(0), b = csv(1);
    long size0 = file_size(base() + "_0.csv");
    EXPECT_GT(size0, MONITOR_LOG_MAX_BYTES);
    // Closed at the first transfer that took it past the limit: without its
    // last transfer (at most 5461 rows) it was within the limit.
    long last = 0;
    for (size_t i = a.rows.size() - 5461; i < a.rows.size(); i++)
        last += (long)a.rows[i].size() + 1;
    EXPECT_LE(size0 - last, MONITOR_LOG_MAX_BYTES);
    EXPECT_TRUE(a.whole);
    EXPECT_TRUE(b.whole);
    EXPECT_EQ(b.header, monitor_csv_header());
    ASSERT_FALSE(b.seq.empty());
    EXPECT_EQ(b.seq.front(), a.seq.back() + 1);
    EXPECT_EQ(a.seq.size() + b.seq.size(), 220000u);
    EXPECT_TRUE(seq_continuous(a.seq));
    EXPECT_TRUE(seq_continuous(b.seq));
    EXPECT_EQ(file_size(base() + "_2.csv"), -1);
}
