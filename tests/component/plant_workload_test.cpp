// The die's workload seen through a monitor snapshot: at several points of
// the course the plane currents, the regulators that feed those planes, the
// graphics clock, the die power and the temperatures move together and in
// the right direction; a held workload keeps its readings. The course is
// pinned at a point ("plant DEV at S") and the die settled there, so nothing
// depends on how much wall-clock time passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "libsmu/hw/misc/board.h"
#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/hw/smuio/svi_cal.h"
#include "libsmu/hw/smuio/svi3_regs.h"
#include "libsmu/hw/thermal/thermal.h"
#include "monitor.h"
#include "plant.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

// What one snapshot shows, with the plant's own figures beside it.
struct Reading {
    pm_info pm{};
    vr_info vr{};
    clock_info clk{};
    temperature_info temp{};
    double die_power = 0, rpm = 0, steady = 0;
};

// The catalogue's rails on the planes the monitor shows, with the plane on
// an SVI2 and on an SVI3 board (-1: none).
struct PlaneRail {
    const char *name;
    int svi2, svi3;
};
constexpr PlaneRail kRails[] = {
    {"VDDCR_GFX", 0, 0}, {"VDDCR_SOC", 1, 1}, {"VDDIO_MEM_AB", 2, -1}, {"VDDIO_MEM_CD", 3, 2}};

class PlantWorkloadTest : public SimFixture {
  protected:
    void boot(uint32_t board)
    {
        sim::Options o;
        o.sets = {"board 0 " + std::to_string(board)};
        start(o);
        smn_open(0);
        board_ = board;
        pm_info_init(0, &pm_, board, 0);
        uint8_t over[8] = {};
        vr_info_init(0, &vr_, board, over, kMask);
        // The first read starts the graphics clock's tracer.
        clock_info_init(&pm_clk_);
        grab_clock_info(0, &pm_clk_, MON_GFX_FREQ);
    }
    void TearDown() override
    {
        thm_forget_hotpot_reset();
        smn_close(0);
        SimFixture::TearDown();
    }
    Reading snapshot()
    {
        Reading r;
        r.pm = pm_;
        r.vr = vr_;
        clock_info_init(&r.clk);
        grab_clock_info(0, &r.clk, kMask);
        grab_temperature_info(0, &r.temp, kMask, 0);
        grab_pm_info(0, &r.pm, kMask, 0);
        {
            // Bus waits end after a bounded number of polls, not by the
            // wall clock. (The clock tracer counts over real time: no fake
            // clock for it.)
            FakeDelayClock clock(10);
            grab_mz_vr_info(0, &r.vr, kMask);
        }
        emu_->with([&](sim::Emulator &e) {
            sim::Device &d = *e.dev(0);
            r.die_power = sim::plant_power(d);
            r.rpm = sim::plant_fan_rpm(d);
            r.steady = sim::plant_steady_temp(d, r.die_power, r.rpm);
        });
        return r;
    }
    // Where the course stands, from the plant's report.
    double course()
    {
        std::string s = ctl("plant 0");
        size_t at = s.find(" course ");
        return at == std::string::npos ? -1 : std::stod(s.substr(at + 8));
    }
    // One telemetry code of a plane in the amperes the tool shows.
    double code_amps(int plane) const
    {
        if (board_is_svi3(board_))
            return svi3_current_scale(svi3_planes[plane].scale) * svi3_cal[plane].gain;
        return svi2_cal[plane].slope;
    }
    static constexpr uint32_t kMask = MON_GFX_FREQ | MON_HOTSPOT | MON_POWER_ANY | MON_VR_ON | MON_VR_ANY;
    uint32_t board_ = 0;
    pm_info pm_{};
    vr_info vr_{};
    clock_info pm_clk_{};
};

// Points of the course in order of rising activity: idle, the reference
// level, the high level and full load (the last one a period later, so the
// course repeats).
constexpr double kIdle = 23, kReference = 0, kHigh = 30, kFull = 55;

TEST_F(PlantWorkloadTest, OneSnapshotAgreesAcrossBlocksAndMovesWithTheLoad)
{
    // Board 17's rail-0 regulator senses half its current (the tool doubles it).
    for (uint32_t board : {0u, 17u, 18u}) {
        SCOPED_TRACE("board " + std::to_string(board));
        boot(board);
        bool svi3 = board_is_svi3(board);
        Reading prev;
        bool first = true;
        for (double at : {kIdle, kReference, kHigh, kFull}) {
            SCOPED_TRACE("course " + std::to_string(at));
            ASSERT_EQ(ctl("plant 0 at " + std::to_string(at)), "ok");
            ASSERT_EQ(ctl("plant 0 settle"), "ok");
            Reading r = snapshot();

            // The regulators on the planes deliver what the planes draw (to
            // one telemetry code: the firmware's copy reads a code high), at
            // the planes' voltage, so the power the monitor sums from the
            // plane readings is the power the regulators put out.
            int matched = 0;
            double chip = 0, out = 0, slack = 0;
            for (uint32_t i = 0; i < r.vr.plane_count; i++) {
                if (!r.vr.enable[i] || !r.vr.name[i])
                    continue;
                for (const PlaneRail &pr : kRails) {
                    int p = svi3 ? pr.svi3 : pr.svi2;
                    if (p < 0 || strcmp(pr.name, r.vr.name[i]) != 0)
                        continue;
                    EXPECT_NEAR(r.vr.current_out[i], r.pm.current[p], 1.5 * code_amps(p) + 0.02 * r.pm.current[p])
                        << r.vr.name[i];
                    EXPECT_NEAR(r.vr.voltage_out[i], r.pm.v_tel[p], 0.01) << r.vr.name[i];
                    chip += r.pm.chip_power[p];
                    out += r.vr.voltage_out[i] * r.vr.current_out[i];
                    slack += r.pm.v_tel[p] * (1.5 * code_amps(p) + 0.02 * r.pm.current[p]);
                    matched++;
                }
            }
            EXPECT_GE(matched, 2) << "no regulator on the graphics and SoC planes";
            EXPECT_NEAR(out, chip, slack);
            int gfx_rail = -1;
            for (uint32_t i = 0; i < r.vr.plane_count; i++)
                if (r.vr.enable[i] && r.vr.name[i] && strcmp(r.vr.name[i], "VDDCR_GFX") == 0)
                    gfx_rail = (int)i;
            ASSERT_GE(gfx_rail, 0);

            // Settled: the hotspot is the one the die power and the fan make
            // (the register holds whole degrees; the fan controller still
            // hunts by a fraction of one).
            EXPECT_NEAR(r.temp.hotspot, r.steady, 1.5);
            // Below the throttle temperature the graphics clock runs at its
            // setting at the reference load and droops above it.
            if (at == kReference) {
                EXPECT_NEAR(r.clk.trace[0], r.clk.setting[0], r.clk.setting[0] * 0.01);
            }

            if (!first) {
                // More activity: more current on every plane with a share of
                // the load, more die power, a hotter die, a faster fan and,
                // above the reference load, a slower graphics clock.
                EXPECT_GT(r.pm.current[0], prev.pm.current[0]);
                EXPECT_GT(r.pm.chip_power[0], prev.pm.chip_power[0]);
                EXPECT_GT(r.pm.chip_power_total, prev.pm.chip_power_total);
                EXPECT_GT(r.pm.board_power_total, prev.pm.board_power_total);
                EXPECT_GT(r.die_power, prev.die_power);
                EXPECT_GT(r.temp.hotspot, prev.temp.hotspot);
                EXPECT_GE(r.rpm, prev.rpm);
                EXPECT_GT(r.vr.temperature[gfx_rail], prev.vr.temperature[gfx_rail]);
                if (at == kReference) {
                    EXPECT_EQ(r.clk.trace[0], prev.clk.trace[0]);
                } else {
                    EXPECT_LT(r.clk.trace[0], prev.clk.trace[0]);
                }
                // The setting itself does not move: only what the clock runs at.
                EXPECT_EQ(r.clk.setting[0], prev.clk.setting[0]);
            }
            prev = r;
            first = false;
        }
        TearDown();
    }
}

TEST_F(PlantWorkloadTest, HoldKeepsTheCourseWhereItStands)
{
    boot(18);
    // In-process emulators start held at the reference point.
    EXPECT_NE(ctl("plant 0").find(" hold on course 0.000 activity 0.500"), std::string::npos) << ctl("plant 0");

    // Running, the course moves on from where it was held; held again, it
    // stays, and with the die settled two snapshots read alike.
    ASSERT_EQ(ctl("plant 0 at 100"), "ok");
    ASSERT_EQ(ctl("plant 0 hold off"), "ok");
    EXPECT_GE(course(), 100.0);
    ASSERT_EQ(ctl("plant 0 hold on"), "ok");
    double held = course();
    EXPECT_GE(held, 100.0);
    ASSERT_EQ(ctl("plant 0 settle"), "ok");
    Reading a = snapshot(), b = snapshot();
    EXPECT_EQ(course(), held);
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(a.pm.current[p], b.pm.current[p]) << p;
        EXPECT_EQ(a.pm.v_tel[p], b.pm.v_tel[p]) << p;
    }
    for (uint32_t i = 0; i < a.vr.plane_count; i++)
        EXPECT_EQ(a.vr.current_out[i], b.vr.current_out[i]) << i;
    EXPECT_EQ(a.clk.trace[0], b.clk.trace[0]);
    EXPECT_NEAR(a.temp.hotspot, b.temp.hotspot, 1.0);

    EXPECT_EQ(ctl("plant 0 hold maybe").rfind("error usage:", 0), 0u);
    EXPECT_EQ(ctl("plant 0 at -1").rfind("error", 0), 0u);
}

} // namespace
