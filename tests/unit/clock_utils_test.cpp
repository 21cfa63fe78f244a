// Clock arithmetic as exact single-precision results: the register codes,
// the multiplier and divider choice, its limits and its reports.
#include <gtest/gtest.h>

#include <cmath>

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "support/debug_capture.h"

// Codes 1 to 64 step the divider by 0.25, up to 96 by 0.5 and up to 126 by 1, so 65 is 16.5 and 97
// is 33. From 127 on it is 128 whatever the code, and code 0 has no divider and gives -1.
TEST(ClockCodes, DidToDivider)
{
    struct {
        uint32_t did;
        float div;
    } cases[] = {
        {0, -1.0f},  {1, 0.25f},  {6, 1.5f},   {63, 15.75f}, {64, 16.0f},   {65, 16.5f},
        {96, 32.0f}, {97, 33.0f}, {126, 62.0f}, {127, 128.0f}, {200, 128.0f}, {0xFFFFFFFF, 128.0f},
    };
    for (auto &c : cases)
        EXPECT_EQ(did2divider(c.did), c.div) << c.did;
}

// The input is the divider times 256, and code 6 (1.5) is the floor. Up to 16 the result is an
// even code: 448 is 1.75, code 7, and becomes 8. Above that odd codes appear and the value is cut,
// not rounded: 8191 is just under 32 and gives 95.
TEST(ClockCodes, Div256ToDid)
{
    struct {
        uint32_t v, did;
    } cases[] = {
        {0, 6},       {383, 6},    {448, 8},     {4095, 64},   {4096, 64},
        {4224, 65},   {8191, 95},  {8192, 96},   {16128, 127}, {16384, 127},
        {1u << 20, 127}, {0xFFFFFFFF, 127},
    };
    for (auto &c : cases)
        EXPECT_EQ(div256_to_did(c.v), c.did) << c.v;
}

TEST(ClockCodes, FbmultWord)
{
    // The fraction is written in 1/65535 and read in 1/65536.
    EXPECT_EQ(fid2fbmult(37.5f), 0x7FFF0025u);
    // 0.5 * 65535 is cut to 32767 (0x7FFF), and 32767 / 65536 reads back a little low. The same
    // loss explains the hexadecimal float results in the setting tests.
    EXPECT_EQ(fbmult2fid(0x7FFF0025u), 37.49998474121094f);
    EXPECT_EQ(fbmult2fid(0x7FFF1025u), 18.74999237060547f); // exponent 1 halves it
    EXPECT_EQ(fid2fbmult(30.0f), 0x1Eu);
    // Bits 9-11 are ignored on reading.
    EXPECT_EQ(fbmult2fid(0x0E1Eu), fbmult2fid(0x1Eu));
    // Nothing out of range reaches a register as a wild conversion.
    EXPECT_EQ(fid2fbmult(-3.0f), 0u);
    EXPECT_EQ(fid2fbmult(NAN), 0u);
    EXPECT_EQ(caculate_frequency(0x1E, 0, 0.1f), 0.1f); // DID 0: the reference itself
    // 30 * 0.1 GHz is 3 GHz, and DID 8 divides by 2.
    EXPECT_EQ(caculate_frequency(0x1E, 8, 0.1f), 1.5f);
}

// The register word holds the fraction in its top half. The key puts the integer part (0x25) above
// the fraction (0x7FFF), so that a larger multiplier has a larger key.
TEST(ClockCodes, CompareKeyIgnoresExponent)
{
    EXPECT_EQ(fbmult_key(0x7FFF0025u), 0x257FFFu);
    EXPECT_EQ(fbmult_key(0x7FFF3025u), 0x257FFFu);
}

// Below 1.5 GHz the VCO is 2.9995 GHz + f/2: for 1 GHz that is 3.4995 GHz, or 34.995 times the
// reference, hence integer part 0x22 and not 0x23.
TEST(ClockSetting, SeedMultiplier)
{
    struct {
        float f, fref;
        uint32_t w;
    } cases[] = {
        {1.5f, 0.1f, 0x1E},        // VCO 2f from 1.5 GHz up
        {2.0f, 0.1f, 0x28},        //
        {1.0f, 0.1f, 0xFEB70022},  // about 3 GHz + f/2 below
        {0.1f, 0.1f, 0x7EB7001E},  //
        {1.5f, 0.05f, 0x3C},       // a 50 MHz reference doubles the multiplier
        {1.0f, 0.05f, 0xFD6F0045}, //
    };
    for (auto &c : cases)
        EXPECT_EQ(generate_fbmult(c.f, c.fref), c.w) << c.f << " " << c.fref;
}

// Each row can be checked by hand as multiplier * fref / divider: 0x23 is 35, code 14 divides by
// 3.5, and 3.5 GHz / 3.5 gives 1 GHz. With a ratio of 0.02, 30 would sink to 29.4, so 1.5 GHz
// moves to divider 2.5 and multiplier 37.5.
TEST(ClockSetting, GenerateClockSetting)
{
    struct {
        float f, fref, ss;
        uint32_t w, did;
        float real;
    } cases[] = {
        {1.0f, 0.1f, 0.0f, 0x23, 14, 1.0f},
        {1.5f, 0.1f, 0.0f, 0x1E, 8, 1.5f},
        {0.1f, 0.1f, 0.0f, 0x7FFF001E, 93, 0x1.99998cp-4f},
        {2.1f, 0.1f, 0.0f, 0xFFFE0029, 8, 0x1.0cccc0p+1f},
        {1.2f, 0.1f, 0.0f, 0x24, 12, 1.2f},
        {0.3f, 0.05f, 0.0f, 0x3F, 42, 0x1.333334p-2f},
        // FID 30 would fall below 30 in the sweep: the next divider up.
        {1.5f, 0.1f, 0.02f, 0x7FFF0025, 10, 0x1.7ffff6p+0f},
        {0.5f, 0.1f, 0.02f, 0x7FFF0020, 26, 0x1.fffff2p-2f},
        // The ratio is held to 0 ... 0.03.
        {1.5f, 0.1f, 0.03f, 0x7FFF0025, 10, 0x1.7ffff6p+0f},
        {1.5f, 0.1f, 0.05f, 0x7FFF0025, 10, 0x1.7ffff6p+0f},
        {1.5f, 0.1f, -0.01f, 0x1E, 8, 1.5f},
    };
    for (auto &c : cases) {
        uint32_t w = 0, did = 0;
        // The return value is the frequency the two codes really produce, which may lie a few
        // float steps below the request.
        float real = generate_clock_setting(&w, &did, c.f, c.fref, c.ss);
        EXPECT_EQ(w, c.w) << c.f << " " << c.fref << " " << c.ss;
        EXPECT_EQ(did, c.did) << c.f << " " << c.fref << " " << c.ss;
        EXPECT_EQ(real, c.real) << c.f << " " << c.fref << " " << c.ss;
    }
    // Null outputs are skipped.
    EXPECT_EQ(generate_clock_setting(nullptr, nullptr, 1.0f, 0.1f, 0.0f), 1.0f);
}

// The even flag fixes the parity of the divider code, and the multiplier makes up the difference:
// 2.1 GHz takes code 8 (2.0) with 42, or code 7 (1.75) with 36.75. Code 127 is the exception, used
// for either parity, because code 126 divides by only 62.
TEST(ClockSetting, GenerateGfxclockSetting)
{
    struct {
        bool even;
        float f, fref, ss;
        uint32_t w, did;
        float real;
    } cases[] = {
        {true, 1.0f, 0.1f, 0.0f, 0x1E, 12, 1.0f},
        {false, 1.0f, 0.1f, 0.0f, 0x7FFF0020, 13, 0x1.fffff2p-1f}, // divider 3.25
        // Even codes: dividers 2.0, 2.5, 3.0, ...; odd codes 1.75, 2.25, ...
        {true, 2.1f, 0.1f, 0.0f, 0xFFFE0029, 8, 0x1.0cccc0p+1f},
        {false, 2.1f, 0.1f, 0.0f, 0xBFFF0024, 7, 0x1.0cccc6p+1f},
        {true, 0.3f, 0.1f, 0.0f, 0x1E, 40, 0x1.333334p-2f},
        {false, 0.3f, 0.1f, 0.0f, 0xBFFF001E, 41, 0x1.33332ap-2f},
        {true, 0.1f, 0.1f, 0.0f, 0x1E, 92, 0x1.99999ap-4f},
        // The sweep's floor raises the smallest VCO to 30 x fref / (1 - ss).
        {true, 1.5f, 0.1f, 0.03f, 0x7FFF0025, 10, 0x1.7ffff6p+0f},
        {false, 1.5f, 0.1f, 0.03f, 0xBFFF0021, 9, 0x1.7ffff6p+0f},
        // The last code divides by 128.
        {true, 0.0234375f, 0.1f, 0.0f, 0x1E, 127, 0.0234375f},
        {false, 0.025f, 0.1f, 0.0f, 0x20, 127, 0x1.99999ap-6f},
    };
    for (auto &c : cases) {
        uint32_t w = 0, did = 0;
        float real = generate_gfxclock_setting(&w, &did, c.even, c.f, c.fref, c.ss);
        EXPECT_EQ(w, c.w) << c.even << " " << c.f << " " << c.ss;
        EXPECT_EQ(did, c.did) << c.even << " " << c.f << " " << c.ss;
        EXPECT_EQ(real, c.real) << c.even << " " << c.f << " " << c.ss;
    }
}

// The multiplier stays at 30 (3 GHz) and only the divider moves, until the output is no longer
// well above the request: for 1.4 GHz, 2.0 gives 1.5 GHz and 2.5 gives 1.2 GHz.
TEST(ClockSetting, DidSearch)
{
    struct {
        float f;
        uint32_t did;
    } cases[] = {
        {1.4f, 10},           // divider 2.0 lies 7 % above: two codes on
        {3.0f / 16.4f, 65},   // one code at a time above 16
        {3.0f / 128.0f, 127}, // the largest divider
    };
    for (auto &c : cases)
        EXPECT_EQ(generate_did(0x1E, c.f, 0.1f), c.did) << c.f;
}

// Both odd requests end at divider 3.0 and 1 GHz: 1.04 is 40 MHz away and silent, 1.06 is 60 MHz
// away and reported.
TEST(ClockSetting, DfsSettingWarnsWhenOffBy50MHz)
{
    struct {
        float f;
        uint32_t did;
        bool warned;
    } cases[] = {{1.04f, 12, false}, {1.06f, 12, true}, {1.0f, 12, false}};
    for (auto &c : cases) {
        uint32_t did = 0;
        // The warning goes to stdout, so the capture has to start before the call.
        testing::internal::CaptureStdout();
        EXPECT_EQ(generate_clock_dfs_setting(0x1E, &did, c.f, 0.1f), 1.0f);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(did, c.did);
        char want[96];
        snprintf(want, sizeof(want), "Warning Request: final_freq 1.00 != req_freq %3.2f\n", (double)c.f);
        EXPECT_EQ(out, c.warned ? std::string(want) : "") << c.f;
    }
}

// EXPECT_EXIT runs each call in a child process and matches the pattern against its stderr, so the
// exit does not end the test run.
TEST(ClockSettingDeath, RangeReportsEndTheProcess)
{
    // A 50 MHz reference puts the multiplier at 39.8, above 30, so only the VCO range can be what
    // fails.
    EXPECT_EXIT(generate_fbmult_direct(1.99f, 0.05f), testing::ExitedWithCode(255),
                "\\[CRITICAL\\]:Error Requset: vco = fid \\* fref must be in +range\\(2.0Ghz~5.0Ghz\\)\\(  2hz\\)");
    EXPECT_EXIT(generate_fbmult_direct(5.01f, 0.1f), testing::ExitedWithCode(255), "range\\(2.0Ghz~5.0Ghz\\)");
    // The reverse case: 2.9 GHz is inside the VCO range, but the multiplier is 29.
    EXPECT_EXIT(generate_fbmult_direct(2.9f, 0.1f), testing::ExitedWithCode(255),
                "\\[CRITICAL\\]:Error Request: fid must be >= 30\\(29.00\\)");
    // Below the last divider's output: reported, not searched for ever.
    EXPECT_EXIT(generate_did(0x1E, 0.02f, 0.1f), testing::ExitedWithCode(255),
                "\\[CRITICAL\\]:Error Request: freq 20.00Mhz is below the lowest dfs output\\(23.44Mhz\\)");
    // Zero has a report of its own, apart from the one for a frequency that is merely too low.
    EXPECT_EXIT(generate_did(0x1E, 0.0f, 0.1f), testing::ExitedWithCode(255), "freq must be > 0");
    EXPECT_EXIT(generate_gfxclock_setting(nullptr, nullptr, true, 0.02f, 0.1f, 0.0f), testing::ExitedWithCode(255),
                "freq 20.00Mhz is too low");
    EXPECT_EXIT(generate_clock_setting(nullptr, nullptr, 0.01f, 0.1f, 0.0f), testing::ExitedWithCode(255),
                "below the lowest dfs output");
}

// The limits themselves are allowed: 2.0 GHz and 5.0 GHz for the VCO, and exactly 30 for the
// multiplier.
TEST(ClockSetting, LimitsAccepted)
{
    EXPECT_EQ(generate_fbmult_direct(2.0f, 0.05f), 0x28u);
    EXPECT_EQ(generate_fbmult_direct(5.0f, 0.1f), 0x32u);
    EXPECT_EQ(generate_fbmult_direct(3.0f, 0.1f), 0x1Eu);
}

TEST(ClockSetting, DebugLineNamesTheModule)
{
    std::string out = stdout_with_debug("0x2", [] { generate_clock_setting(nullptr, nullptr, 1.0f, 0.1f, 0.0f); });
    // The prefix and the rest of the line are searched for separately, so whatever stands after
    // the plus sign is left open.
    EXPECT_NE(out.find("[DEBUG:libsmu/hw/clock/clock_utils +"), std::string::npos) << out;
    EXPECT_NE(out.find(":generate_clock_setting]: Request : freq 1000.000000MHZ, vco 3500.000000Mhz, real "
                       "1000.000000MHZ fbmult 0x00000023(int 35 frac 0 fid = 35.000000) did 0xe(div 3.500000)\n"),
              std::string::npos)
        << out;
}

// memclk at 14 is the last known index; 15 already gives the unknown name.
TEST(ClockNames, TableNamesMemclkAndUnknown)
{
    EXPECT_STREQ(get_clock_name(0), "gfxclk");
    EXPECT_STREQ(get_clock_name(8), "waflclk");
    EXPECT_STREQ(get_clock_name(13), "gfxmpclk");
    EXPECT_STREQ(get_clock_name(14), "memclk");
    EXPECT_STREQ(get_clock_name(15), "unkown");
    EXPECT_EQ(compare_fbmult(0x7FFF0025, 0x25), 1);
    EXPECT_EQ(compare_fbmult(0x25, 0x7FFF0025), -1);
    // The words differ only in the exponent bits, which do not count, so they compare as equal.
    EXPECT_EQ(compare_fbmult(0x1025, 0x25), 0);
}
