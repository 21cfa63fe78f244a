// The built kestrel table command against kestrel-sim: table dumps (golden
// outputs), saved files, updates, the usage, and the monitor-table stream
// with its time-out, its faults and signals in the middle of it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/spawn.h"
#include "support/run.h"
#include "support/table_csv.h"
#include "table.h"

// Compared byte for byte with the end of stderr, so a change to an option, a tab or the two
// closing blank lines in the command has to be made here too.
static const char kUsage[] = "table :vorn table transfer(Version 0.0.0(3.0.0.7ab8f1)\n"
                             "Usage:\n"
                             "\t -d,--device=                 : vorn device id\n"
                             "\t -E,--pcieenum (eg:07:00.0)\n"
                             "\t -t,--type=                   : table type\n"
                             "\t                                0: pptable\n"
                             "\t                                5: pm status log\n"
                             "\t                                6: smu metrics\n"
                             "\t                                8: activity monitor coeff\n"
                             "\t                                9: error log\n"
                             "\t                                10: monitor table\n"
                             "\t -m,--mode=                   : mode\n"
                             "\t                                0: grap\n"
                             "\t                                1: update\n"
                             "\t -T,--timeout=                : monitor timeout(eg:1h2m3s)\n"
                             "\t -v,--verbose                 : verbose debug information\n"
                             "\t -f,--file=                   : table binary file\n"
                             "\t -V,--version                 : version info\n"
                             "\n\n";

// The file is read whole and the tests compare with ==, so spacing and the final newline of a
// golden file count as well.
static std::string golden(const char *name)
{
    return read_file(std::string(KESTREL_TEST_DATA) + "/table/" + name);
}

// Bytes of a table as the emulated firmware holds it.
static std::string firmware_table(const SimProcess &sim, int dev, int id, int size)
{
    // Asks the simulator over its control channel, not through the kestrel command, so a test can
    // check the command against a second source.
    std::string a = sim.ctl("tables " + std::to_string(dev) + " get " + std::to_string(id) + " 0 " +
                            std::to_string(size));
    // Drops 3 characters in front and 1 at the end: "ok 1801\n" has 8 characters, and the 4 from
    // index 3 are "1801".
    std::string hex = a.substr(3, a.size() - 4); // "ok " ... "\n"
    std::string bytes;
    // Two hex digits make one byte, "18" giving 0x18. Testing i + 1 rather than i ends the loop
    // before a lone last digit and handles an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16);
    return bytes;
}

// googletest builds a new fixture for each test, so a table changed or a counter raised in one
// test is not seen by the next.
class TableCommand : public ::testing::Test {
  protected:
    // The buses are listed out of numerical order, so a device's number and its place in this list
    // are different things; the -E case below relies on that.
    SimProcess sim_{{"--devices", "2", "--bus", "83,07"}};
    TempDir dir_;
};

TEST_F(TableCommand, DumpsPrintTheFixturesExactly)
{
    ASSERT_TRUE(sim_.ok());
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"table", "-t", "0"}, golden("pptable.txt")},
        {{"table"}, golden("pptable.txt")},
        {{"table", "--type=5"}, golden("pmstatus.txt")},
        {{"table", "-t", "6", "-E", "07:00.0"}, golden("metrics.txt")}, // device 0 is on bus 07
        {{"table", "-t", "5", "-d", "1"}, ""},  // no valid sample yet: nothing printed
        {{"table", "-t", "9"}, ""},
        {{"table", "-V"}, "Version 0.0.0(3.0.0.7ab8f1)\n"},
    };
    // The last argument labels a failure. A dump with nothing to print still has to exit with 0
    // and leave stderr empty.
    for (auto &c : cases) {
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.err, "") << c.args.back();
    }
}

// Tables 8 and 9 are saved without a text dump, while 0 and 6 are printed as well as saved; the
// prints flag keeps the two kinds apart.
TEST_F(TableCommand, SavesExactlyTheTablesBytes)
{
    struct {
        int id, size;
        bool prints;
    } cases[] = {{0, 1376, true}, {8, 128, false}, {9, 2452, false}, {6, 80, true}};
    for (auto &c : cases) {
        std::string path = dir_.path() + "/t" + std::to_string(c.id) + ".bin";
        RunResult r = sim_.kestrel({"table", "-t", std::to_string(c.id), "-f", path});
        EXPECT_EQ(r.status, 0) << c.id;
        EXPECT_EQ(r.out.empty(), !c.prints) << c.id;
        std::string saved = read_file(path);
        EXPECT_EQ(saved.size(), (size_t)c.size) << c.id;
        // The firmware's copy is read after the command has ended, so this holds only for tables
        // that stay unchanged between the two reads.
        EXPECT_EQ(saved, firmware_table(sim_, 0, c.id, c.size)) << c.id;
    }
}

// Covers unknown types, numbers with stray characters, a device id out of range and time-outs with
// a sign or with units in the wrong order. A plain -h also counts as an error here: status 1,
// usage on stderr.
TEST_F(TableCommand, UsageForBadOptions)
{
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"table", "-t", "3"}, ""},
        {{"table", "-t", "11"}, ""},
        {{"table", "-t", "0x0"}, ""},
        {{"table", "-d", "x"}, ""},
        {{"table", "-d", "8"}, ""},
        {{"table", "-m", "1z"}, ""},
        {{"table", "-h"}, ""},
        {{"table", "-q"}, ""},
        {{"table", "-t", "10", "-T", "1m2h"}, "Timeout Format Wrong!!!!!"},
        {{"table", "-t", "10", "-T", "-5s"}, "Timeout Format Wrong!!!!!"},
    };
    // Cleared once before the loop, so the sum checked at the end covers all the runs together.
    sim_.ctl("counters 0 reset");
    for (auto &c : cases) {
        RunResult r = sim_.kestrel(c.args);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        size_t u = r.err.find(kUsage);
        EXPECT_NE(u, std::string::npos) << c.args.back() << ": " << r.err;
        // Other messages may come before the usage but nothing after it. sizeof counts the closing
        // NUL, hence the - 1. The npos test comes first because adding to npos wraps round to a
        // small number.
        EXPECT_TRUE(u != std::string::npos && u + sizeof(kUsage) - 1 == r.err.size()) << "usage ends stderr";
    }
    EXPECT_EQ(sim_.counter(0, "aperture_loads") + sim_.counter(0, "aperture_stores"), 0u) << "no device touched";
}

TEST_F(TableCommand, MonitorTableNeedsABaseName)
{
    sim_.ctl("counters 0 reset");
    RunResult r = sim_.kestrel({"table", "-t", "10"});
    // An exit status keeps only the low 8 bits, so 255 is how -1 arrives here.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[ERROR]:the monitor table needs a CSV base name (-f)\n");
    // The missing name has to be noticed before the firmware is sent its first message.
    EXPECT_EQ(sim_.counter(0, "messages"), 0u);
}

// Uses no fixture because each pass needs a simulator started with another --firmware value. A
// dump, a save and an update must all be refused in the same way.
TEST(TableWithoutFirmware, SaysSoAndSendsNothing)
{
    TempDir dir;
    std::string pp = dir.path() + "/pp.bin";
    {
        FILE *f = fopen(pp.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The file has the full table size, so the update cannot be turned down for its length and
        // the firmware check alone decides.
        std::string img(1376, '\0');
        fwrite(img.data(), 1, img.size(), f);
        fclose(f);
    }
    for (const char *fw : {"boot", "none"}) {
        SimProcess sim({"--firmware", fw});
        ASSERT_TRUE(sim.ok());
        std::vector<std::string> cases[] = {
            {"table", "-t", "0"},
            {"table", "-t", "9", "-f", dir.path() + "/el.bin"},
            {"table", "-m", "1", "-t", "0", "-f", pp},
        };
        for (auto &args : cases) {
            sim.ctl("counters 0 reset");
            RunResult r = sim.kestrel(args);
            // args[2] is "0", "9" or "1" in the three cases, which is enough to tell them apart in
            // a failure message.
            EXPECT_EQ(r.status, 255) << fw << " " << args[2];
            EXPECT_EQ(r.out, "") << fw << " " << args[2];
            EXPECT_EQ(r.err, "[WARNNING]:[VORN 0] SMU Firmware Not Running\n") << fw << " " << args[2];
            EXPECT_EQ(sim.counter(0, "messages"), 0u) << fw;
            EXPECT_EQ(sim.counter(0, "smn_writes"), 0u) << fw << ": nothing written to the device";
        }
        // file_size gives -1 for a file that does not exist, so even an empty el.bin would fail
        // here.
        EXPECT_EQ(file_size(dir.path() + "/el.bin"), -1) << "nothing saved";
    }
}

// A round trip: save the table, change three bytes, send it back, then read it both from the
// firmware and through a new dump. The second half repeats the update with a file that is too
// short.
TEST_F(TableCommand, UpdatePutsTheFileIntoTheFirmware)
{
    std::string pp = dir_.path() + "/pp.bin";
    // Starting from the firmware's own table keeps the other fields valid, so the edited bytes are
    // the only difference.
    ASSERT_EQ(sim_.kestrel({"table", "-t", "0", "-f", pp}).status, 0);
    std::string img = read_file(pp);
    // The field is stored low byte first: 0x18 + 0x01 * 256 = 280, the value looked for in the
    // dump below.
    img[12] = (char)0x18; // SocketPowerTrackLimit 280 (0x118)
    img[13] = (char)0x01;
    // Index 1375 is the end of the 1376 bytes, so a transfer that dropped its tail would fail the
    // comparison.
    img[1375] = (char)0x5C; // the last byte counts too
    {
        FILE *f = fopen(pp.c_str(), "wb");
        fwrite(img.data(), 1, img.size(), f);
        fclose(f);
    }
    RunResult r = sim_.kestrel({"table", "-m", "1", "-t", "0", "-f", pp});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(firmware_table(sim_, 0, 0, 1376), img);
    r = sim_.kestrel({"table", "-t", "0"});
    EXPECT_NE(r.out.find("SocketPowerTrackLimit                   280\n"), std::string::npos);

    // A short file: the size line, nothing sent.
    img.resize(1000);
    {
        // "wb" empties the file first, so it ends up 1000 bytes long instead of keeping the old
        // tail.
        FILE *f = fopen(pp.c_str(), "wb");
        fwrite(img.data(), 1, img.size(), f);
        fclose(f);
    }
    // The successful update above has already raised the counters, so they must go back to zero
    // before the refused one.
    sim_.ctl("counters 0 reset");
    r = sim_.kestrel({"table", "-m", "1", "-t", "0", "-f", pp});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "size_bin 1000, size 1376\n");
    EXPECT_EQ(sim_.counter(0, "msg.1.10"), 0u);
    EXPECT_EQ(sim_.counter(0, "aperture_stores"), 0u);
}

// ---------------------------------------------------------------------------
// The monitor-table stream

class TableStream : public ::testing::Test {
  protected:
    // Call this before any other helper, as sim_ is null until then. Each string becomes a "--set"
    // pair on the simulator's command line. The function returns void because ASSERT_TRUE needs
    // that.
    void start(const std::vector<std::string> &sets)
    {
        std::vector<std::string> opts;
        for (auto &s : sets) {
            opts.push_back("--set");
            opts.push_back(s);
        }
        // On a second call the new simulator is built before the assignment destroys the old one,
        // so for a moment both exist.
        sim_ = std::make_unique<SimProcess>(opts);
        ASSERT_TRUE(sim_->ok());
    }
    std::string base() const { return dir_.path() + "/log"; }
    std::string csv_path(int n) const { return base() + "_" + std::to_string(n) + ".csv"; }
    // Runs the stream to its end. The fixed TZ keeps local times independent of the machine's
    // zone, and extra options go after the common ones.
    RunResult stream(std::vector<std::string> extra = {}, double timeout_s = 60)
    {
        std::vector<std::string> args = {"table", "-t", "10", "-f", base()};
        args.insert(args.end(), extra.begin(), extra.end());
        return sim_->kestrel(args, {{"TZ", "UTC"}}, timeout_s);
    }
    // The "ring 0" state line, one word's value.
    std::string ring(const std::string &word) const
    {
        // The spaces around the word stop it matching inside a longer one. With a reply such as
        // "ok off produced 400 lost 240\n", "lost" gives "240". An unknown word gives "", which no
        // expected number equals.
        std::string a = sim_->ctl("ring 0");
        size_t at = a.find(" " + word + " ");
        if (at == std::string::npos)
            return "";
        at += word.size() + 2;
        return a.substr(at, a.find_first_of(" \n", at) - at);
    }
    std::unique_ptr<SimProcess> sim_;
    TempDir dir_;
};

// With no records to come, the CSV still gets its header line, trailing comma included.
TEST_F(TableStream, HeaderOnlyWhenTheRingIsFinishedAtOnce)
{
    start({"ring 0 run 0"});
    RunResult r = stream();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "monitor empty\nmonitor quit\n");
    EXPECT_EQ(read_file(csv_path(0)),
              "systime,seqId,C_gfx,C_soc,C_mem0,C_mem1,V_gfx,V_soc,V_mem0,V_mem1,Vset_gfx,Vset_soc,"
              "T_hot,T_hbm,T_avg,T_edge,F_gfx,Ftarge_gfx,Ftarge_soc,gcbusy,cu_num,user_event,"
              "cks_lock,dd_lock,gfx_vco,gfx_dfs1_div,socketpower,cardpower,\n");
}

TEST_F(TableStream, DataThenEmptyThenQuit)
{
    start({"ring 0 rate 1000", "ring 0 run 1500", "ring 0 capacity 4096"});
    RunResult r = stream({"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Verbose: one line per transfer, then the end of the stream.
    EXPECT_EQ(r.out.rfind("transfer size ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" (rd_point "), std::string::npos);
    const std::string tail = "monitor empty\nmonitor quit\n";
    // Without this check a shorter output would make the subtraction below wrap round and substr
    // throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    MonitorCsv c = parse_monitor_csv(read_file(csv_path(0)));
    EXPECT_TRUE(c.whole);
    ASSERT_EQ(c.seq.size(), 1500u);
    EXPECT_EQ(c.seq.front(), 0);
    EXPECT_TRUE(seq_continuous(c.seq));
    EXPECT_EQ(ring("disables"), "0") << "the firmware stopped by itself";

    // Per transfer: the area's size, address and one copy, the two ring
    // pointers for the verbose line; nothing else.
    uint64_t transfers = 0;
    // How many transfers a run takes depends on timing, so they are counted from the verbose lines
    // and the counters are compared with that. The at++ steps past each match.
    for (size_t at = 0; (at = r.out.find("transfer size ", at)) != std::string::npos; at++)
        transfers++;
    EXPECT_EQ(sim_->counter(0, "msg.1.9"), transfers);
    for (const char *c : {"msg.1.91", "msg.1.7", "msg.1.8", "smn_read.0xec4272", "smn_read.0xec4273"})
        EXPECT_EQ(sim_->counter(0, c), transfers) << c;
    EXPECT_EQ(sim_->counter(0, "msg.1.89"), 1u);
    // The extra read is the poll that finds the stream finished. More are allowed, since a poll
    // may also come before new records are there.
    EXPECT_GE(sim_->counter(0, "smn_read.0xec4158"), transfers + 1) << "one status read per poll";
}

TEST_F(TableStream, OverrunIsReportedAndTheRowsStayInOrder)
{
    // The firmware samples 40 records between two polls (counted in status
    // reads, not in time, so a loaded machine sees the same run): every
    // poll finds the ring of 16 overrun and each transfer loses 24 records.
    start({"ring 0 rate 0", "ring 0 per-read 40", "ring 0 run 400", "ring 0 capacity 16"});
    RunResult r = stream();
    EXPECT_EQ(r.status, 0) << r.err;
    size_t overruns = 0;
    for (size_t at = 0; (at = r.out.find("monitor table dump(vorn 0) overrun !! ", at)) != std::string::npos; at++)
        overruns++;
    // 400 records at 40 per poll make 10 polls, each overrun. Each keeps 16 and loses 24, which
    // gives the 160 rows and 240 lost below.
    EXPECT_EQ(overruns, 10u) << r.out;
    MonitorCsv c = parse_monitor_csv(read_file(csv_path(0)));
    EXPECT_TRUE(c.whole);
    ASSERT_EQ(c.seq.size(), 160u);
    EXPECT_EQ(ring("lost"), "240");
    // Overruns leave gaps, so the numbers need only rise; seq_continuous would not fit here.
    for (size_t i = 1; i < c.seq.size(); i++)
        ASSERT_GT(c.seq[i], c.seq[i - 1]);
    // The first poll sees records 0 to 39, and the ring of 16 still holds 24 to 39.
    EXPECT_EQ(c.seq.front(), 24) << "the newest 16 of each 40";
    EXPECT_EQ(c.seq.back(), 399);
    EXPECT_EQ(std::to_string(c.seq.size()), std::to_string(std::stoll(ring("produced")) - std::stoll(ring("lost"))));
}

TEST_F(TableStream, TimeOutSwitchesTheMonitorOffAndDrains)
{
    start({"ring 0 rate 200", "ring 0 capacity 100000"});
    RunResult r = stream({"-T", "2s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Info: current time ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Info: monitor setting timeout after 2 s\n"), std::string::npos);
    EXPECT_NE(r.out.find("Info: monitor setting timeout at "), std::string::npos);
    EXPECT_NE(r.out.find("Info: monitor timeout "), std::string::npos);
    EXPECT_NE(r.out.find("monitor empty\nmonitor quit\n"), std::string::npos);
    // One disable shows that the command switched the monitor off; when the firmware finishes by
    // itself the count stays 0.
    EXPECT_EQ(ring("disables"), "1");
    EXPECT_EQ(sim_->ctl("ring 0").rfind("ok off ", 0), 0u);
    MonitorCsv c = parse_monitor_csv(read_file(csv_path(0)));
    EXPECT_TRUE(c.whole);
    // Equal only if nothing was overrun, which the large ring provides, and if records still
    // waiting at the time-out were written too.
    EXPECT_EQ(std::to_string(c.seq.size()), ring("produced")) << "drained to the last record";
    // About 400 records are due in 2 s at 200 a second; the low bound leaves room for a slow
    // machine.
    EXPECT_GT(c.seq.size(), 100u);
}

// Callback for wait_until, which passes the path as an untyped pointer. The size is well past the
// header, so the signal arrives while rows are being written. A missing file gives -1 and the wait
// goes on.
static bool has_rows(const void *path)
{
    return file_size(*(const std::string *)path) > 20000;
}

// The statuses are the negated signal numbers in 8 bits: SIGINT 2 gives 254, SIGQUIT 3 gives 253
// and SIGTERM 15 gives 241. Only SIGINT is printed by name.
TEST_F(TableStream, SignalsLeaveWholeRowsAndTheMonitorOff)
{
    struct {
        int signo;
        int status;
        const char *name;
    } cases[] = {{SIGINT, 254, "SIGINT"}, {SIGTERM, 241, "Other"}, {SIGQUIT, 253, "Other"}};
    for (auto &c : cases) {
        // The ring holds 50 s of records: a loaded machine never makes it overrun.
        start({"ring 0 rate 20000", "ring 0 capacity 1000000"});
        std::string csv = csv_path(0);
        // The cases share one directory, and the previous case's file would satisfy has_rows at
        // once, before the new process had written anything.
        unlink(csv.c_str());
        // Started by hand rather than through stream(), which returns only after the command has
        // ended, too late for a signal.
        Spawned k({KESTREL_BIN, "table", "-t", "10", "-f", base()},
                {{"KESTREL_SYSFS_ROOT", sim_->root()}, {"TZ", "UTC"}});
        ASSERT_TRUE(k.ok());
        ASSERT_TRUE(wait_until(30, has_rows, &csv)) << c.name;
        ASSERT_TRUE(k.signal(c.signo));
        RunResult r = k.wait(30);
        EXPECT_EQ(r.status, c.status) << c.signo << r.err;
        EXPECT_NE(r.out.find(std::string("Received signal [") + c.name + "]\n"), std::string::npos) << r.out;
        MonitorCsv f = parse_monitor_csv(read_file(csv));
        EXPECT_TRUE(f.whole) << c.signo;
        EXPECT_TRUE(seq_continuous(f.seq)) << c.signo;
        EXPECT_EQ(sim_->ctl("ring 0").rfind("ok off ", 0), 0u) << c.signo;
        EXPECT_EQ(ring("disables"), "1") << c.signo;
    }
}

// The shell ignores SIGXFSZ and then replaces itself with the command. An ignored signal stays
// ignored across exec, so the write that crosses the limit returns an error the command can
// report.
TEST_F(TableStream, FullDiskIsReportedAndTheMonitorSwitchedOff)
{
    // A small area: 21 records, about 6 KiB of rows, per transfer.
    start({"ring 0 rate 2000", "ring 0 capacity 100000", "tables 0 area 0x2000000 4096"});
    // Writes past 64 KiB fail (EFBIG) instead of raising SIGXFSZ.
    RunResult r = run_program({"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$@\"", "sh", KESTREL_BIN, "table",
                               "-t", "10", "-f", base()},
                              {{"KESTREL_SYSFS_ROOT", sim_->root()}});
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("[ERROR]:[VORN 0] monitor table log " + csv_path(0) + " write failed (File too large)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ring("disables"), "1");
    // A failed write must end the stream, not make it carry on in the next numbered file.
    EXPECT_EQ(file_size(csv_path(1)), -1);
    // The batch that did not fit is cut back: the file ends with a whole row.
    MonitorCsv f = parse_monitor_csv(read_file(csv_path(0)));
    EXPECT_TRUE(f.whole);
    // Guards the checks around it: the batches written before the limit was reached must still be
    // in the file.
    EXPECT_FALSE(f.seq.empty());
    EXPECT_TRUE(seq_continuous(f.seq));
}
