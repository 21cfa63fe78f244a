// The monitor's machine-readable snapshot: which gauges a mask exports,
// their base units, failed readings (null in JSON, absent from the
// exposition text) and the exposition text the module writes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor-metrics.h"

namespace {

// A snapshot as a cycle on an SVI2 board leaves it: a few clocks, planes
// and rails with figures that show a wrong scale or a wrong slot.
std::unique_ptr<monitor_snapshot> snapshot()
{
    auto s = std::make_unique<monitor_snapshot>();
    memset(s.get(), 0, sizeof(*s));
    snprintf(s->stamp, sizeof(s->stamp), "[2026-01-02 03:04:05.678]");
    s->seq = 7;
    clock_info_init(&s->clk);
    s->clk.setting[0] = 1500.0f;
    s->clk.trace[0] = 1234.5f;
    s->clk.trace[1] = 425.25f;
    s->clk.deep_sleep[1] = 1;
    s->temp.hotspot = 61.5f;
    s->temp.hotspot_max = 70.25f;
    s->temp.rdi[0] = 60.5f;
    s->temp.rdi_valid[0] = 1; // rdi[1]: a status word without its valid bit
    s->temp.mem[0] = 48;
    s->temp.mem[1] = 0; // no valid sensor on that stack
    s->temp.mem_hotspot = 48;
    s->temp.sensor[0] = 33.5f;
    s->temp.sensor[1] = MON_SENSOR_FAILED;
    s->temp.sensor[2] = NAN;
    static const char *planes[] = {"GFX", "SOC", "MEM_AB", "MEM_CD"};
    for (int p = 0; p < 4; p++) {
        s->pm.plane_name[p] = planes[p];
        s->pm.v_tel[p] = 0.85f;
        s->pm.current[p] = 10.0f * (float)(p + 1);
        s->pm.chip_power[p] = 8.5f * (float)(p + 1);
    }
    s->pm.board_power_total = 330.25f;
    s->vr.plane_count = 3;
    static const char *rails[] = {"VDDCR_GFX", "VDDCR_SOC", "OFF_RAIL"};
    for (int i = 0; i < 3; i++) {
        s->vr.name[i] = rails[i];
        s->vr.enable[i] = i != 2;
        s->vr.temperature[i] = 40.0f + (float)i;
        s->vr.current_out[i] = 100.0f * (float)(i + 1);
        s->vr.valid[i] = MON_VR_TEMP | MON_VR_IOUT;
    }
    s->vr.valid[1] = MON_VR_TEMP; // its current read failed: the 200 A is the last good one
    for (int e = 0; e < MON_EXT_DIODES; e++) {
        s->temp.ext[e] = 45.25f + (float)e;
        s->temp.ext_valid[e] = e != 1; // a code at the converter's end
    }
    return s;
}

std::set<std::string> names(const std::vector<metric_family> &f)
{
    std::set<std::string> n;
    for (auto &x : f)
        n.insert(x.name);
    return n;
}

const metric_sample *find(const std::vector<metric_family> &f, const std::string &name, const std::string &key = "")
{
    for (auto &x : f)
        if (name == x.name)
            for (auto &s : x.samples)
                if (key.empty() ? s.labels.empty() : (!s.labels.empty() && s.labels[0].second == key))
                    return &s;
    return nullptr;
}

} // namespace

TEST(MonitorMetrics, TheMaskChoosesTheFamiliesAndTheirSamples)
{
    auto s = snapshot();
    struct Case {
        uint32_t mask;
        std::set<std::string> present, absent;
    } cases[] = {
        {MON_GFX_FREQ,
         {"kestrel_clock_frequency_hertz", "kestrel_monitor_sequence"},
         {"kestrel_hotspot_celsius", "kestrel_plane_power_watts", "kestrel_board_power_watts"}},
        {MON_HOTSPOT | MON_MEM_HOTSPOT,
         {"kestrel_hotspot_celsius", "kestrel_hotspot_max_celsius", "kestrel_memory_hotspot_celsius"},
         {"kestrel_diode_temperature_celsius", "kestrel_memory_temperature_celsius", "kestrel_clock_setting_hertz"}},
        {MON_RDI_ALL, {"kestrel_hotspot_celsius", "kestrel_diode_temperature_celsius"}, {"kestrel_hotspot_max_celsius"}},
        {MON_BOARD_POWER, {"kestrel_board_power_watts", "kestrel_chip_power_watts"}, {"kestrel_plane_power_watts"}},
        // Regulator figures only with the regulators on, each by its own bit.
        {MON_VR_TEMP, {}, {"kestrel_regulator_temperature_celsius"}},
        {MON_VR_ON | MON_VR_TEMP,
         {"kestrel_regulator_temperature_celsius"},
         {"kestrel_regulator_output_current_amperes"}},
        {MON_SENSOR | MON_DTS, {"kestrel_board_sensor_temperature_celsius", "kestrel_dts_temperature_celsius"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        std::set<std::string> got = names(monitor_metrics(*s, c.mask, 2));
        for (auto &n : c.present)
            EXPECT_TRUE(got.count(n)) << n;
        for (auto &n : c.absent)
            EXPECT_FALSE(got.count(n)) << n;
    }

    // Samples follow what the cycle read: the graphics clocks only, the
    // memory planes only with their bit, enabled rails only.
    auto f = monitor_metrics(*s, MON_GFX_FREQ | MON_GFX_POWER | MON_VR_ON | MON_VR_IOUT, 2);
    EXPECT_NE(find(f, "kestrel_clock_frequency_hertz", "gfxclk"), nullptr);
    EXPECT_EQ(find(f, "kestrel_clock_frequency_hertz", "socclk"), nullptr);
    EXPECT_NE(find(f, "kestrel_plane_power_watts", "GFX"), nullptr);
    EXPECT_EQ(find(f, "kestrel_plane_power_watts", "MEM_AB"), nullptr);
    ASSERT_NE(find(f, "kestrel_regulator_output_current_amperes", "vr0_1"), nullptr);
    EXPECT_EQ(find(f, "kestrel_regulator_output_current_amperes", "vr1_0"), nullptr); // disabled rail
    EXPECT_EQ(find(f, "kestrel_regulator_output_current_amperes", "vr0_1")->labels[1].second, "VDDCR_SOC");
}

TEST(MonitorMetrics, BaseUnitsAndFailedReadings)
{
    auto s = snapshot();
    auto f = monitor_metrics(*s, MON_FREQ_ANY | MON_HOTSPOT | MON_MEM_ALL | MON_POWER_ANY | MON_SENSOR |
                                     MON_VR_ON | MON_VR_TEMP | MON_VR_IOUT | MON_EXT_DIODE | MON_RDI_ALL,
                             2);
    struct Case {
        const char *name, *key;
        double want;
    } cases[] = {
        {"kestrel_clock_setting_hertz", "gfxclk", 1.5e9},
        {"kestrel_clock_frequency_hertz", "gfxclk", 1234.5e6},
        {"kestrel_clock_frequency_hertz", "socclk", 425.25e6},
        {"kestrel_clock_deep_sleep", "socclk", 1},
        {"kestrel_hotspot_celsius", "", 61.5},
        {"kestrel_diode_temperature_celsius", "rdi0l0", 60.5},
        {"kestrel_memory_temperature_celsius", "mem0", 48},
        {"kestrel_plane_voltage_volts", "SOC", 0.85}, // the shown decimal, not 0.8500000238
        {"kestrel_plane_current_amperes", "MEM_CD", 40},
        {"kestrel_plane_power_watts", "SOC", 17},
        {"kestrel_board_power_watts", "", 330.25},
        {"kestrel_regulator_temperature_celsius", "vr0_1", 41},
        {"kestrel_regulator_output_current_amperes", "vr0_0", 100},
        {"kestrel_board_sensor_temperature_celsius", "0", 33.5},
        {"kestrel_external_diode_temperature_celsius", "extdiode2", 47.25},
        {"kestrel_monitor_sequence", "", 7},
    };
    for (const Case &c : cases) {
        const metric_sample *m = find(f, c.name, c.key);
        ASSERT_NE(m, nullptr) << c.name << " " << c.key;
        EXPECT_TRUE(m->valid) << c.name << " " << c.key;
        EXPECT_EQ(m->value, c.want) << c.name << " " << c.key;
    }
    // A stack without a valid sensor, a failed sensor channel, a value that
    // is no number, a failed regulator reading (not the same rail's other
    // one), a remote diode without a valid reading and an external diode
    // without a measurement are kept, marked as not read.
    for (auto [name, key] : {std::pair{"kestrel_memory_temperature_celsius", "mem1"},
                             std::pair{"kestrel_regulator_output_current_amperes", "vr0_1"},
                             std::pair{"kestrel_diode_temperature_celsius", "rdi0l1"},
                             std::pair{"kestrel_external_diode_temperature_celsius", "extdiode1"},
                             std::pair{"kestrel_board_sensor_temperature_celsius", "1"},
                             std::pair{"kestrel_board_sensor_temperature_celsius", "2"}}) {
        const metric_sample *m = find(f, name, key);
        ASSERT_NE(m, nullptr) << name << " " << key;
        EXPECT_FALSE(m->valid) << name << " " << key;
    }
}

TEST(MonitorMetrics, JsonLineHasTheMetricNamesAndNullForFailedReadings)
{
    auto s = snapshot();
    auto f = monitor_metrics(*s, MON_GFX_FREQ | MON_HOTSPOT | MON_MEM_ALL | MON_SENSOR, 2);
    metric_target t{"0000:07:00.0", "BOARD \"A\"\\1"};
    std::string line = monitor_json_line(*s, f, t);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one object per line";
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["time"], "2026-01-02 03:04:05.678");
    EXPECT_EQ(j["device"], "0000:07:00.0");
    EXPECT_EQ(j["board"], t.board);
    EXPECT_EQ(j["kestrel_hotspot_celsius"], 61.5);
    EXPECT_EQ(j["kestrel_clock_frequency_hertz"]["gfxclk"], 1234.5e6);
    EXPECT_EQ(j["kestrel_memory_temperature_celsius"]["mem0"], 48);
    EXPECT_TRUE(j["kestrel_memory_temperature_celsius"]["mem1"].is_null());
    EXPECT_TRUE(j["kestrel_board_sensor_temperature_celsius"]["1"].is_null());
    EXPECT_TRUE(j["kestrel_board_sensor_temperature_celsius"]["2"].is_null());
    // The memory hotspot of the stacks read; with no stack that has a valid
    // sensor there is none, not 0 degrees.
    const uint32_t mem = MON_MEM_HOTSPOT | MON_MEM_ALL;
    auto some = nlohmann::json::parse(monitor_json_line(*s, monitor_metrics(*s, mem, 2), t));
    EXPECT_EQ(some["kestrel_memory_hotspot_celsius"], 48);
    s->temp.mem[0] = 0;
    s->temp.mem_hotspot = 0;
    auto none = nlohmann::json::parse(monitor_json_line(*s, monitor_metrics(*s, mem, 2), t));
    EXPECT_TRUE(none["kestrel_memory_hotspot_celsius"].is_null());
    EXPECT_TRUE(none["kestrel_memory_temperature_celsius"]["mem0"].is_null());
    // Every family by its name, nothing else beside the three labels.
    std::set<std::string> keys;
    for (auto &[k, v] : j.items())
        keys.insert(k);
    std::set<std::string> want = names(f);
    want.insert({"time", "device", "board"});
    EXPECT_EQ(keys, want);
}

TEST(MonitorMetrics, ExpositionTextEscapesLabelsAndLeavesOutFailedReadings)
{
    monitor_prom_set_module(KESTREL_PROM_MODULE_BIN);
    auto s = snapshot();
    auto f = monitor_metrics(*s, MON_HOTSPOT | MON_MEM_ALL | MON_SENSOR, 2);
    std::string text, why;
    ASSERT_TRUE(monitor_prom_text(f, {"0000:07:00.0", "BOARD \"A\"\\1"}, &text, &why)) << why;
    EXPECT_NE(text.find("# HELP kestrel_hotspot_celsius "), std::string::npos) << text;
    EXPECT_NE(text.find("# TYPE kestrel_hotspot_celsius gauge\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kestrel_hotspot_celsius{device=\"0000:07:00.0\",board=\"BOARD \\\"A\\\"\\\\1\"} 61.5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("stack=\"mem0\"} 48\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("stack=\"mem1\""), std::string::npos) << text;
    EXPECT_NE(text.find("channel=\"0\"} 33.5\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("channel=\"1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("channel=\"2\""), std::string::npos) << text;
    EXPECT_EQ(text.find("NaN"), std::string::npos) << text;
}
