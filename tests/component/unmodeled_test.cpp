// The emulator's count of accesses no block models: plain storage read or
// written is listed per register; a hooked or declared register, and the
// control socket's own peeks, are not.
#include <gtest/gtest.h>

#include "support/run.h"

using Unmodeled = SimFixture;

TEST_F(Unmodeled, OnlyPlainStorageIsListed)
{
    start();
    sim::Device &d = device(0);
    // Register numbers no block uses.
    const uint32_t plain = 0x3FFF00, declared = 0x3FFF01, hooked = 0x3FFF02, ranged = 0x3FFF10, doorbell = 0x3FFF03;
    d.declare(declared, sim::READ_ONLY);
    d.on_read(hooked, [](sim::Device &, uint32_t) { return 7u; });
    // A register whose writes a hook takes; its reads find what the hook stored.
    d.on_write(doorbell, [](sim::Device &dv, uint32_t r, uint32_t v) { dv.store(r, v); });
    d.declare(ranged, ranged + 3, sim::RegInfo{});
    ASSERT_EQ(ctl("counters 0 reset"), "ok");
    ASSERT_EQ(ctl("unmodeled 0"), "ok 0");

    d.smn_write(plain, 1);
    d.smn_read(plain);
    d.smn_read(plain);
    for (uint32_t r : {declared, hooked, ranged + 2, doorbell}) {
        d.smn_write(r, 1);
        d.smn_read(r);
    }
    d.quiet = true; // as the control socket peeks
    d.smn_read(plain + 1);
    d.quiet = false;
    EXPECT_EQ(ctl("unmodeled 0"), "ok 2\nread 0x3fff00 2\nwrite 0x3fff00 1");
    ASSERT_EQ(ctl("counters 0 reset"), "ok");
    EXPECT_EQ(ctl("unmodeled 0"), "ok 0");
    EXPECT_EQ(ctl("unmodeled 0 extra").rfind("error usage: unmodeled DEV", 0), 0u);
}
