// The per-snapshot register view: a value kept for a register is served for
// that register only, a later value replaces it, and past the capacity
// registers are simply not held (their reads go to the device).
#include <gtest/gtest.h>

#include "smn/smn_view.h"

TEST(SmnView, HoldsEachRegisterItsOwnValueUpToItsCapacity)
{
    smn_view view;
    uint32_t v = 0;
    EXPECT_FALSE(smn_view_find(&view, 0x17027, &v));
    EXPECT_FALSE(smn_view_find(nullptr, 0x17027, &v));
    smn_view_keep(nullptr, 0x17027, 1); // no view: nothing kept, no fault
    // Registers as a snapshot meets them: neighbours, PLL blocks 0x100
    // apart, and numbers that share low bits, more than the view holds.
    auto reg = [](uint32_t k) { return k % 3 == 0 ? 0x17000 + k : k % 3 == 1 ? 0x18000 + (k << 8) : k << 20; };
    const uint32_t n = smn_view::CAPACITY + 40;
    for (uint32_t k = 0; k < n; k++)
        smn_view_keep(&view, reg(k), k * 7 + 1);
    EXPECT_EQ(view.count, smn_view::CAPACITY);
    for (uint32_t k = 0; k < n; k++) {
        SCOPED_TRACE(k);
        bool held = smn_view_find(&view, reg(k), &v);
        EXPECT_EQ(held, k < smn_view::CAPACITY);
        if (held) {
            EXPECT_EQ(v, k * 7 + 1);
        }
    }
    // A later value of a held register (a write, the last read of a poll)
    // replaces the earlier one without taking another entry.
    smn_view_keep(&view, reg(5), 0xDEAD);
    ASSERT_TRUE(smn_view_find(&view, reg(5), &v));
    EXPECT_EQ(v, 0xDEADu);
    EXPECT_EQ(view.count, smn_view::CAPACITY);
    ASSERT_TRUE(smn_view_find(&view, reg(6), &v));
    EXPECT_EQ(v, 6u * 7 + 1);
}
