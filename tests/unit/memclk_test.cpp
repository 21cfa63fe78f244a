// Fabric and memory clock arithmetic: the fabric target of a memory clock
// and the preload word of a PLL's fabric C-state registers.
#include <gtest/gtest.h>

#include "libsmu/hw/clock/memclk.h"

TEST(Memclk, FabricTarget)
{
    struct Case {
        float f, fabric;
    } cases[] = {{1.0f, 1.2f}, {0.8f, 1.0f}, {1.5f, 1.2f}, {1.2f, 1.2f}, {0.1f, 0.3f}, {1.1f, 1.3f}};
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(memclk_fabric_target(c.f), c.fabric) << c.f;
}

TEST(Memclk, PreloadWord)
{
    // Bits 0-1 select the output (1 << index, outputs 0 and 1 only), bits 12
    // and 14 load multiplier and divider, bits 16-22 the DID, bit 31 valid.
    struct Case {
        uint32_t dfs_index, did, word;
    } cases[] = {{0, 14, 0x800E5001}, {1, 127, 0x807F5002}, {2, 8, 0x80085000}, {0, 0, 0x80005001}};
    for (auto &c : cases)
        EXPECT_EQ(fcstate_preload_word(c.dfs_index, c.did), c.word) << c.dfs_index << " " << c.did;
}
