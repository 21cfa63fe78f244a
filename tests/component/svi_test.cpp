// The SVI2 and SVI3 interfaces against the emulated masters and regulators:
// what reaches the device when a plane's voltage is set, read and measured,
// which telemetry path is taken, the regulator register packets, start-up,
// and every fault switch ending in its error with nothing written after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include "libsmu/hw/smuio/svi3_ops.h"
#include "libsmu/hw/smuio/svi.h"
#include "smn/smn.h"
#include "support/fake_clock.h"
#include "support/run.h"

namespace {

using WriteLog = std::vector<std::pair<uint32_t, uint32_t>>;

class SviTest : public SimFixture {
  protected:
    void SetUp() override
    {
        svi_reset_cal();
        start();
        ASSERT_EQ(smn_open(0), 0);
        clear();
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
        svi_reset_cal();
    }
    // A fresh emulator with these control commands applied at start.
    void restart(const std::vector<std::string> &sets)
    {
        smn_close(0);
        SimFixture::TearDown();
        sim::Options o;
        o.sets = sets;
        start(o);
        ASSERT_EQ(smn_open(0), 0);
        clear();
    }
    void clear()
    {
        emu_->with([](sim::Emulator &e) {
            e.dev(0)->write_log.clear();
            e.dev(0)->counters.reset();
            return 0;
        });
        ASSERT_EQ(ctl("svi3 0 packets clear"), "ok");
        FakeDelayClock::sleeps.clear();
    }
    WriteLog writes_to(const std::set<uint32_t> &regs)
    {
        WriteLog out;
        for (auto &w : emu_->with([](sim::Emulator &e) { return e.dev(0)->write_log; }))
            if (regs.empty() || regs.count(w.first))
                out.push_back(w);
        return out;
    }
    uint64_t reads(uint32_t reg)
    {
        return emu_->with([reg](sim::Emulator &e) { return e.dev(0)->counters.reads_by_reg[reg]; });
    }
    uint64_t accesses()
    {
        return emu_->with([](sim::Emulator &e) { return e.dev(0)->counters.smn_reads + e.dev(0)->counters.smn_writes; });
    }
    // A register as the device answers it (hooks run), not counted.
    uint32_t reg(uint32_t n)
    {
        return emu_->with([n](sim::Emulator &e) {
            e.dev(0)->quiet = true;
            uint32_t v = e.dev(0)->smn_read(n);
            e.dev(0)->quiet = false;
            return v;
        });
    }
    void poke(uint32_t n, uint32_t v)
    {
        emu_->with([n, v](sim::Emulator &e) {
            e.dev(0)->quiet = true;
            e.dev(0)->smn_write(n, v);
            e.dev(0)->quiet = false;
            return 0;
        });
    }
    void set(const std::string &line) { ASSERT_EQ(ctl(line), "ok") << line; }
    // The lines after "ok N".
    std::vector<std::string> lines(const std::string &cmd)
    {
        std::istringstream in(ctl(cmd));
        std::string l;
        std::vector<std::string> out;
        std::getline(in, l);
        while (std::getline(in, l))
            out.push_back(l);
        return out;
    }
    FakeDelayClock clock_;
};

// One call with its error output.
template <class F> int with_stderr(std::string *err, F f)
{
    testing::internal::CaptureStderr();
    int r = f();
    *err = testing::internal::GetCapturedStderr();
    return r;
}

} // namespace

// ---- SVI2 ----

TEST_F(SviTest, Svi2SetAndReadBackEveryPlane)
{
    struct {
        int plane;
        float volts;
        uint32_t cmd, word, vid_reg;
        const char *shown;
    } cases[] = {
        {0, 0.9f, 0x1680C, 0x00680000, 0x16814, "0 GFXVDDCR vid 0x68 0.90000 V"},
        {1, 0.85f, 0x1680C, 0x00700001, 0x16816, "1 SOCVDDCR vid 0x70 0.85000 V"},
        {2, 1.2f, 0x1680D, 0x00380000, 0x16815, "2 MEMVDDIO_AB vid 0x38 1.20000 V"},
        {3, -0.04375f, 0x1680D, 0x00FF0021, 0x16817, "3 MEMVDDIO_CD vid 0xff 0.00000 V"}, // the off code
    };
    for (auto &c : cases) {
        clear();
        ASSERT_EQ(svi_set_plane_voltage(0, c.plane, c.volts), 0) << c.plane;
        EXPECT_EQ(writes_to({0x1680C, 0x1680D}), (WriteLog{{c.cmd, c.word}})) << c.plane;
        EXPECT_EQ(reg(c.vid_reg) >> 24, c.word >> 16 & 0xFF);
        EXPECT_NEAR(svi_get_plane_volatge(0, c.plane), c.volts, 1e-6);
        EXPECT_EQ(lines("svi2 0")[(size_t)c.plane].rfind(c.shown, 0), 0u) << lines("svi2 0")[(size_t)c.plane];
    }
    // Setting the voltage a plane already has sends no command.
    clear();
    ASSERT_EQ(svi_set_plane_voltage(0, 0, 0.9f), 0);
    EXPECT_EQ(writes_to({}), WriteLog{});
}

TEST_F(SviTest, BadArgumentsTouchNothing)
{
    float f = 0;
    std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"svi2 NaN", [] { return svi_set_plane_voltage(0, 0, NAN); }},
        {"svi2 1.6 V", [] { return svi_set_plane_voltage(0, 0, 1.6f); }},
        {"svi2 -0.1 V", [] { return svi_set_plane_voltage(0, 1, -0.1f); }},
        {"svi2 plane 4", [] { return svi_set_plane_voltage(0, 4, 0.9f); }},
        {"svi2 plane -1", [] { return svi_set_plane_voltage(0, -1, 0.9f); }},
        {"set_vid 256", [] { return set_vid(0, 0, 256); }},
        {"set_vid plane", [] { return set_vid(0, 4, 0x58); }},
        {"change_vid plane", [] { return change_vid(0, 4, 0x58); }},
        {"wait_idle plane", [] { return wait_idle(0, 4); }},
        {"restart plane", [] { return svi_tfn_restart(0, 4); }},
        {"volts plane", [] { return svi_get_plane_volatge(0, 4) < 0 ? -1 : 0; }},
        {"power plane", [&] { return svi_get_plane_power(0, 4, &f, &f, &f, &f, &f, 0); }},
        {"trim plane", [] { return svi_set_plane_loadline_trim(0, 4, 3, 2); }},
        {"svi3 plane 3", [] { return svi3_set_plane_voltage(0, 3, 0.9f); }},
        {"svi3 NaN", [] { return svi3_set_plane_voltage(0, 0, NAN); }},
        {"svi3 5.37 V", [] { return svi3_set_plane_voltage(0, 0, 5.37f); }},
        {"svi3 -0.1 V", [] { return svi3_set_plane_voltage(0, 0, -0.1f); }},
        {"svi3 vid 600", [] { return svi3_set_vid(0, 0, 600); }},
        {"svi3 change plane", [] { return svi3_change_vid(0, 3, 121); }},
        {"svi3 read plane", [] { return svi3_ReadRegOffsetValue(0, 3, 2); }},
        {"svi3 write 256", [] { return svi3_WriteRegOffsetValue(0, 0, 33, 256); }},
        {"svi3 enable plane", [] { return svi3_SetTelemtryEnable(0, 3, 7); }},
        {"svi3 volts plane", [] { return svi3_get_plane_voltage(0, 3) < 0 ? -1 : 0; }},
        {"svi3 power plane", [&] { return svi3_get_plane_power(0, 3, &f, &f, &f, &f, &f, 1); }},
        {"svi3 autotel plane", [&] { return svi3_get_autotel_plane_power(0, 5, &f, &f, &f, &f, &f, 1); }},
    };
    for (auto &c : calls) {
        std::string err;
        EXPECT_EQ(with_stderr(&err, c.second), -1) << c.first;
        EXPECT_NE(err.find("[ERROR]:"), std::string::npos) << c.first;
        EXPECT_EQ(accesses(), 0u) << c.first;
    }
}

TEST_F(SviTest, Svi2FirmwareCopyOrDirectReading)
{
    // Plane 1 draws 12 A: its direct register (0x16803, not in plane order)
    // has current code 12, the firmware's copy (0xEC41A1) code 13.
    struct {
        const char *firmware;
        uint32_t rev, owner;
        int direct;
        bool copy;
        bool kept; // the firmware fills its copy
    } cases[] = {
        {"full", 0x1B00, 0, 0, true, true},      {"full", 0x1B00, 0, 1, false, true},
        {"full", 0x1A00, 0, 0, false, false},    {"full", 0x1B00, 0x100, 0, false, false},
        {"boot", 0x1B00, 0, 0, false, false},    {"none", 0x1B00, 0, 0, false, false},
    };
    for (auto &c : cases) {
        set(std::string("firmware 0 ") + c.firmware);
        poke(0xEC4014, c.rev);
        poke(0x166A6, c.owner);
        clear();
        float i = 0, p = 0, v = 0, loss = 0, board = 0;
        ASSERT_EQ(svi_get_plane_power(0, 1, &i, &p, &v, &loss, &board, c.direct), 0);
        EXPECT_EQ(i, c.copy ? 13.0f : 12.0f) << c.firmware << " " << c.rev << " " << c.owner << " " << c.direct;
        EXPECT_EQ(reads(0xEC41A1), c.copy ? 1u : 0u);
        EXPECT_EQ(reads(0x16803), c.copy ? 0u : 1u);
        EXPECT_FLOAT_EQ(v, 1.0f);
        EXPECT_FLOAT_EQ(p, v * i);
        EXPECT_EQ(board, p); // default calibration: board power is chip power
        EXPECT_EQ(loss, 0.0f);
        // Where the tool would not take the copy, the firmware keeps none.
        uint32_t w = 0xFFFFFFFF;
        ASSERT_EQ(smn_read(0, 0xEC41A1, &w), 0);
        EXPECT_EQ(w & 0xFF, c.kept ? 13u : 0u) << c.firmware << " " << c.rev << " " << c.owner;
    }
}

// The load-line field moves the plane's output, and so its telemetry: the
// offset by 25 mV either way, the trim scales a droop with the current
// (plane 1 draws 12 A; the regulators' nominal load line is 0.5 mOhm).
// Code 0 of either switches it off.
TEST_F(SviTest, Svi2LoadLineMovesTheOutput)
{
    struct {
        uint32_t trim, offset;
        float volts;
    } cases[] = {
        {0, 0, 1.0f},    {0, 3, 1.025f},   {0, 1, 0.975f},          {3, 2, 1.0f - 0.006f},
        {7, 0, 1.0f - 0.0108f}, {1, 3, 1.025f - 0.0036f}, {0, 2, 1.0f},
    };
    for (auto &c : cases) {
        ASSERT_EQ(svi_set_plane_loadline_trim(0, 1, c.trim, c.offset), 0);
        float v = 0;
        ASSERT_EQ(svi_get_plane_power(0, 1, nullptr, nullptr, &v, nullptr, nullptr, 1), 0);
        // The VID-format telemetry resolves 6.25 mV.
        EXPECT_NEAR(v, c.volts, 0.0032f) << c.trim << " " << c.offset;
    }
}

// Regulators of types 3 and 5 report their output in nine-bit codes of
// their own: the reading decodes the whole field (bit 8 included) by the
// type the calibration names.
TEST_F(SviTest, Svi2TelemetryInTheRegulatorsFormat)
{
    struct {
        uint32_t vr_type;
        float volts;
        uint32_t code; // the voltage code the regulator reports
    } cases[] = {
        {3, 0.9f, 216},  // fine steps, bit 8 clear
        {3, 0.6f, 408},  // coarse steps, bit 8 set
        {5, 1.2f, 120},
        {5, 0.6f, 312},  // fine steps over nine bits
        {18, 0.6f, 152}, // the VID
    };
    for (auto &c : cases) {
        set("svi2 0 vrtype 2 " + std::to_string(c.vr_type));
        ASSERT_EQ(svi_plane_initial(2, 1, 0, c.vr_type, 0, 0, 1, 0), 0);
        ASSERT_EQ(svi_set_plane_voltage(0, 2, c.volts), 0) << c.vr_type << " " << c.volts;
        EXPECT_EQ(reg(0x16805) >> 16 & 0x1FF, c.code) << c.vr_type << " " << c.volts;
        float v = 0;
        ASSERT_EQ(svi_get_plane_power(0, 2, nullptr, nullptr, &v, nullptr, nullptr, 1), 0);
        EXPECT_FLOAT_EQ(v, c.volts) << c.vr_type;
    }
}

TEST_F(SviTest, Svi2ZeroVoltageCodeRestartsTelemetryOnce)
{
    poke(0x16808, 0); // SVI1's telemetry stopped: every voltage code reads 0
    clear();
    float v = 0, i = 0;
    ASSERT_EQ(svi_get_plane_power(0, 2, &i, nullptr, &v, nullptr, nullptr, 0), 0);
    EXPECT_EQ(writes_to({0x16802, 0x16808}), (WriteLog{{0x16808, 0}, {0x16808, 2}}));
    EXPECT_EQ(reads(0xEC41A2), 1u); // the firmware's copy was zero too
    EXPECT_EQ(reads(0x16805), 1u);  // one direct re-read after the restart
    EXPECT_FLOAT_EQ(v, 1.1f);
    EXPECT_EQ(i, 6.0f);

    // Telemetry that stays dead: one restart, the second zero used as read.
    set("svi2 0 teldead 1 on");
    clear();
    ASSERT_EQ(svi_get_plane_power(0, 3, &i, nullptr, &v, nullptr, nullptr, 1), 0);
    EXPECT_EQ(writes_to({0x16808}), (WriteLog{{0x16808, 0}, {0x16808, 2}}));
    EXPECT_EQ(reads(0x16806), 2u);
    EXPECT_FLOAT_EQ(v, fvid2v(0));
    EXPECT_NE(lines("svi2 0")[5].find("restarts 2"), std::string::npos);
}

TEST_F(SviTest, Svi2FaultsEndInTheirErrorWithNothingAfter)
{
    struct {
        const char *fault;
        int plane;
        const char *message;
        size_t commands;
    } cases[] = {
        {"svi2 0 busy 0 on", 0, "[ERROR]:ERROR: SVI0 Busy: 16800:80000000(busy bit 31)", 0},
        {"svi2 0 busy 1 on", 3, "[ERROR]:ERROR:SVI1 Busy: 16807:80000000(busy bit 31)", 0},
        {"svi2 0 nocomplete 1 on", 1, "SOCVDDCR plane_id svi bus busy after set voltage 0.80 V, vid 120", 1},
        {"svi2 0 ignore 2 on", 2, "MEMVDDIO_AB plane_id current vid 72 not equal targetvid 120", 1},
    };
    for (auto &c : cases) {
        restart({c.fault});
        std::string err;
        EXPECT_EQ(with_stderr(&err, [&] { return svi_set_plane_voltage(0, c.plane, 0.8f); }), -1) << c.fault;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.fault << "\n" << err;
        EXPECT_EQ(writes_to({0x1680C, 0x1680D}).size(), c.commands) << c.fault;
        EXPECT_LE(FakeDelayClock::sleeps.size(), 3u * SVI_POLLS + 4) << c.fault; // bounded waits
    }
    // Stepping alone confirms the VID itself.
    restart({"svi2 0 ignore 2 on"});
    std::string step_err;
    EXPECT_EQ(with_stderr(&step_err, [] { return change_vid(0, 2, 120); }), -1);
    EXPECT_NE(step_err.find("MEMVDDIO_AB plane_id vid 72 did not reach target vid 120"), std::string::npos) << step_err;
    // A busy master before the command: the message names the voltage.
    restart({"svi2 0 busy 0 on"});
    std::string err;
    with_stderr(&err, [] { return svi_set_plane_voltage(0, 1, 0.8f); });
    EXPECT_NE(err.find("SOCVDDCR plane_id svi bus busy before set voltage 0.80 V, vid 120"), std::string::npos);
}

TEST_F(SviTest, Svi2LoadLineTrimAndOffset)
{
    struct {
        int plane;
        uint32_t trim, offset, reg, before, after;
    } cases[] = {
        {0, 5, 3, 0x16801, 0xFFFFFFE0, 0xFFFFFFF7},
        {1, 3, 4, 0x16800, 0x00006003, 0x0000600F}, // offset kept, bits 13 and 14 kept
        {2, 8, 1, 0x16807, 0x0001F01F, 0x0001F01D},
        {3, 3, 4, 0x16807, 0x00000000, 0x0000C000}, // only bits 16:14 change
        {3, 9, 6, 0x16807, 0x0001F000, 0x00006000}, // codes masked to their fields: trim 1, offset 2
    };
    for (auto &c : cases) {
        poke(c.reg, c.before);
        ASSERT_EQ(svi_set_plane_loadline_trim(0, c.plane, c.trim, c.offset), 0);
        EXPECT_EQ(reg(c.reg), c.after) << c.plane << " " << c.trim << " " << c.offset;
    }
    clear();
    ASSERT_EQ(svi_set_plane_loadline_trim(0, 2, 8, 4), 0);
    EXPECT_EQ(accesses(), 0u);
}

TEST_F(SviTest, Svi2BootVidAndStartUp)
{
    const uint32_t vids[4] = {0x48, 0x58, 0x68, 0x78};
    for (uint32_t code = 0; code < 4; code++) {
        poke(0x16819, code << 2 | (3 - code));
        EXPECT_EQ(get_svi_bootvid(0, 0), (int)vids[3 - code]);
        EXPECT_EQ(get_svi_bootvid(0, 1), (int)vids[code]);
    }
    // Straps at 1.0 V and plane 1 still there: bits 13 and 14 set; both
    // masters' telemetry already running is left alone.
    set("svi2 0 strap 1 0");
    clear();
    ASSERT_EQ(svi_initial(0), 0);
    EXPECT_EQ(writes_to({}), (WriteLog{{0x16800, 0x6000}}));
    // Plane 1 moved away: bits 13 and 14 cleared; a stopped telemetry is
    // armed and started.
    ASSERT_EQ(svi_set_plane_voltage(0, 1, 0.9f), 0);
    poke(0x16802, 0);
    clear();
    ASSERT_EQ(svi_initial(0), 0);
    EXPECT_EQ(writes_to({}), (WriteLog{{0x16800, 0}, {0x16802, 1}, {0x16802, 2}}));
    clear();
    ASSERT_EQ(svi_initial(0), 0); // bit 13 clear and telemetry running: nothing to do
    EXPECT_EQ(writes_to({}), WriteLog{});
}

// ---- SVI3 ----

TEST_F(SviTest, Svi3SetAndReadBackEveryPlane)
{
    struct {
        int plane;
        float volts;
        uint32_t vid, vid_reg, packet;
        const char *decoded, *shown;
    } cases[] = {
        {0, 0.85f, 121, 0x16987, 0x9E21, "vid 2 121", "0 GFXVDDCR rail 2 vid 121 0.85000 V"},
        {1, 1.2f, 191, 0x16988, 0xFD61, "vid 3 191", "1 SOCVDDCR rail 3 vid 191 1.20000 V"},
        {2, 0.6f, 71, 0x16986, 0xE241, "vid 1 71", "2 VDDIO_MEM_CD rail 1 vid 71 0.60000 V"},
    };
    for (auto &c : cases) {
        clear();
        ASSERT_EQ(svi3_set_plane_voltage(0, c.plane, c.volts), 0) << c.plane;
        EXPECT_EQ(writes_to({0x16975, 0x1696D}), (WriteLog{{0x16975, 1200}, {0x1696D, c.packet}})) << c.plane;
        EXPECT_EQ(lines("svi3 0 packets"), std::vector<std::string>{c.decoded});
        EXPECT_EQ(reg(c.vid_reg) & 0x3FF, c.vid);
        EXPECT_FLOAT_EQ(svi3_get_plane_voltage(0, c.plane), c.volts);
        EXPECT_EQ(lines("svi3 0")[(size_t)c.plane].rfind(c.shown, 0), 0u) << lines("svi3 0")[(size_t)c.plane];
    }
}

TEST_F(SviTest, Svi3RegulatorRegisterPackets)
{
    ASSERT_EQ(svi3_SetLoadline(0, 0, 35), 0);
    EXPECT_EQ(lines("svi3 0 packets"), (std::vector<std::string>{"select 2", "write 2 33 20"}));
    EXPECT_EQ(writes_to({}), (WriteLog{{0x1696D, 0x42}, {0x16977, 4}, {0x1696D, 0x2884C8}, {0x16977, 4}}));
    EXPECT_EQ(ctl("svi3 0 reg 0 33"), "ok 20");

    clear();
    EXPECT_EQ(svi3_ReadRegOffsetValue(0, 1, 9), 4 << 3); // SOC's scale code 4
    EXPECT_EQ(lines("svi3 0 packets"), (std::vector<std::string>{"select 3", "read 3 9", "telemetry 3"}));
    EXPECT_EQ(writes_to({0x16977}), (WriteLog{{0x16977, 4}, {0x16977, 4}, {0x16977, 4}, {0x16977, 8}}));

    // Telemetry enable: written unless the available telemetry already
    // equals the mask.
    clear();
    ASSERT_EQ(svi3_SetTelemtryEnable(0, 2, 3), 0);
    EXPECT_EQ(lines("svi3 0 packets").back(), "write 1 37 3");
    ASSERT_EQ(ctl("svi3 0 reg 2 4 3"), "ok 3");
    clear();
    ASSERT_EQ(svi3_SetTelemtryEnable(0, 2, 3), 0);
    EXPECT_EQ(lines("svi3 0 packets"), (std::vector<std::string>{"select 1", "read 1 4", "telemetry 1"}));
}

TEST_F(SviTest, Svi3PlanePowerPaths)
{
    // Plane 0 draws 60 A: 30 codes of 2 A. The regulator is moved to scale
    // code 6 (1 A a code), which the direct path reads from it; the
    // firmware's copy is taken with the plane's fixed code 7.
    set("svi3 0 rails on");
    ASSERT_EQ(ctl("svi3 0 reg 0 9 48"), "ok 48");
    struct {
        uint32_t owner;
        int direct;
        float current;
    } cases[] = {{0, 0, 122.0f}, {0, 1, 60.0f}, {0x100, 0, 60.0f}};
    for (auto &c : cases) {
        poke(0x166A6, c.owner);
        float i = 0, p = 0, v = 0, loss = 0, board = 0;
        ASSERT_EQ(svi3_get_plane_power(0, 0, &i, &p, &v, &loss, &board, c.direct), 0);
        EXPECT_EQ(i, c.current) << c.owner << " " << c.direct;
        EXPECT_FLOAT_EQ(v, 0.9f);
        EXPECT_FLOAT_EQ(p, 0.9f * c.current);
        EXPECT_EQ(board, p);
    }
    ASSERT_EQ(svi3_plane_initial(0, 1.0f, -100.0f, 0.1f, 0.8f), 0);
    float i = 0, loss = 0, board = 0;
    ASSERT_EQ(svi3_get_plane_power(0, 0, &i, nullptr, nullptr, &loss, &board, 1), 0);
    EXPECT_EQ(i, 0.0f); // a negative current reads 0
    EXPECT_EQ(board, 0.0f);
}

TEST_F(SviTest, Svi3StartUpAndAutoTelemetry)
{
    set("firmware 0 none");
    clear();
    ASSERT_EQ(svi3_InterfaceInitial(0), 0);
    auto p = lines("svi3 0 packets");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), "init");
    EXPECT_EQ(std::count(p.begin(), p.end(), "write 2 37 7") + std::count(p.begin(), p.end(), "write 3 37 7") +
                  std::count(p.begin(), p.end(), "write 1 37 7"),
              3);
    WriteLog tail = writes_to({0x16A3C, 0x16A3D});
    EXPECT_EQ(tail, (WriteLog{{0x16A3D, 1}, {0x16A3C, 1}}));

    // Accumulators averaged over the sample count.
    set("svi3 0 age 2");
    float i = 0, v = 0;
    ASSERT_EQ(svi3_get_autotel_plane_power(0, 1, &i, nullptr, &v, nullptr, nullptr, 1), 0);
    EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_EQ(i, 12.0f);

    // One snapshot: the count latches every accumulator until it is read again.
    uint32_t n = reg(0x16A3F), acc = reg(0x169D6);
    EXPECT_GE(n, 2000u);
    EXPECT_EQ(acc, n * 200); // 1.0 V is code 200
    set("svi3 0 age 1");
    EXPECT_EQ(reg(0x169D6), acc);
    EXPECT_GE(reg(0x16A3F), n + 1000);
    // Accumulators stop at their largest value.
    set("svi3 0 age 100000000");
    EXPECT_EQ(reg(0x16A3F), 0xFFFFFFFFu);
    EXPECT_EQ(reg(0x169D6), 0xFFFFFFFFu);
    EXPECT_EQ(reg(0x169C8), 0xFFFFFFFFu);

    // Started already, or owned by the firmware: nothing written.
    clear();
    ASSERT_EQ(svi3_InterfaceInitial(0), 0);
    set("firmware 0 full");
    poke(0x16A3C, 0);
    ASSERT_EQ(svi3_InterfaceInitial(0), 0);
    EXPECT_EQ(writes_to({}), WriteLog{});
}

// Start-up passes over a regulator that gives no valid register reading (the
// other rails still get their telemetry enabled and auto-telemetry starts),
// but ends at an interface that stops answering, with nothing sent after.
// Before auto-telemetry has taken a sample the count reads 0: the
// accumulators are used as they are (no division by the count). The
// firmware's copy is clamped at 0 A for auto-telemetry only.
TEST_F(SviTest, Svi3AutoTelemetryWithoutSamplesAndTheFirmwareCopysClamp)
{
    set("firmware 0 none");
    float i = -1, v = -1;
    ASSERT_EQ(svi3_get_autotel_plane_power(0, 0, &i, nullptr, &v, nullptr, nullptr, 1), 0);
    EXPECT_EQ(reads(0x16A3F), 1u);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(i, 0.0f);

    // 60 A is code 30 at 2 A a code (31 in the firmware's copy): an offset of
    // -100 A takes it below 0.
    set("firmware 0 full");
    set("svi3 0 rails on");
    ASSERT_EQ(svi3_plane_initial(0, 1.0f, -100.0f, 0.0f, 1.0f), 0);
    ASSERT_EQ(svi3_get_plane_power(0, 0, &i, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(i, -38.0f);
    ASSERT_EQ(svi3_get_autotel_plane_power(0, 0, &i, nullptr, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(i, 0.0f);
}

TEST_F(SviTest, Svi3StartUpPassesOverASilentRegulatorNotADeadInterface)
{
    struct {
        const char *fault;
        int result;
        std::vector<std::string> packets;
        WriteLog autotel;
    } cases[] = {
        {"svi3 0 noanswer 1 on", 0,
         {"init", "select 2", "read 2 4", "telemetry 2", "select 2", "write 2 37 7", "select 3", "read 3 4",
          "telemetry 3", "select 1", "read 1 4", "telemetry 1", "select 1", "write 1 37 7"},
         {{0x16A3D, 1}, {0x16A3C, 1}}},
        {"svi3 0 nocomplete on", -1, {"init", "select 2"}, {}},
    };
    for (auto &c : cases) {
        restart({"firmware 0 none", c.fault});
        std::string err;
        EXPECT_EQ(with_stderr(&err, [] { return svi3_InterfaceInitial(0); }), c.result) << c.fault;
        EXPECT_EQ(lines("svi3 0 packets"), c.packets) << c.fault;
        EXPECT_EQ(writes_to({0x16A3C, 0x16A3D}), c.autotel) << c.fault;
    }
}

TEST_F(SviTest, Svi3FaultsEndInTheirErrorWithNothingAfter)
{
    float f = 0;
    struct {
        std::vector<std::string> faults;
        std::function<int()> call;
        const char *message;
        std::vector<std::string> packets; // every packet sent
    } cases[] = {
        {{"svi3 0 busy on"}, [] { return svi3_set_plane_voltage(0, 0, 0.8f); },
         "[ERROR]:ERROR: SVI3 Busy: 1696f:1(busy bit 0)", {}},
        {{"svi3 0 nocomplete on"}, [] { return svi3_ReadRegOffsetValue(0, 0, 2); },
         "[ERROR]:ERROR: SVI3 interrupt status: 16977:0(cmd complete bit2)", {"select 2"}},
        {{"svi3 0 ignore 1 on"}, [] { return svi3_set_plane_voltage(0, 1, 0.8f); },
         "[ERROR]:ERROR: SVI3 vid comp status: 16978:3(busy bit plane_id 2)", {"vid 3 111"}},
        {{"svi3 0 telinvalid 2 on"}, [&] { return svi3_get_plane_power(0, 2, &f, &f, &f, &f, &f, 1); },
         "[ERROR]:ERROR: SVI3 read telemetry reg: 169b0 vout data: dc", {"select 1", "telemetry 1"}},
        {{"svi3 0 devtype 0 5"}, [&] { return svi3_get_plane_power(0, 0, &f, &f, &f, &f, &f, 1); },
         "[ERROR]:ERROR: SVI3 slave type: 5, i_out scale: 7",
         {"select 2", "telemetry 2", "select 2", "read 2 2", "telemetry 2", "select 2", "read 2 9", "telemetry 2"}},
        {{"firmware 0 none", "svi3 0 autostart stuck"}, [] { return svi3_InterfaceInitial(0); },
         "[ERROR]:ERROR: SVI3 auto telemetry start status: 1696e:1(start not taken)", {}},
    };
    for (auto &c : cases) {
        restart(c.faults);
        std::string err;
        EXPECT_EQ(with_stderr(&err, c.call), -1) << c.message;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n" << err;
        if (c.faults.back() == "svi3 0 autostart stuck")
            EXPECT_EQ(writes_to({0x16A3C}), WriteLog{}); // auto-telemetry never enabled
        else
            EXPECT_EQ(lines("svi3 0 packets"), c.packets) << c.message;
        EXPECT_LE(FakeDelayClock::sleeps.size(), 2u * SVI_POLLS + 4) << c.message;
    }
    // The regulator that ignores its VID: the read-back names both VIDs.
    restart({"svi3 0 ignore 0 on"});
    std::string err;
    EXPECT_EQ(with_stderr(&err, [] { return svi3_set_plane_voltage(0, 0, 0.85f); }), -1);
    EXPECT_NE(err.find("GFXVDDCR plane_id current vid 131 not equal targetvid 121"), std::string::npos) << err;
}
