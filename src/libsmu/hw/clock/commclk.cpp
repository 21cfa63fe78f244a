/*
 * Turns a requested frequency in GHz into a PLL multiplier, a DFS divider or both, and leaves the
 * register work to the clock routines it calls. The run-time setters go through prog_fbmult and
 * change_did, which also keep the deep-sleep divider in range. The start-up forms write the values
 * directly and rely on bypass, a lock poll or a fixed delay instead.
 */
#include "libsmu/hw/clock/commclk.h"

#include "libsmu/hw/clock/clock_utils.h"
#include "libsmu/hw/clock/clocks.h"
#include "libsmu/util/delay.h"

static constexpr uint32_t CLOCK_SOCCLK = 1;

static bool valid(uint32_t id)
{
    return id < CLOCK_DOMAINS;
}

void set_comm_clk_frequency(int dev, uint32_t id, float f)
{
    if (!valid(id))
        return;
    uint32_t w = 0, did = 0;
    generate_clock_setting(&w, &did, f, get_reference_clock_frequency(dev, id), 0.0f);
    uint32_t cur = get_clock_hw_did(dev, id);
    // The smaller divider goes in before the multiplier changes, a larger
    // one after.
    if (did < cur)
        change_did(dev, id, did);
    prog_fbmult(dev, id, w);
    if (did > cur)
        change_did(dev, id, did);
}

void set_comm_pll_frequency(int dev, uint32_t id, float vco)
{
    if (valid(id))
        prog_fbmult(dev, id, generate_fbmult_direct(vco, get_reference_clock_frequency(dev, id)));
}

float set_comm_dfs_frequency(int dev, uint32_t id, float f)
{
    if (!valid(id))
        return 0.0f;
    float fref = get_reference_clock_frequency(dev, id);
    uint32_t w = get_clock_hw_fbmult(dev, id);
    uint32_t did = generate_did(w, f, fref);
    float real = caculate_frequency(w, did, fref);
    // With the divider already in place nothing is written or logged; the value returned is
    // calculated from the divider, not measured.
    if (did == get_clock_hw_did(dev, id))
        return real;
    int rc = set_comm_dfsclk(dev, id, did);
    debug_log(dev, id);
    return rc < 0 ? -1.0f : real;
}

int set_comm_dfsclk(int dev, uint32_t id, uint32_t did)
{
    return valid(id) ? change_did(dev, id, did) : 0;
}

int commclk_vco_initial(int dev, uint32_t id, float vco)
{
    if (!valid(id))
        return -1;
    uint32_t w = generate_fbmult_direct(vco, get_reference_clock_frequency(dev, id));
    // The multiplier moves only while the outputs run from the reference; if bypass is not
    // reached, it is left untouched.
    if (enter_dfs_bypass(dev, id) < 0)
        return -1;
    direct_prog_fbmult(dev, id, w);
    int rc = exit_dfs_bypass(dev, id);
    mdelay(2);
    return rc;
}

int commclk_dfs_initial(int dev, uint32_t id, float f)
{
    if (!valid(id))
        return -1;
    uint32_t did = generate_did(get_clock_hw_fbmult(dev, id), f, get_reference_clock_frequency(dev, id));
    // A direct write has no handshake wait and no deep-sleep adjustment, so a fixed settling time
    // follows it.
    direct_prog_did(dev, id, did);
    udelay(20);
    return 0;
}

int commclk_vco_startup(int dev, uint32_t id, float vco)
{
    if (!valid(id))
        return -1;
    return direct_prog_fbmult_and_startup_pll(dev, id, generate_fbmult_direct(vco, get_reference_clock_frequency(dev, id)));
}

void set_socclk_frequency(int dev, float f)
{
    set_comm_dfs_frequency(dev, CLOCK_SOCCLK, f);
    // Logs the setting even when the divider already matched and set_comm_dfs_frequency returned
    // early.
    debug_log(dev, CLOCK_SOCCLK);
}
