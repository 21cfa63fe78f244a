// Unpacking PSM result words into the measurement record.
#include <gtest/gtest.h>

#include "libsmu/hw/misc/psm.h"

namespace {

uint32_t word(uint32_t avg, uint32_t ext) { return (avg << 15) | (ext << 1); }

TEST(PsmUnpack, AveragesExtremesAndSummaries)
{
    uint32_t w[PSM_SENSORS], rec[PSM_RECORD_ENTRIES];
    const uint32_t clkb[2] = {0x3FFF0000u | 0xFFFF, 0x40010000u};
    for (auto &x : w)
        x = 0x00198032; // average 0x33, extreme 0x19, bit 0 and the top bits ignored
    w[3] |= 0xE0000001u;
    psm_unpack(1, w, clkb, rec, 1);
    EXPECT_EQ(rec[0], 51u);
    EXPECT_EQ(rec[15], 25u);
    EXPECT_EQ(rec[3], 51u);
    EXPECT_EQ(rec[30], 51u);
    EXPECT_EQ(rec[133], 25u);
    EXPECT_EQ(rec[142], 0x3FFFu);
    EXPECT_EQ(rec[143], 1u);

    // SoC: averages 100..114, extremes all 100; graphics: averages 10 + k.
    for (int k = 0; k < PSM_SOC_SENSORS; k++)
        w[k] = word(100 + (uint32_t)k, 100);
    for (int k = 0; k < PSM_GFX_SENSORS; k++)
        w[PSM_SOC_SENSORS + k] = word(10 + (uint32_t)k, 3 * (uint32_t)k + 1);
    struct {
        int max_mode;
        uint32_t summary[8];
    } rows[] = {
        // mean and extreme of: SoC averages, SoC extremes, graphics averages, graphics extremes
        {1, {107, 114, 100, 100, 35, 61, 77, 154}},
        {0, {107, 100, 100, 100, 35, 10, 77, 1}},
    };
    for (auto &r : rows) {
        psm_unpack(r.max_mode, w, clkb, rec, 1);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(rec[PSM_REC_SUMMARY + i], r.summary[i]) << "mode " << r.max_mode << " entry " << 134 + i;
    }
    // Without the summary the entries stay zero, whatever the record held.
    for (auto &x : rec)
        x = 0xAAAAAAAA;
    psm_unpack(1, w, clkb, rec, 0);
    for (int i = PSM_REC_SUMMARY; i < PSM_REC_CLKB0; i++)
        EXPECT_EQ(rec[i], 0u) << i;
    EXPECT_EQ(rec[PSM_REC_SOC_AVG + 14], 114u);
}

} // namespace
