// The built errlog and ctf commands against kestrel-sim, with a private
// /tmp (both write their fixed files there): the fixture log listed, CSV'd
// and dumped exactly, the copy that fails without touching what is on disk,
// links planted at the fixed names, and a trip counted by the firmware and
// shown by ctf.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "errlog_fixture.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {

const std::map<std::string, std::string> kUtc = {{"TZ", "UTC"}};

std::string golden(const char *name)
{
    return read_file(std::string(KESTREL_TEST_DATA) + "/errlog/" + name);
}

void write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// The commands' files, and the lock files their register accesses leave
// (the lock tests of this private /tmp expect to create those themselves).
void clear_tmp()
{
    for (const char *p : {"/tmp/0-el.bin", "/tmp/0-el.csv", "/tmp/0-gel.csv", "/tmp/0-uel.csv", "/tmp/victim",
                          "/tmp/0-0-qzlock", "/tmp/0-1-qzlock", "/tmp/0-qzmsglock"})
        unlink(p);
}

// What follows the listing's closing line: the record shown in full.
std::string after_listing(const std::string &out)
{
    size_t p = out.find("--------------------------------------------\n");
    return p == std::string::npos ? "" : out.substr(p + 45);
}

} // namespace

TEST(ErrlogCommand, FixtureListedCsvdAndDumped)
{
    clear_tmp();
    SimProcess sim({"--set", "rom 0 errlog"});
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel({"errlog"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, golden("listing.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file("/tmp/0-el.csv"), golden("el.csv"));
    EXPECT_EQ(read_file("/tmp/0-gel.csv"), golden("gel.csv"));
    EXPECT_EQ(read_file("/tmp/0-uel.csv"), golden("uel.csv"));
    struct stat st;
    ASSERT_EQ(stat("/tmp/0-el.bin", &st), 0);
    EXPECT_EQ(st.st_size, (off_t)errlog_fixture::REGION_SIZE);
    // One SPI grant around the whole copy: one request and one release (message 80).
    EXPECT_EQ(counter_in(sim.ctl("counters 0"), "msg.1.80"), 2u);

    // Every valid record of the copy, chosen by its number, shown in full.
    std::string dumps;
    for (int n = 1; n <= 11; n++) {
        r = sim.kestrel({"errlog", "-m", "1", "-n", std::to_string(n)}, kUtc);
        EXPECT_EQ(r.status, 0) << n << r.err;
        dumps += after_listing(r.out);
    }
    EXPECT_EQ(dumps, golden("dumps.txt"));

    // By offset: E0100 is file offset 0x100, and the first valid record after it is seq 2.
    r = sim.kestrel({"errlog", "-m", "1", "-o", "E0100"}, kUtc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_listing(r.out).rfind("SeqNo:          2 [0x0e0180]\n", 0), 0u) << r.out;
    // Nothing matches: the newest record, with a warning.
    r = sim.kestrel({"errlog", "-m", "1", "-n", "12"}, kUtc);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("no record matches the seq num given: showing the newest record (seq 11)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(after_listing(r.out).find("seqNo 11\n"), std::string::npos);

    // The runtime table as the firmware holds it before any event.
    r = sim.kestrel({"errlog", "-m", "2"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, golden("runtime.txt"));
    clear_tmp();
}

TEST(ErrlogCommand, FailedCopiesLeaveTheFileAlone)
{
    struct Case {
        const char *what;
        std::vector<std::string> sim;
        std::string err;
    } cases[] = {
        {"grant refused", {"--set", "firmware 0 fail 80 0xFF"}, "did not give up the SPI bus"},
        {"ROM never done", {"--set", "rom 0 done never"}, "ROM transfer not done"},
    };
    for (const Case &c : cases) {
        for (bool planted : {true, false}) {
            clear_tmp();
            if (planted)
                write_file("/tmp/0-el.bin", "a good copy");
            std::vector<std::string> opts = c.sim;
            opts.insert(opts.begin(), {"--set", "rom 0 errlog"});
            SimProcess sim(opts);
            ASSERT_TRUE(sim.ok());
            RunResult r = sim.kestrel({"errlog"}, kUtc);
            EXPECT_EQ(r.status, 255) << c.what;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << r.err;
            if (planted)
                EXPECT_EQ(read_file("/tmp/0-el.bin"), "a good copy") << c.what;
            else
                EXPECT_FALSE(exists("/tmp/0-el.bin")) << c.what;
            EXPECT_FALSE(exists("/tmp/0-el.csv")) << c.what;
            // The bus is given back: the firmware holds it again.
            EXPECT_EQ(sim.ctl("pmfw 0 spi.granted"), "ok 0\n") << c.what;
        }
    }
    // Without the full firmware the runtime table cannot be copied.
    for (const char *fw : {"boot", "none"}) {
        SimProcess sim({"--firmware", fw});
        ASSERT_TRUE(sim.ok());
        RunResult r = sim.kestrel({"errlog", "-m", "2"}, kUtc);
        EXPECT_EQ(r.status, 255) << fw;
        EXPECT_NE(r.err.find("copying the error-log table from the firmware failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Runtime Info"), std::string::npos) << fw;
    }
    // A failed transfer is reported, not printed as a table.
    SimProcess sim({"--set", "tables 0 fail 1"});
    RunResult r = sim.kestrel({"errlog", "-m", "2"}, kUtc);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.find("Runtime Info"), std::string::npos) << r.out;
    clear_tmp();
}

TEST(ErrlogCommand, LinksAtTheFixedNamesAreNotFollowed)
{
    clear_tmp();
    SimProcess sim({"--set", "rom 0 errlog"});
    ASSERT_TRUE(sim.ok());
    // Mode 0 replaces a link at the binary's name; links at the CSV names are
    // replaced as well: the victim is never created.
    for (const char *name : {"/tmp/0-el.bin", "/tmp/0-gel.csv", "/tmp/0-uel.csv"})
        ASSERT_EQ(symlink("/tmp/victim", name), 0);
    RunResult r = sim.kestrel({"errlog"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists("/tmp/victim"));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/0-el.bin", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file("/tmp/0-gel.csv"), golden("gel.csv"));

    // Reusing a copy does not follow a link at its name.
    unlink("/tmp/0-el.bin");
    write_file("/tmp/victim", "not a log");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/0-el.bin"), 0);
    r = sim.kestrel({"errlog", "-m", "1"}, kUtc);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("cannot open /tmp/0-el.bin"), std::string::npos) << r.err;
    EXPECT_EQ(read_file("/tmp/victim"), "not a log");

    // A FIFO or a directory planted at the binary's name: reuse refuses it at
    // once (a FIFO would block the open for ever, a directory reads as an
    // empty log).
    for (bool fifo : {true, false}) {
        unlink("/tmp/0-el.bin");
        rmdir("/tmp/0-el.bin");
        ASSERT_EQ(fifo ? mkfifo("/tmp/0-el.bin", 0666) : mkdir("/tmp/0-el.bin", 0777), 0);
        r = sim.kestrel({"errlog", "-m", "1"}, kUtc, 10);
        EXPECT_EQ(r.status, 255) << fifo << r.err;
        EXPECT_NE(r.err.find("cannot open /tmp/0-el.bin: not a regular file"), std::string::npos) << fifo << r.err;
    }
    rmdir("/tmp/0-el.bin");

    // A name given with -s is the user's own and is opened as given.
    TempDir dir;
    std::string mine = dir.path() + "/mine.csv";
    r = sim.kestrel({"errlog", "-s", mine}, kUtc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(mine), golden("el.csv"));

    // A CSV whose rows cannot all be written (a full disk shows at the close,
    // when the buffered rows are flushed) fails the command; the listing and
    // the other files are still made.
    r = sim.kestrel({"errlog", "-m", "1", "-s", "/dev/full"}, kUtc);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("[ERROR]:cannot write /dev/full: No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("--------------------------------------------\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("/tmp/0-gel.csv"), golden("gel.csv"));
    clear_tmp();
}

TEST(ErrlogCommand, OptionsAndUsage)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err_has;
    } cases[] = {
        {{"errlog", "-V"}, 0, "Version 0.0.0(3.0.0.7ab8f1)\n", ""},
        {{"errlog", "-m", "4"}, 1, "", "argument out of range [0 ~ 3)"},
        {{"errlog", "-m", "-2"}, 1, "", "argument out of range [0 ~ 3)"},
        {{"errlog", "-h"}, 1, "", "\t -n,--seq_num=                : log seq num\n\t -V "},
        {{"errlog", "-l"}, 1, "", ":vorn error log dump tool(Version 0.0.0(3.0.0.7ab8f1)\nUsage:\n"},
        {{"ctf"}, 255, "", ""},
        {{"ctf", "-v"}, 255, "Version 0.0.0(3.0.0.7ab8f1-53d2dd)\n", ""},
        {{"ctf", "-h"}, 255, "", " CTF (Critical Temperature Fault) trigger&history info\n    -d,--device\n"},
    };
    for (auto &c : cases) {
        RunResult r = sim.kestrel(c.args, kUtc);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args.back() << r.err;
    }
    clear_tmp();
}

TEST(CtfCommand, TripThenHistory)
{
    clear_tmp();
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    // No event yet: nothing to show.
    RunResult r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // The thermal-trip pin (thermal pin 1) driven from software beforehand.
    ASSERT_EQ(sim.ctl("smn 0 0x59814 0x70000").rfind("ok", 0), 0u);
    r = sim.kestrel({"ctf", "-t"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sim.ctl("thermal 0").find("ctf 1 software"), std::string::npos) << sim.ctl("thermal 0");
    EXPECT_EQ(sim.ctl("smn 0 0x59814"), "ok 0x20000\n") << "bits 16 and 18 cleared: the pin's own function";
    r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "######################################################\n"
                             "#################CTF Logger Info######################\n"
                             "######################################################\n"
                             "HOTPOT [temperature]=";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", counts 1 ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("HBM"), std::string::npos);

    // The fault latches once; cleared, the next trip counts again.
    sim.kestrel({"ctf", "-t"}, kUtc);
    EXPECT_NE(sim.kestrel({"ctf", "-i"}, kUtc).out.find(", counts 1 ("), std::string::npos);
    sim.ctl("thermal 0 ctf clear");
    sim.kestrel({"ctf", "-t"}, kUtc);
    r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_NE(r.out.find(", counts 2 ("), std::string::npos) << r.out;
    // The runtime dump shows the same count in the live record.
    r = sim.kestrel({"errlog", "-m", "2"}, kUtc);
    EXPECT_NE(r.out.find("[temperature] limit  105,( 400~  10), multi    2 peakthr   94 trigger 2(0)[happen 2]"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n[temperature]="), std::string::npos);
    clear_tmp();
}

TEST(CtfCommand, HistoryFromTheRomWithoutFirmware)
{
    clear_tmp();
    // The fixture's newest valid record is a RAS record: ctf shows nothing.
    // A newer extended overload record (seq 20, a copy of seq 7) is shown.
    std::vector<uint8_t> img(errlog_fixture::REGION_SIZE);
    auto recs = errlog_fixture::build(img.data(), img.size());
    const auto &src = recs[6];
    ASSERT_EQ(src.kind, errlog_fixture::KIND_OVERLOAD_EXT);
    ASSERT_EQ(src.version, 4u);
    std::vector<uint8_t> rec(img.begin() + src.offset, img.begin() + src.offset + src.size);
    rec[0] = 20;
    uint32_t sum = errlog_fixture::checksum(rec.data(), 20);
    memcpy(&rec[20], &sum, 4);
    uint32_t at = recs.back().offset + recs.back().size_align;
    std::string write = "rom 0 write " + std::to_string(errlog_fixture::REGION_OFFSET + at);
    for (uint8_t b : rec)
        write += " " + std::to_string(b);

    SimProcess sim({"--firmware", "none", "--set", "rom 0 errlog"});
    ASSERT_TRUE(sim.ok());
    RunResult r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "######################################################\n");
    ASSERT_EQ(sim.ctl(write).rfind("ok", 0), 0u);
    r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "######################################################\n"
                     "######################################################\n"
                     "#################CTF Logger Info######################\n"
                     "######################################################\n"
                     "HOTPOT [temperature]=406.750000(407.500000), counts 37 (Tue Nov 14 22:20:23 2023)\n"
                     "HBM [hbm-temp   ]=506.750000(507.500000), counts 4294967343, (Tue Nov 14 22:20:24 2023)\n");
    // An erased ROM holds no record.
    sim.ctl("rom 0 erase");
    r = sim.kestrel({"ctf", "-i"}, kUtc);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("no valid error-log record"), std::string::npos) << r.err;
    clear_tmp();
}
