// The thermal-handler client's pure parts: sites and ports, the set request
// text, the framed receive and the strict reply parser, the control loop's
// set-point limits and the stable-reading counter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "ks_thermo.h"
#include "ks_thermo_client.h"
#include "support/fake_clock.h"
#include "support/run.h"
#include "support/spawn.h"

TEST(ThermoSites, PortAndPartnerOfEverySiteAndTheRefusedOnes)
{
    struct {
        long given;
        int site, partner, port;
    } cases[] = {
        {1, 1, 2, 5001},    {2, 2, 1, 5001},    {5, 5, 6, 5003},    {6, 6, 5, 5003},   {20, 20, 19, 5010},
        {21, 22, 21, 5011}, {22, 22, 21, 5011}, {23, 23, 24, 5012}, {24, 24, 23, 5012}, {121, 22, 21, 5011},
        {103, 3, 4, 5002},
    };
    for (auto &c : cases) {
        thermo_site s;
        ASSERT_EQ(thermo_site_lookup(c.given, &s), 0) << c.given;
        EXPECT_EQ(s.site, c.site) << c.given;
        EXPECT_EQ(s.partner, c.partner) << c.given;
        EXPECT_EQ(s.port, c.port) << c.given;
    }
    for (long refused : {0L, 25L, 99L, 100L, 125L, -1L, -5L, -101L}) {
        thermo_site s;
        EXPECT_EQ(thermo_site_lookup(refused, &s), -1) << refused;
    }
}

TEST(ThermoSites, AddressMustBeDottedIpv4)
{
    thermo_client_reset();
    EXPECT_STREQ(server_ip_addr, "127.0.0.1"); // the build's default
    EXPECT_EQ(thermo_set_address("127.0.0.9"), 0);
    EXPECT_STREQ(server_ip_addr, "127.0.0.9");
    for (const char *bad : {"localhost", "127.0.0", "127.0.0.256", "", "127.0.0.1 ", "1234567890123456789",
                            "::1", "127.0.0.1.5"})
        EXPECT_EQ(thermo_set_address(bad), -1) << bad;
    EXPECT_STREQ(server_ip_addr, "127.0.0.9");
    thermo_client_reset();
}

TEST(ThermoRequests, SetPointTextForNegativeAndPositiveTemperatures)
{
    struct {
        int site;
        float t;
        const char *text;
    } cases[] = {
        {3, -12.5f, "<<SET_ATC_TEMP_03_N0125>>"}, {3, 85.0f, "<<SET_ATC_TEMP_03_P0850>>"},
        {24, 0.0f, "<<SET_ATC_TEMP_24_P0000>>"},  {1, -35.0f, "<<SET_ATC_TEMP_01_N0350>>"},
        {12, 105.0f, "<<SET_ATC_TEMP_12_P1050>>"}, {7, 0.7f, "<<SET_ATC_TEMP_07_P0007>>"},
        {2, -0.05f, "<<SET_ATC_TEMP_02_N0000>>"},
    };
    for (auto &c : cases) {
        char buf[64];
        int n = thermo_set_request(buf, sizeof(buf), c.site, c.t);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), c.text) << c.t;
    }
    char buf[64];
    for (float t : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(thermo_set_request(buf, sizeof(buf), 3, t), -1);
}

TEST(ThermoReplies, StrictParse)
{
    struct {
        std::string text;
        int ok;
        int site;
        float t;
    } cases[] = {
        {"<<ATC_TEMP_03_25.4>>", 0, 3, 25.4f},
        {"<<ATC_TEMP_3_-12.500000>>", 0, 3, -12.5f},
        {"<<ATC_TEMP_24_+7>>", 0, 24, 7.0f},
        {"<<ATC_TEMP_99_.5>>", 0, 99, 0.5f}, // the site is not compared with the request
        {"<<ATC_TEMP_03_2.>>", 0, 3, 2.0f},
        {"<<ATC_TEMP_03_nan>>", -1, 0, 0},
        {"<<ATC_TEMP_03_inf>>", -1, 0, 0},
        {"<<ATC_TEMP_03_-inf>>", -1, 0, 0},
        {"<<ATC_TEMP_03_1e39>>", -1, 0, 0},
        {"<<ATC_TEMP_03_" + std::string(45, '9') + ">>", -1, 0, 0}, // beyond a float
        {"<<ATC_TEMP_03_0x1p3>>", -1, 0, 0},
        {"<<ATC_TEMP_03_ 25.4>>", -1, 0, 0},
        {"<<ATC_TEMP_03_25.4 >>", -1, 0, 0},
        {"<<ATC_TEMP_03_25.4x>>", -1, 0, 0},
        {"<<ATC_TEMP_03_>>", -1, 0, 0},
        {"<<ATC_TEMP_03_.>>", -1, 0, 0},
        {"<<ATC_TEMP__25.4>>", -1, 0, 0},
        {"<<ATC_TEMP_x3_25.4>>", -1, 0, 0},
        {"<<ATC_TEMP_1234567890_25.4>>", -1, 0, 0},
        {"<<ATC_TEMP_03_2", -1, 0, 0}, // cut at the buffer's end
        {"<<ATC_TEMP_03_25.4", -1, 0, 0},
        {std::string("<<ATC_TEMP_03_2\0.4>>", 20), -1, 0, 0},
        {"<<ATC_SET_TEMP_03_25.4>>", -1, 0, 0},
        {"<<atc_temp_03_25.4>>", -1, 0, 0},
    };
    for (auto &c : cases) {
        int site = -7;
        float t = -7.0f;
        EXPECT_EQ(thermo_parse_temp_reply(c.text.data(), c.text.size(), "<<ATC_TEMP_", &site, &t), c.ok) << c.text;
        if (c.ok == 0) {
            EXPECT_EQ(site, c.site) << c.text;
            EXPECT_FLOAT_EQ(t, c.t) << c.text;
        } else {
            EXPECT_EQ(t, -7.0f) << c.text; // nothing written on a refusal
        }
    }
    EXPECT_TRUE(thermo_set_confirmed("<<SET_ATC_TEMP_OK>>", 19));
    EXPECT_TRUE(thermo_set_confirmed("<<SET_ATC_TEMP_OK_03_P0850", 23)); // cut: the beginning decides
    EXPECT_FALSE(thermo_set_confirmed("<<SET_ATC_TEMP_NG>>", 19));
    EXPECT_FALSE(thermo_set_confirmed("<<SET_ATC_TEMP_O", 16));
}

namespace {

// Bytes handed out in chunks of the given sizes (the last size repeats).
struct Chunks {
    std::string data;
    std::vector<size_t> sizes;
    size_t pos = 0, next = 0;
};

ssize_t from_chunks(void *ctx, char *buf, size_t n)
{
    Chunks &c = *static_cast<Chunks *>(ctx);
    if (c.pos >= c.data.size())
        return 0;
    size_t want = c.sizes.empty() ? c.data.size() : c.sizes[std::min(c.next, c.sizes.size() - 1)];
    c.next++;
    size_t k = std::min({want, n, c.data.size() - c.pos});
    memcpy(buf, c.data.data() + c.pos, k);
    c.pos += k;
    return (ssize_t)k;
}

// Receives one temperature reply from data cut as sizes says: the value, or
// NAN when the client refuses the reply.
float receive(const std::string &data, const std::vector<size_t> &sizes)
{
    Chunks c{data, sizes};
    char buf[THERMO_BUF_SIZE];
    int n = thermo_receive_reply(buf, THERMO_TEMP_REPLY_MAX, from_chunks, &c);
    int site;
    float t;
    if (n < 0 || thermo_parse_temp_reply(buf, (size_t)n, "<<ATC_TEMP_", &site, &t) < 0)
        return NAN;
    return t;
}

std::vector<size_t> random_cuts(std::mt19937 &rng, size_t total)
{
    std::vector<size_t> sizes;
    std::uniform_int_distribution<size_t> d(1, 9);
    for (size_t sum = 0; sum < total; sum += sizes.back())
        sizes.push_back(d(rng));
    return sizes;
}

} // namespace

TEST(ThermoReplies, AnyChunkingWithJunkAndErrorReportsGivesTheSameValue)
{
    const std::string reply = "<<ATC_TEMP_03_25.400000>>";
    const std::string streams[] = {
        reply,
        "<<ERR_BUSY>>" + reply,
        "line noise\r\n" + reply,
        "noise<" + reply.substr(1) + "junk",
        "<<ERR_A>>x<<ERR_B>>>>" + reply + "<<ERR_AFTER>>",
        std::string("\0\0<<ERR_\0NUL>>", 14) + reply,
        std::string(300, '#') + reply, // junk longer than the buffer
        reply + "<<ATC_TEMP_03_99.0>>", // only the first reply counts
    };
    testing::internal::CaptureStdout();
    std::mt19937 rng(22);
    for (auto &s : streams) {
        EXPECT_FLOAT_EQ(receive(s, {}), 25.4f) << s;
        EXPECT_FLOAT_EQ(receive(s, {1}), 25.4f) << s;
        for (int i = 0; i < 200; i++)
            ASSERT_FLOAT_EQ(receive(s, random_cuts(rng, s.size())), 25.4f) << s;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("recv error message (<<ERR_BUSY>>)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recv error message (<<ERR_\\x00NUL>>)\n"), std::string::npos) << out;
}

TEST(ThermoReplies, FaultyStreamsAreRefusedWhateverTheChunking)
{
    const std::string streams[] = {
        "<<ATC_TEMP_03_" + std::string(300, '0') + "25.4>>", // cut at the buffer: would read 0.0
        "<<ATC_TEMP_03_25.4",                                // closed before ">>"
        std::string("<<ATC_TEMP_03_2\0", 16) + "5.4>>",
        "<<ATC_TEMP_03_nan>>",
        "<<ATC_TEMP_03_-inf>>",
        "<<ATC_TEMP_03_1e39>>",
        "<<ATC_SET_TEMP_03_25.4>>",
        "no frame at all",
        "<<ERR_ONLY>>",
        "",
    };
    testing::internal::CaptureStdout();
    std::mt19937 rng(7);
    for (auto &s : streams) {
        EXPECT_TRUE(std::isnan(receive(s, {}))) << s;
        EXPECT_TRUE(std::isnan(receive(s, {1}))) << s;
        for (int i = 0; i < 50; i++)
            ASSERT_TRUE(std::isnan(receive(s, random_cuts(rng, s.size() + 1)))) << s;
    }
    testing::internal::GetCapturedStdout();
}

TEST(ThermoLoop, SetPointLimits)
{
    // target 25 and limit 15: never above 10, never below -35.
    struct {
        float o, c, h, s;
        float want;
    } cases[] = {
        {20, 30, 5, 5, 5},          // hot chip: no more than the handler now
        {0, 31, 8, 8, 7},           // far too hot: down at most 1 C from the last set point
        {0, 26, 8, 8, 0},           // a little hot: as the controller says
        {0, 20, 5, 5, 4},           // cool chip: at most 1 C below the handler
        {9, 20, 5, 5, 6},           // cool chip: at most 1 C above the last set point
        {30, 20, 9.5f, 9.5f, 10},   // never above target - limit
        {-50, 30, -40, -40, -35},   // never below -35
        {NAN, 20, 5, 5, 5},         // no number: the last set point
        {INFINITY, 20, 5, 5, 5},
        {-INFINITY, 30, 5, 5, 5},
    };
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(thermo_limit_setpoint(c.o, c.c, c.h, c.s, 25.0f, 15.0f), c.want)
            << c.o << " " << c.c << " " << c.h << " " << c.s;
    // A cap below the floor leaves the floor.
    EXPECT_FLOAT_EQ(thermo_limit_setpoint(0, 20, 0, 0, -35.0f, 15.0f), -35.0f);
}

TEST(ThermoLoop, StableReadingCounter)
{
    struct step {
        float t;
        int count;
    };
    struct {
        const char *what;
        std::vector<step> steps;
    } cases[] = {
        {"ten stable readings after the first", {{25.0f, 0}, {25.1f, 1}, {24.9f, 2}, {25.2f, 3}, {25.0f, 4}}},
        {"a jump restarts from the new reading", {{25.0f, 0}, {25.1f, 1}, {25.7f, 0}, {25.8f, 1}}},
        {"within the reference but far from the target", {{31.0f, 0}, {31.0f, 0}, {29.8f, 0}, {29.9f, 1}}},
        {"no reading is ignored", {{25.0f, 0}, {25.1f, 1}, {99.98f, 1}, {999.0f, 1}, {-100.0f, 1}, {25.2f, 2}}},
        {"NaN never counts", {{25.0f, 0}, {NAN, 0}, {NAN, 0}, {25.0f, 1}}},
    };
    for (auto &c : cases) {
        thermo_stable st;
        for (auto &s : c.steps) {
            thermo_stable_step(&st, 25.0f, s.t);
            EXPECT_EQ(st.count, s.count) << c.what << " at " << s.t;
        }
    }
    thermo_stable st;
    int readings = 0;
    while (st.count < 10) {
        thermo_stable_step(&st, 25.0f, 25.0f);
        readings++;
    }
    EXPECT_EQ(readings, 11); // the first sets the reference
}

TEST(ThermoCycle, FileNamesAreNotCut)
{
    EXPECT_EQ(thermo_cycle_file_name("run", 7, 26.0f, -35.0f), "run-7-26to-35.csv");
    EXPECT_EQ(thermo_cycle_file_name("x", 101, 1.0f, 0.0f), "x-101-1to0.csv");
    std::string prefix(300, 'p');
    EXPECT_EQ(thermo_cycle_file_name(prefix.c_str(), 12, 1.0f, -20.0f), prefix + "-12-1to-20.csv");
}

namespace {

// A handler whose plate is at its set point at once, a read that fails now
// and then, and a chip that walks through ten temperatures.
struct CycleWorld {
    std::vector<std::pair<int, float>> sets;
    float plate = 25.0f;
    int handler_reads = 0, chip_reads = 0;
} world;

int world_set(int site, float t)
{
    world.sets.push_back({site, t});
    world.plate = t;
    return 0;
}

int world_read(int, float *t)
{
    if (++world.handler_reads % 7 == 0) {
        *t = THERMO_NO_READING;
        return -1;
    }
    *t = world.plate;
    return 0;
}

float world_chip(int mode)
{
    EXPECT_EQ(mode, THERMO_TRACE_HOTPOT);
    return 40.0f + (float)(world.chip_reads++ % 10);
}

} // namespace

TEST(ThermoCycle, HundredAndOneCyclesOfAThousandAndOneSteps)
{
    FakeDelayClock clock;
    thermo_cycle_io saved = thermo_cycle_io_ops;
    thermo_cycle_io_ops = {world_set, world_read, world_chip};
    world = CycleWorld();
    TempDir dir;
    // A long prefix: each cycle still has a file of its own.
    std::string base(150, 'r');
    std::string prefix = dir.path() + "/" + base;
    uint64_t start_us = FakeDelayClock::now_us;
    testing::internal::CaptureStdout();
    int r = test_handler(9, prefix.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    thermo_cycle_io_ops = saved;
    EXPECT_EQ(r, THERMO_CYCLES);
    // Each cycle waits 120 s at the hot set point, then a second a step.
    EXPECT_EQ(FakeDelayClock::now_us - start_us, (uint64_t)THERMO_CYCLES * (120 + THERMO_CYCLE_STEPS) * 1000000);
    ASSERT_EQ(world.sets.size(), 2u * THERMO_CYCLES);
    std::regex name_re(base + R"(-(\d+)-(1|26)to(0|-20|-35)\.csv)");
    std::map<int, std::string> files;
    DIR *d = opendir(dir.path().c_str());
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            files[std::regex_match(e->d_name, name_re) ? std::stoi(e->d_name + base.size() + 1) : -1] = e->d_name;
    closedir(d);
    ASSERT_EQ(files.size(), (size_t)THERMO_CYCLES);
    EXPECT_EQ(files.begin()->first, 1);
    EXPECT_EQ(files.rbegin()->first, THERMO_CYCLES);
    int chip = 0;
    for (auto &f : files) {
        int cycle = f.first;
        std::cmatch m;
        ASSERT_TRUE(std::regex_match(f.second.c_str(), m, name_re)) << f.second;
        float hot = std::stof(m[2]), cold = std::stof(m[3]);
        EXPECT_NE(out.find("file_name " + dir.path() + "/" + f.second + "\n"), std::string::npos);
        // The pair is set hot, then cold where 500 steps remain.
        EXPECT_EQ(world.sets[2 * (cycle - 1)], std::make_pair(9, hot)) << cycle;
        EXPECT_EQ(world.sets[2 * (cycle - 1) + 1], std::make_pair(9, cold)) << cycle;
        std::istringstream rows(read_file(dir.path() + "/" + f.second));
        std::string row;
        int i = 0;
        for (; std::getline(rows, row); i++) {
            float set = i < 501 ? hot : cold;
            char want[128];
            snprintf(want, sizeof(want), "%d, %f, %f, %f", i, set, 40.0f + (float)(chip++ % 10), set);
            ASSERT_EQ(row, want) << f.second;
        }
        EXPECT_EQ(i, THERMO_CYCLE_STEPS) << f.second;
    }
}
