// A stand-in for the delay clock: sleeping costs nothing and is recorded, and
// every reading of the monotonic time moves it on by tick_us, so that a wait
// bounded in time ends after a bounded number of polls.
#pragma once
#include <cstdint>
#include <vector>

#include "libsmu/util/delay.h"

class FakeDelayClock {
  public:
    explicit FakeDelayClock(uint64_t tick_us = 0)
    {
        saved_ = delay_clock_ops;
        now_us = 1000000;
        tick = tick_us;
        sleeps.clear();
        delay_clock_ops = {sleep_us, wall_ms, mono_us};
    }
    ~FakeDelayClock() { delay_clock_ops = saved_; }

    static inline uint64_t now_us = 0, tick = 0;
    static inline std::vector<uint64_t> sleeps;

  private:
    static void sleep_us(uint64_t us)
    {
        sleeps.push_back(us);
        now_us += us;
    }
    static long wall_ms(void) { return (long)(now_us / 1000); }
    static uint64_t mono_us(void)
    {
        now_us += tick;
        return now_us;
    }
    delay_clock saved_;
};
