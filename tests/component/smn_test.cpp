// Discovery and the register window against the in-process emulator: what
// reached the device, not only what the calls returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

#include "firmware.h"
#include "smn/smn.h"
#include "support/run.h"

using SmnTest = SimFixture;

// The buses of the accelerators in the order readdir lists them, which is
// the order the scan meets them in (on ext4 a hash order, whatever the order
// of creation).
static std::vector<unsigned> listed_buses(const std::string &root)
{
    // An unreadable directory gives an empty list, which the caller's size check turns into a
    // failure. Entries such as "." and ".." do not parse into four fields and drop out.
    std::vector<unsigned> buses;
    DIR *d = opendir((root + "/bus/pci/devices").c_str());
    if (!d)
        return buses;
    while (struct dirent *e = readdir(d)) {
        unsigned dom, bus, dev, fn;
        // the emulator's host bridge sits on bus 0, the accelerators elsewhere
        if (sscanf(e->d_name, "%x:%x:%x.%x", &dom, &bus, &dev, &fn) == 4 && bus != 0)
            buses.push_back(bus);
    }
    closedir(d);
    return buses;
}

TEST_F(SmnTest, DevicesSortedByBusWhateverTheDirectoryOrder)
{
    // Two creation orders of the pair, and eight devices whose listing cannot
    // come out sorted by chance (checked below, so the sort is really used).
    const std::vector<unsigned> eight = {0x83, 0x07, 0x40, 0x12, 0xc1, 0x22, 0x9a, 0x05};
    bool unsorted_seen = false;
    for (auto order : {std::vector<unsigned>{0x83, 0x07}, std::vector<unsigned>{0x07, 0x83}, eight}) {
        sim::Options o;
        o.buses = order;
        o.devices = (int)order.size();
        start(o);
        std::vector<unsigned> listed = listed_buses(emu_->root());
        ASSERT_EQ(listed.size(), order.size());
        // One unsorted listing among the three rounds is enough, because the order of a pair
        // depends on the file system.
        unsorted_seen |= !std::is_sorted(listed.begin(), listed.end());
        ASSERT_EQ(scan_vorn_dev(), 0);
        EXPECT_EQ(active_vorn_num, (int)order.size());
        std::vector<unsigned> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        // The tool's index follows the bus number: for 0x83 and 0x07, index 0 must be 0000:07:00.0
        // in either creation order.
        for (size_t i = 0; i < sorted.size(); i++) {
            char busid[16];
            snprintf(busid, sizeof(busid), "0000:%02x:00.0", sorted[i]);
            EXPECT_STREQ(print_open_pci_bus((int)i), busid) << "index " << i;
        }
        // Each round needs a fresh emulator, so the fixture is torn down by hand. The framework
        // calls TearDown once more after the body, so it has to tolerate a second call.
        TearDown();
    }
    EXPECT_TRUE(unsorted_seen) << "no directory listing came out of bus order: the sort was never exercised";
}

TEST_F(SmnTest, NinthDeviceIgnoredAndIndexEightRefused)
{
    sim::Options o;
    o.devices = 9;
    start(o);
    ASSERT_EQ(scan_vorn_dev(), 0);
    EXPECT_EQ(active_vorn_num, 8);
    EXPECT_LT(smn_open(8), 0);
    // A successful open returns the device index, so callers must test for a negative result and
    // not for nonzero.
    EXPECT_EQ(smn_open(7), 7);
    smn_close(7);
}

TEST_F(SmnTest, MalformedEntriesAreSkipped)
{
    sim::Options o;
    o.devices = 2;
    o.bad_entries = {"not-a-pci-address"};
    // The first device loses its readable vendor file, so of two devices one remains. The scan
    // still returns 0, as a bad entry costs only itself.
    o.unreadable = {"0:vendor"};
    start(o);
    testing::internal::CaptureStderr();
    ASSERT_EQ(scan_vorn_dev(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(active_vorn_num, 1);
    EXPECT_NE(err.find("[WARNNING]:not-a-pci-address format is wrong"), std::string::npos) << err;
    EXPECT_NE(err.find("[WARNNING]:Error reading"), std::string::npos) << err;
}

TEST_F(SmnTest, DisabledFunctionIsEnabled)
{
    sim::Options o;
    o.disabled = true;
    start(o);
    // This command only reports the enable state, so the change from 0 to 1 comes from the scan.
    EXPECT_EQ(ctl("pci 0 enable"), "ok 0");
    ASSERT_EQ(scan_vorn_dev(), 0);
    EXPECT_EQ(ctl("pci 0 enable"), "ok 1");
}

TEST_F(SmnTest, PciAddressLookupIgnoresDomain)
{
    sim::Options o;
    o.devices = 2;
    o.buses = {0x83, 0x07};
    o.domains = {0, 1};
    start(o);
    // Nothing is listed until a scan has run, so even a valid address is unknown here.
    EXPECT_EQ(parse_enum_string("07:00.0"), -1); // before a scan
    ASSERT_EQ(scan_vorn_dev(), 0);
    // Domains pair with buses by position, which puts 0x83 in domain 0 and 0x07 in domain 1. Bus 7
    // still gets index 0, so the domain plays no part in the order, and an address that spells it
    // out is refused.
    EXPECT_EQ(parse_enum_string("07:00.0"), 0); // bus 7 lives in domain 1
    EXPECT_EQ(parse_enum_string("83:00.0"), 1);
    EXPECT_EQ(parse_enum_string("0000:07:00.0"), -1);
    EXPECT_EQ(parse_enum_string("09:00.0"), -1);
    EXPECT_EQ(parse_enum_string("zz"), -1);
}

TEST_F(SmnTest, ReadPutsByteAddressInIndexRegister)
{
    start();
    ASSERT_EQ(smn_open(0), 0);
    // Registers are numbered in 32-bit words while the index register takes a byte address:
    // 0x16823 times 4 is 0x5A08C, the value checked below.
    device(0).store(0x16823, 0xCAFE);
    uint32_t v = 0;
    ASSERT_EQ(smn_read(0, 0x16823, &v), 0);
    EXPECT_EQ(v, 0xCAFEu);
    emu_->with([](sim::Emulator &e) {
        EXPECT_EQ(e.dev(0)->index_reg[1], 0x5A08Cu); // pair at 0x30/0x34
        // The other pair must stay untouched, since smn_open selects one pair and keeps to it.
        EXPECT_EQ(e.dev(0)->index_reg[0], 0u);
    });
    smn_close(0);
}

TEST_F(SmnTest, SelectorZeroUsesTheOtherPairAndLockFile)
{
    start();
    // The selector given at open decides which pair the later smn_read uses; the read call itself
    // does not name one.
    ASSERT_EQ(smn_open_idx(0, 0), 0);
    uint32_t v;
    ASSERT_EQ(smn_read(0, 0x16823, &v), 0);
    emu_->with([](sim::Emulator &e) {
        EXPECT_EQ(e.dev(0)->index_reg[0], 0x5A08Cu); // pair at 0x50/0x54
        EXPECT_EQ(e.dev(0)->index_reg[1], 0u);
    });
    struct stat st;
    EXPECT_EQ(stat("/tmp/0-0-qzlock", &st), 0);
    smn_close(0);
}

TEST_F(SmnTest, OpenCountsAndForcedClose)
{
    start();
    ASSERT_EQ(smn_open(0), 0);
    ASSERT_EQ(smn_open(0), 0);
    // Two opens made the count 2, and this gives back one of them. The mapping has to survive for
    // the remaining holder.
    smn_unforce_close(0);
    EXPECT_GE(vorn_sort_devices[0]->fd, 0); // still mapped
    EXPECT_EQ(vorn_sort_devices[0]->refcount, 1);
    ASSERT_EQ(smn_open(0), 0);
    // The count is 2 again here, and a single smn_close takes it to 0 and drops the descriptor,
    // however many opens are outstanding.
    smn_close(0);
    EXPECT_EQ(vorn_sort_devices[0]->fd, -1);
    EXPECT_EQ(vorn_sort_devices[0]->refcount, 0);
}

TEST_F(SmnTest, WriteFieldReplacesOnlyTheMaskedBits)
{
    start();
    device(0).store(0x400, 0x11223344);
    // The value is masked in place, not shifted: 0xAABBCCDD under 0x0000FF00 gives 0xCC00, which
    // joins the kept bits 0x11220044.
    ASSERT_EQ(smn_write_field(0, 0x400, 0x0000FF00, 0xAABBCCDD), 0);
    EXPECT_EQ(device(0).load(0x400), 0x1122CC44u);
}

TEST_F(SmnTest, FailedAccessLeavesOutputUntouched)
{
    start();
    uint32_t v = 0x5A5A;
    // The output keeps its old value on failure, so only the return value tells a caller that
    // nothing was read.
    EXPECT_EQ(smn_read(5, 0x400, &v), -1); // no device 5
    EXPECT_EQ(v, 0x5A5Au);
    EXPECT_EQ(smn_write(5, 0x400, 1), -1);
}

TEST_F(SmnTest, IndexInterferenceEndsTheProcess)
{
    start();
    ASSERT_EQ(ctl("intrude 0 index"), "ok");
    // The statement runs in a child process, so the exit does not end the test run. Register
    // 0xEC4009 is byte address 0x3b10024, and the interfering access sits one register higher.
    // Status 255 is what exit(-1) leaves, and the run of spaces belongs to the message.
    EXPECT_EXIT(
        {
            uint32_t v;
            smn_read(0, 0xEC4009, &v);
        },
        testing::ExitedWithCode(255),
        "\\[CRITICAL\\]:vorn 0 register access conflict, this process access reg 0x3b10024,                the "
        "other one access reg 0x3b10028");
}

TEST_F(SmnTest, SimpleWriteSkipsTheReadBack)
{
    start();
    ASSERT_EQ(ctl("intrude 0 index always"), "ok");
    // The load count is taken before the write, so an unchanged count afterwards proves that no
    // read-back happened. A checked access would meet the conflict, as the interference is
    // permanent here.
    uint64_t loads = device(0).counters.aperture_loads;
    EXPECT_EQ(smn_simple_write(0, 0x400, 7), 0); // no check, no conflict
    EXPECT_EQ(device(0).counters.aperture_loads, loads);
    EXPECT_EQ(device(0).load(0x400), 7u);
    ASSERT_EQ(ctl("intrude 0 index off"), "ok");
}

TEST_F(SmnTest, DriverNodeMapping)
{
    sim::Options o;
    o.devices = 2;
    o.buses = {0x83, 0x07};
    start(o);
    char busid[64] = {};
    // Buses are created as 0x83, 0x07, but driver node 1 is bus 0x83, so both the driver's and the
    // tool's numbering follow bus order.
    ASSERT_EQ(get_drv_dev_busid(1, busid), 0);
    EXPECT_STREQ(busid, "0000:83:00.0");
    EXPECT_EQ(get_drv_is_vorn_dev(0), 0);
    EXPECT_EQ(get_drv_is_vorn_dev(5), -1);
    int card = -1, didx = -1;
    ASSERT_EQ(get_adpt_node_info(1, &card, &didx), 0);
    EXPECT_EQ(card, 1);
    EXPECT_EQ(didx, 1);
    EXPECT_EQ(driver_node_to_get_vorn_id(1), 1);

    // This status decides whether the table is printed at all. 0x81000007 reports a finished link
    // and the device lines follow; 0xAF000000 below gives the wait message alone and -1.
    device(0).store(0xE042A4, 0x81000007);
    device(1).store(0x16823, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_apt_node_info(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[OAM STATUS]: xKVL Link Finished, status: 0x81000007\n"
              "TOOL_IDX[0] --- DRIVER_IDX[0] --- SOCKET_IDX[0] --- BUS_ID[0000:07:00.0]\n"
              "TOOL_IDX[1] --- DRIVER_IDX[1] --- SOCKET_IDX[1] --- BUS_ID[0000:83:00.0]\n");
    device(0).store(0xE042A4, 0xAF000000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(show_apt_node_info(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[OAM STATUS]: WAFL Wait Message, status: 0xaf000000\n");
}

TEST_F(SmnTest, DriverIndexCountsOnlyTheMakersCards)
{
    // card0 is another maker's display device: the accelerators are cards 1
    // and 2, and their driver indexes count the maker's cards only.
    sim::Options o;
    o.devices = 2;
    o.buses = {0x83, 0x07};
    o.drm_foreign = true;
    start(o);
    char busid[64] = {};
    // The foreign card occupies driver node 0 and still has a bus address to report. Only
    // get_drv_is_vorn_dev tells it apart, with -1.
    ASSERT_EQ(get_drv_dev_busid(0, busid), 0);
    EXPECT_STREQ(busid, "0000:01:00.0");
    EXPECT_EQ(get_drv_is_vorn_dev(0), -1);
    struct Case {
        uint8_t index;
        int card, driver_idx;
    } cases[] = {{0, 1, 0}, {1, 2, 1}};
    // Card number and driver index differ by one here: tool index 0 is card 1 with driver index 0.
    // The last check maps the driver index back to the tool index.
    for (const auto &c : cases) {
        int card = -1, didx = -1;
        ASSERT_EQ(get_adpt_node_info(c.index, &card, &didx), 0);
        EXPECT_EQ(card, c.card) << (int)c.index;
        EXPECT_EQ(didx, c.driver_idx) << (int)c.index;
        EXPECT_EQ(driver_node_to_get_vorn_id(c.driver_idx), c.index);
    }
    // There are three cards but only two of the maker's, so driver index 2 is already past the
    // end.
    EXPECT_EQ(driver_node_to_get_vorn_id(2), -1);
}

TEST(SimOptions, ProfileThatNamesItselfIsRefused)
{
    TempDir dir;
    std::string path = dir.path() + "/loop.profile";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "devices 2\nprofile %s\n", path.c_str());
    // Closing the file flushes the text to disk, which load_profile needs before it can read it.
    fclose(f);
    sim::Options o;
    std::string err;
    // A profile that includes itself would recurse without end; a nesting limit turns that into an
    // ordinary failure with a message.
    EXPECT_FALSE(sim::load_profile(o, path, &err));
    EXPECT_NE(err.find("nested too deep"), std::string::npos) << err;
}

TEST_F(SmnTest, ControlRefusesADeviceNumberPastTheDevices)
{
    start();
    // The numbers are one past the single device, 2 to the power 32, which would become 0 if cut
    // to 32 bits, and a negative one. The same address on device 0 answers afterwards, so the
    // refusals concern the device number.
    for (const char *dev : {"1", "4294967296", "-1"})
        EXPECT_EQ(ctl(std::string("smn ") + dev + " 1000"), "error no such device") << dev;
    EXPECT_EQ(ctl("smn 0 1000"), "ok 0x0");
}
