// Register-access budgets: what one run of a command costs the device, as
// the emulator counts it (SMN reads and writes by register, aperture loads
// and stores, messages by mailbox and id). Every figure follows from the
// command's algorithm; a change that adds an access fails here.
//
// An SMN read is one index store and two loads (data, index read back); a
// write two stores and the read-back load; a simple write two stores. A
// message on the tool mailbox (type 1) is: the firmware-status read, then
// under the message lock the response cleared, the argument and the id
// written, the response polled (the emulator's firmware answers by the first
// poll), the result word and the id read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "perf/private_run.h"
#include "support/spawn.h"

namespace {

// The non-zero counters of "counters 0" after a reset.
std::map<std::string, uint64_t> nonzero_counters(const std::string &answer)
{
    std::map<std::string, uint64_t> m;
    std::istringstream is(answer);
    std::string line;
    std::getline(is, line); // "ok N"
    while (std::getline(is, line)) {
        std::istringstream ls(line);
        std::string name;
        uint64_t v = 0;
        if (ls >> name >> v && v)
            m[name] = v;
    }
    return m;
}

std::map<std::string, uint64_t> parse_budget(const std::string &text)
{
    std::map<std::string, uint64_t> m;
    std::istringstream is(text);
    std::string name;
    uint64_t v;
    while (is >> name >> v)
        m[name] = v;
    return m;
}

std::string shown(const std::map<std::string, uint64_t> &m)
{
    std::string s;
    for (auto &kv : m)
        s += kv.first + " " + std::to_string(kv.second) + "\n";
    return s;
}

TEST(AccessBudget, EveryCommandAsItsAlgorithmCounts)
{
    struct Case {
        std::vector<std::string> args;
        const char *budget;
        int status = 0;
    } cases[] = {
        // The register command: one access each way; a whole-word write skips
        // the read, a field write reads first.
        {{"smn", "-r", "3B10024"}, "smn_reads 1 smn_read.0xec4009 1 aperture_stores 1 aperture_loads 2"},
        {{"smn", "-r", "3B10024", "-V", "5"}, "smn_writes 1 smn_write.0xec4009 1 aperture_stores 2 aperture_loads 1"},
        {{"smn", "-r", "3B10024", "-V", "1", "-s", "8", "-e", "15"},
         "smn_reads 1 smn_read.0xec4009 1 smn_writes 1 smn_write.0xec4009 1 aperture_stores 3 aperture_loads 3"},
        {{"smn", "-i", "simple", "-r", "3B10024", "-V", "5"}, "smn_writes 1 smn_write.0xec4009 1 aperture_stores 2"},
        {{"smn", "-i", "conv", "-r", "0", "-V", "F0", "-s", "4", "-e", "7"}, ""}, // offline
        // Raw messages: type 1 as above; type 0 writes arguments 3..1 and
        // reads results 3..1 in its extra words besides word 0.
        {{"msg", "-t", "1", "-m", "1", "-a", "1"},
         "messages 1 msg.1.1 1 smn_reads 4 smn_read.0xec4009 1 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 10 aperture_loads 11"},
        {{"msg", "-t", "0", "-m", "1", "-a", "1,2,3,4", "-r", "4"},
         "messages 1 msg.0.1 1 smn_reads 7 smn_read.0xec4009 1 smn_read.0xec426a 1 smn_read.0xec42a6 1 "
         "smn_read.0xec42a7 1 smn_read.0xec426b 1 smn_read.0xec4269 1 smn_read.0xec428c 1 smn_writes 6 "
         "smn_write.0xec426a 1 smn_write.0xec42a6 1 smn_write.0xec42a7 1 smn_write.0xec426b 1 smn_write.0xec4269 1 "
         "smn_write.0xec428c 1 aperture_stores 19 aperture_loads 20"},
        // The version request checks the firmware itself before the message,
        // whose own check reads the status again.
        {{"tool", "-d", "0", "-f", "1"},
         "messages 1 msg.1.2 1 smn_reads 5 smn_read.0xec4009 2 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 11 aperture_loads 13"},
        // A limit request has the same shape (message 100).
        {{"tool", "-f", "28"},
         "messages 1 msg.1.100 1 smn_reads 5 smn_read.0xec4009 2 smn_read.0xec415f 1 smn_read.0xec4271 1 "
         "smn_read.0xec414c 1 smn_writes 3 smn_write.0xec415f 1 smn_write.0xec4271 1 smn_write.0xec414c 1 "
         "aperture_stores 11 aperture_loads 13", 100 /* the limit, as the exit status */},
        // A table read: the transfer message (9), the full-firmware check, the
        // area's address in two messages (7, 8) and the frame-buffer base.
        {{"table", "-t", "0"},
         "messages 3 msg.1.9 1 msg.1.7 1 msg.1.8 1 smn_reads 14 smn_read.0xec4009 4 smn_read.0xec415f 3 "
         "smn_read.0xec4271 3 smn_read.0xec414c 3 smn_read.0x2980 1 smn_writes 9 smn_write.0xec415f 3 "
         "smn_write.0xec4271 3 smn_write.0xec414c 3 aperture_stores 32 aperture_loads 37"},
        // The fan display, one getter per line, each reading its register:
        // mode and spin-up time (CTRL2), frequency, duty and spin-up duty
        // (the full scale in CTRL1), pulse width and duty (STATUS), spin-up
        // duty (CTRL0), speed (TACH_PERIOD).
        {{"fan", "-p"},
         "smn_reads 9 smn_read.0x1668c 1 smn_read.0x1668d 3 smn_read.0x1668e 2 smn_read.0x16690 1 "
         "smn_read.0x16691 2 aperture_stores 9 aperture_loads 18"},
        // The unique id is fuse words 1 and 2; a fuse field reads the words it
        // spans; conversions are offline.
        {{"sid", "-m", "0"}, "smn_reads 2 smn_read.0x17401 1 smn_read.0x17402 1 aperture_stores 2 aperture_loads 4"},
        {{"sid", "-m", "1"}, "smn_reads 2 smn_read.0x17401 1 smn_read.0x17402 1 aperture_stores 2 aperture_loads 4"},
        {{"sid", "-m", "2", "-s", "S2KCHZ0J21125822"}, ""},
        {{"fuse", "-s", "0", "-l", "32"}, "smn_reads 1 smn_read.0x17400 1 aperture_stores 1 aperture_loads 2"},
        {{"fuse", "-s", "30", "-l", "4"},
         "smn_reads 2 smn_read.0x17400 1 smn_read.0x17401 1 aperture_stores 2 aperture_loads 4"},
    };
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (auto &c : cases) {
        std::string what = joined(c.args);
        ASSERT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
        std::vector<std::string> argv = {KESTREL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(shown(nonzero_counters(sim.ctl("counters 0"))), shown(parse_budget(c.budget))) << what;
    }
}

// "smn_read.R n" (or smn_write) for the registers first, first + step, ...
// up to last.
std::string each(const char *what, uint32_t first, uint32_t last, uint32_t step, int n)
{
    std::string s;
    char reg[48];
    for (uint32_t r = first; r <= last; r += step) {
        snprintf(reg, sizeof(reg), "smn_%s.0x%x %d ", what, r, n);
        s += reg;
    }
    return s;
}

// The mailbox registers of n type-1 messages: the response cleared, the
// argument and the id written; the response polled once, the result and
// the id read back. Each message's own firmware-status read is counted
// with the gates (0xEC4009) by the rows.
std::string mailbox(int n)
{
    std::string k = std::to_string(n) + " ";
    return "smn_read.0xec415f " + k + "smn_read.0xec4271 " + k + "smn_read.0xec414c " + k + "smn_write.0xec415f " +
           k + "smn_write.0xec4271 " + k + "smn_write.0xec414c " + k;
}

// Aperture traffic of r SMN reads and w SMN writes: a read is one index
// store and two loads, a write two stores and the read-back load.
std::string aperture(int r, int w)
{
    return "aperture_stores " + std::to_string(r + 2 * w) + " aperture_loads " + std::to_string(2 * r + w) + " ";
}

TEST(AccessBudget, DeviceCommandsAsTheirAlgorithmsCount)
{
    // Shared pieces of the figures below:
    // - making pad 16 a driven output (the regulators' gate, low while a
    //   command works on the voltage side, high again after): the SDA and SCL
    //   selects cleared (read, write each), the PCC polarity and pad written,
    //   the pad taken out of GPIO mode for PCC and put back (read, write
    //   twice), output value and output enable set (read, write each): 6
    //   reads, 8 writes; hold and release together 12 reads, 16 writes.
    // - SVI2 start-up: boot straps, plane 1's VID, SVI0 control; equal VIDs,
    //   so SVI0 is waited idle (its control read again) and written; both
    //   telemetry controls already run (read only): 6 reads, 1 write.
    // - a firmware table read or write: as "table -t 0" above.
    const char *pad16 = "smn_read.0x16941 4 smn_read.0x16942 2 smn_read.0x16944 2 smn_read.0x16968 2 "
                        "smn_read.0x16969 2 smn_write.0x16941 4 smn_write.0x16942 2 smn_write.0x16944 2 "
                        "smn_write.0x16955 2 smn_write.0x16956 2 smn_write.0x16968 2 smn_write.0x16969 2 ";
    const char *svi_start = "smn_read.0x16819 1 smn_read.0x16816 1 smn_read.0x16800 2 smn_read.0x16802 1 "
                            "smn_read.0x16808 1 smn_write.0x16800 1 ";
    const char *table_mailbox = "smn_read.0x2980 1 smn_read.0xec415f 3 smn_read.0xec4271 3 smn_read.0xec414c 3 "
                                "smn_write.0xec415f 3 smn_write.0xec4271 3 smn_write.0xec414c 3 ";
    struct Case {
        std::vector<std::string> setup; // control lines before the run
        std::vector<std::string> args;  // @DIR@: a scratch directory
        std::string budget;
        int status = 0;
        uint64_t transfers = 0; // I2C bus 0 transfers
    } cases[] = {
        // Voltage: the board detection word, SVI start-up, pad 16 held, then
        // mode 0 the plane's VID ...
        {{}, {"voltage", "-m", "0", "-p", "0"},
         std::string("smn_reads 20 smn_read.0xec4012 1 smn_read.0x16814 1 ") + svi_start + pad16 +
             "smn_writes 17 aperture_stores 54 aperture_loads 57"},
        // ... and mode 1 the plane's telemetry: the firmware-copy check
        // (status, telemetry revision, owner) and the firmware's copy.
        {{}, {"voltage", "-m", "1", "-p", "1"},
         std::string("smn_reads 23 smn_read.0xec4012 1 smn_read.0xec4009 1 smn_read.0xec4014 1 smn_read.0x166a6 1 "
                     "smn_read.0xec41a1 1 ") +
             svi_start + pad16 + "smn_writes 17 aperture_stores 57 aperture_loads 63"},
        // GPIO: a pad made an output (half the pad-16 pair), a pad's level.
        {{}, {"gpio", "-m", "0", "-g", "5", "-o", "1"},
         "smn_reads 6 smn_read.0x16941 2 smn_read.0x16942 1 smn_read.0x16944 1 smn_read.0x16968 1 "
         "smn_read.0x16969 1 smn_writes 8 smn_write.0x16941 2 smn_write.0x16942 1 smn_write.0x16944 1 "
         "smn_write.0x16955 1 smn_write.0x16956 1 smn_write.0x16968 1 smn_write.0x16969 1 "
         "aperture_stores 22 aperture_loads 20"},
        {{}, {"gpio", "-m", "3", "-g", "4"}, "smn_reads 1 smn_read.0x16945 1 aperture_stores 1 aperture_loads 2"},
        // I2C: a register read of two bytes is one combined transfer (the
        // register number written, two bytes read) under pad 16, with the
        // controller's set-up, FIFO and status sequence; the status is the
        // byte count.
        {{"i2c 0 0 attach 0x50 regs"},
         {"i2c", "-a", "50", "-r", "10", "-c", "2"},
         std::string("smn_reads 44 smn_read.0x16840 2 smn_read.0x16844 2 smn_read.0x16847 2 smn_read.0x16848 2 "
                     "smn_read.0x1684b 1 smn_read.0x16850 3 smn_read.0x16857 1 smn_read.0x1685b 5 "
                     "smn_read.0x1685c 4 smn_read.0x16860 2 smn_read.0x16867 5 smn_read.0x16868 2 "
                     "smn_read.0x168c8 1 smn_writes 32 smn_write.0x16840 1 smn_write.0x16841 2 "
                     "smn_write.0x16844 3 smn_write.0x16847 1 smn_write.0x16848 1 smn_write.0x1685b 4 "
                     "smn_write.0x1685f 1 smn_write.0x16865 1 smn_write.0x16868 1 smn_write.0x168c8 1 ") +
             pad16 + "aperture_stores 108 aperture_loads 120",
         2, 1},
        // A register write (two register bytes, then the data 0x11, 0x22) is
        // one write message under pad 16. Preparation: the clock gate opened
        // (read, write); the activity check reads the enable status and the
        // enable, both off since the read above ended, so no activity poll;
        // disabled (enable read, written), the rate read back (control, the
        // fast-mode counts, spike length), the enable status polled once (it
        // is off already); control, counts, spike length, hold and set-up
        // written. The message: target written, the controller enabled
        // (read, write), interrupts cleared (a read), then per byte the
        // FIFO-not-full status and the command word: 4 each; the FIFO found
        // empty by the first status read, the interrupt status read. Closing
        // disables it as above, whose single enable-status poll finds it off
        // (the status had not yet followed the enable).
        {{},
         {"i2c", "-m", "1", "-a", "50", "-r", "0", "-C", "2", "-D", "2,2211"},
         std::string("smn_reads 35 smn_read.0x168c8 1 smn_read.0x16867 3 smn_read.0x1685b 4 smn_read.0x16840 2 "
                     "smn_read.0x16847 2 smn_read.0x16848 2 smn_read.0x16868 2 smn_read.0x16850 1 "
                     "smn_read.0x1685c 5 smn_read.0x1684b 1 smn_writes 31 smn_write.0x168c8 1 smn_write.0x1685b 3 "
                     "smn_write.0x16840 1 smn_write.0x16847 1 smn_write.0x16848 1 smn_write.0x16868 1 "
                     "smn_write.0x1685f 1 smn_write.0x16865 1 smn_write.0x16841 1 smn_write.0x16844 4 ") +
             pad16 + aperture(35, 31),
         1, 1},
        // The firmware's error log is table 9: the table read of "table -t
        // 0" (transfer message 9, full-firmware check, the area's address in
        // messages 7 and 8, the frame-buffer base). ctf checks that the
        // firmware runs first (one more status read).
        {{}, {"errlog", "-m", "2"},
         std::string("messages 3 msg.1.9 1 msg.1.7 1 msg.1.8 1 smn_reads 14 smn_read.0xec4009 4 ") + table_mailbox +
             "smn_writes 9 aperture_stores 32 aperture_loads 37"},
        {{}, {"ctf", "-i"},
         std::string("messages 3 msg.1.9 1 msg.1.7 1 msg.1.8 1 smn_reads 15 smn_read.0xec4009 5 ") + table_mailbox +
             "smn_writes 9 aperture_stores 33 aperture_loads 39"},
        // A table written back: the same exchange with the transfer to the
        // firmware (message 10); the image goes through the mapped area.
        {{}, {"table", "-t", "0", "-f", "@DIR@/pp.bin"},
         std::string("messages 3 msg.1.9 1 msg.1.7 1 msg.1.8 1 smn_reads 14 smn_read.0xec4009 4 ") + table_mailbox +
             "smn_writes 9 aperture_stores 32 aperture_loads 37"},
        {{}, {"table", "-t", "0", "-m", "1", "-f", "@DIR@/pp.bin"},
         std::string("messages 3 msg.1.10 1 msg.1.7 1 msg.1.8 1 smn_reads 14 smn_read.0xec4009 4 ") + table_mailbox +
             "smn_writes 9 aperture_stores 32 aperture_loads 37"},
        // Frequency read-backs of socclk (PLL layout A at 0x17000, DFS at
        // 0x1704D): reference divider, multiplier, DFS status, bypass mux,
        // post-divider enable; mode 1 adds the tracer: its control (stopped
        // at boot, so started) and its count.
        {{}, {"frequency", "-m", "0", "-c", "1"},
         "smn_reads 5 smn_read.0x17027 1 smn_read.0x17011 1 smn_read.0x17056 1 smn_read.0x17055 1 "
         "smn_read.0x17053 1 aperture_stores 5 aperture_loads 10"},
        {{}, {"frequency", "-m", "1", "-c", "1"},
         "smn_reads 7 smn_read.0x17027 1 smn_read.0x17011 1 smn_read.0x17056 1 smn_read.0x17055 1 "
         "smn_read.0x17053 1 smn_read.0x1709c 1 smn_read.0x1709f 1 smn_writes 1 smn_write.0x1709c 1 "
         "aperture_stores 9 aperture_loads 15"},
        // Fan control handed to the firmware: the full-firmware gate, the
        // feature enable (message 46, its own status check), the enabled
        // features read back (message 50, its status check).
        {{}, {"fan", "-m", "7"},
         "messages 2 msg.1.46 1 msg.1.50 1 smn_reads 9 smn_read.0xec4009 3 smn_read.0xec415f 2 "
         "smn_read.0xec4271 2 smn_read.0xec414c 2 smn_writes 6 smn_write.0xec415f 2 smn_write.0xec4271 2 "
         "smn_write.0xec414c 2 aperture_stores 21 aperture_loads 24"},
        // Manual fan mode: the firmware's fan control is taken back (the
        // full-firmware check, then the feature disable, message 48, and the
        // features read back); the static duty is the full scale (CTRL1) x
        // 50 % into CTRL0, the mode into CTRL2 (read-modify-write each).
        {{}, {"fan", "-m", "1", "--spr-duty", "50"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 13 smn_read.0xec4009 4 smn_read.0xec415f 2 "
         "smn_read.0xec4271 2 smn_read.0xec414c 2 smn_read.0x1668d 1 smn_read.0x1668c 1 smn_read.0x1668e 1 "
         "smn_writes 8 smn_write.0xec415f 2 smn_write.0xec4271 2 smn_write.0xec414c 2 smn_write.0x1668c 1 "
         "smn_write.0x1668e 1 aperture_stores 29 aperture_loads 34"},
        // The other hardware modes take the fan from the firmware the same
        // way (full-firmware check; the disable's own check, message 48 and
        // the features read back, message 50, each message with its status
        // read: 4 status reads, 2 messages), then: fuse mode is the mode
        // field of CTRL2 (read-modify-write); with a frequency, the full-scale
        // count in CTRL1 first.
        {{}, {"fan", "-m", "0"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 11 smn_read.0xec4009 4 smn_read.0x1668e 1 smn_writes 7 "
         "smn_write.0x1668e 1 " + mailbox(2) + aperture(11, 7)},
        {{}, {"fan", "-m", "0", "-f", "25"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 12 smn_read.0xec4009 4 smn_read.0x1668d 1 smn_read.0x1668e 1 "
         "smn_writes 8 smn_write.0x1668d 1 smn_write.0x1668e 1 " + mailbox(2) + aperture(12, 8)},
        // Thermal cruise: only the transfer-function fields given are
        // written, each its own read-modify-write: slope and Fmin in CTRL1,
        // Tmin and Tmax in CTRL2, then the mode (CTRL2).
        {{}, {"fan", "-m", "2", "--dtf-tmin", "40", "--dtf-tmax", "90", "--dtf-m", "8", "--dtf-fmin", "20"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 15 smn_read.0xec4009 4 smn_read.0x1668d 2 smn_read.0x1668e 3 "
         "smn_writes 11 smn_write.0x1668d 2 smn_write.0x1668e 3 " + mailbox(2) + aperture(15, 11)},
        {{}, {"fan", "-m", "2", "--dtf-tmax", "90"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 12 smn_read.0xec4009 4 smn_read.0x1668e 2 smn_writes 8 "
         "smn_write.0x1668e 2 " + mailbox(2) + aperture(12, 8)},
        // Speed cruise: the target period (RPM_TARGET bits 3-31), the slew
        // rate (CTRL2), the mode (CTRL2).
        {{}, {"fan", "-m", "5", "--sr-rpm", "3000", "--sr-slew", "10"},
         "messages 2 msg.1.48 1 msg.1.50 1 smn_reads 13 smn_read.0xec4009 4 smn_read.0x1668e 2 smn_read.0x1668f 1 "
         "smn_writes 9 smn_write.0x1668e 2 smn_write.0x1668f 1 " + mailbox(2) + aperture(13, 9)},
        // The firmware's monitor ring drained into CSV files: the monitor
        // switched on (message 89, no gate of its own), then one ring-status
        // read per poll. The ring samples 40 records per status read (not per
        // unit of time, so no poll finds it empty while it runs) and stops
        // after 120: three polls find data, the fourth finds it finished and
        // empty. Each transfer maps the tools area (full-firmware check,
        // the area's size, message 91, its address, messages 7 and 8, the
        // frame-buffer base) and has the ring copied into it (message 9, no
        // check). 13 messages with their status reads, 3 checks; with -v,
        // the read and write pointers once per transfer for its line.
        {{"ring 0 rate 0", "ring 0 per-read 40", "ring 0 run 120"},
         {"table", "-t", "10", "-f", "@DIR@/ring"},
         "messages 13 msg.1.89 1 msg.1.91 3 msg.1.7 3 msg.1.8 3 msg.1.9 3 smn_reads 62 smn_read.0xec4158 4 "
         "smn_read.0xec4009 16 smn_read.0x2980 3 smn_writes 39 " + mailbox(13) + aperture(62, 39)},
        {{"ring 0 rate 0", "ring 0 per-read 40", "ring 0 run 120"},
         {"table", "-t", "10", "-f", "@DIR@/ring", "-v"},
         "messages 13 msg.1.89 1 msg.1.91 3 msg.1.7 3 msg.1.8 3 msg.1.9 3 smn_reads 68 smn_read.0xec4158 4 "
         "smn_read.0xec4009 16 smn_read.0x2980 3 smn_read.0xec4272 3 smn_read.0xec4273 3 smn_writes 39 " +
             mailbox(13) + aperture(68, 39)},
        // One PSM reading: the parameter pair sent three times, each send
        // the six domains' data words (0x16B44..4F), their command registers
        // (0x16B38, 3A, ..., 42) written and polled once, and the clock
        // block's parameter, enable and control (0x180B8..BB); then the
        // broadcast read: its command into the six read-command registers
        // (0x16B39, 3B, ..., 43), the six command registers polled, the 67
        // result words each with its companion (0x16B5C..E1), the clock
        // block's two results (0x180BF, C0); and the hotspot (status, range).
        {{}, {"psmlogger", "-f", "1", "-o", "@DIR@/psm.csv"},
         "smn_reads 162 " + each("read", 0x16b38, 0x16b42, 2, 4) + each("read", 0x16b5c, 0x16be1, 1, 1) +
             "smn_read.0x180bf 1 smn_read.0x180c0 1 smn_read.0x16683 1 smn_read.0x16684 1 smn_writes 78 " +
             each("write", 0x16b38, 0x16b42, 2, 4) + each("write", 0x16b39, 0x16b43, 2, 1) +
             each("write", 0x16b44, 0x16b4f, 1, 3) + each("write", 0x180b8, 0x180bb, 1, 3) +
             "aperture_stores 318 aperture_loads 402"},
        // Voltage mode 2, a set (last: it moves plane 1 off its boot VID,
        // which the start-up of the rows above compares): the VID, SVI0
        // waited idle, the present VID, one command (one step covers any
        // change), its completion, idle again, the VID read back; then the
        // telemetry check as in mode 1. The emulated command ends at once
        // (latency 0): the completion poll's length would otherwise follow
        // how soon after the command the host gets to its first poll, one
        // read or two.
        {{"svi2 0 latency 0"}, {"voltage", "-m", "2", "-p", "1", "-V", "0.9"},
         std::string("smn_reads 29 smn_read.0xec4012 1 smn_read.0xec4009 1 smn_read.0xec4014 1 "
                     "smn_read.0x166a6 1 smn_read.0xec41a1 1 smn_read.0x16819 1 smn_read.0x16816 3 "
                     "smn_read.0x16800 5 smn_read.0x16802 1 smn_read.0x16808 1 smn_read.0x16811 1 "
                     "smn_write.0x16800 1 smn_write.0x1680c 1 ") +
             pad16 + "smn_writes 18 aperture_stores 65 aperture_loads 76"},
    };
    TempDir dir;
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    for (auto &c : cases) {
        std::string what = joined(c.args);
        for (auto &line : c.setup)
            ASSERT_EQ(sim.ctl(line).rfind("ok", 0), 0u) << line;
        ASSERT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
        ASSERT_EQ(sim.ctl("i2c 0 0 log clear").rfind("ok", 0), 0u);
        std::vector<std::string> argv = {KESTREL_BIN};
        for (std::string a : c.args) {
            if (size_t at = a.find("@DIR@"); at != std::string::npos)
                a.replace(at, 5, dir.path());
            argv.push_back(a);
        }
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root() + " " + dir.path());
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(shown(nonzero_counters(sim.ctl("counters 0"))), shown(parse_budget(c.budget))) << what;
        std::string log = sim.ctl("i2c 0 0 log"); // "ok N", then the N transfers
        EXPECT_EQ(log.substr(0, log.find('\n')), "ok " + std::to_string(c.transfers)) << what << "\n" << log;
    }
}

// The fan demonstration runs until a reading of 255 C: it is started, let
// take a few steps, and the die forced to 255 C. However many steps it took
// (it waits its period between them), each is the same work, so the figure
// is exact for the steps it printed:
// - the check: the present hotspot (status, range) against the trip to be
//   set; the full-firmware check and the enabled features (gate, message 50).
// - the hand-over: full-firmware check, the disable's gate, message 48, the
//   features read back (message 50).
// - the set-up: manual mode at 50 % (full scale from CTRL1, CTRL0's static
//   duty, CTRL2's mode: read-modify-writes); the firmware-status read, the
//   hotspot limit to the firmware (message 59); Tmax in CTRL2; the hardware
//   trip (0x16600 read, written twice around the new limit, 0x16602).
// - each step: the edge diode (0x1660D), the duty (full scale read, CTRL0
//   read-modify-write).
// - the end: the edge diode reads 255; the fan given back to the firmware
//   that had it (the enable's gate, message 46, message 50).
// Six messages, each with its status read; 12 status reads in all.
TEST(AccessBudget, FanDemonstrationStepsCostTheirReads)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
    Spawned p({"sh", PRIVATE_TMP_SH, KESTREL_BIN, "fan", "-m", "6", "--tt-trace-thm", "2"},
              {{"KESTREL_SYSFS_ROOT", sim.root()}, {"KEEP", sim.root() + " " KESTREL_KEEP_DIRS}});
    ASSERT_TRUE(p.ok());
    auto steps = [](const std::string &out) {
        uint64_t n = 0;
        for (size_t at = 0; (at = out.find(", setting ", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    for (int i = 0; i < 6000 && steps(p.out_so_far()) < 3 && !p.ended(); i++)
        usleep(10000);
    ASSERT_EQ(sim.ctl("thermal 0 force 255").rfind("ok", 0), 0u);
    RunResult r = p.wait(60);
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t k = steps(r.out);
    ASSERT_GE(k, 3u) << r.out;
    std::string n = std::to_string(k), n1 = std::to_string(k + 1);
    uint64_t reads = 2 + 12 + 18 + 4 + 2 + 3 * k + 1, writes = 18 + 1 + 2 + 2 + 1 + k;
    std::string budget = "messages 6 msg.1.50 3 msg.1.48 1 msg.1.59 1 msg.1.46 1 smn_reads " + std::to_string(reads) +
                         " smn_read.0x16683 1 smn_read.0x16684 1 smn_read.0xec4009 12 smn_read.0x1668d " + n1 +
                         " smn_read.0x1668c " + n1 + " smn_read.0x1668e 2 smn_read.0x16600 1 smn_read.0x16602 1 "
                         "smn_read.0x1660d " + n1 + " smn_writes " + std::to_string(writes) +
                         " smn_write.0x1668c " + n1 + " smn_write.0x1668e 2 smn_write.0x16600 2 "
                         "smn_write.0x16602 1 " + mailbox(6) + aperture((int)reads, (int)writes);
    EXPECT_EQ(shown(nonzero_counters(sim.ctl("counters 0"))), shown(parse_budget(budget))) << k << " steps";
}

TEST(AccessBudget, OneMonitorSnapshotPerBoardFlavour)
{
    // "monitor -m 0": one snapshot of the default mask (0xFFF), each on a
    // freshly started emulator. Around the snapshot: the serial number (fuse
    // words 1 and 2) and the board detection word; the snapshot itself reads
    // each register once (component test MonitorGrabTest): 188 reads on an
    // SVI2 board, 185 on an SVI3 board, and starts the 7 tracers, which are
    // stopped at boot.
    struct Case {
        const char *board;
        std::vector<std::string> args;
        uint64_t reads;                    // SMN reads in all
        std::string twice;                 // registers read more than once
        std::string writes;                // by register
        std::string messages;
        uint64_t transfers;                // I2C bus 0
    };
    const std::string tracers = "smn_write.0x1807b 1 smn_write.0x17170 1 smn_write.0x17270 1 smn_write.0x17370 "
                                "1 smn_write.0x1b07b 1 smn_write.0x1b17b 1 smn_write.0x1709c 1 ";
    Case cases[] = {
        // SVI2 (the emulator's own board): the interface start-up first
        // (boot straps, plane 1's VID, SVI0 control; equal VIDs: SVI0 waited
        // idle and written; both telemetry controls read), so plane 1's VID
        // is read again by the snapshot.
        {"", {"monitor", "-m", "0"}, 2 + 1 + 6 + 188, "smn_read.0x16800 2 smn_read.0x16816 2",
         tracers + "smn_write.0x16800 1", "", 0},
        // SVI3: the start-up only finds the full firmware running (its
        // status read), which the snapshot reads again.
        {"18", {"monitor", "-m", "0"}, 2 + 1 + 1 + 185, "smn_read.0xec4009 2", tracers, "", 0},
        // SVI3 with every regulator quantity (mask 0xFFFFF): as above, and
        // pad 16 held and released (12 reads, 16 writes); the start-up reads
        // the output mode of each rail under its own bus grant (13
        // transfers: the 14th rail's regulator has a fixed output format);
        // the snapshot reads the 14 rails, each under its own grant (component
        // test SnapshotWithRegulatorsAddsOnlyTheBusWork: 106 transfers). 56
        // grant messages, each a firmware-status gate and check and the
        // mailbox's response, argument and message registers; the bus
        // controller's own sequence for each of the 119 transfers.
        {"18",
         {"monitor", "-m", "0", "--monitor-mask", "0xFFFFF", "--wait-vr", "0"},
         2 + 1 + 1 + 185 + 12 + 2 * 56 + 3 * 56 + 3696,
         "smn_read.0x16840 238 smn_read.0x16844 296 smn_read.0x16847 238 smn_read.0x16848 238 "
         "smn_read.0x1684b 119 smn_read.0x16850 415 smn_read.0x1685b 585 smn_read.0x1685c 554 "
         "smn_read.0x16860 296 smn_read.0x16867 359 smn_read.0x16868 238 smn_read.0x168c8 119 "
         "smn_read.0x16941 4 smn_read.0x16942 2 smn_read.0x16944 2 smn_read.0x16968 2 smn_read.0x16969 2 "
         "smn_read.0xec4009 114 smn_read.0xec414c 56 smn_read.0xec415f 56 smn_read.0xec4271 56",
         tracers + "smn_write.0x16840 119 smn_write.0x16841 228 smn_write.0x16844 435 smn_write.0x16847 119 "
                   "smn_write.0x16848 119 smn_write.0x1685b 466 smn_write.0x1685f 119 smn_write.0x16865 119 "
                   "smn_write.0x16868 119 smn_write.0x168c8 119 smn_write.0x16941 4 smn_write.0x16942 2 "
                   "smn_write.0x16944 2 smn_write.0x16955 2 smn_write.0x16956 2 smn_write.0x16968 2 "
                   "smn_write.0x16969 2 smn_write.0x401009 28 smn_write.0x40100a 28 smn_write.0xec414c 56 "
                   "smn_write.0xec415f 56 smn_write.0xec4271 56",
         "msg.1.11 28 msg.1.12 28",
         119},
    };
    for (auto &c : cases) {
        std::string what = std::string("board ") + c.board + ": " + joined(c.args);
        std::vector<std::string> opts;
        if (*c.board)
            opts = {"--set", std::string("board 0 ") + c.board};
        SimProcess sim(opts);
        ASSERT_TRUE(sim.ok());
        ASSERT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
        ASSERT_EQ(sim.ctl("i2c 0 0 log clear").rfind("ok", 0), 0u);
        std::vector<std::string> argv = {KESTREL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root());
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
        std::map<std::string, uint64_t> k = nonzero_counters(sim.ctl("counters 0"));
        EXPECT_EQ(k["smn_reads"], c.reads) << what;
        std::map<std::string, uint64_t> twice, writes, messages;
        for (auto &[name, n] : k) {
            if (name.rfind("smn_read.", 0) == 0 && n > 1)
                twice[name] = n;
            else if (name.rfind("smn_write.", 0) == 0)
                writes[name] = n;
            else if (name.rfind("msg.", 0) == 0)
                messages[name] = n;
        }
        EXPECT_EQ(shown(twice), shown(parse_budget(c.twice))) << what;
        EXPECT_EQ(shown(writes), shown(parse_budget(c.writes))) << what;
        EXPECT_EQ(shown(messages), shown(parse_budget(c.messages))) << what;
        std::string log = sim.ctl("i2c 0 0 log");
        EXPECT_EQ(log.substr(0, log.find('\n')), "ok " + std::to_string(c.transfers)) << what << "\n" << log;
    }
}

TEST(AccessBudget, EveryMonitorCycleReadsItsSnapshotAfresh)
{
    // Two cycles of the monitor loop against one: the second cycle reads
    // every register of a snapshot once more (nothing served from the first
    // cycle's values), reads nothing else, and writes nothing (the tracers
    // run since the first cycle). The serial number and the board detection
    // word belong to the start-up and are read once either way.
    auto run = [](const std::vector<std::string> &args) {
        SimProcess sim({"--set", "board 0 18"});
        EXPECT_TRUE(sim.ok());
        EXPECT_EQ(sim.ctl("counters 0 reset").rfind("ok", 0), 0u);
        std::vector<std::string> argv = {KESTREL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_private(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}}, sim.root());
        EXPECT_EQ(r.status, 0) << joined(args) << "\n" << r.err;
        return nonzero_counters(sim.ctl("counters 0"));
    };
    std::map<std::string, uint64_t> one = run({"monitor", "-m", "3", "--grap-count", "1", "-i", "40404"});
    std::map<std::string, uint64_t> two = run({"monitor", "-m", "3", "--grap-count", "2", "-i", "40404"});
    const std::string start_up[] = {"smn_read.0x17401", "smn_read.0x17402", "smn_read.0xec4012"};
    std::map<std::string, uint64_t> expect;
    uint64_t snapshot = 0;
    for (auto &[name, n] : one) {
        if (name.rfind("smn_read.", 0) != 0) {
            if (name.rfind("smn_write", 0) == 0)
                expect[name] = n;
            continue;
        }
        bool once = std::find(std::begin(start_up), std::end(start_up), name) != std::end(start_up);
        expect[name] = once ? n : n + 1;
        snapshot += once ? 0 : 1;
    }
    ASSERT_EQ(snapshot, 185u); // the default snapshot of board 18
    expect["smn_reads"] = one["smn_reads"] + snapshot;
    std::map<std::string, uint64_t> got;
    for (auto &[name, n] : two)
        if (name.rfind("smn_", 0) == 0)
            got[name] = n;
    EXPECT_EQ(shown(got), shown(expect));
}

} // namespace
