// The clock readings of a monitor cycle.
#include <cstdio>

#include "libsmu/hw/clock/clocks.h"
#include "libsmu/util/fixed.h"
#include "monitor.h"

// Maps a clock id to the mask bit that asks for it; an id without a case of its own falls under
// MON_OTHER_FREQ. The grab and both tables share this test, so given the same mask they cover the
// same clocks.
bool clock_grab_needed(uint32_t id, uint32_t mask)
{
    switch (id) {
    case 0:
    case 10:
        return mask & MON_GFX_FREQ;
    case 1:
        return mask & MON_SOC_FREQ;
    case 2:
        return mask & MON_MEM_FREQ;
    default:
        return mask & MON_OTHER_FREQ;
    }
}

// Fills the names both tables print, so it has to run before either of them.
void clock_info_init(clock_info *ci)
{
    for (uint32_t id = 0; id < MON_CLOCKS; id++)
        ci->name[id] = get_clock_name(id);
}

void grab_clock_info(int dev, clock_info *ci, uint32_t mask, smn_view *view)
{
    if (!(mask & MON_FREQ_ANY))
        return;
    // Setting, tracer, reference and status of the clocks on one PLL look at
    // the same PLL and tracer registers: one read of each for the cycle.
    smn_view own;
    // A caller's view can share its reads beyond this call; the local one ends with it.
    if (!view)
        view = &own;
    for (uint32_t id = 0; id < MON_CLOCKS; id++) {
        // A skipped clock keeps whatever values ci already held.
        if (!clock_grab_needed(id, mask))
            continue;
        // The library's figures are GHz.
        float dfs = 0, vco = 0;
        // This call also fills dfs and vco, so it must come before the two lines that scale them.
        // Times 1000 gives MHz: 1.5 becomes 1500.
        ci->setting[id] = get_clock_setting_freqency(dev, id, &dfs, &vco, view) * 1000;
        ci->dfs[id] = dfs * 1000;
        ci->vco[id] = vco * 1000;
        ci->trace[id] = get_clock_tracer_frequency(dev, id, view) * 1000;
        ci->refclk[id] = get_reference_clock_frequency(dev, id, view) * 1000;
        // The status word gives the deep-sleep flag on every cycle; the FSM
        // word is only shown in the status table.
        uint32_t status = get_clk_status(dev, id, view);
        if (mask & MON_CLOCK_STATUS) {
            ci->fsm_status[id] = get_clk_fsm_status(dev, id, view);
            ci->status[id] = status;
        }
        // Bit 1 is set while the clock is awake: a status of 0x2 gives 0, a status of 0 gives 1.
        ci->deep_sleep[id] = !(status & 0x2);
    }
}

void display_clock_info(const clock_info *ci, uint32_t mask)
{
    if (!(mask & MON_FREQ_ANY))
        return;
    printf("### CLOCK INFO ###:\n");
    printf("SKEP %10s: %7s|%7s|%7s|%7s|%7s|%7s\n", "name", "setting", "dfs", "vco", "trace", "refclk", "ds");
    for (uint32_t id = 0; id < MON_CLOCKS; id++)
        if (clock_grab_needed(id, mask))
            printf("SKEP %10s: %s|%s|%s|%s|%s|%7d\n", ci->name[id], fixed_fmt::text(ci->setting[id], 7, 2).c_str(),
                   fixed_fmt::text(ci->dfs[id], 7, 2).c_str(), fixed_fmt::text(ci->vco[id], 7, 2).c_str(),
                   fixed_fmt::text(ci->trace[id], 7, 2).c_str(), fixed_fmt::text(ci->refclk[id], 7, 2).c_str(),
                   ci->deep_sleep[id]);
}

void display_clock_fsm_status(const clock_info *ci, uint32_t mask)
{
    // The grab stores the two status words only under these same two conditions; otherwise the
    // table would show old values.
    if (!(mask & MON_FREQ_ANY) || !(mask & MON_CLOCK_STATUS))
        return;
    printf("###CLOCK STATUS####:\n");
    printf("SKEP %10s: %10s|%10s|%10s|%15s|%10s|%10s|%13s|%13s\n", "clock name", "full speed", "dfs-bypass", "started",
           "early-fsm done", "post-bypass", "deep-sleep", "dfs-ctrl-idle", "dfs-req-idle");
    for (uint32_t id = 0; id < MON_CLOCKS; id++) {
        if (!clock_grab_needed(id, mask))
            continue;
        // Each cell isolates one bit, as the shift binds tighter than the &: f = 0x110 prints full
        // speed 0, dfs-bypass 1, started 1. The last four cells come from s, with deep-sleep
        // inverted as in the grab.
        uint32_t f = ci->fsm_status[id], s = ci->status[id];
        printf("VORN %10s: %10d|%10d|%10d|%15d|%11d|%10d|%13d|%13d\n", ci->name[id], (int)(f & 1), (int)(f >> 4 & 1),
               (int)(f >> 8 & 1), (int)(f >> 16 & 1), (int)(s >> 18 & 1), !(s & 2), (int)(s >> 16 & 1),
               (int)(s >> 19 & 1));
    }
}
