// A monitor snapshot against the emulator: what each grab reads, the
// figures agreeing with the emulated plant, and the register accesses of
// one snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bus_device.h"
#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/dts.h"
#include "libsmu/hw/smuio/svi_regs.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/hw/umc/hbm_temp.h"
#include "monitor.h"
#include "pmfw_settings.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

class MonitorGrabTest : public SimFixture {
  protected:
    void boot(const std::string &board = "")
    {
        sim::Options o;
        if (!board.empty())
            o.sets = {"board 0 " + board};
        start(o);
        smn_open(0);
        snap_ = std::make_unique<monitor_snapshot>();
        clock_info_init(&snap_->clk);
    }
    void TearDown() override
    {
        thm_forget_hotpot_reset();
        smn_close(0);
        SimFixture::TearDown();
    }
    void clear()
    {
        emu_->with([](sim::Emulator &e) { e.dev(0)->counters.reset(); });
    }
    // Registers read more than once since the last clear, as "reg xN" text.
    std::string repeated_reads()
    {
        std::string out;
        for (auto &[reg, n] : device(0).counters.reads_by_reg)
            if (n > 1)
                out += std::to_string(reg) + " x" + std::to_string(n) + "\n";
        return out;
    }
    uint64_t reads() { return device(0).counters.smn_reads; }
    std::unique_ptr<monitor_snapshot> snap_;
};

TEST_F(MonitorGrabTest, NothingIsReadThatTheMaskDoesNotAsk)
{
    boot("18");
    pm_info_init(0, &snap_->pm, 18, 0);
    uint8_t over[8] = {};
    vr_info_init(0, &snap_->vr, 18, over, MON_VR_ON | MON_VR_TEMP);
    clear();
    // Each grab under a mask without its bits: no register access at all.
    uint32_t none = MON_CLOCK_STATUS | MON_RAW_CODES | MON_FLOOR_PLAN | MON_FULL_CSV | MON_DTS_CPO;
    grab_clock_info(0, &snap_->clk, none);
    grab_temperature_info(0, &snap_->temp, none, 0);
    grab_pm_info(0, &snap_->pm, none, 0);
    grab_dts_info(0, &snap_->dts, none);
    EXPECT_EQ(reads(), 0u);
    EXPECT_EQ(device(0).counters.smn_writes, 0u);
    // Regulators are set up only when the rail switch and a quantity are on.
    vr_info_init(0, &snap_->vr, 18, over, MON_VR_ON);
    EXPECT_EQ(std::count(snap_->vr.enable, snap_->vr.enable + MON_RAILS, 1), 0);
    vr_info_init(0, &snap_->vr, 18, over, MON_VR_ANY);
    EXPECT_EQ(std::count(snap_->vr.enable, snap_->vr.enable + MON_RAILS, 1), 0);
}

TEST_F(MonitorGrabTest, HotspotIsTheHottestDiodeWhenAllAreRead)
{
    boot();
    grab_temperature_info(0, &snap_->temp, MON_HOTSPOT, 0);
    float reg_hot = snap_->temp.hotspot;
    EXPECT_GT(reg_hot, 0.0f);
    EXPECT_EQ(snap_->temp.rdi[0], 0.0f); // the list was not asked for

    grab_temperature_info(0, &snap_->temp, MON_HOTSPOT | MON_RDI_ALL, 0);
    const temperature_info &t = snap_->temp;
    float hi = *std::max_element(t.rdi, t.rdi + MON_RDIS), lo = *std::min_element(t.rdi, t.rdi + MON_RDIS);
    EXPECT_GT(lo, 0.0f);
    EXPECT_EQ(t.hotspot, hi);
    EXPECT_EQ(t.rdi_min, lo);
    EXPECT_GE(t.hotspot_max, hi);
    for (int i = 0; i < MON_RDIS; i++)
        EXPECT_NE(t.rdi_z[i], 0u) << i;
}

TEST_F(MonitorGrabTest, MemoryAndBoardSensor)
{
    boot();
    grab_temperature_info(0, &snap_->temp, MON_MEM_HOTSPOT | MON_MEM_ALL, 0);
    const temperature_info &t = snap_->temp;
    int hi = *std::max_element(t.mem, t.mem + get_mc_count());
    EXPECT_GT(hi, 0);
    EXPECT_EQ(t.mem_hotspot, hi);
    // No sensor fitted at 0x48: every channel shows the failure value.
    grap_sensor_info(0, &snap_->temp);
    for (float s : t.sensor)
        EXPECT_EQ(s, MON_SENSOR_FAILED);
}

TEST_F(MonitorGrabTest, ClocksInMegahertzAndOnlyTheAskedOnes)
{
    boot();
    grab_clock_info(0, &snap_->clk, MON_GFX_FREQ);
    const clock_info &c = snap_->clk;
    EXPECT_STREQ(c.name[0], "gfxclk");
    EXPECT_GT(c.setting[0], 100.0f); // MHz, not GHz
    EXPECT_NEAR(c.trace[0], c.setting[0], c.setting[0] * 0.01);
    EXPECT_GT(c.vco[0], c.setting[0]);
    EXPECT_GT(c.refclk[0], 0.0f);
    EXPECT_GT(c.setting[10], 0.0f);
    for (int id : {1, 2, 3, 9, 13})
        EXPECT_EQ(c.setting[id], 0.0f) << id;
    EXPECT_EQ(c.status[0], 0u); // status words only for the status table
    grab_clock_info(0, &snap_->clk, MON_GFX_FREQ | MON_CLOCK_STATUS);
    EXPECT_NE(c.status[0] | c.fsm_status[0], 0u);
    EXPECT_EQ(c.deep_sleep[0], !(c.status[0] & 2));
}

TEST_F(MonitorGrabTest, PowerPlanesAndTotals)
{
    for (const char *board : {"0", "18"}) {
        SCOPED_TRACE(board);
        boot(board);
        uint32_t type = (uint32_t)std::stoul(board);
        pm_info_init(0, &snap_->pm, type, 0);
        grab_pm_info(0, &snap_->pm, MON_POWER_ANY, 0);
        const pm_info &p = snap_->pm;
        int planes = board_is_svi3(type) ? 3 : 4;
        EXPECT_EQ(p.svi3, board_is_svi3(type));
        float chip = 0;
        for (int i = 0; i < planes; i++) {
            EXPECT_GT(p.v_tel[i], 0.3f) << i;
            EXPECT_GT(p.v_set[i], 0.3f) << i;
            EXPECT_GT(p.chip_power[i], 0.0f) << i;
            EXPECT_NEAR(p.chip_power[i], p.v_tel[i] * p.current[i], p.chip_power[i] * 0.02) << i;
            EXPECT_GE(p.vr_power[i], p.chip_power[i]) << i;
            chip += p.chip_power[i];
        }
        EXPECT_GT(p.chip_power_total, chip * 0.9f);
        EXPECT_GT(p.board_power_total, p.chip_power_total * 0.9f);
        EXPECT_TRUE(std::isfinite(p.board_power_total));
        TearDown();
    }
}

TEST_F(MonitorGrabTest, EstimatedRegulatorPowerWithoutChipPowerIsZero)
{
    // A board whose regulator side is estimated, read while its main planes
    // hold no power: zero power and loss for them, never 0/0 in the totals.
    boot();
    pm_info_init(0, &snap_->pm, 4, 0);
    snap_->pm.board_type = 4;
    // Only the memory planes are read: the two main planes keep their
    // zero chip power.
    grab_pm_info(0, &snap_->pm, MON_MEM_POWER, 0);
    EXPECT_GT(snap_->pm.chip_power[2], 0.0f);
    for (int p = 0; p < 2; p++) {
        EXPECT_TRUE(std::isfinite(snap_->pm.vr_power[p])) << p;
        EXPECT_TRUE(std::isfinite(snap_->pm.ir_loss[p])) << p;
        EXPECT_EQ(snap_->pm.vr_power[p], 0.0f) << p;
    }
    EXPECT_FLOAT_EQ(snap_->pm.scale_a, 0.88f);
}

TEST_F(MonitorGrabTest, RegulatorRailsGiveTheBusBack)
{
    // Bus waits end after a bounded number of polls, not by the wall clock.
    FakeDelayClock clock(10);
    boot("18");
    uint8_t over[8] = {};
    uint32_t m = MON_VR_ON | MON_VR_ANY;
    vr_info_init(0, &snap_->vr, 18, over, m);
    grab_mz_vr_info(0, &snap_->vr, m);
    const vr_info &v = snap_->vr;
    ASSERT_EQ(v.plane_count, get_board_plane_num(18));
    int read = 0;
    for (uint32_t i = 0; i < v.plane_count; i++) {
        if (!v.enable[i])
            continue;
        read++;
        EXPECT_GT(v.voltage_out[i], 0.0f) << v.name[i];
        EXPECT_GT(v.voltage_in[i], 0.0f) << v.name[i];
        EXPECT_GT(v.power_out[i], 0.0f) << v.name[i];
    }
    EXPECT_GT(read, 0);
    EXPECT_EQ(sim::pmfw_settings(device(0)).i2c_granted, 0u);
    EXPECT_EQ(sim::i2c_ungranted(device(0)), 0u);
}

TEST_F(MonitorGrabTest, DtsRangeAndHold)
{
    boot();
    dts_init(0);
    grab_dts_info(0, &snap_->dts, MON_DTS);
    const dts_info &d = snap_->dts;
    EXPECT_EQ(d.max, *std::max_element(d.temp, d.temp + MON_DTS_SENSORS));
    EXPECT_EQ(d.min, *std::min_element(d.temp, d.temp + MON_DTS_SENSORS));
    EXPECT_EQ(d.max_hold, d.max);
    EXPECT_EQ(d.cpo[0], 0u);
    snap_->dts.max_hold = 500;
    grab_dts_info(0, &snap_->dts, MON_DTS | MON_DTS_CPO);
    EXPECT_EQ(d.max_hold, 500.0f);
    EXPECT_NE(d.cpo[0], 0u);
}

// One cycle's readings as the monitor takes them: clocks, temperatures,
// planes and (when set up) the regulator rails, in that order, sharing one
// view of the device.
void take_snapshot(monitor_snapshot *snap, uint32_t mask)
{
    smn_view view;
    grab_clock_info(0, &snap->clk, mask, &view);
    grab_temperature_info(0, &snap->temp, mask, 0, &view);
    grab_pm_info(0, &snap->pm, mask, 0, &view);
    grab_mz_vr_info(0, &snap->vr, mask);
}

TEST_F(MonitorGrabTest, DefaultSnapshotReadsEachRegisterOnce)
{
    // One snapshot of the default mask (0xFFF) after boot, with the full
    // firmware running. Clocks (all 14): the 7 PLLs' reference divider and
    // multiplier (14); per clock its DFS status (the DID handshake, the
    // bypass and deep-sleep bits and the status word are one read), bypass
    // mux and post-divider enable (42; no post divider is enabled after
    // boot, so none is read); the 7 tracer controls and 14 counts (21):
    // 77 reads, and the 7 tracers, stopped at boot, are started (7 writes).
    // Temperatures: hotspot status and range (2), 96 diodes, the firmware
    // status and its stack-temperature word for the 4 stacks (2): 100.
    // SVI2 planes: the firmware-copy check's telemetry revision and owner
    // (the status is this snapshot's), per plane the VID and the firmware's
    // telemetry copy (8), the rest-of-chip figure once for both totals: 11.
    // SVI3 planes: the owner word of the instantaneous-sample decision, per
    // plane VID and telemetry copy (6), the rest-of-chip figure: 8.
    struct {
        const char *board;
        uint64_t reads;
    } figures[] = {{"0", 77 + 100 + 11}, {"18", 77 + 100 + 8}};
    uint32_t m = monitor_effective_mask(MON_MASK_DEFAULT, false);
    for (auto &f : figures) {
        SCOPED_TRACE(f.board);
        boot(f.board);
        pm_info_init(0, &snap_->pm, (uint32_t)std::stoul(f.board), 0);
        clear();
        take_snapshot(snap_.get(), m);
        EXPECT_EQ(reads(), f.reads);
        EXPECT_EQ(repeated_reads(), "");
        EXPECT_EQ(device(0).counters.smn_writes, 7u);
        EXPECT_TRUE(device(0).counters.messages.empty());
        // A second snapshot reads everything again (the tracers now run).
        clear();
        take_snapshot(snap_.get(), m);
        EXPECT_EQ(reads(), f.reads);
        EXPECT_EQ(device(0).counters.smn_writes, 0u);
        TearDown();
    }
}

TEST_F(MonitorGrabTest, EachSnapshotSeesTheDeviceAsItIsNow)
{
    // The view lives for one snapshot: a multiplier changed between two
    // snapshots shows in the second, for every clock on that PLL.
    boot();
    uint32_t m = MON_GFX_FREQ | MON_OTHER_FREQ;
    take_snapshot(snap_.get(), m);
    float vco = snap_->clk.vco[0];
    ASSERT_GT(vco, 0.0f);
    uint32_t w = 0;
    smn_read(0, 0x18000 + 0x0E, &w); // gfx PLL (layout B) multiplier
    smn_write(0, 0x18000 + 0x0E, w + 2);
    take_snapshot(snap_.get(), m);
    for (int id : {0, 10, 13}) {
        EXPECT_GT(snap_->clk.vco[id], vco) << id;
        EXPECT_EQ(snap_->clk.vco[id], snap_->clk.vco[0]) << id;
    }
}

TEST_F(MonitorGrabTest, SnapshotWithRegulatorsAddsOnlyTheBusWork)
{
    // Board 18 with every regulator quantity on: 14 rails, each read under
    // its own bus-0 grant (a request and a release message). Rails 0..9 are
    // paged: the page written and read back, then temperature, output and
    // input power, output voltage and current, input voltage and current (9
    // transfers); rails 10..13 are regulators without power or input-current
    // registers: temperature, output voltage and current, input voltage (4):
    // 10 x 9 + 4 x 4 = 106 transfers. The rest of the snapshot reads what it
    // reads without regulators, each register once; only the bus
    // controller's registers and the mailbox's are read again, once per
    // transfer and per message.
    FakeDelayClock clock(10);
    boot("18");
    uint8_t over[8] = {};
    uint32_t m = monitor_effective_mask(MON_MASK_DEFAULT, false) | MON_VR_ON | MON_VR_ANY;
    vr_info_init(0, &snap_->vr, 18, over, m);
    pm_info_init(0, &snap_->pm, 18, 0);
    clear();
    emu_->with([](sim::Emulator &e) { sim::i2c_log_clear(*e.dev(0), 0); });
    take_snapshot(snap_.get(), m);
    const sim::Counters &k = device(0).counters;
    EXPECT_EQ(sim::i2c_log(device(0), 0).size(), 106u);
    ASSERT_EQ(k.messages.size(), 2u);
    EXPECT_EQ(k.messages.at({1, 11}), 14u); // bus-0 request
    EXPECT_EQ(k.messages.at({1, 12}), 14u); // bus-0 release
    uint64_t bus = 0, mailbox = 0, other = 0;
    for (auto &[reg, n] : k.reads_by_reg) {
        if (reg >= 0x16840 && reg < 0x16900)
            bus += n;
        else if (reg == 0xEC4009)
            EXPECT_EQ(n, 1u + 2 * 28) << "the snapshot's status, then each message's gate and check";
        else if (reg >= 0xEC4000 && reg < 0xEC4300 && n == 28)
            mailbox += n; // response, result and message registers
        else {
            EXPECT_EQ(n, 1u) << std::hex << reg;
            other += n;
        }
    }
    EXPECT_EQ(other + 1, 77u + 100 + 8); // the default snapshot of board 18
    EXPECT_EQ(mailbox, 3u * 28);
    // The controller's set-up, FIFO and status sequence of 106 transfers.
    EXPECT_EQ(bus, 3316u);
    EXPECT_EQ(k.smn_writes, 1873u);
}
