// The SVI2 and SVI3 planes across processes against one kestrel-sim: a
// voltage set by one process is what the regulator outputs and what the next
// processes read back (kestrel's smn command reading the VID register, and a
// fresh reading of the present voltage).
#include <gtest/gtest.h>

#include <cstring>

#include "support/run.h"

namespace {

RunResult probe(const SimProcess &sim, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {SVI_PROBE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"KESTREL_SYSFS_ROOT", sim.root()}});
}

// The line of "svi2 0" / "svi3 0" for a plane.
std::string shown(const SimProcess &sim, const std::string &block, int plane)
{
    std::string all = sim.ctl(block + " 0");
    size_t at = 0;
    for (int i = 0; i <= plane; i++)
        at = all.find('\n', at) + 1;
    return all.substr(at, all.find('\n', at) - at);
}

} // namespace

TEST(SviPlanes, SetInOneProcessReadBackInOthers)
{
    SimProcess sim;
    ASSERT_TRUE(sim.ok());
    struct {
        const char *bus;
        int plane;
        const char *volts;
        const char *vid_addr; // SMN byte address of the plane's VID register
        const char *smn_out;  // kestrel smn's reading of it
        const char *regulator;
    } cases[] = {
        {"svi2", 0, "0.9", "0x5A050", "0x68000000(1744830464)\n", "0 GFXVDDCR vid 0x68 0.90000 V"},
        {"svi2", 1, "0.85", "0x5A058", "0x70000000(1879048192)\n", "1 SOCVDDCR vid 0x70 0.85000 V"},
        {"svi2", 2, "1.2", "0x5A054", "0x38000000(939524096)\n", "2 MEMVDDIO_AB vid 0x38 1.20000 V"},
        {"svi2", 3, "0.75", "0x5A05C", "0x80000000(-2147483648)\n", "3 MEMVDDIO_CD vid 0x80 0.75000 V"},
        {"svi3", 0, "0.85", "0x5A61C", "0x79(121)\n", "0 GFXVDDCR rail 2 vid 121 0.85000 V"},
        {"svi3", 1, "1.2", "0x5A620", "0xbf(191)\n", "1 SOCVDDCR rail 3 vid 191 1.20000 V"},
        {"svi3", 2, "0.6", "0x5A618", "0x47(71)\n", "2 VDDIO_MEM_CD rail 1 vid 71 0.60000 V"},
    };
    for (auto &c : cases) {
        std::string what = std::string(c.bus) + " plane " + std::to_string(c.plane);
        RunResult set = probe(sim, {c.bus, "set", std::to_string(c.plane), c.volts});
        ASSERT_EQ(set.status, 0) << what << set.err;
        RunResult smn = sim.kestrel({"smn", "-d", "0", c.vid_addr});
        EXPECT_EQ(smn.status, 0) << what << smn.err;
        EXPECT_EQ(smn.out, c.smn_out) << what;
        RunResult get = probe(sim, {c.bus, "get", std::to_string(c.plane)});
        EXPECT_EQ(get.out, std::string(c.volts) + std::string(7 - strlen(c.volts), '0') + "\n") << what;
        EXPECT_EQ(shown(sim, c.bus, c.plane).rfind(c.regulator, 0), 0u) << what << ": " << shown(sim, c.bus, c.plane);
    }
}
