// The thermal library against the emulated THM block and DTS array: what is
// read and written, the calibration in both places, the hotspot range
// reset, the trips and the DTS set-up.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/hw/misc/psm.h"
#include "libsmu/hw/smuio/dts.h"
#include "libsmu/hw/thermal/thermal.h"
#include "libsmu/util/debug.h"
#include "smn/smn.h"
#include "support/run.h"

class ThermalTest : public SimFixture {
  protected:
    void start_devices(int n)
    {
        sim::Options o;
        o.devices = n;
        start(o);
        for (int i = 0; i < n; i++)
            smn_open(i);
    }
    void TearDown() override
    {
        thm_forget_hotpot_reset();
        SimFixture::TearDown();
    }
    // The word at SMN byte address addr of device dev reads value.
    void fix_word(uint32_t addr, uint32_t value, int dev = 0)
    {
        emu_->with([&](sim::Emulator &e) {
            e.dev(dev)->on_read(addr >> 2, [value](sim::Device &, uint32_t) { return value; });
        });
    }
    uint64_t reads(uint32_t addr, int dev = 0) { return device(dev).counters.reads_by_reg[addr >> 2]; }
    uint64_t writes(uint32_t addr, int dev = 0) { return device(dev).counters.writes_by_reg[addr >> 2]; }
    void clear(int dev = 0)
    {
        emu_->with([dev](sim::Emulator &e) {
            e.dev(dev)->counters.reset();
            e.dev(dev)->write_log.clear();
        });
    }
    std::vector<std::pair<uint32_t, uint32_t>> log(int dev = 0) { return device(dev).write_log; }
    // The calibration record device 0 gives for an index.
    static void expect_calibration(int index, const tdiode_calib &want)
    {
        tdiode_calib got;
        get_tdiode_argument(0, index, &got.at, &got.bt, &got.ct, &got.dt, &got.coffset, &got.zt, &got.k);
        EXPECT_EQ(got.at, want.at) << index;
        EXPECT_EQ(got.bt, want.bt) << index;
        EXPECT_EQ(got.ct, want.ct) << index;
        EXPECT_EQ(got.dt, want.dt) << index;
        EXPECT_EQ(got.coffset, want.coffset) << index;
        EXPECT_EQ(got.zt, want.zt) << index;
        EXPECT_EQ(got.k, want.k) << index;
    }
};

TEST_F(ThermalTest, StatusWordGivesCodeAndTemperature)
{
    start_devices(1);
    fix_word(0x59834 + 4 * 5, 0x00588A12);
    clear();
    uint32_t z = 0;
    EXPECT_EQ(get_rdi_temp(0, 5, &z), 128.0f);
    EXPECT_EQ(z, 0x212u);
    EXPECT_EQ(device(0).counters.smn_reads, 1u);
    fix_word(0x59834 + 4 * 5, 0x00588212); // valid bit clear
    z = 77;
    EXPECT_EQ(get_rdi_temp(0, 5, &z), 0.0f);
    EXPECT_EQ(z, 0u);
    EXPECT_EQ(get_rdi_temp(0, 5, nullptr), 0.0f);
}

TEST_F(ThermalTest, IndexOutOfRangeStopsTheProcess)
{
    EXPECT_DEATH(get_rdi_temp(0, 96, nullptr), "index >= 0 && index < TMON_RDI_NUM");
}

// Every sensor reads a site of the one plant: forced to 80 C, every diode
// reads 80 C, and each diode's calibrated code agrees with its temperature
// code, whichever place holds the calibration.
TEST_F(ThermalTest, SensorsAgreeWithThePlantUnderBothCalibrations)
{
    start_devices(2);
    ASSERT_EQ(ctl("thermal all force 80"), "ok");
    for (int dev = 0; dev < 2; dev++) {
        for (const char *profile : {"thm", "fuse"}) {
            ASSERT_EQ(ctl("thermal " + std::to_string(dev) + " calib " + profile), "ok");
            for (int n = 0; n < get_rdi_num(); n++) {
                uint32_t z;
                ASSERT_EQ(get_rdi_temp(dev, n, &z), 80.0f) << n;
                tdiode_calib c;
                get_tdiode_argument(dev, n, &c.at, &c.bt, &c.ct, &c.dt, &c.coffset, &c.zt, &c.k);
                EXPECT_NEAR(tdiode_temperature(&c, z, nullptr), 80.0f, 0.25f) << profile << " rdi " << n;
            }
            for (int e = 0; e < get_ext_tdiode_num(); e++)
                EXPECT_NEAR(get_ext_tdiode_temperature(dev, e, nullptr), 80.0f, 0.25f) << profile << " ext " << e;
        }
    }
    EXPECT_EQ(get_max_rdi_temp(0), 80.0f);
    float cur;
    get_hotpot_temperature_info(0, &cur, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(cur, 80.0f);
}

TEST_F(ThermalTest, DiodesSpreadBelowTheHotspot)
{
    start_devices(1);
    float hot, aux;
    get_hotpot_temperature_info(0, &hot, nullptr, nullptr, &aux, 0);
    float max = get_max_rdi_temp(0);
    EXPECT_GT(hot, 40.0f);
    EXPECT_NEAR(max, hot, 1.0f);
    float edge = get_rdi_temp(0, 0, nullptr);
    EXPECT_LT(edge, hot - 3.0f);
    EXPECT_GT(edge, 25.0f);
    float e0 = get_ext_tdiode_temperature(0, 0, nullptr);
    EXPECT_LT(e0, hot);
    EXPECT_GT(e0, edge - 1.0f);
    ASSERT_EQ(ctl("thermal 0 invalid 43 on"), "ok"); // the hottest diode
    uint32_t z = 1;
    EXPECT_EQ(get_rdi_temp(0, 43, &z), 0.0f);
    EXPECT_EQ(z, 0u);
    EXPECT_LT(get_max_rdi_temp(0), max);
}

// Calibration in the THM registers (fuse flag clear), at literal addresses.
TEST_F(ThermalTest, CalibrationFromThmRegisters)
{
    start_devices(1);
    fix_word(0x5D57C, 0);                                       // W0: flag clear
    fix_word(0x59A14, (1100u << 21) | 0x1FFFFF);                // C1 g0/1: zt, other bits set
    fix_word(0x59A18, 0xFFFu | (3u << 12) | (700u << 18) | (1u << 29) | (3u << 30)); // at -1, bt, ct, k +1
    fix_word(0x59A1C, 12u | (5u << 11));                        // C3 g0: coffset 12, dt 5
    fix_word(0x59A20, 0x7FFu | (0x7Fu << 11) | 0xFFFC0000u);    // C3 g1: coffset -1, dt -1
    fix_word(0x59F20, 1050u << 21);                             // C1 g2
    fix_word(0x59F24, 1460u | (5u << 12) | (690u << 18));       // C2 g2: k clear -> -1
    fix_word(0x59A24, 0x400u | (0x40u << 11));                  // C3 g2: coffset -1024, dt -64
    fix_word(0x59AC0, 0x25u << 14);                             // RDI 1: bits 14..20
    fix_word(0x59AC4, 0x11u << 21);                             // RDI 6: bits 21..27
    fix_word(0x59F00, (0x7Fu << 14) | 0x3FFFu);                 // RDI 65: bits 14..20
    struct {
        int index;
        tdiode_calib c;
        uint32_t trim_addr; // 0: none read
    } cases[] = {
        {1, {-1, 3, 700, 0x25, 12, 1100, 1}, 0x59AC0},
        {6, {-1, 3, 700, 0x11, 12, 1100, 1}, 0x59AC4},
        {0, {-1, 3, 700, 5, 12, 1100, 1}, 0},
        {96, {-1, 3, 700, 5, 12, 1100, 1}, 0},
        {32, {-1, 3, 700, -1, -1, 1100, 1}, 0},
        {97, {-1, 3, 700, -1, -1, 1100, 1}, 0},
        {64, {1460, 5, 690, -64, -1024, 1050, -1}, 0},
        {98, {1460, 5, 690, -64, -1024, 1050, -1}, 0},
        {65, {1460, 5, 690, -1, -1024, 1050, -1}, 0x59F00},
    };
    for (auto &c : cases) {
        clear();
        expect_calibration(c.index, c.c);
        EXPECT_EQ(device(0).counters.smn_reads, c.trim_addr ? 5u : 4u) << c.index; // W0, C1, C2, C3 (, trim)
        if (c.trim_addr) {
            EXPECT_EQ(reads(c.trim_addr), 1u) << c.index;
        }
    }
}

// Calibration in the fuse words (flag set), at literal bit positions.
TEST_F(ThermalTest, CalibrationFromFuseWords)
{
    start_devices(1);
    // W0: flag, at = -2 (0xFFE), k = 0 (-1), bt low bits 2; W1: bt high bits 1 (bt 6), ct 700, zt 1100,
    // group-2 at low bits 0x15; W2: group-2 at high bits 0x16, k2 1, bt2 5, ct2 690, zt2 low 0x1A;
    // W3: zt2 high 4 (zt2 0x41A), coffset0 12, coffset1 -20, coffset2 low 0x05; W4: coffset2 high 0xF.
    fix_word(0x5D57C, (1u << 16) | (0xFFEu << 17) | (0u << 29) | (2u << 30));
    fix_word(0x5D580, 1u | (700u << 4) | (1100u << 15) | (0x15u << 26));
    fix_word(0x5D584, 0x16u | (1u << 6) | (5u << 7) | (690u << 13) | (0x1Au << 24));
    fix_word(0x5D588, 4u | (12u << 3) | ((0x800u - 20u) << 14) | (0x05u << 25));
    fix_word(0x5D58C, 0xFu);
    fix_word(0x5D53C, 0x7Eu << 24);      // slot 3 (bit 25): bits 25..31 = 0x3F
    fix_word(0x5D540, 0xAu << 28);       // slot 8 (bit 60): low 4 bits 0xA ...
    fix_word(0x5D544, 0x5u);             // ... high 3 bits 0x5: 0x5A = -38
    fix_word(0x5D558, 0x12u << 4);       // slot 32 (bit 228): RDI 0 and external diode 0
    fix_word(0x5D574, 0x33u << 11);      // slot 65 (bit 459)
    fix_word(0x5D578, 0x41u);            // slot 68 (bit 480): RDI 66
    const int32_t coffset2 = (int32_t)(0x05u | (0xFu << 7)) - 2048;
    struct {
        int index;
        tdiode_calib c;
        std::vector<uint32_t> dt_words;
    } cases[] = {
        {3, {-2, 6, 700, 63, 12, 1100, -1}, {0x5D53C}},
        {8, {-2, 6, 700, -38, 12, 1100, -1}, {0x5D540, 0x5D544}},
        {0, {-2, 6, 700, 0x12, 12, 1100, -1}, {0x5D558}},
        {96, {-2, 6, 700, 0x12, 12, 1100, -1}, {0x5D558}},
        {97, {-2, 6, 700, 0x33, -20, 1100, -1}, {0x5D574}},
        {66, {0x15 | (0x16 << 6), 5, 690, 0x41 - 128, coffset2, 0x41A, 1}, {0x5D578}},
    };
    for (auto &c : cases) {
        clear();
        expect_calibration(c.index, c.c);
        for (uint32_t w : c.dt_words)
            EXPECT_EQ(reads(w), 1u) << c.index << " " << std::hex << w;
        // The THM calibration registers are not consulted.
        EXPECT_EQ(reads(0x59A18) + reads(0x59F24), 0u) << c.index;
    }
}

TEST_F(ThermalTest, ExternalDiodeConversion)
{
    start_devices(1);
    ASSERT_EQ(ctl("smn 0 59948 0x3"), "ok");
    clear();
    uint32_t z = 0;
    get_ext_tdiode_temperature(0, 1, &z);
    auto l = log();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0], std::make_pair(0x59948u >> 2, 0x403u)); // control with bit 10 set
    EXPECT_EQ(l[1], std::make_pair(0x59D00u >> 2, 0xBBu));  // conversion request
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(reads(0x59D08), 1u);
    EXPECT_EQ(z, std::stoul(ctl("smn 0 59D08").substr(3), nullptr, 16) & 0x7FF);
    EXPECT_NE(z, 0u);
}

// Range resets, counted as writes to the hotspot control register.
TEST_F(ThermalTest, HotspotRangeResetModes)
{
    start_devices(1);
    struct Step {
        int mode;
        bool min, max;
        uint64_t writes; // to 0x59A08 by this call
    };
    const std::vector<std::vector<Step>> runs = {
        {{0, true, true, 0}, {0, true, false, 0}},
        {{1, true, false, 2}, {1, false, true, 2}, {1, false, false, 0}, {1, true, true, 2}},
        {{2, true, false, 2}, {2, true, true, 0}, {1, true, false, 2}, {2, false, true, 0}},
        // the first mode-2 call asked for neither: no later mode-2 call resets
        {{2, false, false, 0}, {2, true, true, 0}},
        // any first call marks the process, whatever its mode
        {{0, false, false, 0}, {2, true, true, 0}},
    };
    for (size_t r = 0; r < runs.size(); r++) {
        thm_forget_hotpot_reset();
        for (size_t i = 0; i < runs[r].size(); i++) {
            const Step &s = runs[r][i];
            clear();
            float mn, mx, cur;
            get_hotpot_temperature_info(0, &cur, s.min ? &mn : nullptr, s.max ? &mx : nullptr, nullptr, s.mode);
            EXPECT_EQ(writes(0x59A08), s.writes) << "run " << r << " step " << i;
            EXPECT_EQ(device(0).counters.smn_reads, 2u) << "run " << r << " step " << i;
            if (s.writes) {
                std::vector<std::pair<uint32_t, uint32_t>> expect = {{0x59A08 >> 2, 0x08400201},
                                                                     {0x59A08 >> 2, 0x08400001}};
                EXPECT_EQ(log(), expect);
            }
        }
    }
}

TEST_F(ThermalTest, HotspotRangeFollowsThePlantSinceTheReset)
{
    start_devices(1);
    float cur, mn, mx, aux;
    ASSERT_EQ(ctl("thermal 0 force 80"), "ok");
    get_hotpot_temperature_info(0, &cur, &mn, &mx, &aux, 1); // resets to 80
    ASSERT_EQ(ctl("thermal 0 force 93.7"), "ok");
    ASSERT_EQ(ctl("thermal 0 force 61"), "ok");
    ASSERT_EQ(ctl("thermal 0 force 70"), "ok");
    get_hotpot_temperature_info(0, &cur, &mn, &mx, &aux, 0);
    EXPECT_EQ(cur, 70.0f);
    EXPECT_EQ(mn, 61.0f);
    EXPECT_EQ(mx, 93.0f);
    EXPECT_EQ(aux, 43.0f); // the emulator reports the hottest diode there
    // A maximum below the current value is raised to it.
    fix_word(0x59A10, 50u | (40u << 16));
    get_hotpot_temperature_info(0, &cur, &mn, &mx, nullptr, 0);
    EXPECT_EQ(mx, 70.0f);
    EXPECT_EQ(mn, 40.0f);
}

TEST_F(ThermalTest, HardwareTrip)
{
    start_devices(1);
    ASSERT_EQ(ctl("smn 0 59800 0x10005"), "ok");
    clear();
    EXPECT_EQ(set_thm_hw_trip(0, 105), 0);
    uint32_t trip = std::stoul(ctl("smn 0 59808").substr(3), nullptr, 16);
    EXPECT_EQ((trip >> 6) & 0xFF, 0x9Au);
    EXPECT_EQ(ctl("smn 0 59800"), "ok 0x10005");
    auto l = log();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], std::make_pair(0x59800u >> 2, 0x20005u)); // programming
    EXPECT_EQ(l[1].first, 0x59808u >> 2);
    EXPECT_EQ(l[2], std::make_pair(0x59800u >> 2, 0x10005u)); // back as it was
    EXPECT_NE(ctl("thermal 0").find("ctf 0"), std::string::npos);

    // A trip the field cannot hold would wrap: refused without an access.
    clear();
    EXPECT_EQ(set_thm_hw_trip(0, 207), -1);
    EXPECT_EQ(device(0).counters.smn_reads + device(0).counters.smn_writes, 0u);

    // A trip below the die temperature latches the critical fault.
    EXPECT_EQ(set_thm_hw_trip(0, 30), 0);
    EXPECT_NE(ctl("thermal 0").find("ctf 1 hardware"), std::string::npos) << ctl("thermal 0");
}

TEST_F(ThermalTest, TripLatchesWhenThePlantReachesIt)
{
    start_devices(1);
    EXPECT_EQ(set_thm_hw_trip(0, 110), 0);
    ASSERT_EQ(ctl("thermal 0 force 109"), "ok");
    EXPECT_NE(ctl("thermal 0").find("ctf 0"), std::string::npos);
    ASSERT_EQ(ctl("thermal 0 force 110"), "ok");
    EXPECT_NE(ctl("thermal 0").find("ctf 1 hardware 110.00"), std::string::npos) << ctl("thermal 0");
}

TEST_F(ThermalTest, SoftwareTrip)
{
    start_devices(1);
    clear();
    thm_sw_trip(0);
    uint32_t trip0 = 167u << 6; // the emulator's trip at reset
    std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x59800 >> 2, 0x20000}, {0x59808 >> 2, trip0 | 0x20}, {0x59808 >> 2, trip0 | 0x80000020}};
    EXPECT_EQ(log(), expect);
    EXPECT_NE(ctl("thermal 0").find("ctf 1 software"), std::string::npos) << ctl("thermal 0");
}

TEST_F(ThermalTest, DtsReadsZeroUntilInitialised)
{
    start_devices(1);
    EXPECT_EQ(dts_read(0, 0), 0.0f);
    clear();
    dts_init(0);
    std::vector<std::pair<uint32_t, uint32_t>> expect = {
        {0x5ACE4 >> 2, 0x79},       {0x5ACEC >> 2, 0x74},       {0x5ACF4 >> 2, 0x7B},
        {0x5ACFC >> 2, 0x6F},       {0x5AD04 >> 2, 0x78},       {0x5AD0C >> 2, 0x81},
        {0x1004024 >> 2, 0xFFF0001B}, {0x1004028 >> 2, 0x4628}, {0x1004024 >> 2, 0xFFF0001C},
        {0x1004028 >> 2, 1},        {0x1004024 >> 2, 0xFFF0001E}, {0x1004028 >> 2, 0x3316},
        {0x1004024 >> 2, 0xFFF00020}, {0x1004028 >> 2, 0x1CCC}, {0x1004024 >> 2, 0xFFF00022},
        {0x1004028 >> 2, 0x31F},    {0x1004024 >> 2, 0xFFF00023}, {0x1004028 >> 2, 0xA333},
        {0x5B200 >> 2, 0},          {0x5B200 >> 2, 1},          {0x5B204 >> 2, 0x20},
        {0x5B728 >> 2, 0x01000000}, {0x5B72C >> 2, 0x02000000}, {0x5B730 >> 2, 0x207FFFFF},
        {0x5B734 >> 2, 0x02620000}, {0x5B748 >> 2, 0x20FFFFFF}, {0x5B74C >> 2, 0x02620000},
        {0x5B204 >> 2, 0x21},
    };
    EXPECT_EQ(log(), expect);
    float hot;
    get_hotpot_temperature_info(0, &hot, nullptr, nullptr, nullptr, 0);
    for (int i = 0; i < get_dts_num(); i++) {
        float t = dts_read(0, i);
        EXPECT_GT(t, 25.0f) << i;
        EXPECT_LT(t, hot + 1.0f) << i;
    }
    ASSERT_EQ(ctl("thermal 0 force 60.25"), "ok");
    EXPECT_EQ(dts_read(0, 58), 60.25f);
    dts_cpo_mode_enable(0, 1);
    EXPECT_EQ(dts_read_cpo(0, 58), 4723u); // the emulator's oscillator count, 4000 + 12 T
    dts_cpo_mode_enable(0, 0);
    EXPECT_EQ(dts_read(0, 3), 60.25f);
    clear();
    EXPECT_EQ(dts_read(0, 59), -273.15f);
    EXPECT_EQ(dts_read_cpo(0, 59), 0u);
    EXPECT_EQ(dts_read(0, -1), -273.15f);
    EXPECT_EQ(device(0).counters.smn_reads, 0u);
}

// The sensors read through their group's trim word, which is also the AVFS
// domain's configuration word: the PSM set-up's values skew them until the
// DTS set-up writes the calibrated trims again.
TEST_F(ThermalTest, DtsReadsThroughItsGroupsTrim)
{
    start_devices(1);
    dts_init(0);
    ASSERT_EQ(ctl("thermal 0 force 60.25"), "ok");
    ASSERT_EQ(dts_read(0, 0), 60.25f);
    ASSERT_EQ(dts_read(0, 58), 60.25f);
    avfs_rd_init(0);                            // group 0: 106 for 121, group 5: 138 for 129
    EXPECT_EQ(dts_read(0, 0), 60.25f - 3.75f);  // 15 codes low
    EXPECT_EQ(dts_read(0, 58), 60.25f + 2.25f); // 9 codes high
    dts_config(0);
    EXPECT_EQ(dts_read(0, 0), 60.25f);
    EXPECT_EQ(dts_read(0, 58), 60.25f);
    // Without its sampling set-up the array takes no samples.
    ASSERT_EQ(smn_write(0, R_DTS_CFG_730, 0), 0);
    EXPECT_EQ(dts_read(0, 0), 0.0f);
}

// Debug lines of the diode computation (module 0x10) and the DTS reads
// (module 0x08); with the thermal bit off, no calibration is read at all.
TEST_F(ThermalTest, DebugLines)
{
    start_devices(2);
    smu_pr_reset();
    pr_level_limit = 6;
    pr_dbg_module_mask = 0x10 | 0x08;
    fix_word(0x59834 + 4 * 0x15, 0x00588A12);
    testing::internal::CaptureStdout();
    get_rdi_temp(0, 0x15, nullptr);
    get_rdi_temp(1, 0x15, nullptr); // fuse profile
    get_ext_tdiode_temperature(0, 2, nullptr);
    dts_read(0, 7);
    dts_read_cpo(0, 8);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DEBUG:libsmu/hw/thermal/thermal +"), std::string::npos) << out;
    EXPECT_NE(out.find(":debug_z]: [rdi0R5] at "), std::string::npos) << out;
    EXPECT_NE(out.find(", Z 530, t_bin "), std::string::npos) << out; // 0x212
    EXPECT_NE(out.find(":get_tdiode_argument]: [rdi0R5] 5d54c:"), std::string::npos) << out; // slot 21 at bit 151
    EXPECT_NE(out.find("]: [extrdi2] at "), std::string::npos) << out;
    EXPECT_NE(out.find("[DEBUG:libsmu/hw/smuio/dts +"), std::string::npos) << out;
    EXPECT_NE(out.find(":dts_read]: dts7 read value 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(":dts_read_cpo]: dts8 cpo read value 0\n"), std::string::npos) << out;

    pr_dbg_module_mask = 0x08;
    clear();
    testing::internal::CaptureStdout();
    get_rdi_temp(0, 0x15, nullptr);
    out = testing::internal::GetCapturedStdout();
    smu_pr_reset();
    EXPECT_EQ(out, "");
    EXPECT_EQ(device(0).counters.smn_reads, 1u);
}
