// The in-process emulator with device 0 open, for the clock library: the
// write log and registers of device 0 read under the emulator's lock.
#pragma once
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "libsmu/hw/clock/clock_regs.h"
#include "smn/smn.h"
#include "support/run.h"

using WriteLog = std::vector<std::pair<uint32_t, uint32_t>>;

// Runs clock library code against an emulated device 0 that is open from the start of each test
// body. SetUp clears the process-wide minimums and calls open(), which starts the emulator and
// then opens the device. The helpers go through emu_->with() to reach the device's write log,
// counters and registers. Teardown closes the device before the emulator is destroyed.
class ClockFixture : public SimFixture {
  protected:
    void SetUp() override
    {
        // Deep-sleep minimums live for the process: every test starts from 0.
        for (auto &c : clocks)
            c.ds_min_freq = 0.0f;
        open();
    }
    void TearDown() override
    {
        smn_close(0);
        SimFixture::TearDown();
    }
    void open(const sim::Options &o = sim::Options())
    {
        // SetUp has already opened a default emulator, so a test that calls open() with its own
        // options replaces it. The old one gets the full base teardown, its regulator check
        // included.
        if (emu_) {
            smn_close(0);
            SimFixture::TearDown();
        }
        start(o);
        ASSERT_EQ(smn_open(0), 0);
    }
    WriteLog log()
    {
        // The lambda returns by value, so the caller gets a copy that later writes don't change.
        return emu_->with([](sim::Emulator &e) { return e.dev(0)->write_log; });
    }
    // The writes to the given registers only, in order.
    WriteLog log_of(const std::set<uint32_t> &regs)
    {
        WriteLog out;
        for (auto &w : log())
            if (regs.count(w.first))
                out.push_back(w);
        return out;
    }
    void reset_counts()
    {
        emu_->with([](sim::Emulator &e) {
            e.dev(0)->write_log.clear();
            e.dev(0)->counters.reset();
            return 0;
        });
    }
    uint64_t accesses()
    {
        return emu_->with([](sim::Emulator &e) { return e.dev(0)->counters.smn_reads + e.dev(0)->counters.smn_writes; });
    }
    uint64_t reads_of(uint32_t reg)
    {
        return emu_->with([reg](sim::Emulator &e) { return e.dev(0)->counters.reads_by_reg[reg]; });
    }
    uint32_t reg(uint32_t n)
    {
        return emu_->with([n](sim::Emulator &e) {
            sim::Device *d = e.dev(0);
            // quiet is set only around this one access, and is false afterwards whatever it was
            // before.
            d->quiet = true;
            uint32_t v = d->smn_read(n);
            d->quiet = false;
            return v;
        });
    }
    void poke(uint32_t n, uint32_t v)
    {
        emu_->with([n, v](sim::Emulator &e) {
            sim::Device *d = e.dev(0);
            d->quiet = true;
            d->smn_write(n, v);
            d->quiet = false;
            return 0;
        });
    }
};
