/*
 * Runs a measurement on the PSM sensors and unpacks it into a record. Parameter pairs go to the
 * AVFS domains and to CLKB through send, with the PULSE bit stepped between sends; collect then
 * issues a broadcast read and psm_unpack sorts the words. The raw words pass through the global
 * AvfsReadValueDw, which each broadcast read overwrites. The flag first_time lengthens the first
 * psm_read sequence. A failed send or broadcast read zeroes the record and returns -1.
 */
#include "libsmu/hw/misc/psm.h"

#include <cstring>

#include "libsmu/util/debug.h"
#include "libsmu/util/delay.h"
#include "smn/smn.h"

uint32_t AvfsReadValueDw[PSM_SENSORS];

namespace {

// One flag for all devices: the first successful send in psm_read clears it and psm_reset sets it
// again.
int first_time = 1;

// Drops the read status. With v starting at 0, a read that stores nothing looks like a domain that
// is not done, so the polls keep going until their bound.
uint32_t rd(int dev, uint32_t reg)
{
    uint32_t v = 0;
    smn_read(dev, reg, &v);
    return v;
}

uint32_t cmd_reg(int i) { return R_AVFS_CMD0 + AVFS_STRIDE * (uint32_t)i; }

uint32_t command(uint32_t base, uint32_t selector) { return FIELD_DP32(base, AVFS_CMD, SEL, selector); }

// The broadcast polls: each domain's command register until it shows the
// done flag, within one bound for the whole command.
struct Deadline {
    // The clock starts when the object is created, so where it is declared decides what the bound
    // covers.
    uint64_t end = monotonic_us() + AVFS_POLL_TIMEOUT_US;
    bool passed() const { return monotonic_us() > end; }
};

int late(int dev, int domain, uint32_t cmd)
{
    smu_printf(SMU_ERROR, 0, "[ERROR]:[VORN %d] AVFS domain %d did not finish command 0x%x within %u ms\n", dev,
               domain, cmd, (unsigned)(AVFS_POLL_TIMEOUT_US / 1000));
    return -1;
}

// Polls one domain; its last value read, or false when the bound passed.
bool wait_done(int dev, int domain, const Deadline &d, uint32_t *last)
{
    // Reads before it looks at the clock, so the register is polled at least once even when
    // earlier domains have used up the time.
    for (;;) {
        *last = rd(dev, cmd_reg(domain));
        if (FIELD_EX32(*last, AVFS_CMD, DONE))
            return true;
        if (d.passed())
            return false;
        udelay(AVFS_POLL_INTERVAL_US);
    }
}

int send(int dev, const uint32_t pair[2])
{
    // The CLKB write follows even when the broadcast failed; only the broadcast's result is
    // returned.
    int r = boardcast_write_avfs_register_2dw(dev, 0, pair);
    write_clkb_psm_parameter(dev, pair);
    return r;
}

// The read that ends a measurement, unpacked; a late domain zeroes the record.
int collect(int dev, int max_mode, uint32_t *rec, int summary)
{
    uint32_t clkb[2] = {0, 0};
    if (boardcast_read_avfs_register_dw(dev, AVFS_SEL_PSM)) {
        memset(rec, 0, PSM_RECORD_ENTRIES * sizeof(uint32_t));
        return -1;
    }
    read_clkb_psm_data(dev, clkb);
    psm_unpack(max_mode, AvfsReadValueDw, clkb, rec, summary);
    return 0;
}

} // namespace

// Average and extreme of each sensor, then the mean and extreme of each
// group (maxima from 0, minima from all ones).
void psm_unpack(int max_mode, const uint32_t words[PSM_SENSORS], const uint32_t clkb[2], uint32_t *rec, int summary)
{
    memset(rec, 0, PSM_RECORD_ENTRIES * sizeof(uint32_t));
    struct Group {
        int first, n, avg_at, ext_at;
    };
    static const Group groups[2] = {{0, PSM_SOC_SENSORS, PSM_REC_SOC_AVG, PSM_REC_SOC_EXT},
                                    {PSM_SOC_SENSORS, PSM_GFX_SENSORS, PSM_REC_GFX_AVG, PSM_REC_GFX_EXT}};
    for (int g = 0; g < 2; g++) {
        const Group &G = groups[g];
        uint64_t sum[2] = {0, 0};
        uint32_t ext[2];
        // Starting values that any sensor reading replaces or equals, whichever direction is
        // tracked.
        ext[0] = ext[1] = max_mode ? 0 : 0xFFFFFFFFu;
        for (int k = 0; k < G.n; k++) {
            uint32_t w = words[G.first + k];
            uint32_t v[2] = {FIELD_EX32(w, PSM_RESULT, AVERAGE), FIELD_EX32(w, PSM_RESULT, EXTREME)};
            rec[G.avg_at + k] = v[0];
            rec[G.ext_at + k] = v[1];
            // j = 0 handles the averages and j = 1 the extremes, each with its own sum and its own
            // running maximum or minimum.
            for (int j = 0; j < 2; j++) {
                sum[j] += v[j];
                ext[j] = max_mode ? (v[j] > ext[j] ? v[j] : ext[j]) : (v[j] < ext[j] ? v[j] : ext[j]);
            }
        }
        // Without a summary its slots keep the 0 from the memset.
        if (!summary)
            continue;
        for (int j = 0; j < 2; j++) {
            // Each group takes four slots: mean and extreme of the averages, then mean and extreme
            // of the extremes. For the second group (g = 1) the extremes land at offsets 6 and 7.
            rec[PSM_REC_SUMMARY + 4 * g + 2 * j] = (uint32_t)(sum[j] / (uint64_t)G.n);
            rec[PSM_REC_SUMMARY + 4 * g + 2 * j + 1] = ext[j];
        }
    }
    rec[PSM_REC_CLKB0] = FIELD_EX32(clkb[0], CLKB_PSM_RESULT, VALUE);
    rec[PSM_REC_CLKB1] = FIELD_EX32(clkb[1], CLKB_PSM_RESULT, VALUE);
}

void avfs_rd_init(int dev)
{
    static const uint32_t config[AVFS_DOMAINS] = {106, 118, 131, 120, 129, 138};
    for (int i = 0; i < AVFS_DOMAINS; i++)
        smn_write(dev, R_AVFS_CONFIG0 + AVFS_STRIDE * (uint32_t)i, config[i]);
}

int boardcast_read_avfs_register_dw(int dev, uint32_t selector)
{
    // All domains are started before any is polled, so they can work at the same time.
    uint32_t cmd = command(AVFS_CMD_READ, selector);
    for (int i = 0; i < AVFS_DOMAINS; i++)
        smn_write(dev, cmd_reg(i), cmd);
    // A domain that has not finished sends the poll back to domain 0.
    Deadline d;
    // Succeeds only after one unbroken pass in which every domain shows the flag: if domain 3 is
    // not done, domains 0 to 2 are checked again after the delay.
    for (int i = 0; i < AVFS_DOMAINS;) {
        if (FIELD_EX32(rd(dev, cmd_reg(i)), AVFS_CMD, DONE)) {
            i++;
            continue;
        }
        if (d.passed())
            return late(dev, i, cmd);
        i = 0;
        udelay(AVFS_POLL_INTERVAL_US);
    }
    for (int k = 0; k < PSM_SENSORS; k++) {
        AvfsReadValueDw[k] = rd(dev, R_AVFS_RDATA0 + AVFS_STRIDE * (uint32_t)k);
        (void)rd(dev, R_AVFS_RDATA0 + AVFS_STRIDE * (uint32_t)k + 1);
    }
    return 0;
}

int boardcast_write_avfs_register_2dw(int dev, uint32_t selector, const uint32_t pair[2])
{
    // The data words must be in place in each domain before its command is written below.
    for (int i = 0; i < AVFS_DOMAINS; i++) {
        smn_write(dev, R_AVFS_WDATA_LO0 + AVFS_STRIDE * (uint32_t)i, pair[0]);
        smn_write(dev, R_AVFS_WDATA_HI0 + AVFS_STRIDE * (uint32_t)i, pair[1]);
    }
    // Each domain gets the command the domain before it finished with.
    uint32_t cmd = command(AVFS_CMD_WRITE, selector), last = 0;
    // One bound covers all the domains together. When a domain is late, those after it have their
    // data but never get the command.
    Deadline d;
    for (int i = 0; i < AVFS_DOMAINS; i++) {
        smn_write(dev, cmd_reg(i), cmd);
        if (!wait_done(dev, i, d, &last))
            return late(dev, i, cmd);
        // The done flag is cleared so that it is not written into the next domain's command
        // register, where the poll looks for it.
        cmd = FIELD_DP32(last, AVFS_CMD, DONE, 0);
    }
    return 0;
}

// Loads both parameter words before enabling and starting, so the start does not run on the
// previous pair.
void write_clkb_psm_parameter(int dev, const uint32_t pair[2])
{
    smn_write(dev, R_CLKB_PSM_PARAM_LO, pair[0]);
    smn_write(dev, R_CLKB_PSM_PARAM_HI, pair[1]);
    smn_write(dev, R_CLKB_PSM_ENABLE, 1);
    smn_write(dev, R_CLKB_PSM_CTRL, CLKB_PSM_CTRL_START);
}

void read_clkb_psm_data(int dev, uint32_t out[2])
{
    out[0] = rd(dev, R_CLKB_PSM_RESULT0);
    out[1] = rd(dev, R_CLKB_PSM_RESULT1);
}

// The first call sends three pairs, with PULSE 0, 1 and 0; later calls leave out the opening 0 and
// send two. The last pair also switches the high word to PSM_PARAM_HI_LAST. Results are collected,
// with the summary, only after time_ms has passed.
int psm_read(int dev, int max_mode, uint32_t time_ms, uint32_t record[PSM_RECORD_ENTRIES])
{
    uint32_t pair[2] = {PSM_PARAM_LO_BASE, PSM_PARAM_HI_FIRST};
    pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, MAX, max_mode ? 1 : 0);
    pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, PULSE, first_time ? 0 : 1);
    int r = send(dev, pair);
    if (r == 0 && first_time) {
        // Cleared as soon as the opening send succeeds, so a failure in a later send does not
        // bring the opening back on the next call.
        first_time = 0;
        pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, PULSE, 1);
        r = send(dev, pair);
    }
    pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, PULSE, 0);
    pair[1] = PSM_PARAM_HI_LAST;
    if (r == 0)
        r = send(dev, pair);
    if (r) {
        memset(record, 0, PSM_RECORD_ENTRIES * sizeof(uint32_t));
        return -1;
    }
    mdelay(time_ms);
    return collect(dev, max_mode, record, 1);
}

// Sends three pairs on every call without using first_time, and keeps the same high word
// throughout. It collects with no added wait and leaves the summary slots at 0.
int psm_read_once(int dev, int variant, uint32_t record[PSM_RECORD_ENTRIES])
{
    uint32_t pair[2] = {variant ? 0x01010306u : 0x01000322u, variant ? PSM_PARAM_HI_LAST : PSM_PARAM_HI_FIRST};
    int r = send(dev, pair);
    pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, PULSE, 1);
    if (r == 0)
        r = send(dev, pair);
    pair[0] = FIELD_DP32(pair[0], PSM_PARAM_LO, PULSE, 0);
    if (r == 0)
        r = send(dev, pair);
    if (r) {
        memset(record, 0, PSM_RECORD_ENTRIES * sizeof(uint32_t));
        return -1;
    }
    // The parameter's bit 7 says which extreme the sensors tracked.
    return collect(dev, (int)FIELD_EX32(pair[0], PSM_PARAM_LO, MAX), record, 0);
}

// Makes the next psm_read begin with the opening PULSE 0 send again.
void psm_reset(void)
{
    first_time = 1;
}
