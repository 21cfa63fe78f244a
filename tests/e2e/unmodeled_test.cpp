// The registers a run of every command, on every emulated board flavour,
// meets that no emulator block models. Each is listed with the reason it is
// plain storage by nature (a register the command is pointed at, a set-up
// word with no effect the tool can observe); a register the tool relies on
// is modelled by its block instead, never listed. A register that appears
// and is not listed fails, and so does a listed one that no longer appears,
// so the list only shrinks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "support/run.h"

namespace {

// Devices of the run, one test each: the default board, an SVI2 board with
// its regulators and an SVI3 board. The emulator runs all three, so devices
// other than 0 are met too.
const char *const kBoards[] = {"0", "17", "18"};
// Bit positions are indexes into kBoards, so 0x7 covers devices 0, 1 and 2, and 0x4 is device 2
// alone, the one started as board "18". A fourth board would need bit 3 added to ALL; without it,
// no ALL row would match on that device and its registers would be reported as unlisted.
constexpr unsigned ALL = 0x7, SVI3 = 0x4; // bit d: device d meets the register

// One row accepts a range of registers on chosen devices and also demands that it be met there.
// Meeting any one register of the range is enough: 0x16955 alone satisfies the row 0x16955 to
// 0x16956, so a wide range can hide a register that has stopped appearing.
struct Storage {
    // Both ends are inclusive, so a single register is written with first equal to last.
    uint32_t first, last; // register numbers
    // A clear bit means the row neither excuses the register on that device nor is expected to be
    // met there.
    unsigned devices;
    // Printed when the row turns out stale, so it should make sense on its own in a test log.
    const char *why;
};

// The lookup goes through the whole table, so row order does not affect the result. It does matter
// to the reader: reasons such as "as above" and "as word 0" lean on earlier rows, so keep those
// groups together when moving or deleting rows.
const Storage listed[] = {
    {0x400, 0x400, ALL, "the register command's own target: any register"},
    {0x16955, 0x16956, ALL,
     "PCC polarity and pad: written when a pad is handed to or taken from the PCC function; nothing the host reads "
     "depends on them"},
    {0x16975, 0x16975, SVI3,
     "SVI3 VID write setting: written with the same value before every VID packet; no reading depends on it"},
    {0x1696A, 0x1696A, ALL, "Schmitt-trigger input enable: input conditioning; the emulated pads have clean levels"},
    {0x7410, 0x7410, ALL, "data-fabric P-state mask clear: written 0 before the mask bit, which the P-state control "
                          "holds"},
    {0x401009, 0x40100A, ALL, "fuse override index and data: the I2C bus-ownership entries (bus + 3) and the DTS "
                              "set-up's calibration entries; the emulated buses answer the host whatever the entry "
                              "and the sensors take their calibration from the trim words"},
    {0x18015, 0x18015, ALL, "graphics loop filter word 0: written whole for the PLL or AFLL mode, never read back"},
    {0x18017, 0x18017, ALL, "graphics loop filter word 1: as word 0"},
    {0x18019, 0x18019, ALL, "graphics loop filter word 2: as word 0"},
    {0x1801B, 0x1801B, ALL, "graphics loop filter word 3: as word 0"},
    {0x1802E, 0x1802E, ALL, "AFLL set-up bytes: written at start-up and by the AFLL settings, never read back"},
    {0x1803A, 0x1803A, ALL, "graphics DFS PCC control: written whole at start-up and moved around a graphics change "
                            "while the stretcher is on; its bit 0 is read back at stretcher power-up only to learn "
                            "whether to move it, and no reading depends on it"},
    {0x1803B, 0x1803C, ALL, "graphics PLL set-up words written whole at start-up, never read back"},
    {0x180A4, 0x180A6, ALL, "stretcher reset, clock-path switch, forcing and PCC amount: stretching, forced or on "
                            "a supply droop, lengthens graphics cycles, and no reading the host takes (tracer, "
                            "status) is given an effect of it; the lock status depends on power, enable and lock "
                            "request"},
    {0x180A8, 0x180A8, ALL, "stretcher set-up and amount code: as above; the amount is read back only as written, "
                            "to work out the divider of graphics output 1"},
    {0x180AB, 0x180AB, ALL, "stretcher DDT and PCC mode bits: as above"},
    {0x180AE, 0x180AF, ALL, "droop detector reset and output in use: as above"},
    {0x180B0, 0x180B2, ALL, "droop detector set-up, low-bandwidth filter and threshold: as above"},
    {0x17083, 0x17083, ALL, "socclk PLL duty latch: set by the host at its first duty-cycle change and read back "
                            "by it to skip the PLL restart on later ones; the duty cycle itself has no reading"},
    {0x1802A, 0x1802A, ALL, "gfxclk PLL spread-spectrum configuration: its upper half cleared when the sweep is "
                            "switched on; the sweep runs from FBMULT to its low end by its enable alone"},
    {0x17129, 0x17129, ALL, "uclk PLL spread-spectrum configuration: as gfxclk's"},
    {0x17229, 0x17229, ALL, "uclk_b PLL spread-spectrum configuration: as gfxclk's"},
    {0x17329, 0x17329, ALL, "fclk PLL spread-spectrum configuration: as gfxclk's"},
    {0x17050, 0x17050, ALL, "socclk deep-sleep entry hysteresis: how long the clock must be idle before it sleeps; "
                            "the emulated clock sleeps as soon as it is idle and allowed, and no reading shows the "
                            "wait"},
    {0x1B157, 0x1B157, ALL, "lclk deep-sleep entry hysteresis: as socclk's"},
    {0x17342, 0x17342, ALL, "fclk deep-sleep entry hysteresis: as socclk's"},
    {0x18043, 0x18043, ALL, "gfxclk deep-sleep entry hysteresis: as socclk's"},
    {0x1705A, 0x1705A, ALL, "mp0clk deep-sleep entry hysteresis: as socclk's"},
    {0xD10, 0xD10, ALL, "lclk deep-sleep sideband: lets a hub take part in the clock's deep sleep; the emulated clock "
                        "sleeps by its idle state and allow bit, and no reading depends on a sideband"},
    {0x404E888, 0x404E888, ALL, "lclk deep-sleep sideband: as above"},
    {0x4460063, 0x4460063, ALL, "lclk and memory-hub deep-sleep sideband bits: as above"},
    {0x19585, 0x19585, ALL, "memory-hub deep-sleep sideband (socclk): as above"},
    {0x196C5, 0x196C5, ALL, "memory-hub deep-sleep sideband (socclk): as above"},
    {0x1A180, 0x1A180, ALL, "memory-hub deep-sleep sideband (socclk): as above"},
    {0x1A193, 0x1A194, ALL, "memory-hub deep-sleep sidebands (socclk): as above"},
    {0x504000, 0x504000, ALL, "system-hub deep-sleep sideband (socclk): as above"},
    {0x17368, 0x17368, ALL, "fclk PLL fabric deep-sleep sideband: as above"},
    {0x180CF, 0x180CF, ALL, "graphics clock mux change bit: set for the length of a graphics change; no reading "
                            "depends on it"},
};

} // namespace

// The parameter is a device number and at the same time the index of its board in kBoards.
class Fidelity : public ::testing::TestWithParam<int> {};

// Runs the command list against one device, then compares the emulator's record of unmodeled
// registers with the table in both directions. Each reported register must fall in a row for this
// device, and each row for this device must have been met by at least one report.
TEST_P(Fidelity, EveryUnmodeledRegisterIsListedWithItsReason)
{
    const int d = GetParam();
    const std::string dev = std::to_string(d);
    // For device 1 this gives --devices 3 --board 0,17,18 --set "i2c 1 0 attach 0x50 regs". The
    // device count follows kBoards but the board list is joined by hand, so a new entry there must
    // be added here too. The attached I2C device answers at 0x50, the address the i2c command
    // below uses.
    std::vector<std::string> opts = {"--devices", std::to_string(std::size(kBoards)), "--board",
                                     std::string(kBoards[0]) + "," + kBoards[1] + "," + kBoards[2], "--set",
                                     "i2c " + dev + " 0 attach 0x50 regs"};
    SimProcess sim(opts);
    ASSERT_TRUE(sim.ok());
    TempDir dir; // files the commands write
    // The working directory belongs to the whole test process, so it is remembered here and
    // restored after the runs. In between, relative names such as psm.csv resolve inside the
    // temporary directory.
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Order matters, because each command finds the device as the earlier ones left it: the
    // stretcher is enabled before the 800 graphics change, and the AFLL start-up line precedes the
    // last two changes. An entry whose first word is "ctl" goes to the emulator's control channel
    // instead of being run as a command. Removing a command can leave rows unmet and so fail as
    // stale.
    const std::vector<std::vector<std::string>> runs = {
        {"smn", "-r", "1000", "-V", "5"},
        {"msg", "-m", "1"},
        {"sid", "-m", "0"},
        {"fuse", "-s", "0", "-l", "8"},
        {"tool", "-f", "10", "--freq", "1000"},
        {"tool", "-f", "1"},
        {"table", "-t", "0"},
        {"fan", "-m", "1", "--spr-duty", "50"},
        {"fan", "-m", "0"},
        {"frequency", "-c", "socclk", "-m", "2", "-f", "500"},
        {"frequency", "-m", "0"},
        {"voltage", "-m", "2", "-p", "0", "-V", "0.85"},
        {"voltage", "-m", "0", "-p", "1"},
        {"voltage", "-m", "1", "-p", "0"},
        {"voltage", "-m", "12", "--vid", "3"},
        {"voltage", "-m", "3", "-p", "0"},
        {"gpio", "-m", "2", "-g", "3", "-o", "1"},
        {"gpio", "-m", "6", "-g", "0"},
        {"gpio", "-m", "4", "-g", "3", "-o", "1"},
        {"gpio", "-m", "5", "-g", "3", "-o", "1"},
        {"gpio", "-m", "7", "-g", "4", "-o", "1"},
        {"gpio", "-m", "10", "-g", "5", "-o", "1"},
        {"frequency", "-c", "fclk", "-m", "2", "-f", "1000"},
        {"frequency", "-c", "uclk", "-m", "2", "-f", "900"},
        {"monitor", "-m", "0", "--monitor-mask", "0x2000000"},
        {"monitor", "-m", "0", "--monitor-mask", "0x200000"},
        {"errlog", "-m", "3"},
        {"i2c", "-m", "1", "-a", "0x50", "-r", "0x10", "-D", "1,0x5"},
        {"errlog", "-m", "2"},
        {"ctf", "-i"},
        {"ctf", "-t"},
        {"psmlogger", "-l", "2", "-o", "psm.csv"},
        {"monitor", "-m", "0", "--monitor-mask", "0x101"},
        // Boot-time clock set (AFLL calibration and curve), graphics changes
        // in PLL mode with the stretcher off and on (its hand-off), then in
        // AFLL mode both ways (no hand-off there).
        {"frequency", "-m", "5"},
        {"frequency", "-c", "gfxclk", "-m", "2", "-f", "1000"},
        {"frequency", "-m", "10", "--cks_enable", "1", "--cks_amount", "3", "--cks_dd_threshold", "4"},
        {"frequency", "-c", "gfxclk", "-m", "2", "-f", "800"},
        {"frequency", "-m", "10", "--cks_dd_threshold", "0"},
        {"frequency", "-m", "10", "--cks_enable", "0"},
        // Duty code twice (the second sees the latch), deep sleep with its
        // sidebands on and off, spread spectrum on the PLLs that have it,
        // an input pad.
        {"frequency", "-m", "9", "-c", "socclk", "--ddca", "1"},
        {"frequency", "-m", "9", "-c", "socclk", "--ddca", "2"},
        {"frequency", "-m", "10", "-c", "socclk", "--deepsleep_divider", "2", "--post_divider", "1", "--enter_bypass",
         "1", "--dfs_stop", "1", "--dfs_gate", "1"},
        {"frequency", "-m", "10", "-c", "socclk", "--enter_bypass", "0", "--dfs_stop", "0", "--dfs_gate", "0",
         "--deepsleep_divider", "0"},
        {"frequency", "-m", "10", "-c", "lclk", "--deepsleep_divider", "2"},
        {"frequency", "-m", "10", "-c", "fclk", "--deepsleep_divider", "2"},
        {"frequency", "-m", "10", "-c", "gfxclk", "--deepsleep_divider", "2"},
        {"frequency", "-m", "10", "-c", "mp0clk", "--deepsleep_divider", "2"},
        {"frequency", "-c", "fclk", "-m", "2", "-f", "1000", "--ss_ratio", "0.02"},
        {"frequency", "-c", "uclk", "-m", "2", "-f", "900", "--ss_ratio", "0.02"},
        {"frequency", "-c", "gfxclk", "-m", "2", "-f", "1000", "--ss_ratio", "0.02"},
        {"gpio", "-m", "1", "-g", "2"},
        {"ctl", "afll", dev, "startup"},
        {"frequency", "-c", "gfxclk", "-m", "2", "-f", "1200"},
        {"frequency", "-c", "gfxclk", "-m", "2", "-f", "600"},
    };
    // Starts the write count from zero, so that the smn_writes check after the loop speaks for
    // these commands only.
    ASSERT_EQ(sim.ctl("counters " + dev + " reset"), "ok\n");
    // Taken by value because the list is const and the device option is appended to each command
    // below.
    for (auto r : runs) {
        if (r[0] == "ctl") { // a control line between commands
            std::string line;
            // Joins the words after "ctl" with single spaces: on device 1, {"ctl", "afll", "1",
            // "startup"} becomes "afll 1 startup".
            for (size_t i = 1; i < r.size(); i++)
                line += (i > 1 ? " " : "") + r[i];
            ASSERT_EQ(sim.ctl(line), "ok\n") << line;
            continue;
        }
        r.insert(r.end(), {"-d", dev});
        // The result is not looked at: this test cares about which registers a command touches,
        // not whether it succeeds on this board.
        sim.kestrel(r);
    }
    // Must come before the next parameter's test, which would otherwise take this run's temporary
    // directory as its home.
    ASSERT_EQ(chdir(home), 0);
    // Every run was meant for this device: a -d the commands dropped would
    // leave it untouched.
    EXPECT_GT(sim.counter(d, "smn_writes"), 0u);

    // One flag per table row, all false at first; a flag still false at the end marks a stale row.
    bool met[std::size(listed)] = {};
    std::istringstream is(sim.ctl("unmodeled " + dev));
    std::string line, kind;
    std::getline(is, line);
    // A search limited to position 0 is a prefix test. The status line has to be consumed here, or
    // the loop below would parse it as a register.
    ASSERT_EQ(line.rfind("ok ", 0), 0u) << line;
    while (std::getline(is, line)) {
        std::istringstream ls(line);
        std::string reg;
        ls >> kind >> reg;
        // Base 16 accepts the number with or without a 0x prefix. A missing word gives 0, which
        // lies below the lowest listed register, 0x400, and is therefore reported as unlisted.
        uint32_t r = (uint32_t)strtoul(reg.c_str(), nullptr, 16);
        const Storage *row = nullptr;
        // There is no early exit, so overlapping rows would all be marked as met. The shift binds
        // before the mask: for SVI3, 0x4 >> 2 & 1 is 1 on device 2, while devices 0 and 1 get 0,
        // so register 0x16975 appearing on either of those counts as unlisted.
        for (size_t i = 0; i < std::size(listed); i++)
            if (r >= listed[i].first && r <= listed[i].last && (listed[i].devices >> d & 1)) {
                row = &listed[i];
                met[i] = true;
            }
        // A non-fatal check, so one run reports all the unlisted registers together.
        EXPECT_NE(row, nullptr) << kind << " of register " << reg << ": no block models it and no row says why";
    }
    for (size_t i = 0; i < std::size(listed); i++) {
        // Rows meant for other devices are skipped, which is why the SVI3 row is not stale on
        // devices 0 and 1.
        if (listed[i].devices >> d & 1) {
            EXPECT_TRUE(met[i]) << "stale row 0x" << std::hex << listed[i].first << ": " << listed[i].why;
        }
    }
}

// The range excludes its upper end, so three boards give parameters 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Boards, Fidelity, ::testing::Range(0, (int)std::size(kBoards)),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // Gives names such as device1_board17. GoogleTest requires unique
                             // names of letters, digits and underscores, so a board string with
                             // other characters could not be used here as it stands.
                             return "device" + std::to_string(i.param) + "_board" + kBoards[i.param];
                         });
