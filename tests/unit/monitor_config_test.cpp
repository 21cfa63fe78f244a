#include <gtest/gtest.h>

#include "monitor.h"

TEST(MonitorMask, EffectiveMaskAddsTheMemoryListOnlyToTheDefault)
{
    EXPECT_EQ(monitor_effective_mask(MON_MASK_DEFAULT, false), 0xFFFu);
    EXPECT_EQ(monitor_effective_mask(0x20, true), 0x20u);
    EXPECT_EQ(monitor_effective_mask(MON_MASK_DEFAULT, true), 0xF7Fu);
}

TEST(MonitorMask, WorkingMask)
{
    struct {
        uint32_t mask;
        int mini;
        uint32_t want;
    } cases[] = {
        {0xFFF, 0, 0x1000FFF},
        {0xFFF, 1, 0xF5F},
        // the lists fold into their hotspots even when the hotspots were off
        {0x20 | 0x80, 1, 0x10 | 0x40},
        {0x200000 | 0x400000, 1, 0x400000},
        {0x1000000 | 0x8000000, 1, 0x8000000},
    };
    for (auto &c : cases) {
        monitor_config cfg;
        cfg.monitor_mask = c.mask;
        cfg.mini_output = c.mini;
        EXPECT_EQ(monitor_working_mask(cfg), c.want) << std::hex << c.mask << " mini " << c.mini;
    }
}

TEST(MonitorMask, HelpTableMatchesTheDefault)
{
    // The default holds every bit the help marks enable except the memory
    // list; each bit appears once and in rising order.
    uint32_t enabled = 0, prev = 0;
    for (auto &b : monitor_mask_bits()) {
        EXPECT_GT(b.bit, prev);
        EXPECT_EQ(b.bit & (b.bit - 1), 0u) << std::hex << b.bit;
        prev = b.bit;
        if (b.enabled)
            enabled |= b.bit;
    }
    EXPECT_EQ(enabled & ~MON_MEM_ALL, MON_MASK_DEFAULT);
    EXPECT_EQ(monitor_config{}.monitor_mask, MON_MASK_DEFAULT);
    EXPECT_EQ(monitor_config{}.interval, 10u);
}
