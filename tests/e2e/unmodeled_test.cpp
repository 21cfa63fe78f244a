// The registers a run of every command meets that no emulator block models.
// Each is listed with its reason: plain storage by nature (a data word, a
// value a block sets and the hardware never changes), or a gap of the model
// that a block still has to take over. A register that appears and is not
// listed fails, and so does a listed one that no longer appears, so the list
// only shrinks as blocks model their registers.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "support/run.h"

namespace {

enum Kind { STORAGE, GAP };

struct Unmodeled {
    uint32_t first, last; // register numbers
    Kind kind;
    const char *why;
};

const Unmodeled listed[] = {
    {0x400, 0x400, STORAGE, "the register command's own target: any register"},
    {0xEC4271, 0xEC4271, STORAGE, "mailbox 1 argument word: data the firmware reads at the doorbell and answers in"},
    {0xEC4297, 0xEC4297, STORAGE, "mailbox 3 argument word: data the firmware reads at the doorbell and answers in"},
    {0xEC4014, 0xEC4014, STORAGE, "telemetry revision: a value the SVI2 block sets (tests write it to pick a layout)"},
    {0x16819, 0x16819, STORAGE, "SVI boot straps: a value the SVI2 block sets (tests write it to pick the boot VIDs)"},
    {0x166A6, 0x166A6, GAP, "SMU I/O telemetry owner: read by the SVI telemetry path, never set"},
    {0x16955, 0x16956, GAP, "PCC polarity and pad: written by the regulator-bus set-up, not modelled"},
    {0x16968, 0x16969, GAP, "I2C pad selection (SCL, SDA): written by the bus set-up, not modelled"},
    {0x16B39, 0x16B43, GAP, "DTS trims written by the AVFS read set-up; the sensor model ignores them"},
    {0x180B9, 0x180BA, GAP, "CLKB PSM parameters: written by the PSM set-up, the CLKB model ignores them"},
    {0x17027, 0x17053, GAP, "clock registers of the socclk set path (0x5C09C..0x5C14C), not hooked"},
    {0x18024, 0x18052, GAP, "clock status words read by frequency mode 0 and the monitor (0x60090..0x60148)"},
};

const Unmodeled *find(uint32_t reg, bool *met)
{
    for (size_t i = 0; i < std::size(listed); i++)
        if (reg >= listed[i].first && reg <= listed[i].last) {
            met[i] = true;
            return &listed[i];
        }
    return nullptr;
}

} // namespace

TEST(Fidelity, EveryUnmodeledRegisterIsListedWithItsReason)
{
    SimProcess sim({"--set", "i2c 0 0 attach 0x50 regs"});
    ASSERT_TRUE(sim.ok());
    TempDir dir; // files the commands write
    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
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
        {"gpio", "-m", "2", "-g", "3", "-o", "1"},
        {"gpio", "-m", "6", "-g", "0"},
        {"i2c", "-m", "1", "-a", "0x50", "-r", "0x10", "-D", "1,0x5"},
        {"errlog", "-m", "2"},
        {"ctf", "-i"},
        {"ctf", "-t"},
        {"psmlogger", "-l", "2", "-o", "psm.csv"},
        {"monitor", "-m", "0", "--monitor-mask", "0x101"},
    };
    ASSERT_EQ(sim.ctl("counters 0 reset"), "ok\n");
    for (auto &r : runs)
        sim.kestrel(r);
    ASSERT_EQ(chdir(home), 0);

    std::istringstream is(sim.ctl("unmodeled 0"));
    std::string line, kind;
    std::getline(is, line);
    ASSERT_EQ(line.rfind("ok ", 0), 0u) << line;
    bool met[std::size(listed)] = {};
    while (std::getline(is, line)) {
        std::istringstream ls(line);
        std::string reg;
        ls >> kind >> reg;
        uint32_t r = (uint32_t)strtoul(reg.c_str(), nullptr, 16);
        EXPECT_NE(find(r, met), nullptr) << kind << " of register " << reg
                                         << ": no block models it and no row says why";
    }
    for (size_t i = 0; i < std::size(listed); i++)
        EXPECT_TRUE(met[i]) << "stale row 0x" << std::hex << listed[i].first << ": " << listed[i].why;
}
