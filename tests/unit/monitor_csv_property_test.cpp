// The monitor's CSV log as a file, for random settings: whatever the mask,
// the mini-output switch, the controller and rail counts and the values a
// cycle holds (negative, huge, not a number), every row the log writes has
// as many fields as its header. Fixed seeds: a failure names its case and
// comes back on the next run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "monitor-csv.h"
#include "support/run.h"
#include "support/spawn.h"

namespace {
// Fields of one line as a CSV reader sees them (the log never quotes).
size_t fields(const std::string &line)
{
    return (size_t)std::count(line.begin(), line.end(), ',') + 1;
}

// huge: every value at the float's largest, the longest text "%f" gives.
float random_value(std::mt19937 &rng, bool huge)
{
    if (huge)
        return -std::numeric_limits<float>::max();
    switch (rng() % 6) {
    case 0:
        return -(float)(rng() % 100000) / 7.0f;
    case 1:
        return std::numeric_limits<float>::max(); // "%f" spells out 39 digits
    case 2:
        return std::nanf("");
    case 3:
        return -std::numeric_limits<float>::infinity();
    default:
        return (float)(rng() % 100000) / 3.0f;
    }
}

// A cycle's readings with random values in every field the log can show.
void fill(monitor_snapshot *s, std::mt19937 &rng, int seq, bool huge)
{
    auto f = [&](float *v, int n) {
        for (int i = 0; i < n; i++)
            v[i] = random_value(rng, huge);
    };
    snprintf(s->stamp, sizeof(s->stamp), "[2026-12-21 04:%02d:%02d.%03d]", seq % 60, (seq * 7) % 60, seq % 1000);
    s->dev = (int)(rng() % 8);
    s->seq = seq;
    f(s->clk.setting, MON_CLOCKS);
    f(s->clk.trace, MON_CLOCKS);
    f(&s->temp.hotspot, 1);
    f(&s->temp.hotspot_max, 1);
    f(s->temp.rdi, MON_RDIS);
    f(s->temp.ext, MON_EXT_DIODES);
    f(s->temp.sensor, 3);
    for (int i = 0; i < MON_RDIS; i++)
        s->temp.rdi_z[i] = (uint32_t)rng();
    for (int i = 0; i < MON_EXT_DIODES; i++)
        s->temp.ext_z[i] = (uint32_t)rng();
    for (int i = 0; i < MON_MEMS; i++)
        s->temp.mem[i] = (int)rng();
    s->temp.mem_hotspot = (int)rng();
    f(s->pm.v_set, MON_PLANES);
    f(s->pm.v_tel, MON_PLANES);
    f(s->pm.current, MON_PLANES);
    f(s->pm.chip_power, MON_PLANES);
    f(&s->pm.chip_power_total, 1);
    f(&s->pm.board_power_total, 1);
    f(s->vr.temperature, MON_RAILS);
    f(s->vr.current_out, MON_RAILS);
    f(s->dts.temp, MON_DTS_SENSORS);
}
} // namespace

TEST(MonitorCsvProperty, EveryRowHasTheHeadersFieldCount)
{
    TempDir dir;
    std::string path = dir.path() + "/log.csv";
    for (uint32_t seed : {1u, 19u, 2026u}) {
        std::mt19937 rng(seed);
        for (int n = 0; n < 60; n++) {
            monitor_config cfg;
            cfg.monitor_mask = rng() & 0xFFFFFFF;
            cfg.mini_output = rng() % 2;
            uint32_t working = monitor_working_mask(cfg);
            int mcs = (int)(rng() % (MON_MEMS + 1));
            uint32_t rails = rng() % (MON_RAILS + 1);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << n << " mask 0x" << std::hex
                                            << cfg.monitor_mask << " mini " << cfg.mini_output << std::dec
                                            << " mcs " << mcs << " rails " << rails);
            monitor_csv csv;
            ASSERT_EQ(create_csv_file(&csv, path.c_str(), working, mcs, rails), 0);
            auto s = std::make_unique<monitor_snapshot>();
            std::string sid = "S" + std::to_string(rng() % 100000);
            s->sid = sid.c_str();
            for (int row = 0; row < 3; row++) {
                fill(s.get(), rng, row, row == 2 && n % 4 == 0);
                save_csv_file(&csv, s.get());
            }
            ASSERT_EQ(close_csv_file(&csv), 0);

            std::istringstream in(read_file(path));
            std::vector<std::string> lines;
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            ASSERT_EQ(lines.size(), 4u);
            for (size_t i = 1; i < lines.size(); i++)
                ASSERT_EQ(fields(lines[i]), fields(lines[0])) << lines[0] << "\n" << lines[i];
            // Every line ends in a comma: one empty field past the last column.
            for (const std::string &l : lines)
                ASSERT_EQ(l.back(), ',');
        }
    }
}
